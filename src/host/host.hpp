// Everything the operating system decides: the standard descriptors and
// signals, the current directory, the path limit, creating output files and
// folders, telling a terminal from a file, file identity. The other modules
// stay free of these.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quarn {

struct file_closer {
    void operator()(std::FILE* stream) const noexcept { std::fclose(stream); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

// A result that either holds a value or the system's error number.
struct directory_result {
    std::string path;
    int error = 0;
};

struct file_result {
    file_handle stream;
    int error = 0;
};

// An open file descriptor, closed when it goes: output files are written
// through descriptors, without a stream's buffer between.
struct descriptor {
    int fd = -1;
    descriptor() = default;
    explicit descriptor(int opened) : fd(opened) {}
    descriptor(descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    descriptor& operator=(descriptor&& other) noexcept;
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    ~descriptor();
    explicit operator bool() const { return fd >= 0; }
};

struct descriptor_result {
    descriptor file;
    int error = 0;
};

// Identity of a file on this system, independent of the name it is reached by.
struct file_id {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const file_id&, const file_id&) = default;
};

// Where a path's final directory entry lies once symbolic links are followed.
struct entry_place {
    bool known = false; // false when the system could not tell
    std::string folder; // the folder holding it, as folder_key gives it
    std::string name;   // the entry's name there
};

struct names_result {
    std::vector<std::string> names;
    int error = 0;
};

// Before anything else: descriptors 0 to 2 that are closed are opened on the
// null device, so that no file the run opens can take one and receive
// another stream's bytes; a reader of standard output that quits early and a
// file-size limit become write errors that are reported, instead of signals
// that end the run with members unwritten.
void prepare_process();

// How many threads can run at once; 1 in a browser, whose program has none
// to spare.
std::size_t processor_count();

// The separator that joins an output directory and a file name.
#ifdef _WIN32
inline constexpr char path_separator = '\\';
#else
inline constexpr char path_separator = '/';
#endif

// `name` inside `directory`; an empty directory is the current one.
std::string path_in(std::string_view directory, std::string_view name);

#ifdef _WIN32
// The current drive (1 for A) and a drive's current directory, as C:\WORK.
int current_drive();
directory_result drive_current_directory(int drive);
#else
// A current directory too deep for the system reads as ENAMETOOLONG.
directory_result current_directory();

// The longest path, in characters, that the system will open.
std::size_t path_limit();
#endif

// "-": standard input, as cat and tar read it.
inline constexpr std::string_view standard_input_name = "-";

file_result open_download(const std::string& path);

enum class existing_file { replace, keep };

// Creates a fresh file for writing bytes. An existing entry of that name (a
// file, a symbolic link, a hard link) is either refused (EEXIST) or removed
// and created anew, so neither a link's target nor a hard link's other
// names are ever written. A fresh name costs one system call.
descriptor_result create_output_file(const std::string& path,
                                     existing_file existing = existing_file::replace);

// Writes all the bytes; 0 or the system's error number.
int write_bytes(const descriptor& file, const char* bytes, std::size_t size);

// The same into a new, empty file, leaving pages of zero bytes as holes
// where the system keeps them: a disk image is mostly empty sectors, and
// a hole reads back as the zeros it stands for. With `written`, a page of
// `page` bytes it says was never written is known to be zeros, and is not
// read: memory never touched then stays untouched.
struct written_pages {
    const std::vector<bool>* written = nullptr;
    std::size_t page = 0;
};
int write_with_holes(const descriptor& file, const char* bytes, std::size_t size,
                     written_pages pages = {});

// Closes; returns the system's error number, or 0.
int close_descriptor(descriptor& file);

// The line end of text files on this system; text is written in binary
// with it, so that what is written can be compared with what is there.
#ifdef _WIN32
inline constexpr std::string_view text_line_end = "\r\n";
#else
inline constexpr std::string_view text_line_end = "\n";
#endif

// What stands under a name: what it is decides whether it may be read,
// completed or replaced. A FIFO, socket or device is never opened: opening
// one can block or drive hardware.
enum class entry_kind { missing, regular, directory, link, special };

// An existing regular file, opened for reading to compare. Anything else is
// refused (not followed, not opened): `kind` says what it is, and `error`
// is ENOENT for nothing, EISDIR for a folder, EEXIST for the rest.
struct existing_result {
    file_handle stream;
    std::int64_t size = 0;
    int error = 0;
    entry_kind kind = entry_kind::missing;
    std::uint64_t links = 0; // directory entries that name the file
};
existing_result open_existing_file(const std::string& path);

// Opens the regular file `path` to append to it, when it is still the file
// `existing` was opened on (any, when it is null); the system's error
// number otherwise.
descriptor_result open_to_append(const std::string& path, std::FILE* existing);

// Cuts a file back to `size` bytes: a completion that failed leaves the
// file as it found it.
int truncate_file(const descriptor& file, std::int64_t size);

// A fresh file beside `path` under a name of its own, to be renamed into
// place: the file's own name may already be as long as the system allows.
// Names carry the process and a random part and are never reused, so that
// neither a killed run's temporaries nor another run's block one.
struct temporary_file {
    descriptor file;
    std::string path;
    int error = 0;
};
temporary_file create_temporary_beside(const std::string& path);

// The same with no name at all where the system allows it (Linux's
// O_TMPFILE; `path` is then empty), so that a run killed before the file
// takes its name leaves nothing behind: the system frees it. Elsewhere a
// named temporary as above.
temporary_file create_unnamed_beside(const std::string& path);

// Closes a temporary that will not take its name and removes it, when it
// has one of its own.
void discard_temporary(temporary_file& file);

// Gives a temporary its final name: an unnamed one is linked into place, a
// named one renamed; either is closed. With existing_file::keep a name that
// is taken is refused (EEXIST).
int publish_temporary(temporary_file& file, const std::string& to, existing_file existing);

// Whether a process of that number runs (or may: one of another user's).
bool process_alive(int process);

// Removes the temporaries (.quarn-PID-RANDOM.part) that runs left in
// `folder` when their process is gone: a kill leaves them, and nothing else
// ever would. Each folder is looked at once per run.
void clear_stale_temporaries(const std::string& folder);

// A file for the run's own scratch bytes, in the system's folder for
// temporary files (TMPDIR, or what Windows names), open for reading and
// writing, with no name anyone else can open; the system removes it when
// it is closed, however the run ends.
file_result open_scratch_file();

// Files a run is writing, which an interruption (SIGINT, SIGTERM, SIGHUP)
// must not leave behind incomplete: each is removed, or cut back to the
// size it had when the run found it (`keep` bytes, -1 for a file the run
// made). A file is noted before it is made and forgotten once it is whole;
// remove_file and publish_file forget the temporaries they end.
void note_unfinished(const std::string& path, std::int64_t keep = -1);
void forget_unfinished(const std::string& path);

// Removes or cuts back every unfinished file: what an interruption does.
void take_back_unfinished();

// A change to a file the run may have to take back (creating, writing,
// cutting back, renaming into place) is made while one of these lives;
// they are never nested. An interruption closes the way first and waits
// for the changes under way to end, so that no write lands after a file
// was taken back; a thread that meets the closed way waits there until the
// process ends. Passing costs two atomic additions: it is on every write.
struct change_gate {
    std::atomic<int> inside{0};
    std::atomic<bool> closed{false};
};

inline change_gate& file_change_gate() {
    static change_gate gate; // constant-initialized: no guard on each call
    return gate;
}

// The closed way: waits for the end, unless this thread closed it.
void meet_closed_gate();

struct file_change {
    file_change() {
        change_gate& gate = file_change_gate();
        gate.inside.fetch_add(1);
        if (gate.closed.load())
            meet_closed_gate();
    }
    ~file_change() { file_change_gate().inside.fetch_sub(1); }
    file_change(const file_change&) = delete;
    file_change& operator=(const file_change&) = delete;
};

// Closes the way for every other thread and waits until no change is under
// way (a few seconds at most: a write the system holds up must not keep an
// interruption from ending the run); the calling thread, which holds none,
// may still change files.
void close_file_changes();

// While it lives, SIGINT, SIGTERM and SIGHUP (those the run was not told to
// ignore) end the run only after every unfinished file is taken back; the
// run then ends by the same signal, as it would have. Made before any
// thread is started; nothing on systems without such signals.
struct interruption_watch {
    interruption_watch();
    ~interruption_watch();
    interruption_watch(const interruption_watch&) = delete;
    interruption_watch& operator=(const interruption_watch&) = delete;
    std::shared_ptr<void> state; // the host's own
};

// True when the stream's next bytes are these (it is read past them).
bool stream_continues_with(std::FILE* stream, std::string_view bytes);

// True when `path` is a regular file that holds exactly `bytes`.
bool file_holds(const std::string& path, std::string_view bytes);

// Removes a file; errors are not reported (it is a temporary's cleanup).
void remove_file(const std::string& path);

// What the entry itself is, a link not followed.
entry_kind entry_kind_of(const std::string& path);

// True when a directory entry of that name exists (a link itself counts).
bool entry_exists(const std::string& path);

// True when the path names a folder, links followed.
bool is_directory(const std::string& path);

// The size of the regular file a stream reads; nothing for a pipe, a
// device or anything else whose size cannot be known before it is read.
std::optional<std::int64_t> regular_file_size(std::FILE* stream);

// Reads up to `into.size()` bytes at `offset` of a regular file without
// moving the stream: a chain of sectors is read where it leads, a seek
// each time would cost a system call more. The bytes read, or minus the
// system's error number.
std::int64_t read_at(std::FILE* stream, std::int64_t offset, std::span<char> into);

// A regular file's bytes, read whole into memory of their own: unlike a
// string's, it is not zeroed before the bytes are read into it.
struct whole_file {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    int error = 0; // the system's error number; EIO when the file is shorter
    // Bytes made in memory rather than read (a disk decoded from a layer),
    // held as they were made, in place of `bytes`.
    std::string made{};

    std::string_view view() const {
        return bytes ? std::string_view{bytes.get(), size} : std::string_view(made);
    }
};

// The first `size` bytes of a regular file, read at its start without
// moving the stream.
whole_file read_whole(std::FILE* stream, std::size_t size);

// Renames `from` to `to`; an existing `to` is replaced or refused (EEXIST).
int publish_file(const std::string& from, const std::string& to, existing_file existing);

// A folder that could not be made, and why; an error of 0 means success.
// `made` says the folder asked for is new, made by this call.
struct directory_failure {
    std::string path;
    int error = 0;
    bool made = false;
};

// Creates a directory and its parents where they are missing. A parent that
// cannot be made is the failure named, not the folder asked for.
directory_failure make_directories(const std::string& path);

// Makes the folders of `relative` (parts separated by '/') inside `root`,
// which exists: a part that is there already must be a real folder, never
// a link, so that nothing is written outside `root`. 0 or the error.
int make_folders_inside(const std::string& root, const std::string& relative);

// Makes one folder, or finds it there as a real folder (a link, or a
// Windows reparse point, is ELOOP; anything else ENOTDIR). 0 or the error.
int make_real_folder(const std::string& path);

// The names in a directory, "." and ".." left out.
names_result list_directory(const std::string& path);

// True for an error that a folder gives every file created in it:
// permission, a read-only file system, no space, a quota, not a folder.
bool is_folder_fault(int error);

// Asks the file system for `size` bytes of room for a new file before it is
// written, without changing its size: a large file then goes out faster. A
// hint only: where the system cannot, nothing happens.
void reserve_space(const descriptor& file, std::int64_t size);

// Gives back room reserved beyond the end of a file that came out shorter.
void release_space_beyond_end(const descriptor& file);

// Asks the system to give memory that is about to be filled all its pages
// at once, rather than one fault per page as it is first written. A hint
// only: where the system cannot, the pages come as they are touched.
void populate_memory(std::span<std::uint8_t> memory);

// Writes text to a standard stream without taking the stream's lock: the
// run's words reach each stream from one thread at a time, handed over in
// order.
void write_text(std::FILE* stream, std::string_view text);

bool is_terminal(std::FILE* stream);

// True when the stream is a terminal that shows Unicode: on Linux one whose
// locale (LC_ALL, LC_CTYPE, LANG) encodes text as UTF-8, on Windows a console.
bool terminal_shows_unicode(std::FILE* stream);

// Writes UTF-8 text to a Windows console as UTF-16, which it shows whatever
// its code page; false, with nothing written, when the stream is no such
// console or the text is not UTF-8: the caller then writes the bytes.
bool write_to_console(std::FILE* stream, std::string_view text);

struct stream_identity {
    file_id id;
    std::uint64_t links = 0; // how many directory entries name the file
};

// A string that equals another folder's only when both are one folder; ""
// when the system cannot tell.
std::string folder_key(const std::string& directory);

// True when the directory entry itself (not a link's target) is that file.
bool entry_is_file(const std::string& path, const file_id& file);

// A file a run reads, as it was found before anything was written.
struct known_file {
    stream_identity identity;
    entry_place place; // where its name lies; what matters when it has one name
};

// The open stream, reached through `path`.
std::optional<known_file> know_stream(std::FILE* stream, const std::string& path);

// The file `path` names, links followed; nothing when it cannot be reached.
std::optional<known_file> know_path(const std::string& path);

struct output_match {
    std::size_t file = 0; // which of the files
    std::string name;     // the output name that is it
};

// Files found by where their names lie, so that a run of any number of
// libraries finds those in an output folder without walking them all. A
// file of one name can only be reached under that name; a file of several
// names, or of a place the system could not tell, could be anywhere.
struct file_index {
    std::vector<known_file> files;
    std::unordered_map<std::string, std::vector<std::size_t>> by_folder; // one name, its folder key
    std::vector<std::size_t> anywhere;
};
file_index index_files(std::vector<known_file> files);

// The first of `names` in `directory` ("" for the current one) that is one
// of the indexed files. Names are compared ignoring case and a match is
// confirmed by identity, so this holds where the file system ignores case
// too. Files of one name cost no system call unless they lie in `directory`.
std::optional<output_match> find_among_outputs(const std::string& directory,
                                               const std::vector<std::string>& names,
                                               const file_index& index);

} // namespace quarn
