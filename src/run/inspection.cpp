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
#include <vector>

#include "formats/file_names.hpp"
#include "formats/listing.hpp"
#include "formats/member_kind.hpp"
#include "host/host.hpp"
#include "run/extraction.hpp"

namespace quarn {

namespace {

enum class members_read { whole, cut_short, unreadable };

// Reads the members in turn, handing each one's bytes to `sink` and then
// telling `done` its index. A member cut short is reported and the rest go
// on; a read error is reported and stops them.
members_read read_each_member(console& io, std::FILE* library, const std::string& path,
                              const std::vector<dir_entry>& entries, crlf_undo* undo,
                              const byte_sink& sink, const std::function<void(std::size_t)>& done) {
    copy_block block = new_copy_block();
    members_read result = members_read::whole;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const dir_entry& entry = entries[index];
        copy_result read = copy_member(library, entry, &sink, block.bytes, undo);
        if (read.read_error != 0) {
            report_error(io, path, read.read_error);
            return members_read::unreadable;
        }
        if (!read.damage.empty()) {
            report_problem(io, path, member_damage(index + 1, entry, read.damage));
            result = members_read::cut_short;
        } else if (read.bytes_read < entry.size) {
            report_problem(io, path, member_ends_early(index + 1, read.bytes_read, entry.size));
            result = members_read::cut_short;
        }
        done(index);
    }
    return result;
}

// -lv: each member's line with what its first bytes say it is, then a
// total. The members are read as they stream by, once.
bool look_at_members(console& io, std::FILE* library, const library_job& job,
                     const std::vector<dir_entry>& entries, const member_outputs& outputs,
                     crlf_undo* undo) {
    std::string first;
    std::int64_t blocks = 0;
    members_read read = read_each_member(
        io, library, job.path, entries, undo,
        [&first](const char* bytes, std::size_t size) {
            first.append(bytes, std::min(size, member_probe_size - first.size()));
            return 0;
        },
        [&](std::size_t index) {
            show_listing_line(io, outputs.files[index], entries[index], outputs,
                              look_details(look_inside(entries[index], first)));
            blocks += blocks_for(entries[index].size);
            first.clear();
        });
    if (read == members_read::unreadable)
        return false;
    say(io, disk_total(static_cast<std::int64_t>(entries.size()), blocks));
    return read == members_read::whole;
}

} // namespace

bool list_library(console& io, const settings& chosen, library_job job) {
    file_handle library;
    std::optional<library_directory> directory = open_directory(io, chosen, job, library);
    if (!directory)
        return false;
    member_outputs outputs{"", member_file_names(directory->entries, naming_of(chosen))};
    outputs.width = file_column(naming_of(chosen), outputs.files);
    outputs.terminal = io.safe_output;
    outputs.names_shown = io.names;
    outputs.verbose = chosen.verbose;
    if (chosen.verbose)
        return look_at_members(io, library.get(), job, directory->entries, outputs,
                               directory->undo()) &&
               !directory->damaged;
    for (std::size_t index = 0; index < outputs.files.size(); ++index)
        show_listing_line(io, outputs.files[index], directory->entries[index], outputs);
    return !directory->damaged;
}

bool manifest_library(console& io, const settings& chosen, library_job job) {
    file_handle library;
    std::optional<library_directory> directory = open_directory(io, chosen, job, library);
    if (!directory)
        return false;
    library_manifest& manifest = *job.manifest;
    const std::vector<dir_entry>& entries = directory->entries;
    members_read read = read_each_member(
        io, library.get(), job.path, entries, directory->undo(),
        [&manifest](const char* bytes, std::size_t size) {
            take_member_bytes(manifest, {bytes, size});
            return 0;
        },
        [&](std::size_t index) {
            say(io, member_json(end_member(manifest, entries[index], index + 1)));
        });
    if (read == members_read::unreadable)
        return false;
    // What follows an archive's last member is its own padding, not counted.
    if (directory->kind != archive_kind::library)
        return read == members_read::whole && !directory->damaged;
    copy_result rest =
        pass_over(library.get(), std::numeric_limits<std::int64_t>::max(), directory->undo());
    if (rest.read_error != 0) {
        report_error(io, job.path, rest.read_error);
        return false;
    }
    manifest.bytes_after = rest.bytes_read;
    return read == members_read::whole && !directory->damaged;
}

bool test_library(console& io, const settings& chosen, library_job job) {
    file_handle library = open_ignoring_case(io, job.path);
    if (!library) {
        say(io, shown(io, job.argument) + ": not opened\n");
        return false;
    }
    std::setvbuf(library.get(), job.read_buffer.data(), _IOFBF, job.read_buffer.size());
    std::string kind;
    std::optional<library_directory> directory = read_library_directory(
        io, library.get(), job.path, count_line::hidden, kind, chosen.repair, true);
    if (!directory) {
        if (kind.empty() && is_directory(job.path))
            kind = "not a library: a directory";
        say(io, shown(io, job.argument) + ": " + (kind.empty() ? "damaged" : kind) + "\n");
        return false;
    }
    bool whole = !directory->damaged;
    std::int64_t total = 0;
    int number = 0;
    for (const dir_entry& entry : directory->entries) {
        ++number;
        copy_result passed = copy_member(library.get(), entry, nullptr, {}, directory->undo());
        if (passed.read_error != 0) {
            report_error(io, job.path, passed.read_error);
            say(io, shown(io, job.argument) + ": damaged\n");
            return false;
        }
        if (!passed.damage.empty()) {
            report_problem(io, job.path,
                           member_damage(static_cast<std::size_t>(number), entry, passed.damage));
            whole = false;
        } else if (passed.bytes_read < entry.size) {
            report_problem(io, job.path, member_ends_early(number, passed.bytes_read, entry.size));
            whole = false;
        }
        total += passed.bytes_read;
    }
    copy_result rest;
    if (directory->kind == archive_kind::library)
        rest =
            pass_over(library.get(), std::numeric_limits<std::int64_t>::max(), directory->undo());
    if (rest.read_error != 0) {
        report_error(io, job.path, rest.read_error);
        whole = false;
    }
    if (!whole) {
        say(io, shown(io, job.argument) + ": damaged\n");
        return false;
    }
    std::string verdict =
        shown(io, job.argument) + ": ok, " + (directory->repair ? "repaired, " : "") +
        std::to_string(directory->entries.size()) + " members, " + std::to_string(total) + " bytes";
    if (rest.bytes_read > 0)
        verdict += ", " + std::to_string(rest.bytes_read) + " bytes after the last member";
    say(io, verdict + "\n");
    return true;
}

} // namespace quarn
