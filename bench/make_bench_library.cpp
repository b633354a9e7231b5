// Writes a library for the benchmarks: `members` members of `size` bytes each,
// or, with --varied, of sizes spread from a quarter to 1.75 times `size`;
// or a collection of libraries (see collection.hpp) into a folder.
//
//   make_bench_library <path> <members> <size> [--varied]
//   make_bench_library --collection <folder> <libraries>
//   make_bench_library --arc <path>     (40 members, 2 MB of text, LZW-crunched)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "arc_writer.hpp"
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

// Words drawn from a small vocabulary: text that LZW crunches to about 60%.
std::string wordy_text(std::size_t size, std::uint32_t seed) {
    static const char* const words[] = {
        "the ",    "sprite ", "raster ", "load ",   "disk ",  "poke ",    "peek ",   "screen ",
        "colour ", "sound ",  "sid ",    "vic ",    "basic ", "kernal ",  "jump ",   "table ",
        "music ",  "demo ",   "intro ",  "crack ",  "group ", "party ",   "tape ",   "drive ",
        "irq ",    "nmi ",    "border ", "scroll ", "font ",  "charset ", "bitmap ", "zero page "};
    std::string text;
    for (std::uint32_t state = seed; text.size() < size;) {
        state = state * 1103515245u + 12345u;
        text += words[(state >> 16) % 32];
        // and a few characters of noise, which LZW cannot shorten much.
        for (int count = 0; count < 3; ++count) {
            state = state * 1103515245u + 12345u;
            text += static_cast<char>('0' + (state >> 16) % 64);
        }
    }
    text.resize(size);
    return text;
}

bool write_arc(const char* path) {
    std::vector<quarn::testing::arc_member_input> members;
    for (int number = 1; number <= 40; ++number)
        members.push_back({"FILE " + std::to_string(number), 'S',
                           wordy_text(52428, static_cast<std::uint32_t>(number)), 3});
    std::string bytes = quarn::testing::arc_bytes(members, 2);
    std::FILE* out = std::fopen(path, "wb");
    bool written =
        out != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return out != nullptr && std::fclose(out) == 0 && written;
}

int main(int argc, char** argv) {
    std::string block = quarn::testing::pattern_bytes(1 << 20, 42);
    if (argc == 3 && std::string(argv[1]) == "--arc")
        return write_arc(argv[2]) ? 0 : 1;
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
