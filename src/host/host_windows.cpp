// The host on Windows: DOS drives and their current directories, the CRT's
// text streams (CR LF line ends) and file identity from the file system.
#include "host/host.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <sys/stat.h>
#include <windows.h>

#include "formats/library_path.hpp"

namespace quarn {

namespace {

struct handle_closer {
    void operator()(HANDLE handle) const noexcept { CloseHandle(handle); }
};
using handle_ptr = std::unique_ptr<void, handle_closer>;

// Opens an entry itself, not what a link points to, for its identity alone.
handle_ptr open_entry(const char* name, bool follow_links) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE handle = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, flags, nullptr);
    return handle_ptr(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

std::optional<stream_identity> identify_handle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (handle == nullptr || !GetFileInformationByHandle(handle, &information))
        return std::nullopt;
    return stream_identity{
        {information.dwVolumeSerialNumber,
         (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow},
        information.nNumberOfLinks};
}

// The final path of an open entry, links followed, in upper case for comparing.
std::string final_path(HANDLE handle) {
    char buffer[MAX_PATH * 4];
    DWORD length = GetFinalPathNameByHandleA(handle, buffer, sizeof buffer, VOLUME_NAME_DOS);
    if (length == 0 || length >= sizeof buffer)
        return {};
    std::string path(buffer, length);
    for (char& byte : path)
        byte = static_cast<char>(std::toupper(static_cast<unsigned char>(byte)));
    return path;
}

// 0 when the folder is there now; `made` tells whether this call made it.
int make_directory(const std::string& path, bool* made = nullptr) {
    if (_mkdir(path.c_str()) == 0) {
        if (made != nullptr)
            *made = true;
        return 0;
    }
    int error = errno;
    struct _stat64 status {};
    if (error == EEXIST && _stat64(path.c_str(), &status) == 0)
        return (status.st_mode & _S_IFDIR) != 0 ? 0 : ENOTDIR;
    return error;
}

// The folder and name of a path's final entry once links are followed.
entry_place place_of(const std::string& path) {
    handle_ptr entry = open_entry(path.c_str(), true);
    std::string resolved = entry ? final_path(entry.get()) : "";
    std::size_t separator = resolved.rfind('\\');
    if (separator == std::string::npos)
        return {};
    return {true, resolved.substr(0, separator), resolved.substr(separator + 1)};
}

} // namespace

// The C runtime keeps descriptors 0 to 2 for the standard streams even when
// the process has no standard handles, and Windows has neither SIGPIPE nor
// SIGXFSZ: a failed write is already an error that is reported.
void prepare_process() {}

int current_drive() {
    return _getdrive();
}

directory_result drive_current_directory(int drive) {
    char buffer[dos_path_limit + 1];
    if (_getdcwd(drive, buffer, sizeof buffer) == nullptr)
        return {{}, errno};
    return {buffer, 0};
}

descriptor_result create_output_file(const std::string& path, existing_file existing) {
    constexpr int flags = _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT;
    int fd = _open(path.c_str(), flags, _S_IREAD | _S_IWRITE);
    if (fd < 0 && errno == EEXIST && existing == existing_file::replace) {
        if (_unlink(path.c_str()) != 0 && errno != ENOENT)
            return {descriptor(), errno};
        fd = _open(path.c_str(), flags, _S_IREAD | _S_IWRITE);
    }
    if (fd < 0)
        return {descriptor(), errno};
    return {descriptor(fd), 0};
}

// Holes need a sparse file's flag here: the bytes go as they are.
int write_with_holes(const descriptor& file, const char* bytes, std::size_t size, written_pages) {
    return write_bytes(file, bytes, size);
}

int write_bytes(const descriptor& file, const char* bytes, std::size_t size) {
    while (size > 0) {
        unsigned part = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
        int wrote = _write(file.fd, bytes, part);
        if (wrote <= 0)
            return wrote < 0 ? errno : ENOSPC;
        bytes += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return 0;
}

int close_descriptor(descriptor& file) {
    if (file.fd < 0)
        return 0;
    return _close(std::exchange(file.fd, -1)) == 0 ? 0 : errno;
}

existing_result open_existing_file(const std::string& path) {
    // A link is not followed: its own entry is what is there.
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return {nullptr, 0, ENOENT};
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return {nullptr, 0, EEXIST, entry_kind::link};
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return {nullptr, 0, EISDIR, entry_kind::directory};
    handle_ptr entry = open_entry(path.c_str(), false);
    if (entry && GetFileType(entry.get()) != FILE_TYPE_DISK)
        return {nullptr, 0, EEXIST, entry_kind::special};
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr)
        return {nullptr, 0, errno};
    struct _stat64 status {};
    if (_fstat64(_fileno(stream), &status) != 0) {
        int error = errno;
        std::fclose(stream);
        return {nullptr, 0, error};
    }
    std::optional<stream_identity> identity =
        identify_handle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
    return {file_handle(stream), static_cast<std::int64_t>(status.st_size), 0, entry_kind::regular,
            identity ? identity->links : 1};
}

descriptor_result open_to_append(const std::string& path, std::FILE* existing) {
    int fd = _open(path.c_str(), _O_WRONLY | _O_APPEND | _O_BINARY | _O_NOINHERIT);
    if (fd < 0)
        return {descriptor(), errno};
    descriptor opened(fd);
    if (existing != nullptr) {
        std::optional<stream_identity> now =
            identify_handle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
        std::optional<stream_identity> then =
            identify_handle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(existing))));
        if (!now || !then || now->id != then->id)
            return {descriptor(), EEXIST}; // another file took the name meanwhile
    }
    return {std::move(opened), 0};
}

int truncate_file(const descriptor& file, std::int64_t size) {
    return _chsize_s(file.fd, size) == 0 ? 0 : errno;
}

entry_kind entry_kind_of(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return entry_kind::missing;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return entry_kind::link;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? entry_kind::directory
                                                        : entry_kind::regular;
}

bool entry_exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_directory(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

file_result open_scratch_file() {
    char folder[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof folder, folder);
    if (length == 0 || length > MAX_PATH)
        return {nullptr, ENOENT};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = std::string(folder) + "quarn-" + std::to_string(GetCurrentProcessId()) +
                           "-" + std::to_string(GetTickCount64()) + "-" + std::to_string(attempt) +
                           ".tmp";
        HANDLE handle =
            CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            return {nullptr, EACCES};
        }
        int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
        if (descriptor < 0) {
            CloseHandle(handle);
            return {nullptr, EMFILE};
        }
        std::FILE* stream = _fdopen(descriptor, "w+b");
        if (stream == nullptr) {
            _close(descriptor);
            return {nullptr, errno};
        }
        return {file_handle(stream), 0};
    }
    return {nullptr, EEXIST};
}

std::optional<std::int64_t> regular_file_size(std::FILE* stream) {
    struct _stati64 status {};
    if (_fstati64(_fileno(stream), &status) != 0 || (status.st_mode & _S_IFREG) == 0)
        return std::nullopt;
    return static_cast<std::int64_t>(status.st_size);
}

// No pread here: the stream is moved and put back where it was.
std::int64_t read_at(std::FILE* stream, std::int64_t offset, std::span<char> into) {
    __int64 was = _ftelli64(stream);
    if (was < 0 || _fseeki64(stream, offset, SEEK_SET) != 0)
        return -static_cast<std::int64_t>(errno);
    std::size_t got = std::fread(into.data(), 1, into.size(), stream);
    bool failed = got != into.size() && std::ferror(stream);
    if (_fseeki64(stream, was, SEEK_SET) != 0)
        return -static_cast<std::int64_t>(errno);
    return failed ? -static_cast<std::int64_t>(EIO) : static_cast<std::int64_t>(got);
}

// No unnamed files here: a named temporary, which the next run clears when
// the process that made it is gone.
temporary_file create_unnamed_beside(const std::string& path) {
    return create_temporary_beside(path);
}

int publish_temporary(temporary_file& file, const std::string& to, existing_file existing) {
    int error = close_descriptor(file.file);
    return error != 0 ? error : publish_file(file.path, to, existing);
}

bool process_alive(int process) {
    HANDLE handle =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(process));
    if (handle == nullptr)
        return GetLastError() == ERROR_ACCESS_DENIED; // there, but another user's
    DWORD code = 0;
    bool running = GetExitCodeProcess(handle, &code) && code == STILL_ACTIVE;
    CloseHandle(handle);
    return running;
}

int publish_file(const std::string& from, const std::string& to, existing_file existing) {
    DWORD flags = existing == existing_file::replace ? MOVEFILE_REPLACE_EXISTING : 0;
    if (MoveFileExA(from.c_str(), to.c_str(), flags)) {
        forget_unfinished(from);
        return 0;
    }
    DWORD error = GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST : EACCES;
}

int make_real_folder(const std::string& path) {
    if (_mkdir(path.c_str()) == 0)
        return 0;
    if (errno != EEXIST)
        return errno;
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return ENOENT;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return ELOOP;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return ENOTDIR;
    return 0;
}

directory_failure make_directories(const std::string& given) {
    // The CRT's stat refuses a folder named with a trailing separator.
    std::string path = given;
    while (path.size() > 1 && (path.back() == '\\' || path.back() == '/') &&
           path[path.size() - 2] != ':')
        path.pop_back();
    // A drive root or a network share cannot be made, and need not be: a
    // parent's failure is named only when the folder itself cannot be made
    // for want of it.
    directory_failure parent_failure;
    for (std::size_t at = path.find_first_of("\\/", 1); at != std::string::npos;
         at = path.find_first_of("\\/", at + 1))
        if (int error = make_directory(path.substr(0, at)); error != 0 && error != ENOENT)
            parent_failure = {path.substr(0, at), error};
    bool made = false;
    int error = make_directory(path, &made);
    if (error == ENOENT && parent_failure.error != 0)
        return parent_failure;
    return {error == 0 ? "" : path, error, made};
}

names_result list_directory(const std::string& path) {
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA(path_in(path.empty() ? "." : path, "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return {{}, ENOENT};
    names_result result;
    do {
        std::string_view name = found.cFileName;
        if (name != "." && name != "..")
            result.names.emplace_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return result;
}

// Windows allocates as a file grows; there is nothing to ask for.
void reserve_space(const descriptor&, std::int64_t) {}

void release_space_beyond_end(const descriptor&) {}

void populate_memory(std::span<std::uint8_t>) {}

// The console is not yet written in UTF-16: names show as bytes there.
namespace {

HANDLE console_of(std::FILE* stream) {
    auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

} // namespace

bool terminal_shows_unicode(std::FILE* stream) {
    return console_of(stream) != nullptr;
}

bool write_to_console(std::FILE* stream, std::string_view text) {
    HANDLE console = console_of(stream);
    if (console == nullptr || text.size() > INT_MAX)
        return false;
    auto size = static_cast<int>(text.size());
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0)
        return text.empty();
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
    // The line ends the C library's text mode would have given.
    std::wstring lines;
    for (wchar_t character : wide) {
        if (character == L'\n')
            lines += L'\r';
        lines += character;
    }
    std::fflush(stream);
    DWORD written = 0;
    return WriteConsoleW(console, lines.data(), static_cast<DWORD>(lines.size()), &written,
                         nullptr) != 0;
}

void write_text(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream); // mingw-w64 declares no unlocked fwrite
}

bool is_terminal(std::FILE* stream) {
    return _isatty(_fileno(stream)) != 0;
}

std::string folder_key(const std::string& directory) {
    std::string path =
        final_path(open_entry(directory.empty() ? "." : directory.c_str(), true).get());
    if (path.ends_with('\\'))
        path.pop_back();
    return path;
}

std::optional<known_file> know_stream(std::FILE* stream, const std::string& path) {
    std::optional<stream_identity> identity =
        identify_handle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
    if (!identity)
        return std::nullopt;
    return known_file{*identity, place_of(path)};
}

std::optional<known_file> know_path(const std::string& path) {
    std::optional<stream_identity> identity = identify_handle(open_entry(path.c_str(), true).get());
    if (!identity)
        return std::nullopt;
    return known_file{*identity, place_of(path)};
}

// Ctrl-C ends a console program at once; a file it was writing holds the
// first part of its member, which the next run completes.
interruption_watch::interruption_watch() = default;
interruption_watch::~interruption_watch() = default;

bool entry_is_file(const std::string& path, const file_id& file) {
    std::optional<stream_identity> entry = identify_handle(open_entry(path.c_str(), false).get());
    return entry && entry->id == file;
}

} // namespace quarn
