// Feeds arbitrary bytes through whole runs: signature, count, directory,
// repair, listing, extraction and what is nested, in a scratch directory of its own. After each run
// the directory may hold nothing but the input and the tool's output names.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <span>
#include <string_view>
#include <unistd.h>

#include "run/driver.hpp"

namespace {

constexpr const char* input_name = "input.lbr";

bool is_output_name(std::string_view name) {
    if (name == "lbrfile.lst" || name == "nested.d64" || name == "nested.lst")
        return true;
    if (!name.starts_with("lbrfile.") || name.size() == 8 || name[8] == '0')
        return false;
    for (char byte : name.substr(8))
        if (byte < '0' || byte > '9')
            return false;
    return true;
}

// Removes the last run's outputs; anything that is not ours is a finding.
void clear_outputs() {
    DIR* directory = opendir(".");
    if (directory == nullptr)
        std::abort();
    while (dirent* entry = readdir(directory)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == ".." || name == input_name)
            continue;
        if (!is_output_name(name)) {
            std::fprintf(stderr, "unexpected file written: %s\n", entry->d_name);
            std::abort();
        }
        unlink(entry->d_name);
    }
    closedir(directory);
}

char scratch_directory[] = "/tmp/quarn-fuzz-XXXXXX";

void remove_scratch_directory() {
    clear_outputs();
    unlink(input_name);
    rmdir(scratch_directory);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (mkdtemp(scratch_directory) == nullptr || chdir(scratch_directory) != 0)
        std::abort();
    std::atexit(remove_scratch_directory);
    // The listing is of no interest here; error reports still reach stderr.
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* input = std::fopen(input_name, "wb");
    if (input == nullptr || std::fwrite(data, 1, size, input) != size || std::fclose(input) != 0)
        std::abort();
    // The original form, then an option form that repairs what a text-mode
    // transfer did, when the proof holds; then what is nested, tested and
    // onto a disk.
    const char* classic[] = {input_name};
    const char* repairing[] = {"-q", "-r", input_name};
    const char* nested_test[] = {"-t", "-x", input_name};
    const char* nested_disk[] = {"-q", "-x", "-D", "nested.d64", input_name};
    for (std::span<const char* const> arguments :
         {std::span<const char* const>(classic), std::span<const char* const>(repairing),
          std::span<const char* const>(nested_test), std::span<const char* const>(nested_disk)}) {
        int status = quarn::run(arguments);
        if (status != quarn::exit_success && status != quarn::exit_failure)
            std::abort();
        clear_outputs();
    }
    return 0;
}
