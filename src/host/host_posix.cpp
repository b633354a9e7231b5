// The host on Linux and other POSIX systems.
#include "host/host.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#if __has_include(<malloc.h>)
#include <malloc.h>
#endif
#include <langinfo.h>
#include <memory>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quarn {

namespace {

// The casts bring the system's own device and inode types, whose width and sign vary between
// systems, to the fixed width that file_id compares.
file_id id_of(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// 0 when the folder is there now; `made` tells whether this call made it.
int make_directory(const std::string& path, bool* made = nullptr) {
    // The making is tried first and the look comes only after a refusal, so a folder that another
    // run makes in between still counts as success.
    if (::mkdir(path.c_str(), 0777) == 0) {
        if (made != nullptr)
            *made = true;
        return 0;
    }
    int error = errno;
    struct stat status {};
    // stat follows links, so a link to a folder passes here, unlike in make_real_folder. A
    // dangling link makes stat fail and leaves EEXIST as the answer.
    if (error == EEXIST && ::stat(path.c_str(), &status) == 0)
        return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
    return error;
}

stream_identity identity_of(const struct stat& status) {
    return {id_of(status), static_cast<std::uint64_t>(status.st_nlink)};
}

// The colon keeps pairs apart: device 1 with inode 23 gives "1:23", device 12 with inode 3 gives
// "12:3". folder_key and place_of both build their keys here, which is what makes them comparable.
std::string key_of(const struct stat& status) {
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

// The folder and name of a path's final entry once links are followed.
entry_place place_of(const std::string& path) {
    // realpath allocates the result when its second argument is null, so free must release it. It
    // fails when any part of the path is missing, and the place then stays unknown.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real)
        return {};
    std::string_view resolved = real.get();
    std::size_t separator = resolved.rfind('/');
    // For "/a/b" the parent is "/a" and the name "b". For "/a" the separator is at 0, and one
    // character is kept so that the parent is "/" and not an empty string.
    std::string parent(resolved.substr(0, separator == 0 ? 1 : separator));
    struct stat status {};
    if (::stat(parent.c_str(), &status) != 0)
        return {};
    return {true, key_of(status), std::string(resolved.substr(separator + 1))};
}

} // namespace

void prepare_process() {
    // The order must rise: open takes the lowest free number, so when `fd` is reached every lower
    // one is already taken and the null device lands exactly on it.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            ::open("/dev/null", O_RDWR); // takes the lowest free descriptor: this one
    // With these two ignored, a write to a closed pipe fails with EPIPE and one past the file-size
    // limit with EFBIG, which write_bytes hands back like other errors.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
#ifdef M_TRIM_THRESHOLD
    // Members unpacked one after another each take and give back a buffer
    // of up to a C64 file: kept by the heap, not handed back to the system
    // and faulted in again for the next one.
    ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
}

directory_result current_directory() {
    // PATH_MAX counts the terminating null, as path_limit also reckons; getcwd reports a longer
    // path as ERANGE.
    std::vector<char> buffer(PATH_MAX);
    if (::getcwd(buffer.data(), buffer.size()) == nullptr)
        return {{}, errno == ERANGE ? ENAMETOOLONG : errno};
    return {buffer.data(), 0};
}

std::size_t path_limit() {
    return PATH_MAX - 1;
}

descriptor_result create_output_file(const std::string& path, existing_file existing) {
    file_change during;
    // O_EXCL: whatever appears under the name is refused, never followed.
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags, 0666);
    // A fresh name is done after the one open above. Only a taken name costs the unlink and a
    // second open, and ENOENT from unlink is fine, since the name is then free as wanted. The
    // second open still has O_EXCL: if someone takes the name between the two calls, the result is
    // EEXIST, not a write into their file.
    if (fd < 0 && errno == EEXIST && existing == existing_file::replace) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return {descriptor(), errno};
        fd = ::open(path.c_str(), flags, 0666);
    }
    if (fd < 0)
        return {descriptor(), errno};
    return {descriptor(fd), 0};
}

int write_bytes(const descriptor& file, const char* bytes, std::size_t size) {
    file_change during;
    // The system may take fewer bytes than asked: with 10 to write and 6 taken, the next turn
    // offers the last 4. A size of 0 writes nothing and succeeds.
    while (size > 0) {
        ssize_t wrote = ::write(file.fd, bytes, size);
        if (wrote < 0 && errno == EINTR)
            continue;
        // A write that takes nothing without an error is reported as a full disk; going on would
        // loop for ever.
        if (wrote <= 0)
            return wrote < 0 ? errno : ENOSPC;
        bytes += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return 0;
}

int write_with_holes(const descriptor& file, const char* bytes, std::size_t size,
                     written_pages pages) {
    // The caller's `written` map is used only when its page size is this same 4096; otherwise each
    // page is read. The map needs an entry for the last page too, even when that page is partial.
    constexpr std::size_t page = 4096;
    auto zero = [&](std::size_t at) {
        if (pages.written != nullptr && pages.page == page && !(*pages.written)[at / page])
            return true;
        std::size_t end = std::min(at + page, size);
        // Comparing the page with itself shifted by one byte says each byte equals the next; with
        // the first one zero, all are. A last page of a single byte compares a length of 0, which
        // counts as equal.
        return bytes[at] == 0 && std::memcmp(bytes + at, bytes + at + 1, end - at - 1) == 0;
    };
    file_change during;
    // The full size is set first, so skipped pages lie inside the file and read as zeros, a hole
    // at the very end included. The file must be empty before this: old bytes under a skipped page
    // would survive.
    if (::ftruncate(file.fd, static_cast<off_t>(size)) != 0)
        return errno;
    for (std::size_t at = 0; at < size;) {
        if (zero(at)) {
            at += page;
            continue;
        }
        std::size_t end = at + page;
        // Neighbouring pages with data are joined into one write. With 10000 bytes, all pages
        // holding data, `end` goes 4096, 8192, 12288 and is then cut to 10000.
        while (end < size && !zero(end))
            end += page;
        end = std::min(end, size);
        for (std::size_t done = at; done < end;) {
            // pwrite names its own offset, so skipped pages need no seek; it also leaves the
            // descriptor's position where it was.
            ssize_t wrote = ::pwrite(file.fd, bytes + done, end - done, static_cast<off_t>(done));
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
                return wrote < 0 ? errno : ENOSPC;
            done += static_cast<std::size_t>(wrote);
        }
        at = end;
    }
    return 0;
}

int close_descriptor(descriptor& file) {
    if (file.fd < 0)
        return 0;
    // The number is given up before the result is known, so the destructor cannot close it again.
    // After EINTR Linux has already released the descriptor, and a second close could hit a file
    // another thread has just opened under that number.
    int closed = ::close(std::exchange(file.fd, -1));
    return closed == 0 || errno == EINTR ? 0 : errno;
}

existing_result open_existing_file(const std::string& path) {
    struct stat entry {};
    // `kind` keeps its default, missing, for every failure here, a folder that may not be searched
    // included; `error` tells them apart.
    if (::lstat(path.c_str(), &entry) != 0)
        return {nullptr, 0, errno};
    if (S_ISLNK(entry.st_mode))
        return {nullptr, 0, EEXIST, entry_kind::link};
    if (S_ISDIR(entry.st_mode))
        return {nullptr, 0, EISDIR, entry_kind::directory};
    if (!S_ISREG(entry.st_mode))
        return {nullptr, 0, EEXIST, entry_kind::special};
    // Not blocking, should a FIFO take the regular file's place meanwhile.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    // ELOOP comes from O_NOFOLLOW: a link took the name after lstat looked.
    if (fd < 0)
        return {nullptr, 0, errno, errno == ELOOP ? entry_kind::link : entry_kind::missing};
    struct stat status {};
    // The checks are repeated on the open descriptor, because the name may have changed hands
    // since lstat. Size and link count below come from this second look, so they belong to the
    // file actually opened.
    int error = ::fstat(fd, &status) != 0 ? errno : S_ISREG(status.st_mode) ? 0 : EEXIST;
    // Setting the flags to 0 drops O_NONBLOCK again; F_SETFL does not touch the read-only access
    // mode.
    if (error == 0 && ::fcntl(fd, F_SETFL, 0) != 0)
        error = errno;
    // Once fdopen succeeds the stream owns the descriptor. Until then it must be closed by hand,
    // after the error is saved, since close may change errno.
    std::FILE* stream = error == 0 ? ::fdopen(fd, "rb") : nullptr;
    if (stream == nullptr) {
        error = error != 0 ? error : errno;
        ::close(fd);
        return {nullptr, 0, error, entry_kind::special};
    }
    return {file_handle(stream), static_cast<std::int64_t>(status.st_size), 0, entry_kind::regular,
            static_cast<std::uint64_t>(status.st_nlink)};
}

descriptor_result open_to_append(const std::string& path, std::FILE* existing) {
    // Without O_CREAT or O_TRUNC the open itself changes nothing, so a wrong file found by the
    // checks below is left untouched. From here `opened` closes the descriptor on every way out.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {descriptor(), errno};
    descriptor opened(fd);
    struct stat status {
    }, found{};
    int error = ::fstat(fd, &status) != 0 ? errno : 0;
    if (error == 0 && !S_ISREG(status.st_mode))
        error = EEXIST;
    // While `existing` is open its inode cannot be given to another file, so equal device and
    // inode numbers mean the same file.
    if (error == 0 && existing != nullptr &&
        (::fstat(::fileno(existing), &found) != 0 || id_of(found) != id_of(status)))
        error = EEXIST; // another file took the name meanwhile
    // F_SETFL replaces the whole set of status flags: O_APPEND has to be named again, or clearing
    // O_NONBLOCK would clear it as well.
    if (error == 0 && ::fcntl(fd, F_SETFL, O_APPEND) != 0)
        error = errno;
    if (error != 0)
        return {descriptor(), error};
    return {std::move(opened), 0};
}

int truncate_file(const descriptor& file, std::int64_t size) {
    file_change during;
    return ::ftruncate(file.fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
}

entry_kind entry_kind_of(const std::string& path) {
    struct stat status {};
    // Any failure reads as missing, not only ENOENT.
    if (::lstat(path.c_str(), &status) != 0)
        return entry_kind::missing;
    if (S_ISLNK(status.st_mode))
        return entry_kind::link;
    if (S_ISDIR(status.st_mode))
        return entry_kind::directory;
    return S_ISREG(status.st_mode) ? entry_kind::regular : entry_kind::special;
}

bool entry_exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

bool is_directory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

file_result open_scratch_file() {
    const char* folder = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as not set.
    std::string directory = folder != nullptr && *folder != '\0' ? folder : "/tmp";
    int descriptor = -1;
#ifdef O_TMPFILE
    descriptor = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    if (descriptor < 0) {
        // A file system without unnamed files: named for a moment, then unlinked.
        std::string name = path_in(directory, "quarn-XXXXXX");
        // mkstemp writes the chosen name over the X's, so it needs the string's own buffer, and
        // the unlink below then uses the finished name.
        descriptor = ::mkstemp(name.data());
#ifndef __EMSCRIPTEN__
        // A browser's file system in memory answers fstat by the file's name,
        // so there it keeps its name; the page's next run starts afresh.
        if (descriptor >= 0)
            ::unlink(name.c_str());
#endif
    }
    if (descriptor < 0)
        return {nullptr, errno};
    std::FILE* stream = ::fdopen(descriptor, "w+b");
    if (stream == nullptr) {
        // Saved before close, which may overwrite errno.
        int error = errno;
        ::close(descriptor);
        return {nullptr, error};
    }
    return {file_handle(stream), 0};
}

std::optional<std::int64_t> regular_file_size(std::FILE* stream) {
    struct stat status {};
    // The size is that of the whole file, wherever the stream stands in it.
    if (::fstat(::fileno(stream), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return static_cast<std::int64_t>(status.st_size);
}

std::int64_t read_at(std::FILE* stream, std::int64_t offset, std::span<char> into) {
    // Fewer bytes than asked are no error: 256 asked at offset 900 of a 1000-byte file give 100,
    // and at or past the end 0. The stream's buffer is bypassed, so bytes written to the stream
    // but not yet flushed are not seen.
    ssize_t got = ::pread(::fileno(stream), into.data(), into.size(), static_cast<off_t>(offset));
    return got >= 0 ? static_cast<std::int64_t>(got) : -static_cast<std::int64_t>(errno);
}

namespace {

// Takes no file_change itself: publish_file and publish_temporary already hold one when they call.
int rename_into_place(const std::string& from, const std::string& to, existing_file existing) {
    if (existing == existing_file::replace)
        return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
#ifdef RENAME_NOREPLACE
    // The system checks and renames in one step, so no file can slip in under `to` between the
    // two. EINVAL and ENOSYS mean the flag is not supported and lead on to the fallback; any other
    // error, EEXIST above all, is the answer.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
#endif
#ifdef __EMSCRIPTEN__
    // A browser's file system in memory has no hard links, and nothing but
    // this program changes it: a look, then the rename.
    if (entry_exists(to))
        return EEXIST;
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
#else
    // A file system without RENAME_NOREPLACE: a hard link refuses a taken name too.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
#endif
}

} // namespace

bool process_alive(int process) {
    // Signal 0 delivers nothing and only checks. A refusal such as EPERM still proves that the
    // process exists; only ESRCH says it is gone. The number must be positive: kill takes 0 and
    // negative ones as groups of processes.
    return ::kill(static_cast<pid_t>(process), 0) == 0 || errno != ESRCH;
}

temporary_file create_unnamed_beside(const std::string& path) {
#ifdef O_TMPFILE
    // The name is given through /proc, which every Linux system has that
    // has unnamed files; without it the file could not be named at all.
    if (::access("/proc/self/fd", X_OK) == 0) {
        std::size_t slash = path.find_last_of('/');
        // The unnamed file must be on the file system of its later name, since a link cannot cross
        // to another: "out/a" gives "out/", "/a" gives "/", and a bare "a" gives ".".
        std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        file_change during;
        // A file system that lacks unnamed files refuses here, and the named temporary below takes
        // over.
        int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0)
            return {descriptor(fd), "", 0};
    }
#endif
    return create_temporary_beside(path);
}

int publish_temporary(temporary_file& file, const std::string& to, existing_file existing) {
    if (!file.path.empty()) {
        // Closed before the rename, because some file systems report a failed write only at close.
        // On an error here or in publish_file the temporary stays under its name for the caller to
        // discard.
        int error = close_descriptor(file.file);
        return error != 0 ? error : publish_file(file.path, to, existing);
    }
    file_change during;
    // An unnamed file can be reached only through its open descriptor, so that is closed last,
    // after linking. AT_SYMLINK_FOLLOW takes linkat through the /proc entry to the file itself.
    std::string self = "/proc/self/fd/" + std::to_string(file.file.fd);
    int error = 0;
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) != 0)
        error = errno;
    // linkat never replaces a name, so a taken one surfaces as EEXIST even where replacing is
    // wanted; with `keep` that is already the result.
    if (error == EEXIST && existing == existing_file::replace) {
        // Linked beside under a name of its own, then renamed over the old.
        temporary_file named = create_temporary_beside(to);
        if ((error = named.error) == 0) {
            // Only the unused name is wanted: the empty file made to claim it goes, since linkat
            // needs the name free. The rename then swaps old for new in one step, and `to` is
            // never absent in between.
            close_descriptor(named.file);
            ::unlink(named.path.c_str());
            error = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, named.path.c_str(),
                             AT_SYMLINK_FOLLOW) == 0
                        ? rename_into_place(named.path, to, existing_file::replace)
                        : errno;
            if (error != 0)
                ::unlink(named.path.c_str());
            // Renamed or removed, the helper name is finished with either way.
            forget_unfinished(named.path);
        }
    }
    int closed = close_descriptor(file.file);
    return error != 0 ? error : closed;
}

int publish_file(const std::string& from, const std::string& to, existing_file existing) {
    file_change during;
    int error = rename_into_place(from, to, existing);
    // Forgotten only on success: after a failure `from` still exists and stays on the list, so
    // that an interruption removes it. Both steps lie in one change, which an interruption waits
    // for.
    if (error == 0)
        forget_unfinished(from);
    return error;
}

directory_failure make_directories(const std::string& path) {
    // Parents are made only when missing: in a batch they are there already.
    bool made = false;
    int error = make_directory(path, &made);
    // Only ENOENT points to a missing parent. Success and all other errors are final, and name the
    // folder asked for.
    if (error != ENOENT)
        return {error == 0 ? "" : path, error, made};
    // For "a/b/c" this makes "a", then "a/b", and the call after the loop makes the whole.
    // Searching from 1 skips a leading slash, which would give an empty parent. Parents already
    // there return 0 and the walk goes on.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        if (std::string parent = path.substr(0, slash); (error = make_directory(parent)) != 0)
            return {parent, error};
    error = make_directory(path, &made);
    return {error == 0 ? "" : path, error, made};
}

int make_real_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0)
        return 0;
    if (errno != EEXIST)
        return errno;
    struct stat status {};
    // lstat, so that a link is seen as a link even when it leads to a folder.
    if (::lstat(path.c_str(), &status) != 0)
        return errno;
    if (!S_ISDIR(status.st_mode))
        return S_ISLNK(status.st_mode) ? ELOOP : ENOTDIR;
    return 0;
}

names_result list_directory(const std::string& path) {
    DIR* directory = ::opendir(path.c_str());
    if (directory == nullptr)
        return {{}, errno};
    names_result result;
    while (const dirent* entry = ::readdir(directory)) {
        std::string_view name = entry->d_name;
        // The name is copied at once, as the next readdir may overwrite the entry. The order is
        // the system's, not sorted.
        if (name != "." && name != "..")
            result.names.emplace_back(name);
    }
    ::closedir(directory);
    return result;
}

void reserve_space(const descriptor& file, std::int64_t size) {
    // FALLOC_FL_KEEP_SIZE below reserves blocks without moving the end of the file. The result is
    // ignored, so a file system that cannot do it costs nothing but the call.
    file_change during;
#ifdef __linux__
    ::fallocate(file.fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
#else
    (void)file;
    (void)size;
#endif
}

void release_space_beyond_end(const descriptor& file) {
    // The descriptor's position is taken as the end of the data, which holds after write_bytes.
    // write_with_holes does not move the position, so a call after it on a new file would cut that
    // file to 0 bytes.
    file_change during;
    // Room beyond the end is only room: failing to give it back loses nothing.
    if (off_t end = ::lseek(file.fd, 0, SEEK_CUR); end >= 0) [[maybe_unused]]
        int ignored = ::ftruncate(file.fd, end);
}

void populate_memory(std::span<std::uint8_t> memory) {
#ifdef MADV_POPULATE_WRITE
    // Whole pages: the first may hold the allocator's own bytes, which
    // populating leaves as they are.
    auto start = reinterpret_cast<std::uintptr_t>(memory.data());
    auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // madvise wants a start on a page boundary: with pages of 0x1000, a start of 0x5010 goes back
    // to 0x5000, and the length grows by the same 0x10 so that the end stays put.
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
    // The empty name takes the locale from the environment, and the encoding must be read before
    // "C" is put back. The locale belongs to the whole process, so no other thread should depend
    // on it during this call.
    if (std::setlocale(LC_CTYPE, "") != nullptr)
        utf8 = std::string_view(::nl_langinfo(CODESET)) == "UTF-8";
    std::setlocale(LC_CTYPE, "C");
    return utf8;
}

} // namespace

bool terminal_shows_unicode(std::FILE* stream) {
    // The terminal test comes first, so output to a file or pipe never touches the locale.
    return is_terminal(stream) && locale_uses_utf8();
}

bool write_to_console(std::FILE*, std::string_view) {
    return false; // a terminal here takes the bytes
}

// The count written is not returned; a failure shows in the stream's error flag.
void write_text(std::FILE* stream, std::string_view text) {
    ::fwrite_unlocked(text.data(), 1, text.size(), stream);
}

bool is_terminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

std::string folder_key(const std::string& directory) {
    struct stat status {};
    // An empty name means the current directory, as in path_in. Links are followed, so two paths
    // to one folder give one key.
    if (::stat(directory.empty() ? "." : directory.c_str(), &status) != 0)
        return "";
    return key_of(status);
}

std::optional<known_file> know_stream(std::FILE* stream, const std::string& path) {
    struct stat status {};
    if (::fstat(::fileno(stream), &status) != 0)
        return std::nullopt;
    // The identity comes from the open stream, the place from the path. If the path does not
    // resolve, only the place is unknown and the identity still holds.
    return known_file{identity_of(status), place_of(path)};
}

std::optional<known_file> know_path(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return known_file{identity_of(status), place_of(path)};
}

#ifdef __EMSCRIPTEN__
// A page's program gets no signals: nothing interrupts it but closing the
// page, which takes its file system in memory along.
interruption_watch::interruption_watch() = default;
interruption_watch::~interruption_watch() = default;
#else
namespace {

// Shared by the run and the signal thread. `watched` is written before the thread starts, `before`
// is the mask to put back, and `ending` tells the thread that the signal it woke on is the
// destructor's call to stop.
struct watch_state {
    sigset_t watched{};
    sigset_t before{};
    pthread_t thread{};
    std::atomic<bool> ending{false};
};

// sigwait takes a signal only while it is blocked, and the thread inherits that from the
// constructor's mask. The clean-up runs as ordinary code here, not in a signal handler, so it may
// take locks and allocate.
void* watch_signals(void* argument) {
    auto* state = static_cast<watch_state*>(argument);
    for (;;) {
        int signal = 0;
        if (::sigwait(&state->watched, &signal) != 0)
            continue;
        if (state->ending.load())
            return nullptr;
        // No writer may land a byte after its file is taken back.
        close_file_changes();
        take_back_unfinished();
        // Ended by the signal itself, so that the caller sees why.
        std::signal(signal, SIG_DFL);
        // The signal is blocked in this thread too, so raise alone would leave it pending;
        // unblocking lets the default action end the process. Should that not happen, _exit gives
        // the code shells use, 130 for SIGINT (128 + 2).
        sigset_t just{};
        sigemptyset(&just);
        sigaddset(&just, signal);
        ::pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
        ::raise(signal);
        ::_exit(128 + signal);
    }
}

} // namespace

interruption_watch::interruption_watch() {
    auto watch = std::make_shared<watch_state>();
    sigemptyset(&watch->watched);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        // One the run was told to ignore (nohup, a background job) stays ignored.
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaddset(&watch->watched, signal);
    }
    // Blocked before the thread is made, and before any other: new threads inherit the mask, and
    // one that left a signal open would be ended by it without the clean-up. On an early return
    // `state` stays empty and the signals act as usual.
    if (sigisemptyset(&watch->watched) ||
        ::pthread_sigmask(SIG_BLOCK, &watch->watched, &watch->before) != 0)
        return;
    if (::pthread_create(&watch->thread, nullptr, watch_signals, watch.get()) != 0) {
        ::pthread_sigmask(SIG_SETMASK, &watch->before, nullptr);
        return;
    }
    // Set last, so that a filled `state` means a running thread. It also keeps alive the object
    // whose plain pointer the thread holds.
    state = watch;
}

interruption_watch::~interruption_watch() {
    auto* watch = static_cast<watch_state*>(state.get());
    if (watch == nullptr)
        return;
    // Stored before the signal is sent, or the thread could wake, find `ending` false and end the
    // run.
    watch->ending.store(true);
    // The thread wakes only for a signal in its set, so one that is there must be picked. The
    // constructor gives up on an empty set, so if the first two are absent SIGINT is in it. The
    // join comes before the old mask returns and the state is freed.
    int signal = sigismember(&watch->watched, SIGHUP) ? SIGHUP
                 : sigismember(&watch->watched, SIGTERM) ? SIGTERM
                                                         : SIGINT;
    ::pthread_kill(watch->thread, signal);
    ::pthread_join(watch->thread, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &watch->before, nullptr);
}
#endif

bool entry_is_file(const std::string& path, const file_id& file) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return false;
    // lstat gives a symbolic link its own inode, so a link that leads to the file does not match,
    // while another hard link to it does.
    return id_of(status) == file;
}

} // namespace quarn
