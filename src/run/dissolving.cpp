#include "run/dissolving.hpp"
#include "run/own_output.hpp"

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
#include "host/host.hpp"
#include "run/extraction.hpp"
#include "run/nesting.hpp"
#include "run/output_file.hpp"

namespace quarn {

namespace {

// True when `path` is a list that names some of the lines of `text` and
// nothing else, as a run that failed part way leaves it.
bool holds_part_of_list(const std::string& path, std::string_view text) {
    existing_result found = open_existing_file(path);
    if (found.error != 0 || found.size > static_cast<std::int64_t>(text.size()))
        return false;
    std::string held(static_cast<std::size_t>(found.size), '\0');
    return std::fread(held.data(), 1, held.size(), found.stream.get()) == held.size() &&
           lines_in_order_within(held, text);
}

// Writes the list file of the members `included` marks (all when it is
// empty). One that holds the same lines already is left alone; one that
// names only some of them is what a failed run left, and is replaced; one
// that holds others is kept under existing_file::keep. A failure is
// reported and the run goes on.
bool write_list_file(console& io, const std::string& path, const listing_lines& lines,
                     output_rules rules, const std::vector<bool>& included = {},
                     const std::vector<std::string>& notes = {}) {
    std::string converted;
    std::string_view text = lines.text;
    if (!included.empty() || text_line_end != "\n" || !notes.empty())
        text = converted = list_text(lines, included, text_line_end, notes);
    whole_output written = write_output_file(path, rules, text);
    if (written.result == output_result::kept && holds_part_of_list(path, text)) {
        rules.existing = existing_file::replace;
        written = write_output_file(path, rules, text);
    }
    if (written.result == output_result::kept)
        report_kept(io, path);
    else if (written.result == output_result::not_regular)
        report_problem(io, path, not_regular_text);
    else if (written.result == output_result::failed)
        report_error(io, path, written.error);
    return written.result == output_result::written || written.result == output_result::unchanged;
}

// With real names a zip's entries keep their folders under the output
// folder: each is made there, never through a link. A path that had to
// change to stay inside is said.
bool make_entry_folders(console& io, const container_job& job,
                        const std::vector<dir_entry>& entries,
                        const std::vector<std::string>& files) {
    std::string made;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        if (!is_host_file(entries[index].place))
            continue;
        if (inside_path inside = path_inside(entries[index].name, static_cast<int>(index + 1));
            inside.changed)
            note(io, job.path,
                 "entry " + std::to_string(index + 1) + " \"" + entries[index].name +
                     "\": written as " + files[index] + ", inside the output folder");
        std::size_t slash = files[index].rfind('/');
        if (slash == std::string::npos || files[index].substr(0, slash) == made)
            continue;
        made = files[index].substr(0, slash);
        if (int error = make_folders_inside(job.directory, made); error != 0) {
            report_error(io, path_in(job.directory, made), error);
            return false;
        }
    }
    return true;
}

} // namespace

bool dissolve_container(console& io, const settings& chosen, container_job job) {
    file_handle library;
    std::optional<container_directory> directory = open_directory(io, chosen, job, library);
    if (!directory)
        return false;
    // Files of the names and sizes a transfer made up are no members, and
    // would stand in the way of those --repair writes. The original wrote them.
    if (directory->transferred && !chosen.classic) {
        report_problem(io, job.path,
                       "no member files are written from a directory a transfer changed");
        return false;
    }
    if (!make_output_directory(io, job.directory, job.own_folder))
        return false;
    member_outputs outputs{job.directory, member_file_names(directory->entries, naming_of(chosen))};
    outputs.width = file_column(naming_of(chosen), outputs.files);
    outputs.rules.existing = (chosen.real_names || chosen.pc64) && !chosen.force
                                 ? existing_file::keep
                                 : existing_file::replace;
    outputs.rules.in_place = chosen.classic;
    outputs.pc64 = chosen.pc64;
    outputs.show_listing = !chosen.quiet && !chosen.json;
    nesting_root root;
    name_book folders; // the folders nested containers take
    if (chosen.nested) {
        enter_nesting(root, job, library.get(), *directory);
        outputs.indent = 2 * depth_of(job);
    }
    if (job.manifest != nullptr)
        outputs.on_bytes = [&](const dir_entry& entry, std::string_view bytes) {
            take_member_bytes(*job.manifest, entry, bytes);
        };
    if (job.manifest != nullptr)
        outputs.on_member_end = [&](std::size_t index, member_outcome outcome) {
            const dir_entry& entry = directory->entries[index];
            member_record record = end_member(*job.manifest, entry, index + 1,
                                              outcome != member_outcome::short_written &&
                                                  outcome != member_outcome::missing);
            record.dissolving = true;
            if (outcome == member_outcome::written || outcome == member_outcome::short_written)
                record.file = path_in(job.directory, outputs.files[index]);
            say(io, member_json(record));
        };
    // Its members go into a folder beside its file.
    if (chosen.nested)
        outputs.inside = [&](std::size_t index, container_job& inner) {
            std::optional<container_manifest> manifest;
            if (!manifest_inside(io, job, inner, manifest))
                return false;
            // A container told by its parts' names (a ZipCode pack) goes
            // into a folder named after the pack, beside its parts.
            std::string file = outputs.files[index];
            if (inner.layer_by_name)
                file.replace(file.find_last_of('/') + 1, std::string::npos, name_of_pack(inner));
            std::string folder = claim_nested_folder(folders, outputs.files, file);
            if (folder != nested_folder_name(file))
                note(io, path_in(job.directory, nested_folder_name(file)),
                     "taken by the download's own files; the members of " + file + " go into " +
                         path_in(job.directory, folder));
            inner.directory = path_in(job.directory, folder);
            inner.own_folder = true;
            return dissolve_container(io, chosen, inner);
        };
    outputs.terminal = io.safe_output;
    outputs.names_shown = io.names;
    outputs.name_width = shown_name_width(directory->entries, io.names);

    outputs.lines_after = !chosen.classic;
    outputs.reading = directory->reading();
    outputs.folder_faults_stop = !chosen.classic;

    std::vector<std::string> names = outputs.files;
    names.push_back(list_file_name);
    if (refuse_own_output(io, job, names))
        return false;
    if (naming_of(chosen) == naming::real &&
        !make_entry_folders(io, job, directory->entries, outputs.files))
        return false;
    // Each line is made once, for the list file and for standard output
    // when that shows the same bytes.
    listing_lines lines = listing_of(directory->entries, outputs.files, outputs.width);
    if (!outputs.terminal && outputs.names_shown == charset::raw)
        outputs.prepared = &lines;
    std::string list_path = path_in(job.directory, list_file_name);
    if (chosen.classic) {
        // The original wrote its index first and replaced it always.
        bool listed = write_list_file(io, list_path, lines, outputs.rules);
        extraction_result extracted =
            extract_members(io, job, library.get(), directory->entries, outputs);
        return listed && extracted.all_written && !directory->damaged;
    }
    // The list file comes last and names only the files that hold their
    // members; with real names it is kept like them unless forced.
    extraction_result extracted =
        extract_members(io, job, library.get(), directory->entries, outputs);
    if (extracted.folder_fault)
        return false;
    // A member missing is named too, and said to be.
    std::vector<bool> listed_members = extracted.holds;
    for (std::size_t index = 0; index < extracted.notes.size(); ++index)
        listed_members[index] = listed_members[index] || !extracted.notes[index].empty();
    bool listed =
        write_list_file(io, list_path, lines, outputs.rules, listed_members, extracted.notes);
    return listed && extracted.all_written && !directory->damaged && extracted.inside_whole;
}

} // namespace quarn
