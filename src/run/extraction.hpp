// Writes each member into a file of its own, as the member walk reads its
// bytes through its kind's row; and the listing line and the reports of
// each member.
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
#include "formats/containers.hpp"
#include "formats/crlf_repair.hpp"
#include "formats/file_names.hpp"
#include "formats/library_reader.hpp"
#include "formats/listing.hpp"
#include "formats/member_bytes.hpp"
#include "host/host.hpp"
#include "run/console.hpp"
#include "run/options.hpp"
#include "run/output_file.hpp"

namespace quarn {

struct container_job;

// What stands under an output's name when it is a FIFO, socket or device.
inline constexpr const char* not_regular_text = "not a regular file";

// "member 3 \"NAME\": checksum 1a2b, ...": damage found in a member's bytes.
std::string member_damage(std::size_t number, const dir_entry& entry, const std::string& damage);

// "library ends early: 120 of 300 bytes": a member its container cut
// short, said as its kind says it.
std::string ends_early(const dir_entry& entry, std::int64_t bytes_read);

// "member 3 \"NAME\": missing, none of its 300 bytes is there": a member
// the data area ends before.
std::string member_missing(std::size_t number, const dir_entry& entry);

// The same as ends_early for member `number`, which gets no file.
std::string member_ends_early(std::size_t number, const dir_entry& entry, std::int64_t bytes_read);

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
    std::function<void(const dir_entry& entry, std::string_view bytes)> on_bytes{};
    std::function<void(std::size_t index, member_outcome outcome)> on_member_end{};
    member_reading reading{};   // --repair's undo, or a disk image's bytes
    mutable std::string line{}; // each listing line is made here, one buffer for all
    // -x: what is done with a member that is a container once its file
    // is written, opened as `inner` one level down.
    std::function<bool(std::size_t index, container_job& inner)> inside{};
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
    bool inside_whole = true; // -x: every container opened inside was whole
};

// The columns the names of `entries` take when shown in `names`.
std::size_t shown_name_width(const std::vector<dir_entry>& entries, charset names);

// The member's listing line on standard output, unless listings are off.
// `extra` goes at the end of the line, before its line end.
void show_listing_line(console& io, const std::string& file, const dir_entry& entry,
                       const member_outputs& outputs, std::string_view extra = {});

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
extraction_result extract_members(console& io, const container_job& job, std::FILE* library,
                                  const std::vector<dir_entry>& entries,
                                  const member_outputs& outputs);

} // namespace quarn
