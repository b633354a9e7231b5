// --nested: a member that is itself a container (any kind the table of
// kinds reads) is opened in turn, depth first, as the member walk reads
// it. Its bytes go to a scratch file as they stream by, so that each
// member is still read once and memory holds none of it; the first bytes
// decide, so a member that is no container costs a look and nothing more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/layers.hpp"
#include "formats/library_reader.hpp"
#include "host/host.hpp"
#include "run/console.hpp"
#include "run/manifest_lines.hpp"
#include "run/opening.hpp"

namespace quarn {

// Containers are opened this many levels below the library at most.
inline constexpr std::size_t nesting_limit = 8;

// One library's containers share a bound on the bytes they produce, so
// that a chain that expands without end (a library that holds itself,
// compression inside compression) stops: 1 GiB, or 1,000 times the
// library's size when that is more.
struct nesting_budget {
    std::int64_t limit = 0;
    std::int64_t produced = 0;
};

// Where a container stands below the library it came from.
struct nesting {
    std::vector<std::string> names; // containers' stored names, from the library down
    std::string trail;              // "games.lbr/DEMO": where a disk's files came from
    std::size_t host_text = 0;      // how much of it names host files, shown as it is
    nesting_budget* budget = nullptr;
};

// The library's own level, kept for as long as its run lasts.
struct nesting_root {
    nesting_budget budget;
    nesting top;
};

// Makes `root` the library's level and points the job at it, unless the
// job is a container's already; its --json lines then say their level.
void enter_nesting(nesting_root& root, container_job& job, std::FILE* library,
                   const container_directory& directory);

// A member's trail below `level`, and how much of it names host files:
// the input's own name, and a zip's paths while every level above is a
// zip. The rest is PETSCII.
inline std::string trail_of(const nesting& level, const dir_entry& entry) {
    return level.trail + "/" + entry.stored_name;
}
inline std::size_t host_text_of(const nesting& level, const dir_entry& entry) {
    return level.host_text == level.trail.size() && is_host_file(entry.place)
               ? level.trail.size() + 1 + entry.stored_name.size()
               : level.host_text;
}

// How many of the level's names, from the top, name host files: those
// whose part of the trail lies within its host text.
inline std::size_t host_names_of(const nesting& level) {
    std::size_t at = level.trail.size();
    for (const std::string& name : level.names)
        at -= 1 + name.size();
    std::size_t count = 0;
    for (const std::string& name : level.names) {
        at += 1 + name.size();
        if (at > level.host_text)
            break;
        ++count;
    }
    return count;
}

// How deep the job's members stand: 0 for the library's own.
inline std::size_t depth_of(const container_job& job) {
    return job.within == nullptr ? 0 : job.within->names.size();
}

// A member's bytes as they stream by: its first bytes, and all of them in
// a scratch file once those say it may be a container.
struct container_catch {
    std::string first;
    file_handle scratch;
    std::int64_t seen = 0;
    bool decided = false;
    bool candidate = false;
    bool over_budget = false;
    int error = 0;
    // Bytes told by names, not by themselves (a ZipCode pack's parts):
    // opened through this layer.
    std::optional<layer_kind> named{};
};

void catch_bytes(container_catch& caught, const container_job& job, const dir_entry& entry,
                 std::string_view bytes);

// After member `number` of `job` was read (whole when `whole`): when it is
// a container, `open` runs on it as a library job of its own, which reads
// the scratch file, names it under the library in reports ("games.lbr:
// DEMO") and stands one level down. True when there was nothing to open
// or `open` said true; why a container is not opened is said here. The
// catch is ready for the next member after it.
bool open_nested(console& io, const container_job& job, const dir_entry& entry, std::size_t number,
                 container_catch& caught, bool whole,
                 const std::function<bool(container_job&)>& open);

// Whether open_nested would open the member just read: a look that opens
// nothing. The catch is ready for the next member after it.
bool may_open(container_catch& caught, const container_job& job, const dir_entry& entry,
              bool whole);

// --json: a container's members are said with a manifest of their own
// (their checksums, offsets in the container); nothing without --json.
// False after a report.
bool manifest_inside(console& io, const container_job& outer, container_job& inner,
                     std::optional<container_manifest>& made);

// A container's members give what they hold, and a packed archive's more
// than it takes: they are read only as far as the library's bound allows,
// which their sizes tell before any of them is read. The members past it
// are dropped from the directory, said once, as damage.
void keep_within_bound(console& io, const container_job& job, container_directory& directory);

// The folder beside a container's file that takes its members: the file's
// name and ".d" (demo.prg.d beside demo.prg). No member file ends so, each
// having its type's suffix, and no two containers' files share a name.
std::string nested_folder_name(const std::string& file);

// The same, claimed in `book` against every path the level's own `files`
// take, folders included (a zip's entries bring folders of their own): a
// name one of them takes already, or an earlier container's folder, is
// numbered (demo.prg~2.d), so that no two outputs claim one path.
std::string claim_nested_folder(name_book& book, const std::vector<std::string>& files,
                                const std::string& file);

} // namespace quarn
