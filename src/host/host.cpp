// The parts of the host that every system shares: standard input's name,
// output names made from a folder and a name, the gate every file change
// passes, temporaries and the index of a run's files; what differs by
// system is in its own file, and the few lines here that differ say so.
#include "host/host.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include "formats/library_path.hpp"

namespace quarn {

std::size_t processor_count() {
#ifdef __EMSCRIPTEN__
    return 1; // a page's program is built without threads
#else
    // May be 0, which the standard allows when the count cannot be told.
    return std::thread::hardware_concurrency();
#endif
}

file_result open_download(const std::string& path) {
    if (path == standard_input_name) {
        // A stream of its own on standard input, so that closing it is ours.
#ifdef _WIN32
        int copy = _dup(0);
        // Windows opens standard input as text, which would change line ends and stop at a Ctrl-Z
        // byte within an archive.
        if (copy >= 0)
            _setmode(copy, _O_BINARY);
        std::FILE* stream = copy < 0 ? nullptr : _fdopen(copy, "rb");
#else
        int copy = ::dup(0);
        std::FILE* stream = copy < 0 ? nullptr : ::fdopen(copy, "rb");
#endif
        if (stream == nullptr)
            return {nullptr, errno};
        return {file_handle(stream), 0};
    }
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr)
        return {nullptr, errno};
    return {file_handle(stream), 0};
}

// Makes each folder on the way in turn: "a/b" under root makes root/a and then root/a/b. The root
// itself is not made, an empty `relative` makes nothing, and a failure leaves the folders already
// made.
int make_folders_inside(const std::string& root, const std::string& relative) {
    std::string path = root.empty() ? std::string(".") : root;
    for (std::size_t at = 0; at < relative.size();) {
        // Without another slash, find gives npos and min turns it into the end, so the last name
        // is taken whole and the loop ends.
        std::size_t end = std::min(relative.find('/', at), relative.size());
        path = path_in(path, relative.substr(at, end - at));
        at = end + 1;
        if (int error = make_real_folder(path); error != 0)
            return error;
    }
    return 0;
}

whole_file read_whole(std::FILE* stream, std::size_t size) {
    // The bytes are not zeroed, as the reads below fill them all or the block is dropped. Failure
    // to allocate comes back as null, not as an exception.
    whole_file whole{std::unique_ptr<char[]>(new (std::nothrow) char[size]), size};
    if (!whole.bytes)
        return {nullptr, 0, ENOMEM};
    // Every page is about to be written: mapped at once, not one fault each.
    populate_memory({reinterpret_cast<std::uint8_t*>(whole.bytes.get()), size});
    // A read may give fewer bytes than asked, so each goes on where the last stopped: 6 of 10
    // bytes, then 4 from offset 6. No bytes before `size` is reached means the file is shorter
    // than was said, which is reported as EIO.
    for (std::size_t done = 0; done < size;) {
        std::int64_t got = read_at(stream, static_cast<std::int64_t>(done),
                                   {whole.bytes.get() + done, size - done});
        if (got <= 0)
            return {nullptr, 0, got < 0 ? static_cast<int>(-got) : EIO};
        done += static_cast<std::size_t>(got);
    }
    return whole;
}

std::string path_in(std::string_view directory, std::string_view name) {
    if (directory.empty())
        return std::string(name);
    std::string path;
    path.reserve(directory.size() + 1 + name.size());
    path += directory;
#ifdef _WIN32
    bool drive_only = path.size() == 2 && path[1] == ':'; // C:name is relative to drive C
#else
    bool drive_only = false;
#endif
    if (!path.empty() && path.back() != '/' && path.back() != path_separator && !drive_only)
        path += path_separator;
    path += name;
    return path;
}

namespace {

// Unfinished files are one set for the whole process, as the signals that
// take them back are the process's. The set is split by path, so that the
// workers of a batch, noting and forgetting a file for every member, seldom
// wait for one another.
struct unfinished_part {
    std::mutex lock;
    std::vector<std::pair<std::string, std::int64_t>> files; // path, the size to keep or -1
};

struct unfinished_files {
    std::array<unfinished_part, 64> parts;
};

unfinished_files& unfinished() {
    static unfinished_files files;
    return files;
}

// The part is chosen from the path as spelled, so a file must be forgotten under the same string
// it was noted under; "a" and "./a" are two entries.
unfinished_part& unfinished_part_of(const std::string& path) {
    unfinished_files& all = unfinished();
    return all.parts[std::hash<std::string>{}(path) % all.parts.size()];
}

int process_id() {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(::getpid());
#endif
}

// The thread that closed the way, which still takes files back.
struct gate_closer {
    std::atomic<bool> known{false};
    std::thread::id thread{};
};

gate_closer& closer() {
    static gate_closer one;
    return one;
}

} // namespace

// For a thread that has found the gate closed while counted in `inside`. The closing thread
// returns and may go on changing files; any other leaves the count, so that close_file_changes
// need not wait for it, and never returns.
void meet_closed_gate() {
    if (closer().known.load() && std::this_thread::get_id() == closer().thread)
        return;
    file_change_gate().inside.fetch_sub(1);
    // The run is being taken back and will end: nothing more is changed.
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

void close_file_changes() {
    // Set before `known`, so whoever sees `known` true also sees the right thread. Both come
    // before the gate closes, or the closer could be held at its own gate.
    closer().thread = std::this_thread::get_id();
    closer().known.store(true);
    change_gate& gate = file_change_gate();
    gate.closed.store(true);
    // Waits for changes already under way, but not for ever: 50,000 waits of 100 microseconds are
    // about 5 seconds, after which it goes on regardless.
    for (int wait = 0; gate.inside.load() > 0 && wait < 50000; ++wait)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void note_unfinished(const std::string& path, std::int64_t keep) {
    unfinished_part& part = unfinished_part_of(path);
    std::lock_guard held(part.lock);
    // A path has one entry at most: noting it again only replaces the size to keep.
    auto found = std::find_if(part.files.begin(), part.files.end(),
                              [&](const auto& file) { return file.first == path; });
    if (found != part.files.end())
        found->second = keep;
    else
        part.files.emplace_back(path, keep);
}

void forget_unfinished(const std::string& path) {
    unfinished_part& part = unfinished_part_of(path);
    std::lock_guard held(part.lock);
    auto found = std::find_if(part.files.begin(), part.files.end(),
                              [&](const auto& file) { return file.first == path; });
    if (found == part.files.end())
        return;
    *found = std::move(part.files.back());
    // The last entry has been moved into the gap, which saves shifting the rest; the order of
    // entries means nothing.
    part.files.pop_back();
}

// A file this run made (negative `keep`) is removed, and one it was adding to is cut back: with
// `keep` 1000, everything after the first 1,000 bytes goes. The parts are emptied one by one, so a
// file noted in a part already passed would be missed; file changes need to be stopped first.
void take_back_unfinished() {
    for (unfinished_part& part : unfinished().parts) {
        std::lock_guard held(part.lock);
        for (const auto& [path, keep] : part.files) {
            if (keep < 0) {
                std::remove(path.c_str());
            } else if (descriptor_result opened = open_to_append(path, nullptr); opened.file) {
                truncate_file(opened.file, keep);
            }
        }
        part.files.clear();
    }
}

temporary_file create_temporary_beside(const std::string& path) {
    // Keeps the closing separator: "out/game.d64" gives "out/". With no separator, npos + 1 is 0
    // and the folder is empty.
    std::string folder = path.substr(0, path.find_last_of(path_separators) + 1);
    std::string stem = folder + ".quarn-" + std::to_string(process_id()) + "-";
    std::random_device entropy;
    temporary_file made;
    // A taken name is only ever another run's or a killed one's: draw again.
    for (made.error = EEXIST; made.error == EEXIST;) {
        std::uint64_t draw = (std::uint64_t{entropy()} << 32) | entropy();
        // Two draws of 32 bits make 16 hexadecimal digits, and the seventeenth place is for the
        // closing zero. temporary_maker counts on exactly this form.
        char random[17];
        std::snprintf(random, sizeof random, "%016llx", static_cast<unsigned long long>(draw));
        made.path = stem + random + ".part";
        // Noted before it is made, so that a run taken back between the two steps leaves no stray
        // file behind.
        note_unfinished(made.path);
        descriptor_result part = create_output_file(made.path, existing_file::keep);
        made.error = part.error;
        made.file = std::move(part.file);
        if (made.error != 0)
            forget_unfinished(made.path);
    }
    return made;
}

namespace {

// The process that made a temporary's name, when it is one of ours:
// .quarn-PID-RANDOM.part, RANDOM 16 hexadecimal digits.
std::optional<int> temporary_maker(std::string_view name) {
    constexpr std::string_view head = ".quarn-", tail = ".part";
    if (!name.starts_with(head) || !name.ends_with(tail))
        return std::nullopt;
    name = name.substr(head.size(), name.size() - head.size() - tail.size());
    std::size_t dash = name.find('-');
    // For .quarn-4711-0123456789abcdef.part, what is left is "4711-0123456789abcdef": the dash is
    // at 4 and 16 digits follow, giving 4711. At most nine digits may come before the dash, so the
    // number fits an int.
    if (dash == 0 || dash == std::string_view::npos || dash > 9 || name.size() - dash - 1 != 16 ||
        name.find_first_not_of("0123456789") != dash ||
        name.substr(dash + 1).find_first_not_of("0123456789abcdef") != std::string_view::npos)
        return std::nullopt;
    int process = 0;
    for (char digit : name.substr(0, dash))
        process = process * 10 + (digit - '0');
    return process;
}

struct cleared_folders {
    std::mutex lock;
    std::set<std::string> folders;
};

cleared_folders& cleared() {
    static cleared_folders all;
    return all;
}

} // namespace

void clear_stale_temporaries(const std::string& folder) {
    {
        // Each folder, as spelled, is cleared once in a run. It is marked first and the lock let
        // go before the slow listing, so a second caller returns at once, perhaps while the first
        // is still clearing.
        cleared_folders& all = cleared();
        std::lock_guard held(all.lock);
        if (!all.folders.insert(folder).second)
            return;
    }
    names_result names = list_directory(folder.empty() ? "." : folder);
    for (const std::string& name : names.names) {
        std::optional<int> maker = temporary_maker(name);
        // A temporary of this process or of one still running may be in use and is left alone.
        // These files were never noted here, so there is nothing to forget.
        if (maker && *maker != process_id() && !process_alive(*maker))
            std::remove(path_in(folder, name).c_str());
    }
}

bool file_holds(const std::string& path, std::string_view bytes) {
    existing_result existing = open_existing_file(path);
    // A different size settles it without reading anything.
    if (existing.error != 0 || existing.size != static_cast<std::int64_t>(bytes.size()))
        return false;
    // The last read proves that the file ends there, in case it grew after its size was taken.
    return stream_continues_with(existing.stream.get(), bytes) &&
           std::fgetc(existing.stream.get()) == EOF;
}

// Compares from the stream's present position. On true, the stream stands just after the matching
// bytes; on false, its position is not to be relied on. Empty `bytes` match without a read, and
// 20,000 bytes take blocks of 8192, 8192 and 3616.
bool stream_continues_with(std::FILE* stream, std::string_view bytes) {
    char block[8192];
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t part = std::min(sizeof block, bytes.size() - at);
        if (std::fread(block, 1, part, stream) != part ||
            bytes.substr(at, part) != std::string_view(block, part))
            return false;
        at += part;
    }
    return true;
}

// Tells errors put down to the place written to (no permission, read-only, full, over quota, not a
// folder) from those of a single file. EDQUOT is not defined on every system.
bool is_folder_fault(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOSPC:
    case ENOTDIR:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return true;
    default:
        return false;
    }
}

void discard_temporary(temporary_file& file) {
    // Closed first, since Windows may refuse to remove a file that is still open.
    close_descriptor(file.file);
    if (!file.path.empty())
        remove_file(file.path);
}

void remove_file(const std::string& path) {
    // Removed before it is forgotten: if the run is taken back in between, the file is still
    // noted, and removing it twice does no harm.
    std::remove(path.c_str());
    forget_unfinished(path);
}

file_index index_files(std::vector<known_file> files) {
    file_index index{std::move(files), {}, {}};
    for (std::size_t at = 0; at < index.files.size(); ++at) {
        const known_file& file = index.files[at];
        // A file with a single link can only be found in its own folder. One with more links may
        // have other names elsewhere, and one whose place is unknown could be anywhere, so both
        // are tried against every folder. Positions are stored, so the order of `files` must not
        // change afterwards.
        if (file.identity.links == 1 && file.place.known)
            index.by_folder[file.place.folder].push_back(at);
        else
            index.anywhere.push_back(at);
    }
    return index;
}

std::optional<output_match> find_among_outputs(const std::string& directory,
                                               const std::vector<std::string>& names,
                                               const file_index& index) {
    if (index.files.empty())
        return std::nullopt;
    // Names only narrow the search; a match counts only when the entry in the folder has the known
    // file's identity.
    auto confirm = [&](std::size_t at,
                       const std::vector<std::string>& candidates) -> std::optional<output_match> {
        for (const std::string& name : candidates)
            if (entry_is_file(path_in(directory, name), index.files[at].identity.id))
                return output_match{at, name};
        return std::nullopt;
    };
    std::string here = folder_key(directory);
    if (here.empty()) { // the folder cannot be told: every file could be there
        for (std::size_t at = 0; at < index.files.size(); ++at)
            if (std::optional<output_match> found = confirm(at, names))
                return found;
        return std::nullopt;
    }
    // A file known to be in this folder is tried only against names equal to its own but for case,
    // which spares a look at the disk for all the others.
    if (auto there = index.by_folder.find(here); there != index.by_folder.end())
        for (std::size_t at : there->second)
            if (std::optional<output_match> found =
                    confirm(at, names_ignoring_case(index.files[at].place.name, names)))
                return found;
    for (std::size_t at : index.anywhere)
        if (std::optional<output_match> found = confirm(at, names))
            return found;
    return std::nullopt;
}

descriptor& descriptor::operator=(descriptor&& other) noexcept {
    // Without this test, assigning a descriptor to itself would close the very file it goes on
    // holding.
    if (this != &other) {
        close_descriptor(*this);
        // The other is left with -1, so a file has one owner and is not closed a second time by
        // the other's destructor.
        fd = std::exchange(other.fd, -1);
    }
    return *this;
}

descriptor::~descriptor() {
    close_descriptor(*this);
}

} // namespace quarn
