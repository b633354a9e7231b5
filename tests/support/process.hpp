// Runs the built quarn in a directory and captures everything it says.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarn::testing {

// A signal sent to quarn once a file it writes holds so many bytes.
struct interruption {
    std::filesystem::path file; // relative to the directory quarn runs in
    std::uintmax_t at_least = 1;
    int signal = 15; // SIGTERM
    // `file` is a folder: the signal goes once a temporary of quarn's in it
    // (.quarn-*) holds `at_least` bytes.
    bool temporary_in_folder = false;
};

struct run_options {
    bool merge_error_into_output = false;   // like 2>&1
    bool output_to_terminal = false;        // standard output is a pseudo-terminal in raw mode
    bool error_to_terminal = false;         // standard error is one (not both at once)
    std::optional<long> file_size_limit{};  // RLIMIT_FSIZE in bytes; SIGXFSZ left at its default
    bool close_standard_streams = false;    // starts with descriptors 0 and 1 closed, as <&- >&-
    bool output_reader_quits = false;       // the reader of standard output closes the pipe at once
    std::optional<long> open_file_limit{};  // RLIMIT_NOFILE
    std::vector<std::string> wrapper{};     // a command that runs quarn, such as strace
    std::vector<std::string> environment{}; // NAME=VALUE set for quarn, such as LC_ALL=C.UTF-8
    std::optional<interruption> interrupt{}; // waited for at most a minute
};

struct run_result {
    std::string output;
    std::string error;
    int status = -1;   // exit status, or -1 when killed by a signal
    int signal = 0;    // the signal that ended it
    long peak_kib = 0; // its largest resident size
};

std::string quarn_binary();

// A wrapper that runs quarn under strace with these options, following
// children, quietly. LeakSanitizer cannot run under ptrace, so it is off.
std::vector<std::string> under_strace(const std::vector<std::string>& strace_options);

// A wrapper that runs quarn as an unprivileged user when the tests run as
// root, who may write where others may not; nothing otherwise.
std::vector<std::string> as_unprivileged_user();

run_result run_quarn(const std::vector<std::string>& arguments, const std::filesystem::path& where,
                     const run_options& options = {});

// A fresh directory under the system's temporary folder, removed afterwards.
struct scratch_directory {
    scratch_directory();
    ~scratch_directory();
    scratch_directory(const scratch_directory&) = delete;
    scratch_directory& operator=(const scratch_directory&) = delete;
    std::filesystem::path path;
};

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

// The path as the system reports it for a current directory: links resolved.
std::string physical_path(const std::filesystem::path& path);

// The names in a directory, sorted.
std::vector<std::string> directory_names(const std::filesystem::path& path);

} // namespace quarn::testing
