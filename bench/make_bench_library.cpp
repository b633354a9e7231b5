// Writes a library for the benchmarks: `members` members of `size` bytes each,
// or, with --varied, of sizes spread from a quarter to 1.75 times `size`.
//
//   make_bench_library <path> <members> <size> [--varied]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "library_builder.hpp"

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fputs("usage: make_bench_library <path> <members> <size> [--varied]\n", stderr);
        return 2;
    }
    long members = std::atol(argv[2]);
    long size = std::atol(argv[3]);
    bool varied = argc == 5 && std::string(argv[4]) == "--varied";

    std::vector<long> sizes;
    std::string directory = "DWB" + std::to_string(members) + '\r';
    for (long number = 1; number <= members; ++number) {
        long member_size = varied ? size / 4 + (number * 7919 % 1000) * size * 3 / 2 / 1000 : size;
        sizes.push_back(member_size);
        directory += "FILE " + std::to_string(number) + '\r' + (number % 3 ? "P" : "S") + '\r' +
                     std::to_string(member_size) + '\r';
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fwrite(directory.data(), 1, directory.size(), out);
    // One block of filler, written again and again: the content is not what is measured.
    std::string block = quarn::testing::pattern_bytes(1 << 20, 42);
    for (long member_size : sizes)
        for (long left = member_size; left > 0; left -= static_cast<long>(block.size()))
            std::fwrite(block.data(), 1, std::min<std::size_t>(block.size(), left), out);
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
