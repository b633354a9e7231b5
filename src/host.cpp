// The parts of the host that standard C covers on every system.
#include "host.hpp"

#include <cerrno>
#include <cstring>

namespace quarn {

file_result open_library(const std::string& path) {
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr)
        return {nullptr, errno};
    return {file_handle(stream), 0};
}

std::string path_in(std::string_view directory, std::string_view name) {
    // An empty directory gives the name alone, with no separator put before it.
    std::string path(directory);
    if (!path.empty() && path.back() != '/' && path.back() != path_separator)
        path += path_separator;
    path += name;
    return path;
}

// Buffered bytes may be written only now, so a full disk can first show here. The handle gives up
// the stream before the close and never closes it again, even on failure.
int close_output_file(file_handle& stream) {
    return std::fclose(stream.release()) == 0 ? 0 : errno;
}

std::string error_text(int error) {
    return std::strerror(error);
}

void report_problem(std::string_view subject, std::string_view message) {
    // Output already printed goes out before the report, keeping their order where both reach one
    // terminal.
    std::fflush(stdout);
    std::string report;
    if (!subject.empty()) {
        report += subject;
        report += ": ";
    }
    report += message;
    report += '\n';
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr); // not every C library leaves standard error unbuffered
}

void report_error(std::string_view subject, int error) {
    report_problem(subject, error_text(error));
}

} // namespace quarn
