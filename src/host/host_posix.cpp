// The host on Linux and other POSIX systems.
#include "host/host.hpp"

#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quarn {

namespace {

file_id id_of(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

int make_directory(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0)
        return 0;
    int error = errno;
    struct stat status {};
    if (error == EEXIST && ::stat(path.c_str(), &status) == 0)
        return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
    return error;
}

stream_identity identity_of(const struct stat& status) {
    return {id_of(status), static_cast<std::uint64_t>(status.st_nlink)};
}

std::string key_of(const struct stat& status) {
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

// The folder and name of a path's final entry once links are followed.
entry_place place_of(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real)
        return {};
    std::string_view resolved = real.get();
    std::size_t separator = resolved.rfind('/');
    std::string parent(resolved.substr(0, separator == 0 ? 1 : separator));
    struct stat status {};
    if (::stat(parent.c_str(), &status) != 0)
        return {};
    return {true, key_of(status), std::string(resolved.substr(separator + 1))};
}

} // namespace

void prepare_process() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            ::open("/dev/null", O_RDWR); // takes the lowest free descriptor: this one
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

directory_result current_directory() {
    std::vector<char> buffer(PATH_MAX);
    if (::getcwd(buffer.data(), buffer.size()) == nullptr)
        return {{}, errno == ERANGE ? ENAMETOOLONG : errno};
    return {buffer.data(), 0};
}

std::size_t path_limit() {
    return PATH_MAX - 1;
}

file_result create_output_file(const std::string& path, file_mode mode, existing_file existing) {
    // "x" (O_EXCL): whatever appears under the name is refused, never followed.
    const char* open_mode = mode == file_mode::text ? "wx" : "wbx";
    std::FILE* stream = std::fopen(path.c_str(), open_mode);
    if (stream == nullptr && errno == EEXIST && existing == existing_file::replace) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return {nullptr, errno};
        stream = std::fopen(path.c_str(), open_mode);
    }
    if (stream == nullptr)
        return {nullptr, errno};
    return {file_handle(stream), 0};
}

existing_result open_existing_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {nullptr, 0, errno};
    struct stat status {};
    int error = ::fstat(fd, &status) != 0 ? errno : S_ISREG(status.st_mode) ? 0 : EEXIST;
    std::FILE* stream = error == 0 ? ::fdopen(fd, "rb") : nullptr;
    if (stream == nullptr) {
        error = error != 0 ? error : errno;
        ::close(fd);
        return {nullptr, 0, error};
    }
    return {file_handle(stream), static_cast<std::int64_t>(status.st_size), 0};
}

bool entry_exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

bool is_directory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::optional<std::int64_t> regular_file_size(std::FILE* stream) {
    struct stat status {};
    if (::fstat(::fileno(stream), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return static_cast<std::int64_t>(status.st_size);
}

int publish_file(const std::string& from, const std::string& to, existing_file existing) {
    if (existing == existing_file::replace)
        return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without RENAME_NOREPLACE: a hard link refuses a taken name too.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

directory_failure make_directories(const std::string& path) {
    // Parents are made only when missing: in a batch they are there already.
    int error = make_directory(path);
    if (error != ENOENT)
        return {error == 0 ? "" : path, error};
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        if (std::string parent = path.substr(0, slash); (error = make_directory(parent)) != 0)
            return {parent, error};
    error = make_directory(path);
    return {error == 0 ? "" : path, error};
}

names_result list_directory(const std::string& path) {
    DIR* directory = ::opendir(path.c_str());
    if (directory == nullptr)
        return {{}, errno};
    names_result result;
    while (const dirent* entry = ::readdir(directory)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            result.names.emplace_back(name);
    }
    ::closedir(directory);
    return result;
}

void reserve_space(std::FILE* stream, std::int64_t size) {
#ifdef __linux__
    ::fallocate(::fileno(stream), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
#else
    (void)stream;
    (void)size;
#endif
}

void release_space_beyond_end(std::FILE* stream) {
    // Room beyond the end is only room: failing to give it back loses nothing.
    if (std::fflush(stream) == 0)
        if (off_t end = ::ftello(stream); end >= 0) [[maybe_unused]]
            int ignored = ::ftruncate(::fileno(stream), end);
}

void populate_memory(std::span<std::uint8_t> memory) {
#ifdef MADV_POPULATE_WRITE
    // Whole pages: the first may hold the allocator's own bytes, which
    // populating leaves as they are.
    auto start = reinterpret_cast<std::uintptr_t>(memory.data());
    auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    std::uintptr_t first = start - start % page;
    ::madvise(reinterpret_cast<void*>(first), memory.size() + (start - first), MADV_POPULATE_WRITE);
#else
    (void)memory;
#endif
}

namespace {

bool locale_uses_utf8() {
    // Asked once, then put back: nothing else of the run follows the locale.
    bool utf8 = false;
    if (std::setlocale(LC_CTYPE, "") != nullptr)
        utf8 = std::string_view(::nl_langinfo(CODESET)) == "UTF-8";
    std::setlocale(LC_CTYPE, "C");
    return utf8;
}

} // namespace

bool terminal_shows_unicode(std::FILE* stream) {
    return is_terminal(stream) && locale_uses_utf8();
}

bool write_to_console(std::FILE*, std::string_view) {
    return false; // a terminal here takes the bytes
}

bool is_terminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

std::string folder_key(const std::string& directory) {
    struct stat status {};
    if (::stat(directory.empty() ? "." : directory.c_str(), &status) != 0)
        return "";
    return key_of(status);
}

std::optional<known_file> know_stream(std::FILE* stream, const std::string& path) {
    struct stat status {};
    if (::fstat(::fileno(stream), &status) != 0)
        return std::nullopt;
    return known_file{identity_of(status), place_of(path)};
}

std::optional<known_file> know_path(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return known_file{identity_of(status), place_of(path)};
}

bool entry_is_file(const std::string& path, const file_id& file) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return false;
    return id_of(status) == file;
}

} // namespace quarn
