// The collection the benchmarks dissolve: libraries of 1 to 60 members of
// 64 bytes to 16 KiB, the same every time, as a folder of downloads holds
// them. make_bench_library writes them; write_loop writes their members
// from memory, the floor of writing the same folders and files.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quarn::bench {

// The member sizes of library `number` (from 1).
inline std::vector<std::size_t> collection_sizes(long number) {
    std::size_t members = 1 + static_cast<std::size_t>(number * 7919 % 60);
    std::vector<std::size_t> sizes;
    for (std::size_t member = 1; member <= members; ++member)
        sizes.push_back(64 + static_cast<std::size_t>(number * 31 + member * 7919) % (16384 - 64));
    return sizes;
}

// Its file name in the collection's folder: lib1.lbr, lib2.lbr, ...
inline std::string collection_name(long number) {
    return "lib" + std::to_string(number);
}

} // namespace quarn::bench
