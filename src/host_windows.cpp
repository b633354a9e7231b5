// The host on Windows: DOS drives and their current directories, the CRT's
// text streams (CR LF line ends) and file identity from the file system.
#include "host.hpp"

#include <cctype>
#include <cerrno>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "library_path.hpp"

namespace quarn {

namespace {

// Answers questions about paths and streams through Win32 handles and the C runtime. Identity is
// the volume serial number with the file index, read from a handle, so a name must be opened
// before it can be compared with a stream. Locations are compared as upper-case final paths
// instead. Handles opened here close themselves through this deleter, while those taken from a
// stream stay the stream's.
struct handle_closer {
    void operator()(HANDLE handle) const noexcept { CloseHandle(handle); }
};
using handle_ptr = std::unique_ptr<void, handle_closer>;

// Opens an entry itself, not what a link points to, for its identity alone.
handle_ptr open_entry(const char* name, bool follow_links) {
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened, and locate_entry opens ".".
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE handle = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, flags, nullptr);
    return handle_ptr(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

std::optional<stream_identity> identify_handle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (handle == nullptr || !GetFileInformationByHandle(handle, &information))
        return std::nullopt;
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 2 give 0x100000002.
    return stream_identity{
        {information.dwVolumeSerialNumber,
         (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow},
        information.nNumberOfLinks};
}

// The final path of an open entry, links followed, in upper case for comparing.
std::string final_path(HANDLE handle) {
    char buffer[MAX_PATH * 4];
    DWORD length = GetFinalPathNameByHandleA(handle, buffer, sizeof buffer, VOLUME_NAME_DOS);
    // When the buffer is too small the call returns the size it needs, so a length at or above the
    // buffer's means nothing usable was written.
    if (length == 0 || length >= sizeof buffer)
        return {};
    std::string path(buffer, length);
    for (char& byte : path)
        byte = static_cast<char>(std::toupper(static_cast<unsigned char>(byte)));
    return path;
}

} // namespace

int current_drive() {
    // Drives count from 1 for A:, so C: is 3, the numbering _getdcwd takes.
    return _getdrive();
}

directory_result drive_current_directory(int drive) {
    char buffer[dos_path_limit + 1];
    if (_getdcwd(drive, buffer, sizeof buffer) == nullptr)
        return {{}, errno};
    return {buffer, 0};
}

file_result create_output_file(const char* name, file_mode mode) {
    if (_unlink(name) != 0 && errno != ENOENT)
        return {nullptr, errno};
    int translation = mode == file_mode::text ? _O_TEXT : _O_BINARY;
    int fd = _open(name, _O_WRONLY | _O_CREAT | _O_EXCL | translation, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return {nullptr, errno};
    std::FILE* stream = _fdopen(fd, mode == file_mode::text ? "w" : "wb");
    if (stream == nullptr) {
        // errno is saved because _close may change it. The descriptor is closed by hand only here:
        // once _fdopen succeeds, the stream owns it.
        int error = errno;
        _close(fd);
        return {nullptr, error};
    }
    return {file_handle(stream), 0};
}

bool is_terminal(std::FILE* stream) {
    return _isatty(_fileno(stream)) != 0;
}

std::optional<stream_identity> identify_stream(std::FILE* stream) {
    return identify_handle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}

entry_location locate_entry(const std::string& path) {
    handle_ptr entry = open_entry(path.c_str(), true);
    handle_ptr here = open_entry(".", true);
    if (!entry || !here)
        return {};
    std::string resolved = final_path(entry.get());
    std::string directory = final_path(here.get());
    std::size_t separator = resolved.rfind('\\');
    if (resolved.empty() || directory.empty() || separator == std::string::npos)
        return {};
    // A drive root keeps its trailing separator, "\\?\C:\", while the entry's folder is cut before
    // its last one, "\\?\C:". Without this, entries in a root would never count as being in the
    // current directory.
    if (directory.ends_with('\\'))
        directory.pop_back();
    std::string name = resolved.substr(separator + 1);
    // final_path has lost the name's own case, so A.TXT and a.txt both come back as "a.txt".
    for (char& byte : name)
        byte = static_cast<char>(std::tolower(static_cast<unsigned char>(byte)));
    return {true, resolved.substr(0, separator) == directory, name};
}

bool entry_is_file(const char* name, const file_id& file) {
    // The temporary handle stays open until the full expression ends, after its identity is read.
    std::optional<stream_identity> entry = identify_handle(open_entry(name, false).get());
    return entry && entry->id == file;
}

} // namespace quarn
