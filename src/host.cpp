#include "host.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quarn {

directory_result current_directory() {
    std::vector<char> buffer(PATH_MAX);
    if (::getcwd(buffer.data(), buffer.size()) == nullptr)
        return {{}, errno};
    return {buffer.data(), 0};
}

std::size_t path_limit() {
    return PATH_MAX - 1;
}

file_result open_library(const std::string& path) {
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr)
        return {nullptr, errno};
    return {file_handle(stream), 0};
}

file_result create_output_file(const char* name, file_mode mode) {
    if (::unlink(name) != 0 && errno != ENOENT)
        return {nullptr, errno};
    // O_EXCL: whatever appears under the name between unlink and open is
    // refused rather than followed.
    int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return {nullptr, errno};
    std::FILE* stream = ::fdopen(fd, mode == file_mode::text ? "w" : "wb");
    if (stream == nullptr) {
        int error = errno;
        ::close(fd);
        return {nullptr, error};
    }
    return {file_handle(stream), 0};
}

int close_output_file(file_handle& stream) {
    return std::fclose(stream.release()) == 0 ? 0 : errno;
}

bool is_terminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

std::optional<file_id> identify_stream(std::FILE* stream) {
    struct stat status {};
    if (::fstat(::fileno(stream), &status) != 0)
        return std::nullopt;
    return file_id{static_cast<std::uint64_t>(status.st_dev),
                   static_cast<std::uint64_t>(status.st_ino)};
}

bool entry_is_file(const char* name, const file_id& file) {
    struct stat status {};
    if (::lstat(name, &status) != 0)
        return false;
    return file_id{static_cast<std::uint64_t>(status.st_dev),
                   static_cast<std::uint64_t>(status.st_ino)} == file;
}

std::string error_text(int error) {
    return std::strerror(error);
}

void report_problem(std::string_view subject, std::string_view message) {
    std::fflush(stdout);
    std::string report;
    if (!subject.empty()) {
        report += subject;
        report += ": ";
    }
    report += message;
    report += '\n';
    std::fwrite(report.data(), 1, report.size(), stderr);
}

void report_error(std::string_view subject, int error) {
    report_problem(subject, error_text(error));
}

} // namespace quarn
