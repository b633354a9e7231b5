// The floor for writing members into a fresh folder: a loop that only
// creates, writes and closes each file, with sizes as make_bench_library
// gives them and bytes already in memory. Nothing is read.
//
//   write_loop <members> <size> [--varied]      (writes lbrfile.1, lbrfile.2, ...)
//   write_loop --collection <folder> <libraries>
//
// With --collection it writes what `quarn -q -d FOLDER lib*.lbr` writes for
// the benchmarks' collection, a folder per library with its members and a
// list file of as many bytes, on 8 threads, as quarn runs a batch.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "collection.hpp"
#include "library_builder.hpp"

namespace {

bool write_whole(const std::string& name, const char* bytes, std::size_t size) {
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0 || write(fd, bytes, size) != static_cast<ssize_t>(size) || close(fd) != 0) {
        std::perror(name.c_str());
        return false;
    }
    return true;
}

bool write_collection(const std::string& folder, long libraries, const std::string& bytes) {
    if (mkdir(folder.c_str(), 0777) != 0) {
        std::perror(folder.c_str());
        return false;
    }
    std::atomic<long> next{1};
    std::atomic<bool> failed{false};
    auto work = [&] {
        for (long number; (number = next++) <= libraries && !failed;) {
            std::string place = folder + "/" + quarn::bench::collection_name(number);
            if (mkdir(place.c_str(), 0777) != 0) {
                std::perror(place.c_str());
                failed = true;
            }
            std::vector<std::size_t> sizes = quarn::bench::collection_sizes(number);
            std::string list;
            for (std::size_t member = 1; member <= sizes.size() && !failed; ++member) {
                std::string name = "lbrfile." + std::to_string(member);
                list += name + std::string(57 - name.size(), ' ') + "\n"; // a listing line's bytes
                failed = !write_whole(place + "/" + name, bytes.data(), sizes[member - 1]);
            }
            failed = failed || !write_whole(place + "/lbrfile.lst", list.data(), list.size());
        }
    };
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 8; ++thread)
        threads.emplace_back(work);
    for (std::thread& thread : threads)
        thread.join();
    return !failed;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--collection") {
        std::string bytes = quarn::testing::pattern_bytes(16384, 42);
        return write_collection(argv[2], std::atol(argv[3]), bytes) ? 0 : 1;
    }
    if (argc < 3 || argc > 4) {
        std::fputs("usage: write_loop <members> <size> [--varied]\n"
                   "       write_loop --collection <folder> <libraries>\n",
                   stderr);
        return 2;
    }
    long members = std::atol(argv[1]);
    long size = std::atol(argv[2]);
    bool varied = argc == 4 && std::string(argv[3]) == "--varied";
    std::string bytes = quarn::testing::pattern_bytes(static_cast<std::size_t>(size) * 2, 42);
    for (long number = 1; number <= members; ++number) {
        long member_size = varied ? size / 4 + (number * 7919 % 1000) * size * 3 / 2 / 1000 : size;
        std::string name = "lbrfile." + std::to_string(number);
        if (!write_whole(name, bytes.data(), static_cast<std::size_t>(member_size)))
            return 1;
    }
    return 0;
}
