// Writes a library for the benchmarks: `members` members of `size` bytes each,
// or, with --varied, of sizes spread from a quarter to 1.75 times `size`;
// or a collection of libraries (see collection.hpp) into a folder.
//
//   make_bench_library <path> <members> <size> [--varied]
//   make_bench_library --collection <folder> <libraries>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "collection.hpp"
#include "library_builder.hpp"

namespace {

bool write_library(const char* path, const std::vector<long>& sizes, const std::string& block) {
    std::string directory = "DWB" + std::to_string(sizes.size()) + '\r';
    for (std::size_t number = 1; number <= sizes.size(); ++number)
        directory += "FILE " + std::to_string(number) + '\r' + (number % 3 ? "P" : "S") + '\r' +
                     std::to_string(sizes[number - 1]) + '\r';
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) {
        std::perror(path);
        return false;
    }
    std::fwrite(directory.data(), 1, directory.size(), out);
    // One block of filler, written again and again: the content is not what is measured.
    for (long member_size : sizes)
        for (long left = member_size; left > 0; left -= static_cast<long>(block.size()))
            std::fwrite(block.data(), 1, std::min<std::size_t>(block.size(), left), out);
    if (std::fclose(out) != 0) {
        std::perror(path);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::string block = quarn::testing::pattern_bytes(1 << 20, 42);
    if (argc == 4 && std::string(argv[1]) == "--collection") {
        for (long number = 1; number <= std::atol(argv[3]); ++number) {
            std::vector<long> sizes;
            for (std::size_t size : quarn::bench::collection_sizes(number))
                sizes.push_back(static_cast<long>(size));
            std::string path =
                std::string(argv[2]) + "/" + quarn::bench::collection_name(number) + ".lbr";
            if (!write_library(path.c_str(), sizes, block))
                return 1;
        }
        return 0;
    }
    if (argc < 4 || argc > 5) {
        std::fputs("usage: make_bench_library <path> <members> <size> [--varied]\n", stderr);
        return 2;
    }
    long members = std::atol(argv[2]);
    long size = std::atol(argv[3]);
    bool varied = argc == 5 && std::string(argv[4]) == "--varied";

    std::vector<long> sizes;
    for (long number = 1; number <= members; ++number)
        sizes.push_back(varied ? size / 4 + (number * 7919 % 1000) * size * 3 / 2 / 1000 : size);
    return write_library(argv[1], sizes, block) ? 0 : 1;
}
