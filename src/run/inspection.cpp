/*
 * Lists, records as manifest entries or tests the members of one container, reading their bytes in
 * a single forward pass. The verbose and nested listings and the manifest share read_each_member,
 * while testing drives walk_members with callbacks of its own. Under -x a container found among
 * the members comes back through an `inside` callback to the function that handles its kind of
 * run, so the three recurse. A failure is folded into a result that can only get worse, and the
 * true returned at the end means nothing was found damaged.
 */
#include "run/inspection.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "formats/arc.hpp"
#include "formats/containers.hpp"
#include "formats/file_names.hpp"
#include "formats/listing.hpp"
#include "formats/member_kind.hpp"
#include "formats/zip.hpp"
#include "host/host.hpp"
#include "run/extraction.hpp"
#include "run/member_walk.hpp"
#include "run/nesting.hpp"

namespace quarn {

namespace {

// Ranked by severity: cut_short lets the walk go on and also covers damage inside a nested
// container, while unreadable ends the walk and is not lowered again.
enum class members_read { whole, cut_short, unreadable };

// Reads the members in turn, handing each one's bytes to `sink` and then
// telling `done` its index; under -x a member that is a container is
// opened with `inside`, after `done`. A member cut short is reported and
// the rest go on; a read error is reported and stops them.
members_read read_each_member(console& io, const container_job& job, std::FILE* library,
                              const std::vector<dir_entry>& entries, member_reading reading,
                              const byte_sink& sink,
                              const std::function<void(std::size_t, bool whole)>& done,
                              const member_form& nested = {}) {
    copy_block block = new_copy_block();
    members_read result = members_read::whole;
    // The caller's form is copied for its other callbacks; its `bytes` and `end` are replaced
    // here, so setting them in `nested` has no effect.
    member_form form = nested;
    form.bytes = sink;
    form.end = [&](std::size_t index, const dir_entry& entry, const copy_result& read) {
        // Checked before anything else, so a member that failed to read gets no `done` call and
        // hence no listing line or record.
        if (read.read_error != 0) {
            report_error(io, job.path, read.read_error);
            result = members_read::unreadable;
            return false;
        }
        report_member_read(io, job.path, index, entry, read);
        bool whole = member_read_whole(entry, read);
        if (!whole)
            result = members_read::cut_short;
        done(index, whole);
        return true;
    };
    walk_result walked = walk_members(io, job, library, entries, reading, block.bytes, form);
    // Only a result still whole is lowered, because overwriting unreadable would let callers carry
    // on with a stream that failed.
    if (result == members_read::whole && !walked.inside_whole)
        result = members_read::cut_short;
    return result;
}

// What a disk of the members listed would hold.
struct disk_tally {
    // Members counted once each; an opened container is left out and its own members are counted
    // instead.
    std::int64_t files = 0;
    std::int64_t blocks = 0;
    bool read_through = false; // the library's own members were read to their end
};

// Declared early because look_at_members calls it for each container inside, and it calls
// look_at_members in turn.
bool list_members(console& io, const settings& chosen, container_job& job, disk_tally& tally);

// -lv and -x: each member's line once its bytes are read, with what its
// first bytes say it is under -lv, and under -x a container's members
// below it. The members are read as they stream by, once.
bool look_at_members(console& io, const settings& chosen, container_job& job, std::FILE* library,
                     const std::vector<dir_entry>& entries, const member_outputs& outputs,
                     member_reading reading, disk_tally& tally) {
    std::string first;
    deep_look deep;
    // The byte sink is not told which member it is fed, so this index tells it; it is moved on
    // only once a member is done.
    std::size_t streaming = 0;
    member_form nested;
    if (chosen.nested)
        nested.inside = [&](std::size_t, container_job& inner) {
            // The inner listing gets the same tally, so its members add to the one total.
            return list_members(io, chosen, inner, tally);
        };
    // A disk holds a container's members in its place.
    nested.after = [&](std::size_t index, bool opened) {
        // Three members, one of them an opened container of five plain files, give 2 + 5 = 7
        // files.
        if (!opened) {
            ++tally.files;
            tally.blocks += blocks_on_disk(entries[index]);
        }
        return true;
    };
    members_read read = read_each_member(
        io, job, library, entries, reading,
        [&](const char* bytes, std::size_t size) {
            // Keeps at most member_probe_size bytes: with ten short of that held, a chunk of 512
            // adds ten and later chunks add none. The unsigned subtraction cannot wrap, since
            // `first` never grows past the limit.
            first.append(bytes, std::min(size, member_probe_size - first.size()));
            // Runs after the append, so the deep look sees the opening bytes that came in this
            // same chunk.
            if (chosen.verbose)
                deep.take(first, entries[streaming].size, {bytes, size});
            return 0;
        },
        [&](std::size_t index, bool) {
            // After member 0 the sink must look up entry 1. After the last member this equals the
            // entry count, but no bytes follow to index with it.
            streaming = index + 1;
            member_look look = look_inside(entries[index], first, deep);
            show_listing_line(io, outputs.files[index], entries[index], outputs,
                              chosen.verbose ? look_details(look) : std::string());
            // Both start afresh for each member; left over, the previous member's first bytes
            // would fill the probe and decide what the next one is said to be.
            first.clear();
            deep = {};
        },
        nested);
    // Only the outermost container sets this. The tally is shared, so an inner one that reads well
    // must not vouch for an outer one that does not.
    if (depth_of(job) == 0)
        tally.read_through = read != members_read::unreadable;
    return read == members_read::whole;
}

bool list_members(console& io, const settings& chosen, container_job& job, disk_tally& tally) {
    file_handle library;
    std::optional<container_directory> directory = open_directory(io, chosen, job, library);
    if (!directory)
        return false;
    nesting_root root;
    if (chosen.nested)
        enter_nesting(root, job, library.get(), *directory);
    member_outputs outputs{"", member_file_names(directory->entries, naming_of(chosen))};
    // Widths are taken over all the names before the first line is shown, since lines go out one
    // by one as members are read.
    outputs.width = file_column(naming_of(chosen), outputs.files);
    outputs.terminal = io.safe_output;
    outputs.names_shown = io.names;
    outputs.name_width = shown_name_width(directory->entries, io.names);
    outputs.verbose = chosen.verbose;
    // Two columns a level: 0 for the library itself, 2 for a container in it, 4 for one inside
    // that.
    outputs.indent = 2 * depth_of(job);
    // What is odd but no damage (a block count set by hand, a loop entry).
    if (chosen.verbose)
        for (const std::string& check : directory->checks)
            note(io, job.path, check);
    // The members are looked at before the damage flag is tested, so a damaged directory still
    // gets its listing and only the return value tells.
    if (chosen.verbose || chosen.nested)
        return look_at_members(io, chosen, job, library.get(), directory->entries, outputs,
                               directory->reading(), tally) &&
               !directory->damaged;
    // The plain listing needs the directory alone; no member is read and the tally stays at zero.
    for (std::size_t index = 0; index < outputs.files.size(); ++index)
        show_listing_line(io, outputs.files[index], directory->entries[index], outputs);
    return !directory->damaged;
}

} // namespace

bool list_container(console& io, const settings& chosen, container_job job) {
    disk_tally tally;
    bool whole = list_members(io, chosen, job, tally);
    // The total follows a listing that was read to its end, damaged or not.
    if (chosen.verbose && tally.read_through)
        say(io, disk_total(tally.files, tally.blocks));
    return whole;
}

// The caller must have set job.manifest, which is used without a check. Members become records in
// directory order, each handed over as soon as its bytes have gone by.
bool manifest_container(console& io, const settings& chosen, container_job job) {
    file_handle library;
    std::optional<container_directory> directory = open_directory(io, chosen, job, library);
    if (!directory)
        return false;
    nesting_root root;
    if (chosen.nested)
        enter_nesting(root, job, library.get(), *directory);
    container_manifest& manifest = *job.manifest;
    const std::vector<dir_entry>& entries = directory->entries;
    std::size_t streaming = 0;
    member_form nested;
    if (chosen.nested)
        nested.inside = [&](std::size_t, container_job& inner) {
            // Held here so that the inner manifest lives until the recursive call returns. If it
            // cannot be set up, the container is not walked and counts as not whole.
            std::optional<container_manifest> below;
            return manifest_inside(io, job, inner, below) && manifest_container(io, chosen, inner);
        };
    members_read read = read_each_member(
        io, job, library.get(), entries, directory->reading(),
        [&](const char* bytes, std::size_t size) {
            take_member_bytes(manifest, entries[streaming], {bytes, size});
            return 0;
        },
        [&](std::size_t index, bool whole) {
            streaming = index + 1;
            // Records number members from 1, so index 0 becomes member 1.
            member_record record = end_member(manifest, entries[index], index + 1, whole);
            if (manifest.take_record)
                manifest.take_record(record);
            else
                say(io, member_json(record));
        },
        nested);
    // Leaves before the trailing bytes are counted, as the stream can no longer be read; a member
    // merely cut short does not stop that count.
    if (read == members_read::unreadable)
        return false;
    // What follows an archive's last member is its own padding, not counted.
    if (!is_streamed(directory->kind))
        return read == members_read::whole && !directory->damaged;
    // The largest 64-bit limit means reading to the end of the stream. It must follow the walk,
    // which leaves the stream behind the last member.
    copy_result rest =
        pass_over(library.get(), std::numeric_limits<std::int64_t>::max(), directory->undo());
    if (rest.read_error != 0) {
        report_error(io, job.path, rest.read_error);
        return false;
    }
    manifest.bytes_after = rest.bytes_read;
    return read == members_read::whole && !directory->damaged;
}

namespace {

// What -t found of a library's members.
struct test_result {
    bool whole = true;
    std::size_t unread = 0; // members quarn cannot unpack (encrypted, an old method): no damage
    // Bytes of this container's own members; those inside a nested container are not added, being
    // part of the member that holds them.
    std::int64_t total = 0;
    std::int64_t after = 0; // bytes after a library's last member
};

bool test_inside(console& io, const settings& chosen, container_job& job);

// Reads every member of a library opened for -t, and under -x tests each
// container inside in turn; damage is reported. Nothing when the library
// became unreadable.
std::optional<test_result> test_members(console& io, const settings& chosen, container_job& job,
                                        std::FILE* library, container_directory& directory) {
    nesting_root root;
    // Stays empty without -x: a test sets no byte sink and judges each member by its copy_result
    // alone.
    copy_block block;
    member_form form;
    if (chosen.nested) {
        enter_nesting(root, job, library, directory);
        block = new_copy_block();
        form.inside = [&](std::size_t, container_job& inner) {
            return test_inside(io, chosen, inner);
        };
    }
    // Starts false for a damaged directory, and since later steps only combine it with &&, good
    // members cannot turn it back.
    test_result result{!directory.damaged};
    for (const std::string& check : directory.checks)
        note(io, job.path, check);
    bool unreadable = false;
    form.begin = [&](std::size_t index, const dir_entry& entry) {
        if (std::string why = unreadable_member(entry); !why.empty()) {
            report_problem(io, job.path, member_damage(index + 1, entry, why));
            // Counted apart from `whole`, so an encrypted member is not called damage, though
            // test_container still fails the library for it.
            ++result.unread;
            return walk_step::skip;
        }
        return walk_step::read;
    };
    form.end = [&](std::size_t index, const dir_entry& entry, const copy_result& read) {
        if (read.read_error != 0) {
            report_error(io, job.path, read.read_error);
            // Kept in a flag because `end` can only stop the walk; the flag turns the result into
            // nothing afterwards.
            unreadable = true;
            return false;
        }
        report_member_read(io, job.path, index, entry, read);
        result.whole = member_read_whole(entry, read) && result.whole;
        result.total += read.bytes_read;
        return true;
    };
    walk_result walked =
        walk_members(io, job, library, directory.entries, directory.reading(), block.bytes, form);
    if (unreadable)
        return std::nullopt;
    result.whole = walked.inside_whole && result.whole;
    // Other kinds keep this default, so they report no error and no bytes after the last member.
    copy_result rest;
    if (is_streamed(directory.kind))
        rest = pass_over(library, std::numeric_limits<std::int64_t>::max(), directory.undo());
    if (rest.read_error != 0) {
        report_error(io, job.path, rest.read_error);
        // Unlike a read error within a member, this one keeps the result and marks it not whole;
        // the verdict is "damaged" either way.
        result.whole = false;
    }
    result.after = rest.bytes_read;
    return result;
}

// A container inside a library: tested like one, without a line of its own.
bool test_inside(console& io, const settings& chosen, container_job& job) {
    // Takes the stream over and leaves null in the job, so that it has a single owner.
    file_handle library(std::exchange(job.opened, nullptr));
    std::string kind;
    // Passes false where test_container passes chosen.repair: containers inside are tested as they
    // stand.
    std::optional<container_directory> directory = read_container_directory(
        io, library, job.path, count_line::hidden, kind, false, true, job.layer_by_name);
    if (!directory) {
        if (!kind.empty())
            report_problem(io, job.path, kind);
        return false;
    }
    keep_within_bound(io, job, *directory);
    std::optional<test_result> tested = test_members(io, chosen, job, library.get(), *directory);
    // Only whole or not goes back to the outer test; the counts are dropped, so the verdict line
    // covers the outer library's members.
    return tested && tested->whole;
}

} // namespace

// Says one verdict line on every path, after any problems reported on the way, and returns true
// only with "ok".
bool test_container(console& io, const settings& chosen, container_job job) {
    file_handle library = open_download_of(io, job);
    if (!library) {
        say(io, shown(io, job.argument) + ": not opened\n");
        return false;
    }
    // setvbuf has to come before the first read from the stream, and the buffer must last until
    // the stream is closed.
    std::setvbuf(library.get(), job.read_buffer.data(), _IOFBF, job.read_buffer.size());
    std::string kind;
    std::optional<container_directory> directory = read_container_directory(
        io, library, job.path, count_line::hidden, kind, chosen.repair, true, job.layer_by_name);
    if (!directory) {
        // Asked only when the reader gave no reason, so a directory is named as such instead of
        // being called damaged.
        if (kind.empty() && is_directory(job.path))
            kind = "not a library: a directory";
        say(io, shown(io, job.argument) + ": " + (kind.empty() ? "damaged" : kind) + "\n");
        return false;
    }
    std::optional<test_result> tested = test_members(io, chosen, job, library.get(), *directory);
    // Damage goes before unread members: a library with both is called damaged. With two unread of
    // ten and no damage, the line below says "2 of 10 members not read".
    if (!tested || !tested->whole) {
        say(io, shown(io, job.argument) + ": damaged\n");
        return false;
    }
    if (tested->unread > 0) {
        say(io, shown(io, job.argument) + ": " + std::to_string(tested->unread) + " of " +
                    std::to_string(directory->entries.size()) +
                    " members not read: quarn cannot unpack them\n");
        return false;
    }
    std::string verdict = shown(io, job.argument) + ": ok, " +
                          (directory->repair ? "repaired, " : "") +
                          std::to_string(directory->entries.size()) + " members, " +
                          std::to_string(tested->total) + " bytes";
    // Trailing bytes are mentioned but do not spoil the verdict: "ok, 12 members, 40960 bytes, 128
    // bytes after the last member".
    if (tested->after > 0)
        verdict += ", " + std::to_string(tested->after) + " bytes after the last member";
    say(io, verdict + "\n");
    return true;
}

} // namespace quarn
