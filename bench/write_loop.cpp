// The floor for writing members into a fresh folder: a loop that only
// creates, writes and closes each file, with sizes as make_bench_library
// gives them and bytes already in memory. Nothing is read.
//
//   write_loop <members> <size> [--varied]      (writes lbrfile.1, lbrfile.2, ...)
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "library_builder.hpp"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fputs("usage: write_loop <members> <size> [--varied]\n", stderr);
        return 2;
    }
    long members = std::atol(argv[1]);
    long size = std::atol(argv[2]);
    bool varied = argc == 4 && std::string(argv[3]) == "--varied";
    std::string bytes = quarn::testing::pattern_bytes(static_cast<std::size_t>(size) * 2, 42);
    for (long number = 1; number <= members; ++number) {
        long member_size = varied ? size / 4 + (number * 7919 % 1000) * size * 3 / 2 / 1000 : size;
        std::string name = "lbrfile." + std::to_string(number);
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd < 0 || write(fd, bytes.data(), static_cast<std::size_t>(member_size)) != member_size ||
            close(fd) != 0) {
            std::perror(name.c_str());
            return 1;
        }
    }
    return 0;
}
