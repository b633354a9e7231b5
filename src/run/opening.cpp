#include "run/opening.hpp"

#include <algorithm>
#include <array>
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
#include "formats/archive.hpp"
#include "formats/containers.hpp"
#include "formats/disk_reader.hpp"
#include "formats/layers.hpp"
#include "formats/library_path.hpp"
#include "formats/lynx.hpp"
#include "formats/t64.hpp"
#include "formats/zip.hpp"
#include "run/extraction.hpp"
#include "run/layers.hpp"
#include "run/nesting.hpp"
#include "run/packs.hpp"
#include "run/pipes.hpp"

namespace quarn {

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

namespace {

constexpr const char* not_a_library_text = "This Is Not A C64 Library File";

// A C64 library's only rival for ".lbr" is named; anything else is just not one.
std::string other_file_kind(std::FILE* library, std::string first_bytes) {
    char more[cpm_probe_size];
    if (first_bytes.size() == 3)
        first_bytes.append(more, std::fread(more, 1, cpm_probe_size - 3, library));
    return is_cpm_library(first_bytes) ? "a CP/M library, not a C64 library" : "not a C64 library";
}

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
    // The file may end inside the directory's last line, before its CR.
    if (std::fseek(library, start - 1, SEEK_SET) == 0 && std::getc(library) != '\r' &&
        !entries.empty())
        return {false, "member " + std::to_string(entries.size()) +
                           ", size line: the file ends before its carriage return"};
    if (std::fseek(library, start, SEEK_SET) != 0)
        return {false, std::strerror(errno)};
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
container_directory crlf_directory(console& io, std::FILE* library, const std::string& path,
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
        note(io, path,
             "repaired: " + std::to_string(removed) + " line feeds after carriage returns removed");
        return {std::move(undone.table->entries), false, crlf_undo{true}};
    }
    report_problem(io, path,
                   std::string(crlf_damage) + (proof.holds ? " (--repair can undo this)" : ""));
    if (repair)
        report_problem(io, path, "not repaired: " + proof.why_not);
    container_directory damaged{std::move(read.entries), true};
    damaged.transferred = true;
    return damaged;
}

// A disk's name or ID as its files' names show.
std::string shown_c64_text(const console& io, std::string_view stored) {
    return io.names == charset::raw ? lowered_ascii(stored) : show_name(stored, io.names).text;
}

// The directory of the first kind in the table that the file turns out to
// be (a library aside, read as it streams); the file is read from its
// start, so it must be a regular file. Nothing when it is none of them,
// with the stream back where it was; nothing with `unreadable` set when
// reading it failed, which is reported. `held`, when it holds the whole
// file, spares reading it.
std::optional<container_directory> read_archive_directory(console& io, std::FILE* file,
                                                          const std::string& path, bool& unreadable,
                                                          whole_file* held = nullptr) {
    std::optional<std::int64_t> size = regular_file_size(file);
    long was = std::ftell(file);
    if (!size || was < 0)
        return std::nullopt;
    container_file container{file, *size, {}, {}, read_at};
    std::string first = container.bytes(0, container_probe_size);
    container.first = first;
    whole_file image;
    std::optional<archive_directory> read;
    const container_row* found = nullptr;
    for (const container_row& row : container_rows()) {
        if (row.read_directory == nullptr || !row.may_be(first, *size))
            continue;
        if (row.look_further != nullptr) {
            std::optional<further_bytes> further = row.look_further(first, *size);
            if (!further ||
                !row.confirmed_by(first, *size, container.bytes(further->at, further->size)))
                continue;
        }
        // Read whole once, its members taken from the bytes read here.
        if (row.read_whole && image.size == 0) {
            auto whole = static_cast<std::size_t>(*size);
            bool given = held != nullptr && !held->view().empty() && held->view().size() == whole;
            image = given ? std::move(*held) : read_whole(file, whole);
            if (image.error != 0) {
                report_error(io, path, image.error);
                unreadable = true;
                return std::nullopt;
            }
            container.whole = image.view();
        }
        if ((read = row.read_directory(container))) {
            found = &row;
            break;
        }
    }
    if (std::ferror(file) || container.error != 0) {
        report_error(io, path, container.error != 0 ? container.error : errno);
        unreadable = true;
        return std::nullopt;
    }
    if (!read) {
        std::fseek(file, was, SEEK_SET);
        return std::nullopt;
    }
    if (read->unreadable) {
        // Nothing is known of what it holds: nothing is written for it.
        report_problem(io, path, read->damage.back());
        unreadable = true;
        return std::nullopt;
    }
    std::fseek(file, 0, SEEK_SET);
    for (const std::string& problem : read->damage)
        report_problem(io, path, problem);
    for (const std::string& quirk : read->notes)
        note(io, path, quirk);
    container_directory directory{std::move(read->entries), !read->damage.empty()};
    directory.kind = found->kind;
    directory.checks = std::move(read->checks);
    if (found->read_whole)
        directory.image = std::move(image);
    if (found->drive)
        directory.title = "disk \"" + shown_c64_text(io, read->disk_name) + "\" " +
                          shown_c64_text(io, read->disk_id) + "\n";
    return directory;
}

} // namespace

std::string download_stem(const std::string& path) {
    return path == standard_input_name ? std::string(standard_input_stem) : library_stem(path);
}

void cut_to_bound(console& io, const std::string& path, container_directory& directory,
                  std::int64_t limit, std::int64_t produced) {
    std::vector<dir_entry>& entries = directory.entries;
    std::int64_t total = produced;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        total += std::max(entries[index].size, 0);
        if (total <= limit)
            continue;
        report_problem(io, path,
                       member_damage(index + 1, entries[index],
                                     "it and the " + std::to_string(entries.size() - index - 1) +
                                         " members after it are not read: they would take what "
                                         "the download gives past " +
                                         std::to_string(limit) +
                                         " bytes, the most one download may give (1 GiB, or "
                                         "1,000 times its size)"));
        entries.resize(index);
        directory.damaged = true;
        return;
    }
}

file_handle open_ignoring_case(console& io, std::string& path) {
    file_result library = open_download(path);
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
            if ((library = open_download(found)).error != ENOENT)
                path = found;
        }
    }
    if (library.error != 0)
        report_error(io, path, library.error);
    return std::move(library.stream);
}

namespace {

// A pipe cannot go back, and an archive's directory says where its members
// are: an archive that comes through one is kept in a scratch file first,
// and read from there. `kind` says what it is when it is no archive after
// all; the scratch file takes the pipe's place.
std::optional<container_directory> read_piped_archive(console& io, file_handle& library,
                                                      const std::string& path,
                                                      std::string_view first, std::string& kind) {
    std::optional<file_handle> spooled = spool_pipe(io, library.get(), path, first);
    if (!spooled)
        return std::nullopt;
    std::FILE* spool = spooled->get();
    bool unreadable = false;
    std::optional<container_directory> archive =
        read_archive_directory(io, spool, path, unreadable);
    if (unreadable)
        return std::nullopt;
    if (!archive) {
        std::fseek(spool, static_cast<long>(first.size()), SEEK_SET);
        kind = other_file_kind(spool, std::string(first));
        return std::nullopt;
    }
    library = std::move(*spooled);
    return archive;
}

// A regular file of a size a kind reads whole (a disk image's), which
// does not begin as a library.
bool sized_to_read_whole(std::FILE* file) {
    std::optional<std::int64_t> size = regular_file_size(file);
    std::array<char, 3> first{};
    if (!size || !read_whole_at(*size) || read_at(file, 0, first) != 3)
        return false;
    std::span<const container_row> rows = container_rows();
    return std::none_of(rows.begin(), rows.end(), [&](const container_row& row) {
        return row.streamed && row.may_be({first.data(), first.size()}, *size);
    });
}

std::optional<container_directory>
read_any_directory(console& io, file_handle& stream, const std::string& path, count_line shown,
                   std::string& kind, bool repair, bool other_kinds, peeled_layer* peeled = nullptr,
                   std::optional<layer_kind> named = {}) {
    std::FILE* library = stream.get();
    std::optional<container_directory> archive;
    // A disk image is taken before its stream is read at all: it is read
    // whole once, and filling the stream's buffer first would be wasted.
    bool disk_sized = other_kinds && !named && sized_to_read_whole(library);
    bool unreadable = false;
    if (disk_sized)
        archive = read_archive_directory(io, library, path, unreadable,
                                         peeled != nullptr ? &peeled->held : nullptr);
    if (unreadable)
        return std::nullopt;
    signature_result signature;
    if (!archive)
        signature = check_signature(library);
    if (signature.read.status == read_status::read_error) {
        report_error(io, path, signature.read.error);
        return std::nullopt;
    }
    bool other =
        !archive && !signature.is_library && other_kinds && signature.first_bytes.size() == 3;
    // A download's layers are read as what they hold, as tar reads a
    // .tar.gz: peeled until none bids (each kind once), and what is inside
    // them is what the file is.
    std::optional<layer_kind> wrapped = named ? named : tell_layer(signature.first_bytes);
    if (other && wrapped && !peeled_already(peeled, *wrapped)) {
        peeled_layer layer;
        layer.outer = peeled;
        if (!peel_layer(io, stream, path, signature.first_bytes, *wrapped, layer))
            return std::nullopt;
        std::optional<container_directory> inside =
            read_any_directory(io, stream, path, shown, kind, repair, other_kinds, &layer);
        if (inside) {
            inside->damaged = inside->damaged || layer.damaged;
            inside->layers.insert(inside->layers.begin(), layer.kind);
            if (!layer.own_bytes.empty()) {
                inside->decoded_from = layer.kind;
                inside->layer_own_bytes = std::move(layer.own_bytes);
                inside->undecoded = layer.faults;
                if (!layer.damaged) // damage was said as it was found
                    inside->checks.insert(inside->checks.begin(), layer.faults.begin(),
                                          layer.faults.end());
            }
            // The innermost layer counts what all of them gave.
            if (inside->packed_size < 0) {
                inside->packed_size = layer.packed_size;
                inside->layer_bytes = layer.given;
            }
        }
        return inside;
    }
    if (other && !regular_file_size(library)) {
        archive = read_piped_archive(io, stream, path, signature.first_bytes, kind);
        if (!archive)
            return std::nullopt;
    } else if (other && !disk_sized) {
        archive = read_archive_directory(io, library, path, unreadable);
        if (unreadable)
            return std::nullopt;
    }
    if (archive) {
        // A library's members are what its file holds; other kinds may
        // give more than they hold (loop entries, packing), within the
        // bound, which counts what a layer around them gave.
        std::int64_t size =
            peeled != nullptr ? peeled->packed_size : regular_file_size(stream.get()).value_or(0);
        cut_to_bound(io, path, *archive, download_bound(size),
                     peeled != nullptr ? peeled->given : 0);
        // An archive's listing begins as a library's does.
        if (shown == count_line::shown)
            say(io,
                archive->title + std::to_string(archive->entries.size()) + " files to dissolve\n");
        return archive;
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
    directory_table directory = read_directory(library, count.count, count.crlf_line_ends);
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
    return container_directory{std::move(directory.entries), !damage.empty()};
}

} // namespace

std::string name_of_pack(const container_job& inner) {
    return inner.path.substr(inner.path.rfind(": ") + 2);
}

kept_form kept_form_of(const container_directory& image) {
    kept_form form{image.image.view(), {}, image.layers};
    if (!image.decoded_from || !layer_row_of(*image.decoded_from).kept_as_itself)
        return form;
    form.bytes = image.layer_own_bytes;
    form.suffix = layer_row_of(*image.decoded_from).suffix;
    form.around.erase(std::find(form.around.begin(), form.around.end(), *image.decoded_from),
                      form.around.end());
    return form;
}

std::optional<container_directory> read_container_directory(console& io, file_handle& library,
                                                            const std::string& path,
                                                            count_line shown, std::string& kind,
                                                            bool repair, bool other_kinds,
                                                            std::optional<layer_kind> named) {
    std::optional<container_directory> directory =
        read_any_directory(io, library, path, shown, kind, repair, other_kinds, nullptr, named);
    if (!directory || !other_kinds)
        return directory;
    // The option forms list every type by its own word; the one-argument
    // form keeps the original's "prg" and "seq".
    for (dir_entry& entry : directory->entries)
        entry.type = c64_type_word(entry);
    return directory;
}

file_handle open_download_of(console& io, container_job& job) {
    if (job.pack && !job.pack->missing.empty()) {
        report_problem(io, job.path, job.pack->missing);
        return {};
    }
    if (job.pack)
        return open_pack(io, *job.pack);
    return open_ignoring_case(io, job.path);
}

std::optional<container_directory> open_directory(console& io, const settings& chosen,
                                                  container_job& job, file_handle& library) {
    bool nested = job.opened != nullptr;
    bool catalogue = chosen.dat || !chosen.check_dats.empty();
    count_line shown =
        chosen.quiet || chosen.json || catalogue || nested ? count_line::hidden : count_line::shown;
    if (nested)
        library.reset(std::exchange(job.opened, nullptr));
    else
        library = open_download_of(io, job);
    if (!library)
        return std::nullopt;
    if (!nested && !job.pack)
        job.download = know_stream(library.get(), job.path);
    // -x onto disks reads a library twice, once to plan and once to write:
    // one that comes through a pipe is kept in a scratch file first.
    if (!nested && chosen.nested && !chosen.image.empty() && !regular_file_size(library.get())) {
        std::optional<file_handle> spooled = spool_pipe(io, library.get(), job.path, {});
        if (!spooled)
            return std::nullopt;
        library = std::move(*spooled);
    }
    if (!job.read_buffer.empty())
        std::setvbuf(library.get(), job.read_buffer.data(), _IOFBF, job.read_buffer.size());
    std::string kind;
    std::optional<container_directory> directory = read_container_directory(
        io, library, job.path, shown, kind, chosen.repair, !chosen.classic, job.layer_by_name);
    if (!kind.empty() && job.any_file && !nested && job.manifest != nullptr) {
        job.manifest->kind = plain_file_kind;
    } else if (!kind.empty()) {
        if (chosen.classic)
            say(io, not_a_library_text);
        else
            report_problem(io, job.path, kind);
    }
    if (nested && directory && job.within != nullptr && job.within->budget != nullptr)
        keep_within_bound(io, job, *directory);

    if (job.manifest != nullptr) {
        job.manifest->path = job.path;
        if (directory) {
            job.manifest->kind = container_kind_name(directory->kind);
            for (layer_kind layer : directory->layers)
                job.manifest->layers.emplace_back(layer_row_of(layer).name);
            job.manifest->undecoded = directory->undecoded;
        }
        // The data area starts where the directory ends; a pipe cannot say
        // where, and in a repaired library a member's place is not its offset.
        if (long start = std::ftell(library.get()); start >= 0 && directory && !directory->repair)
            job.manifest->data_start = start;
    }
    return directory;
}

bool make_output_directory(console& io, const std::string& directory, bool own_folder) {
    if (directory.empty())
        return true;
    directory_failure failure = make_directories(directory);
    // Looked at only when it was there before: in a batch most folders are
    // new, and a look that misses waits on the folder every worker adds to.
    if (own_folder && !failure.made && entry_kind_of(directory) == entry_kind::link) {
        report_problem(io, directory,
                       "a symbolic link, not a folder; not followed, nothing written");
        return false;
    }
    if (failure.error != 0)
        report_error(io, failure.path, failure.error);
    // A folder that was there may hold what a killed run left.
    if (failure.error == 0 && !failure.made)
        clear_stale_temporaries(directory);
    return failure.error == 0;
}

std::optional<opened_container> open_for_members(console& io, std::string path, bool repair) {
    file_handle library = open_ignoring_case(io, path);
    if (!library)
        return std::nullopt;
    std::string kind;
    std::optional<container_directory> directory =
        read_container_directory(io, library, path, count_line::hidden, kind, repair, true);
    if (!kind.empty())
        report_problem(io, path, kind);
    if (!directory)
        return std::nullopt;
    return opened_container{std::move(library),
                            path,
                            std::move(directory->entries),
                            directory->damaged,
                            directory->repair,
                            std::move(directory->image)};
}

} // namespace quarn
