#include "run/images.hpp"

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

#include "formats/disk_image.hpp"
#include "formats/library_path.hpp"
#include "formats/listing.hpp"
#include "host/host.hpp"
#include "run/extraction.hpp"

namespace quarn {

namespace {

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

} // namespace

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

} // namespace quarn
