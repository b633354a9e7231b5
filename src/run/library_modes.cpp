#include "run/library_modes.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "formats/crlf_repair.hpp"
#include "formats/disk_image.hpp"
#include "formats/file_names.hpp"
#include "formats/library_path.hpp"
#include "formats/library_reader.hpp"
#include "formats/listing.hpp"
#include "formats/member_kind.hpp"
#include "host/host.hpp"
#include "run/extraction.hpp"
#include "run/output_file.hpp"

namespace quarn {

namespace {

constexpr const char* not_a_library_text = "This Is Not A C64 Library File";

// The names in a path's directory that equal its file name ignoring case.
std::vector<std::string> matches_ignoring_case(const std::string& path, std::string& directory) {
    std::size_t separator = path.find_last_of(path_separators);
    if (separator == std::string::npos)
        return {};
    directory = path.substr(0, separator + 1);
    std::vector<std::string> matches = names_ignoring_case(
        std::string_view(path).substr(separator + 1), list_directory(directory).names);
    std::sort(matches.begin(), matches.end());
    return matches;
}

// DOS ignored case in file names, and libraries copied from DOS media carry
// names in capitals: a name that is not there is looked up once more in its
// directory ignoring case, and exactly one match is opened.
file_handle open_ignoring_case(console& io, std::string& path) {
    file_result library = open_library(path);
    std::string directory;
    if (library.error == ENOENT) {
        std::vector<std::string> matches = matches_ignoring_case(path, directory);
        if (matches.size() > 1) {
            std::string names = matches[0];
            for (std::size_t index = 1; index < matches.size(); ++index)
                names += ", " + matches[index];
            report_problem(io, path, "several files match when case is ignored: " + names);
            return nullptr;
        }
        if (matches.size() == 1) {
            std::string found = directory + matches[0];
            if ((library = open_library(found)).error != ENOENT)
                path = found;
        }
    }
    if (library.error != 0)
        report_error(io, path, library.error);
    return std::move(library.stream);
}

// A C64 library's only rival for ".lbr" is named; anything else is just not one.
std::string other_file_kind(std::FILE* library, std::string first_bytes) {
    char more[cpm_probe_size];
    if (first_bytes.size() == 3)
        first_bytes.append(more, std::fread(more, 1, cpm_probe_size - 3, library));
    return is_cpm_library(first_bytes) ? "a CP/M library, not a C64 library" : "not a C64 library";
}

struct library_directory {
    std::vector<dir_entry> entries;
    bool damaged = false;
    std::optional<crlf_undo> repair{}; // --repair: members are read undoing CR LF

    crlf_undo* undo() { return repair ? &*repair : nullptr; }
};

struct crlf_proof {
    bool holds = false;
    std::string why_not;
    std::int64_t removed = 0; // line feeds after the directory
};

// Whether the bytes after the directory bear the transfer out too: every CR
// with its LF, and room for every member once they are out. They are read
// to the end and the library goes back, so that nothing is said or written
// before the proof is made; a pipe cannot go back.
crlf_proof prove_data(std::FILE* library, const std::vector<dir_entry>& entries) {
    // Only a regular file is sure to go back: some systems seek a pipe without a word.
    long start = regular_file_size(library) ? std::ftell(library) : -1;
    if (start < 0)
        return {false, "a pipe can be read only once, and every byte must be checked first"};
    crlf_undo undo{true}; // the directory's last CR
    copy_block block = new_copy_block();
    std::vector<char> small(block.bytes.empty() ? 4096 : 0);
    std::span<char> buffer = block.bytes.empty() ? std::span(small) : block.bytes;
    std::int64_t left = 0;
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), library)) > 0;)
        left += static_cast<std::int64_t>(undo_crlf(undo, buffer.data(), got));
    int error = std::ferror(library) ? errno : 0;
    end_crlf(undo);
    if (std::fseek(library, start, SEEK_SET) != 0 || error != 0)
        return {false, std::strerror(error != 0 ? error : errno)};
    if (undo.lone_cr)
        return {false, "a carriage return without a line feed at byte " +
                           std::to_string(start + *undo.lone_cr)};
    std::int64_t needed = 0;
    for (const dir_entry& entry : entries)
        needed += std::max(entry.size, 0);
    if (needed > left)
        return {false, "its members need " + std::to_string(needed) + " bytes and " +
                           std::to_string(left) + " are left"};
    return {true, "", undo.removed};
}

// A library whose line ends became CR LF: read undone when the undo is
// proven and asked for; otherwise its damage is said once, with whether
// --repair could undo it.
library_directory crlf_directory(console& io, std::FILE* library, const std::string& path,
                                 const count_result& count, directory_table& read, bool repair) {
    undone_directory undone = directory_before_crlf(read);
    crlf_proof proof{false, undone.why_not};
    if (!count.damage.empty())
        proof.why_not = "the count line is damaged too";
    else if (undone.table && !undone.table->damage.empty())
        proof.why_not = undone.table->damage.front();
    else if (undone.table)
        proof = prove_data(library, undone.table->entries);
    if (repair && proof.holds) {
        // The count line's LF begins the first line; the last line's is the data's first byte.
        std::int64_t removed = 3 * static_cast<std::int64_t>(read.entries.size()) + proof.removed;
        report_problem(io, path,
                       "repaired: " + std::to_string(removed) +
                           " line feeds after carriage returns removed");
        return {std::move(undone.table->entries), false, crlf_undo{true}};
    }
    report_problem(io, path,
                   std::string(crlf_damage) + (proof.holds ? " (--repair can undo this)" : ""));
    if (repair)
        report_problem(io, path, "not repaired: " + proof.why_not);
    return {std::move(read.entries), true};
}

enum class count_line { shown, hidden };

// The signature, the count and the whole directory, every damage reported.
// Nothing when the library cannot be taken any further; `kind` then says
// what the file is when it is not a C64 library.
std::optional<library_directory> read_library_directory(console& io, std::FILE* library,
                                                        const std::string& path, count_line shown,
                                                        std::string& kind, bool repair) {
    signature_result signature = check_signature(library);
    if (signature.read.status == read_status::read_error) {
        report_error(io, path, signature.read.error);
        return std::nullopt;
    }
    if (!signature.is_library) {
        kind = other_file_kind(library, signature.first_bytes);
        return std::nullopt;
    }
    count_result count = read_count(library);
    if (count.read.status == read_status::read_error) {
        report_error(io, path, count.read.error);
        return std::nullopt;
    }
    if (shown == count_line::shown)
        say(io, std::to_string(count.count) + " files to dissolve\n");
    directory_table directory = read_directory(library, count.count);
    if (directory.read.status == read_status::read_error) {
        report_error(io, path, directory.read.error);
        return std::nullopt;
    }
    if (directory.read.status == read_status::end_of_file) {
        report_problem(io, path,
                       "directory ends early: " + std::to_string(directory.entries.size()) +
                           " of " + std::to_string(count.count) + " members");
        return std::nullopt;
    }
    if (count.crlf_line_ends)
        return crlf_directory(io, library, path, count, directory, repair);
    std::vector<std::string> damage = library_damage(count, directory);
    for (const std::string& problem : damage)
        report_problem(io, path, problem);
    return library_directory{std::move(directory.entries), !damage.empty()};
}

// Opens the library and reads its directory; a file that is not a library
// is reported as the original did in the classic form, and named otherwise.
std::optional<library_directory> open_directory(console& io, const settings& chosen,
                                                library_job& job, file_handle& library) {
    count_line shown = chosen.quiet || chosen.json ? count_line::hidden : count_line::shown;
    library = open_ignoring_case(io, job.path);
    if (!library)
        return std::nullopt;
    std::setvbuf(library.get(), job.read_buffer.data(), _IOFBF, job.read_buffer.size());
    std::string kind;
    std::optional<library_directory> directory =
        read_library_directory(io, library.get(), job.path, shown, kind, chosen.repair);
    if (!kind.empty()) {
        if (chosen.classic)
            say(io, not_a_library_text);
        else
            report_problem(io, job.path, kind);
    }
    if (job.manifest != nullptr) {
        job.manifest->path = job.path;
        // The data area starts where the directory ends; a pipe cannot say
        // where, and in a repaired library a member's place is not its offset.
        if (long start = std::ftell(library.get()); start >= 0 && directory && !directory->repair)
            job.manifest->data_start = start;
    }
    return directory;
}

// Writes the list file of the members `included` marks (all when it is
// empty). One that holds the same lines already is left alone; one that
// holds others is kept under existing_file::keep. A failure is reported and
// the run goes on.
bool write_list_file(console& io, const std::string& path, const std::vector<dir_entry>& entries,
                     const member_outputs& outputs, existing_file existing,
                     const std::vector<bool>& included = {}) {
    std::string text = listing_text(entries, outputs.files, outputs.width, included, text_line_end);
    whole_output written = write_output_file(path, existing, text);
    if (written.result == output_result::kept)
        report_error(io, path, EEXIST);
    else if (written.result == output_result::failed)
        report_error(io, path, written.error);
    return written.result == output_result::written || written.result == output_result::unchanged;
}

naming naming_of(const settings& chosen) {
    if (chosen.pc64)
        return naming::pc64;
    return chosen.real_names ? naming::real : naming::numbered;
}

// lbrfile.N keeps the original's column, which a 1000th member overruns;
// other names widen it so that their lines stay aligned.
std::size_t file_column(naming form, const std::vector<std::string>& files) {
    return form == naming::numbered ? file_column_width : file_column_for(files);
}

// The output folder, made when missing; false after a report.
bool make_output_directory(console& io, const std::string& directory) {
    if (directory.empty())
        return true;
    directory_failure failure = make_directories(directory);
    if (failure.error != 0)
        report_error(io, failure.path, failure.error);
    return failure.error == 0;
}

// Dissolving a library into itself, or into another library of the run,
// would destroy it: refused when a name this library's run would write is
// one of them, before anything is written.
bool refuse_own_output(console& io, std::FILE* library, const library_job& job,
                       const std::vector<std::string>& names) {
    std::optional<known_file> self = know_stream(library, job.path);
    if (self && find_among_outputs(job.directory, names, std::span(&*self, 1))) {
        report_problem(io, job.path,
                       "the library is one of its own output files; "
                       "rename it or run in another directory");
        return true;
    }
    std::optional<output_match> other = find_among_outputs(job.directory, names, job.run_libraries);
    if (!other)
        return false;
    report_problem(io, job.path,
                   path_in(job.directory, other->name) +
                       ", one of its output files, is another library of this run; "
                       "nothing written");
    return true;
}

// The image's list file: its name with ".lst" in place of the extension.
std::string image_list_name(const std::string& image_name) {
    std::size_t dot = image_name.rfind('.');
    return image_name.substr(0, dot == 0 ? std::string::npos : dot) + ".lst";
}

// Copies one member into the image; a short library, a full disk and an
// unreadable library are reported.
member_outcome add_to_image(console& io, std::FILE* library, const library_job& job,
                            disk_image& image, const dir_entry& entry, std::string_view name,
                            const std::string& subject, std::span<char> block, crlf_undo* undo) {
    const std::string& library_path = job.path;
    disk_file file = disk_begin_file(image, name, c64_file_type(entry));
    copy_result copied = copy_to(
        library, entry.size,
        [&](const char* bytes, std::size_t size) {
            if (job.manifest != nullptr)
                take_member_bytes(*job.manifest, {bytes, size});
            return disk_write(image, file, bytes, size) ? 0 : ENOSPC;
        },
        block, undo);
    disk_end_file(image, file);
    if (copied.read_error != 0) {
        report_error(io, library_path, copied.read_error);
        report_problem(io, subject, unreadable_after(copied.bytes_read, entry.size));
        return member_outcome::library_unreadable;
    }
    if (copied.write_error != 0 || file.full)
        report_error(io, subject, ENOSPC);
    else if (copied.bytes_read < entry.size)
        report_problem(io, subject, ends_early(copied.bytes_read, entry.size));
    bool whole = copied.write_error == 0 && !file.full && copied.bytes_read >= entry.size &&
                 !copied.buffer_unavailable;
    return whole ? member_outcome::written : member_outcome::failed;
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Images and their list file are written together or not at all. One that
// holds the same bytes already is left alone; one that holds others stops
// the library before anything is written, unless forced.
enum class image_outcome { written, unchanged, failed };

image_outcome write_images_and_list(console& io, const std::vector<whole_file>& files,
                                    existing_file existing) {
    std::vector<whole_file> changed;
    for (const whole_file& file : files)
        if (!file_holds(file.path, file.bytes))
            changed.push_back(file);
    if (changed.empty())
        return image_outcome::unchanged;
    for (const whole_file& file : changed)
        if (existing == existing_file::keep && entry_exists(file.path)) {
            report_error(io, file.path, EEXIST);
            return image_outcome::failed;
        }
    write_failure failure = write_files_together(changed, existing);
    if (failure.error != 0)
        report_error(io, failure.path, failure.error);
    return failure.error == 0 ? image_outcome::written : image_outcome::failed;
}

// The disks a library takes: one when it fits, else a set with --split.
std::optional<disk_set> plan_images(console& io, const settings& chosen, const library_job& job,
                                    const std::vector<dir_entry>& entries) {
    const disk_geometry& disk = geometry_of(job.disk);
    std::string refusal = disk_refusal(disk_needs_of(entries), disk);
    if (refusal.empty())
        return disk_set{std::vector<int>(entries.size(), 0), 1, std::nullopt};
    if (!chosen.split) {
        report_problem(io, job.path, refusal + "; --split spreads it over a set of disks");
        return std::nullopt;
    }
    disk_set set = plan_disk_set(entries, disk);
    if (set.too_big) {
        const dir_entry& entry = entries[*set.too_big];
        report_problem(io, job.path,
                       "member " + std::to_string(*set.too_big + 1) + " (" + entry.name +
                           ") needs " + std::to_string(blocks_for(entry.size)) +
                           " blocks, more than a whole " + std::string(disk.drive) +
                           " disk holds (" + std::to_string(disk.file_blocks) + ")");
        return std::nullopt;
    }
    return set;
}

// games.d64 alone, or games-1.d64, games-2.d64, ... for a set.
std::vector<std::string> image_names(const std::string& image_name, int disks) {
    if (disks == 1)
        return {image_name};
    std::size_t dot = image_name.rfind('.');
    if (dot == 0 || dot == std::string::npos)
        dot = image_name.size();
    std::vector<std::string> names;
    for (int number = 1; number <= disks; ++number)
        names.push_back(image_name.substr(0, dot) + "-" + std::to_string(number) +
                        image_name.substr(dot));
    return names;
}

// The names on each disk of the set, each disk on its own.
std::vector<std::string> names_on_disks(const std::vector<dir_entry>& entries,
                                        const disk_set& set) {
    std::vector<std::string> names(entries.size());
    for (int disk = 0; disk < set.disks; ++disk) {
        std::vector<dir_entry> on_disk;
        std::vector<std::size_t> where;
        for (std::size_t index = 0; index < entries.size(); ++index)
            if (set.disk_of[index] == disk) {
                on_disk.push_back(entries[index]);
                where.push_back(index);
            }
        std::vector<std::string> given = names_on_disk(on_disk);
        for (std::size_t at = 0; at < where.size(); ++at)
            names[where[at]] = given[at];
    }
    return names;
}

// Empty disks, one per image. The disks of a set are named after their
// images unless a name was given, and no two of them share an ID: the first
// takes the library's, the others IDs drawn from their own names.
std::vector<disk_image> new_disks(const settings& chosen, const library_job& job,
                                  const std::vector<std::string>& images) {
    std::vector<disk_image> disks;
    std::vector<std::string> taken{job.disk_id};
    for (std::size_t disk = 0; disk < images.size(); ++disk) {
        std::string name = images.size() == 1 || !chosen.disk_name.empty()
                               ? job.disk_name
                               : c64_name_of_host(library_stem(images[disk]));
        std::string id = job.disk_id;
        if (disk > 0 && chosen.disk_id.empty())
            taken.push_back(id = disk_id_for(name, taken));
        disks.push_back(new_disk(job.disk, name, id));
    }
    return disks;
}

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
        copy_result read = copy_to(library, entry.size, sink, block.bytes, undo);
        if (read.read_error != 0) {
            report_error(io, path, read.read_error);
            return members_read::unreadable;
        }
        if (read.bytes_read < entry.size) {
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

std::optional<known_file> know_library(const std::string& path) {
    if (std::optional<known_file> found = know_path(path))
        return found;
    std::string directory;
    std::vector<std::string> matches = matches_ignoring_case(path, directory);
    if (matches.size() != 1)
        return std::nullopt;
    return know_path(directory + matches[0]);
}

std::optional<opened_library> open_for_members(console& io, std::string path, bool repair) {
    file_handle library = open_ignoring_case(io, path);
    if (!library)
        return std::nullopt;
    std::string kind;
    std::optional<library_directory> directory =
        read_library_directory(io, library.get(), path, count_line::hidden, kind, repair);
    if (!kind.empty())
        report_problem(io, path, kind);
    if (!directory)
        return std::nullopt;
    return opened_library{std::move(library), path, std::move(directory->entries),
                          directory->damaged, directory->repair};
}

bool dissolve_library(console& io, const settings& chosen, library_job job) {
    file_handle library;
    std::optional<library_directory> directory = open_directory(io, chosen, job, library);
    if (!directory)
        return false;
    if (!make_output_directory(io, job.directory))
        return false;
    member_outputs outputs{job.directory, member_file_names(directory->entries, naming_of(chosen))};
    outputs.width = file_column(naming_of(chosen), outputs.files);
    outputs.existing = (chosen.real_names || chosen.pc64) && !chosen.force ? existing_file::keep
                                                                           : existing_file::replace;
    outputs.pc64 = chosen.pc64;
    outputs.show_listing = !chosen.quiet && !chosen.json;
    if (job.manifest != nullptr) {
        library_manifest& manifest = *job.manifest;
        outputs.on_bytes = [&manifest](std::string_view bytes) {
            take_member_bytes(manifest, bytes);
        };
        outputs.on_member_end = [&](std::size_t index, bool holds) {
            member_record record = end_member(manifest, directory->entries[index], index + 1);
            record.dissolving = true;
            if (holds)
                record.file = path_in(job.directory, outputs.files[index]);
            say(io, member_json(record));
        };
    }
    outputs.terminal = io.safe_output;
    outputs.names_shown = io.names;

    outputs.lines_after = !chosen.classic;
    outputs.undo = directory->undo();
    outputs.folder_faults_stop = !chosen.classic;

    std::vector<std::string> names = outputs.files;
    names.push_back(list_file_name);
    if (refuse_own_output(io, library.get(), job, names))
        return false;
    std::string list_path = path_in(job.directory, list_file_name);
    if (chosen.classic) {
        // The original wrote its index first and replaced it always.
        bool listed =
            write_list_file(io, list_path, directory->entries, outputs, existing_file::replace);
        extraction_result extracted =
            extract_members(io, library.get(), job.path, directory->entries, outputs);
        return listed && extracted.all_written && !directory->damaged;
    }
    // The list file comes last and names only the files that hold their
    // members; with real names it is kept like them unless forced.
    extraction_result extracted =
        extract_members(io, library.get(), job.path, directory->entries, outputs);
    if (extracted.folder_fault)
        return false;
    bool listed = write_list_file(io, list_path, directory->entries, outputs, outputs.existing,
                                  extracted.holds);
    return listed && extracted.all_written && !directory->damaged;
}

bool image_library(console& io, const settings& chosen, library_job job) {
    file_handle library;
    std::optional<library_directory> directory = open_directory(io, chosen, job, library);
    if (!directory)
        return false;
    const std::vector<dir_entry>& entries = directory->entries;
    std::optional<disk_set> set = plan_images(io, chosen, job, entries);
    if (!set)
        return false;
    std::vector<std::string> images = image_names(job.image_name, set->disks);
    std::string list_name = image_list_name(job.image_name);
    existing_file existing = chosen.force ? existing_file::replace : existing_file::keep;
    std::vector<std::string> own_names = images;
    own_names.push_back(list_name);
    if (!make_output_directory(io, job.directory) ||
        refuse_own_output(io, library.get(), job, own_names))
        return false;

    // Each member is named by its image and its entry there, which is its
    // stored name unless an earlier member of that disk took it.
    std::vector<std::string> names = names_on_disks(entries, *set);
    member_outputs outputs{job.directory, {}};
    for (std::size_t index = 0; index < entries.size(); ++index)
        outputs.files.push_back(images[static_cast<std::size_t>(set->disk_of[index])] + ":" +
                                names[index]);
    outputs.width = file_column_for(outputs.files);
    outputs.show_listing = !chosen.quiet && !chosen.json;
    outputs.terminal = io.safe_output;
    outputs.names_shown = io.names;

    std::vector<disk_image> disks = new_disks(chosen, job, images);
    for (disk_image& disk : disks)
        populate_memory(disk.bytes);     // a full disk touches every page
    copy_block block = new_copy_block(); // one for every member, as when dissolving
    std::vector<bool> added(entries.size(), false);
    std::vector<member_record> records; // --json
    bool whole = true;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        std::string subject = path_in(job.directory, outputs.files[index]);
        disk_image& disk = disks[static_cast<std::size_t>(set->disk_of[index])];
        member_outcome outcome =
            add_to_image(io, library.get(), job, disk, entries[index], names[index], subject,
                         block.bytes, directory->undo());
        if (job.manifest != nullptr)
            records.push_back(end_member(*job.manifest, entries[index], index + 1));
        whole = outcome == member_outcome::written && whole;
        added[index] = outcome != member_outcome::library_unreadable;
        if (outcome == member_outcome::library_unreadable) {
            report_unwritten(io, outputs, index + 1); // the images keep what came before
            break;
        }
    }
    std::vector<whole_file> files;
    for (std::size_t disk = 0; disk < disks.size(); ++disk)
        files.push_back({path_in(job.directory, images[disk]), as_text(disks[disk].bytes)});
    std::string list = listing_text(entries, outputs.files, outputs.width, added, text_line_end);
    files.push_back({path_in(job.directory, list_name), list});
    image_outcome written = write_images_and_list(io, files, existing);
    // --json: said once the images hold them, or with no file when they do not.
    for (std::size_t index = 0; index < records.size(); ++index) {
        member_record& record = records[index];
        record.dissolving = true;
        if (added[index] && written != image_outcome::failed)
            record.file = path_in(job.directory, outputs.files[index]);
        say(io, member_json(record));
    }
    if (written == image_outcome::failed)
        return false;
    // A renamed member is a note, said when its image is written.
    for (std::size_t index = 0; written == image_outcome::written && index < entries.size();
         ++index)
        if (added[index] && names[index] != entries[index].stored_name.substr(0, 16))
            report_problem(io, path_in(job.directory, outputs.files[index]),
                           "named so on the disk: an earlier file has its name");
    // Said once the images hold them.
    for (std::size_t index = 0; index < entries.size(); ++index)
        if (added[index])
            show_listing_line(io, outputs.files[index], entries[index], outputs);
    return whole && !directory->damaged;
}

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
        io, library.get(), job.path, count_line::hidden, kind, chosen.repair);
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
        copy_result passed = pass_over(library.get(), entry.size, directory->undo());
        if (passed.read_error != 0) {
            report_error(io, job.path, passed.read_error);
            say(io, shown(io, job.argument) + ": damaged\n");
            return false;
        }
        if (passed.bytes_read < entry.size) {
            report_problem(io, job.path, member_ends_early(number, passed.bytes_read, entry.size));
            whole = false;
        }
        total += passed.bytes_read;
    }
    copy_result rest =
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
