#include "run/extraction.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>

#include "formats/arc.hpp"
#include "formats/archive.hpp"
#include "formats/disk_reader.hpp"
#include "formats/geos.hpp"
#include "formats/inflate.hpp"
#include "formats/listing.hpp"
#include "formats/pc64.hpp"
#include "formats/zip.hpp"
#include "run/member_walk.hpp"
#include "run/output_file.hpp"

namespace quarn {

namespace {

// The file's bytes before the member's own: a PC64 file's header.
std::string file_header(const dir_entry& entry, const member_outputs& outputs) {
    return outputs.pc64 ? pc64_header(entry.stored_name, entry.record_length) : std::string();
}

// Room is asked for a member's file only from this size on; below it the
// library's remaining size is not worth a look.
constexpr std::int64_t room_worth_asking = 1 << 20;

// What the library can still give: a member that declares more than that
// gets no more room than it can fill. Nothing is known of a pipe.
std::int64_t bytes_left(std::FILE* library) {
    std::optional<std::int64_t> size = regular_file_size(library);
    long at = std::ftell(library);
    return size && at >= 0 ? std::max<std::int64_t>(*size - at, 0) : 0;
}

struct member_result {
    member_outcome outcome;
    int folder_error = 0;        // for folder_fault: what the folder said
    std::int64_t bytes_read = 0; // for short_written: what its file holds
};

// What the list file says of a member whose file is not whole.
std::string list_note(const member_result& member, const dir_entry& entry) {
    if (member.outcome == member_outcome::missing)
        return std::string(missing_note);
    if (member.outcome != member_outcome::short_written)
        return {};
    return member.bytes_read < entry.size ? cut_short_note(member.bytes_read) : "damaged";
}

// A member's listing line, made already or made now.
void show_member_line(console& io, std::size_t index, const member_outputs& outputs,
                      const dir_entry& entry) {
    if (outputs.prepared != nullptr && outputs.show_listing && !outputs.verbose &&
        outputs.indent == 0)
        say(io, outputs.prepared->line(index));
    else
        show_listing_line(io, outputs.files[index], entry, outputs);
}

member_result end_member_file(console& io, const std::string& library_path, std::size_t index,
                              const dir_entry& entry, const member_outputs& outputs,
                              output_file& member, const copy_result& copied);

// Member `index`'s file, made as its bytes are read, which go through
// `also` too (the walk's catch, under -x); `copied` says what reading gave.
member_result extract_member(console& io, std::FILE* library, const std::string& library_path,
                             std::size_t index, const dir_entry& entry,
                             const member_outputs& outputs, std::span<char> block,
                             const byte_sink* also, copy_result& copied) {
    const std::string& file = outputs.files[index];
    // An entry nothing can be read of gets no file.
    const container_row& row = row_of(entry.place.kind);
    if (row.cannot_read != nullptr)
        if (std::string why = row.cannot_read(entry); !why.empty()) {
            report_problem(io, library_path, member_damage(index + 1, entry, why));
            return {member_outcome::failed};
        }
    if (!outputs.lines_after)
        show_member_line(io, index, outputs, entry);
    std::string header = file_header(entry, outputs);
    std::int64_t size = static_cast<std::int64_t>(header.size()) + std::max(entry.size, 0);
    output_rules rules = outputs.rules;
    if (size >= room_worth_asking)
        rules.reserve_limit = static_cast<std::int64_t>(header.size()) + bytes_left(library);
    output_file member = open_output(path_in(outputs.directory, file), rules, size);
    if (member.error != 0 && outputs.folder_faults_stop && is_folder_fault(member.error))
        return {member_outcome::folder_fault, member.error};
    if (!header.empty())
        write_output(member, header.data(), header.size());
    // One reference captured: the sink stays within std::function's own
    // room, with no allocation for each member.
    struct sink_state {
        output_file& member;
        const member_outputs& outputs;
        const dir_entry& entry;
        const byte_sink* also;
    } state{member, outputs, entry, also};
    byte_sink sink = [&state](const char* bytes, std::size_t count) {
        if (state.outputs.on_bytes)
            state.outputs.on_bytes(state.entry, {bytes, count});
        if (state.also != nullptr)
            (*state.also)(bytes, count);
        return write_output(state.member, bytes, count);
    };
    copied = row.read_member(library, entry, &sink, block, outputs.reading);
    return end_member_file(io, library_path, index, entry, outputs, member, copied);
}

// What became of member `index` once reading it gave `copied`, its file
// finished or, when nothing of it was read, taken back.
member_result end_member_file(console& io, const std::string& library_path, std::size_t index,
                              const dir_entry& entry, const member_outputs& outputs,
                              output_file& member, const copy_result& copied) {
    const std::string& path = member.path;
    // The option forms write no file of a member of which nothing was
    // read: a file under a member's name holds it, or its first part where
    // the list file says so. The original wrote an empty one.
    if (!outputs.rules.in_place && copied.read_error == 0 && copied.bytes_read == 0 &&
        entry.size > 0) {
        abandon_output(member);
        report_problem(io, library_path,
                       copied.damage.empty() ? member_missing(index + 1, entry)
                                             : member_damage(index + 1, entry, copied.damage));
        return {member_outcome::missing};
    }
    output_result result = finish_output(member);
    // A full disk fails every member after this one too: said once, by the caller.
    if (result == output_result::failed && outputs.folder_faults_stop &&
        is_folder_fault(member.error) && copied.read_error == 0)
        return {member_outcome::folder_fault, member.error};
    if (result == output_result::kept)
        report_kept(io, path);
    else if (result == output_result::not_regular)
        report_problem(io, path, not_regular_text);
    else if (result == output_result::failed)
        report_error(io, path, member.error);
    if (copied.buffer_unavailable)
        report_error(io, "", ENOMEM);
    bool holds = result == output_result::written || result == output_result::unchanged;
    if (copied.read_error != 0) {
        report_error(io, library_path, copied.read_error);
        if (holds)
            report_problem(io, path, member_unreadable_after(entry, copied.bytes_read));
        return {member_outcome::library_unreadable};
    }
    if (!copied.damage.empty())
        report_problem(io, library_path, member_damage(index + 1, entry, copied.damage));
    if (holds && copied.bytes_read < entry.size && copied.damage.empty())
        report_problem(io, path, ends_early(entry, copied.bytes_read));
    if (holds && outputs.lines_after)
        show_member_line(io, index, outputs, entry);
    if (!holds || copied.buffer_unavailable)
        return {member_outcome::failed};
    if (copied.bytes_read < entry.size || !copied.damage.empty())
        return {member_outcome::short_written, 0, copied.bytes_read};
    return {member_outcome::written};
}

} // namespace

void report_unwritten(console& io, const member_outputs& outputs, std::size_t first) {
    const std::vector<std::string>& files = outputs.files;
    if (first >= files.size())
        return;
    std::string subject = path_in(outputs.directory, files[first]);
    if (first + 1 < files.size())
        subject += " to " + path_in(outputs.directory, files.back());
    report_problem(io, subject, "not written");
}

namespace {

// A member's name as a console shows it: a C64 name through the chosen
// character set; a host file's path (UTF-8 already) as it is, made safe.
shown_text shown_member_name(const dir_entry& entry, charset names) {
    if (!is_host_file(entry.place))
        return show_name(entry.stored_name, names);
    std::string text = terminal_safe_utf8(entry.name);
    std::size_t columns = columns_in(text);
    return {std::move(text), columns};
}

} // namespace

std::size_t shown_name_width(const std::vector<dir_entry>& entries, charset names) {
    std::size_t width = name_limit;
    if (names != charset::raw)
        for (const dir_entry& entry : entries)
            width = std::max(width, shown_member_name(entry, names).columns);
    return width;
}

void show_listing_line(console& io, const std::string& file, const dir_entry& entry,
                       const member_outputs& outputs, std::string_view extra) {
    if (!outputs.show_listing)
        return;
    std::string& line = outputs.line;
    line.assign(outputs.indent, ' ');
    if (outputs.names_shown != charset::raw) {
        // Safe by construction: control codes come out as {$xx}.
        shown_text name = shown_member_name(entry, outputs.names_shown);
        append_listing_line(line, outputs.terminal ? terminal_safe_utf8(file) : file, entry,
                            outputs.width, name.text, name.columns, outputs.name_width);
    } else if (outputs.terminal) {
        std::string name = terminal_safe(entry.name);
        append_listing_line(line, terminal_safe(file), entry, outputs.width, name, name.size());
    } else {
        append_listing_line(line, file, entry, outputs.width, entry.name, entry.name.size());
    }
    if (outputs.verbose)
        line.insert(line.size() - 1, verbose_details(entry));
    // Member bytes can be anything: on a terminal they are shown safely,
    // and what was shown through a character set is UTF-8 already.
    if (!extra.empty()) {
        std::string safe = !outputs.terminal                     ? std::string(extra)
                           : outputs.names_shown != charset::raw ? terminal_safe_utf8(extra)
                                                                 : terminal_safe(extra);
        line.insert(line.size() - 1, safe);
    }
    say(io, line);
}

std::string ends_early(const dir_entry& entry, std::int64_t bytes_read) {
    return member_held_short(entry, bytes_read);
}

std::string member_damage(std::size_t number, const dir_entry& entry, const std::string& damage) {
    return "member " + std::to_string(number) + " \"" + entry.stored_name + "\": " + damage;
}

std::string member_missing(std::size_t number, const dir_entry& entry) {
    return member_damage(number, entry,
                         "missing, none of its " + std::to_string(entry.size) +
                             " bytes is there; no file written");
}

std::string member_ends_early(std::size_t number, const dir_entry& entry, std::int64_t bytes_read) {
    // A library's members are told by number, as its reports always did;
    // another container's by name too.
    if (is_streamed(entry.place.kind))
        return "member " + std::to_string(number) + ": " + ends_early(entry, bytes_read);
    return member_damage(number, entry, ends_early(entry, bytes_read));
}

extraction_result extract_members(console& io, const container_job& job, std::FILE* library,
                                  const std::vector<dir_entry>& entries,
                                  const member_outputs& outputs) {
    const std::string& library_path = job.path;
    copy_block block = new_copy_block();
    extraction_result result;
    result.holds.assign(entries.size(), false);
    // What became of each member: false when no later one can be written.
    auto settle = [&](std::size_t index, const member_result& member) {
        member_outcome outcome = member.outcome;
        if (outcome == member_outcome::folder_fault) {
            // Every later member would fail the same way: said once, with its
            // cost, which includes the list file that would have come last.
            report_problem(io, outputs.directory.empty() ? "." : outputs.directory,
                           std::string(std::strerror(member.folder_error)) + "; " +
                               std::to_string(entries.size() - index) + " members and " +
                               list_file_name + " not written");
            result.all_written = false;
            result.folder_fault = true;
            return false;
        }
        bool holds = outcome == member_outcome::written || outcome == member_outcome::short_written;
        if (outputs.on_member_end)
            outputs.on_member_end(index, outcome);
        if (outcome == member_outcome::library_unreadable) {
            report_unwritten(io, outputs, index + 1);
            result.all_written = false;
            return false;
        }
        result.holds[index] = holds;
        if (outcome == member_outcome::missing || outcome == member_outcome::short_written) {
            result.notes.resize(entries.size()); // made only when a member needs one
            result.notes[index] = list_note(member, entries[index]);
        }
        result.all_written = result.all_written && outcome == member_outcome::written;
        return true;
    };
    // Each member's file is made as the walk reads it, which under -x
    // catches its bytes too.
    struct file_form {
        console& io;
        const std::string& library_path;
        const member_outputs& outputs;
        decltype(settle)& settled;
        member_result member{member_outcome::failed};

        bool nested() const { return static_cast<bool>(outputs.inside); }
        bool only_look() const { return false; }
        console& judged_on(console& said) const { return said; }
        walk_step begin(std::size_t, const dir_entry&) const { return walk_step::read; }
        copy_result read(std::size_t index, const dir_entry& entry, std::FILE* stream,
                         std::span<char> block, member_reading, const byte_sink* caught) {
            copy_result copied;
            member = extract_member(io, stream, library_path, index, entry, outputs, block, caught,
                                    copied);
            return copied;
        }
        bool end(std::size_t index, const dir_entry&, const copy_result&) {
            return settled(index, member);
        }
        bool inside(std::size_t index, container_job& inner) const {
            return outputs.inside(index, inner);
        }
        bool after(std::size_t, bool) const { return true; }
    } form{io, library_path, outputs, settle};
    walk_result walked =
        walk_members_with(io, job, library, entries, outputs.reading, block.bytes, form);
    result.inside_whole = walked.inside_whole;
    return result;
}

naming naming_of(const settings& chosen) {
    if (chosen.pc64)
        return naming::pc64;
    return chosen.real_names ? naming::real : naming::numbered;
}

std::size_t file_column(naming form, const std::vector<std::string>& files) {
    return form == naming::numbered ? file_column_width : file_column_for(files);
}

} // namespace quarn
