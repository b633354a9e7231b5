// The host on Linux and other POSIX systems.
#include "host.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quarn {

namespace {

// Answers questions about paths and open streams through POSIX calls, handing failures back as
// errno values, empty results or false. A file's identity is its device and inode pair, built here
// for both open streams and directory entries, so the two can be compared. Such a comparison has
// to come before create_output_file, which unlinks the name first.
file_id id_of(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

} // namespace

directory_result current_directory() {
    std::vector<char> buffer(PATH_MAX);
    if (::getcwd(buffer.data(), buffer.size()) == nullptr)
        return {{}, errno};
    return {buffer.data(), 0};
}

std::size_t path_limit() {
    // PATH_MAX counts the terminating null, a path's length does not.
    return PATH_MAX - 1;
}

file_result create_output_file(const char* name, file_mode mode) {
    // Unlinking leaves the old file's data intact for its other hard links and for streams already
    // open on it.
    if (::unlink(name) != 0 && errno != ENOENT)
        return {nullptr, errno};
    // "x" (O_EXCL): whatever appears under the name between unlink and open
    // is refused rather than followed.
    std::FILE* stream = std::fopen(name, mode == file_mode::text ? "wx" : "wbx");
    if (stream == nullptr)
        return {nullptr, errno};
    return {file_handle(stream), 0};
}

bool is_terminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

std::optional<stream_identity> identify_stream(std::FILE* stream) {
    struct stat status {};
    if (::fstat(::fileno(stream), &status) != 0)
        return std::nullopt;
    return stream_identity{id_of(status), static_cast<std::uint64_t>(status.st_nlink)};
}

entry_location locate_entry(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real)
        return {};
    std::string_view resolved = real.get();
    std::size_t separator = resolved.rfind('/');
    // realpath gives an absolute path, so a separator is found. For "/a.txt" it is at 0, and
    // keeping one character gives "/" instead of an empty name that stat would refuse.
    std::string directory(resolved.substr(0, separator == 0 ? 1 : separator));
    struct stat there {};
    struct stat here {};
    if (::stat(directory.c_str(), &there) != 0 || ::stat(".", &here) != 0)
        return {};
    return {true, id_of(there) == id_of(here), std::string(resolved.substr(separator + 1))};
}

bool entry_is_file(const char* name, const file_id& file) {
    struct stat status {};
    // lstat takes a symbolic link's own inode, so a link to the file does not match.
    if (::lstat(name, &status) != 0)
        return false;
    return id_of(status) == file;
}

} // namespace quarn
