// Writes each member into a file of its own, taking exactly its bytes from
// wherever its container keeps them: a library's stream in order, an
// archive's place, a zip's deflated entry, a disk image's chain.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "formats/arc.hpp"
#include "formats/charset.hpp"
#include "formats/crlf_repair.hpp"
#include "formats/file_names.hpp"
#include "formats/library_reader.hpp"
#include "formats/listing.hpp"
#include "host/host.hpp"
#include "run/console.hpp"
#include "run/options.hpp"
#include "run/output_file.hpp"

namespace quarn {

// Memory stays within one block whatever a member's size. A block of 1 MiB,
// with member files unbuffered, lets a large member go from the library
// into the block and out of it in one read and one write per MiB, with no
// stream buffer copy between; it measured fastest (see the README).
inline constexpr std::size_t copy_block_size = 1 << 20;

struct copy_result {
    std::int64_t bytes_read = 0; // bytes taken from the library
    int read_error = 0;          // the system's error number, or 0
    int write_error = 0;         // first failed write; later blocks are read, not written
    bool buffer_unavailable = false;
    std::string damage{}; // what is wrong with a packed member's bytes; the caller says it
};

// One copy block for a run of members, left unfilled so that a small member
// touches only the pages it needs. Its span is empty when memory is short:
// each copy then tries for a block of its own.
struct copy_block {
    std::unique_ptr<char[]> memory;
    std::span<char> bytes;
};
copy_block new_copy_block();

// Takes the bytes of a member block by block; returns 0 or the system's error number.
using byte_sink = std::function<int(const char* bytes, std::size_t size)>;

// Reads `count` bytes from the library's position in blocks and hands them to
// `sink` until it fails; the rest is still read, so that the next member
// starts at its own first byte. A count of 0 or below reads nothing. The
// block is `block`, or one allocated for the call when it is empty; without
// one nothing is handed over (buffer_unavailable), and the caller says so.
// With `undo`, the bytes are read with the LF after each CR taken out, and
// `count` is counted in what is left.
copy_result copy_to(std::FILE* library, std::int32_t count, const byte_sink& sink,
                    std::span<char> block = {}, crlf_undo* undo = nullptr);

// What reading a member takes besides its place: a repaired library's
// CR LF undo, or a disk image's bytes, read whole when it was opened.
struct member_reading {
    crlf_undo* undo = nullptr;
    std::string_view image{};
};

// A member's bytes wherever its archive keeps them, handed to `sink` (read
// and passed over without one): for a library the next `entry.size` bytes
// of the stream, as copy_to reads them; for the other kinds from the
// member's place in the file. A disk file without the image's bytes at
// hand reads the image for itself.
copy_result copy_member(std::FILE* archive, const dir_entry& entry, const byte_sink* sink,
                        std::span<char> block = {}, member_reading reading = {});

// An ARC entry's packed bytes, as many as the file holds of them.
std::string packed_bytes(std::FILE* archive, const dir_entry& entry, int& read_error);

// An ARC member's packed bytes, read whole (a C64 file's at most) from its
// place and unpacked to at most `limit` bytes; a read error is left in
// `read_error`.
arc_unpacked unpack_member(std::FILE* archive, const dir_entry& entry, std::int64_t limit,
                           int& read_error);

// Copies `count` bytes from the library's position to the member stream in
// blocks. After a failed write the rest is still read, so that the next
// member starts at its own first byte. A count of 0 or below copies nothing.
copy_result copy_bytes(std::FILE* library, std::FILE* member, std::int32_t count);

// What stands under an output's name when it is a FIFO, socket or device.
inline constexpr const char* not_regular_text = "not a regular file";

// "member 3 \"NAME\": checksum 1a2b, ...": damage found in a member's bytes.
std::string member_damage(std::size_t number, const dir_entry& entry, const std::string& damage);

// "library ends early: 120 of 300 bytes": a member the data area cut
// short; a zip entry holds fewer bytes than its directory gives.
std::string ends_early(const dir_entry& entry, std::int64_t bytes_read);

// "member 3 \"NAME\": missing, none of its 300 bytes is there": a member
// the data area ends before.
std::string member_missing(std::size_t number, const dir_entry& entry);

// The same as ends_early for member `number`, which gets no file.
std::string member_ends_early(std::size_t number, const dir_entry& entry, std::int64_t bytes_read);

// Moves the library forward by reading; it never seeks, so pipes work too.
copy_result pass_over(std::FILE* library, std::int64_t count, crlf_undo* undo = nullptr);

enum class member_outcome {
    written,            // the file holds the member
    short_written,      // it holds what the library had of it: the library ends early
    missing,            // nothing of it could be read: no file, reported
    failed,             // reported
    library_unreadable, // reported; no member after it can be read
    folder_fault,       // the folder refuses files: no later member can be written
};

// Where and how the members are written.
struct member_outputs {
    std::string directory;              // "" for the current directory
    std::vector<std::string> files;     // one name per member, in order
    std::size_t width = 0;              // the listing's file column
    output_rules rules{};               // how existing files are met
    bool pc64 = false;                  // each file begins with a PC64 header
    bool show_listing = true;           // a listing line on standard output before each member
    bool terminal = false;              // standard output is a terminal: names shown safely
    bool verbose = false;               // type letters and 1541 blocks after each line
    charset names_shown = charset::raw; // how names show on standard output
    // Columns the shown names take: a name shown wider than 16 (a control
    // byte as {$0A}) widens the column for every line, so they stay aligned.
    std::size_t name_width = name_limit;
    // The original said each member's line before writing it. The option
    // forms say it once the file holds the member, so that no line claims a
    // file that was not written; a folder that refuses files is said once.
    bool lines_after = false;
    bool folder_faults_stop = false;
    // --json: told each block of a member's bytes as it streams by, then
    // the member's end and whether its file holds it.
    std::function<void(std::string_view bytes)> on_bytes{};
    std::function<void(std::size_t index, member_outcome outcome)> on_member_end{};
    member_reading reading{};   // --repair's undo, or a disk image's bytes
    mutable std::string line{}; // each listing line is made here, one buffer for all
    // Every member's line made already, as standard output shows it.
    const listing_lines* prepared = nullptr;
    std::size_t indent = 0; // --nested: a container's lines stand under its own
};

struct extraction_result {
    bool all_written = true;
    bool folder_fault = false;
    std::vector<bool> holds; // the file of each member holds it (written or already there)
    // What the list file says of a member cut short or missing; empty for
    // a member whose file is whole, and none at all when every file is.
    std::vector<std::string> notes;
};

// The columns the names of `entries` take when shown in `names`.
std::size_t shown_name_width(const std::vector<dir_entry>& entries, charset names);

// The member's listing line on standard output, unless listings are off.
// `extra` goes at the end of the line, before its line end.
void show_listing_line(console& io, const std::string& file, const dir_entry& entry,
                       const member_outputs& outputs, std::string_view extra = {});

// "library unreadable after 124175 of 200000 bytes": a member cut by a read error.
std::string unreadable_after(std::int64_t bytes_read, std::int32_t size);

// After the library became unreadable: "FIRST to LAST: not written" for the
// members from `first` on that got no file.
void report_unwritten(console& io, const member_outputs& outputs, std::size_t first);

// How the options name members' files.
naming naming_of(const settings& chosen);

// lbrfile.N keeps the original's column, which a 1000th member overruns;
// other names widen it so that their lines stay aligned.
std::size_t file_column(naming form, const std::vector<std::string>& files);

// Writes each member's file. Every failure is reported where it happens,
// under the file's path.
extraction_result extract_members(console& io, std::FILE* library, const std::string& library_path,
                                  const std::vector<dir_entry>& entries,
                                  const member_outputs& outputs);

} // namespace quarn
