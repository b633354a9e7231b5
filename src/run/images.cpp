#include "run/images.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/charset.hpp"
#include "formats/disk_writer.hpp"
#include "formats/geos.hpp"
#include "formats/library_path.hpp"
#include "formats/listing.hpp"
#include "host/host.hpp"
#include "run/extraction.hpp"
#include "run/manifest_lines.hpp"
#include "run/nesting.hpp"

namespace quarn {

namespace {

// The blocks the plan puts on one disk of a set.
std::int64_t blocks_planned(const disk_set& set, const std::vector<dir_entry>& entries,
                            std::size_t disk, disk_kind kind) {
    std::int64_t blocks = 0;
    for (std::size_t index = 0; index < entries.size() && index < set.disk_of.size(); ++index)
        if (static_cast<std::size_t>(set.disk_of[index]) == disk)
            blocks += blocks_on_disk(entries[index], kind);
    return blocks;
}

// Copies one member into the image; a short library, a full disk and an
// unreadable library are reported.
member_outcome add_to_image(console& io, std::FILE* library, const library_job& job,
                            disk_image& image, const dir_entry& entry, std::string_view name,
                            const std::string& subject, std::span<char> block,
                            member_reading reading, container_catch* caught) {
    const std::string& library_path = job.path;
    // A GEOS file comes in the Convert form and is laid out as GEOS keeps
    // it once all of it is there.
    bool geos = entry.geos != 0;
    disk_file file;
    if (!geos) {
        file = disk_begin_file(image, name, c64_file_type(entry), blocks_on_disk(entry) > 0);
        file.keep_places = entry.relative;
    }
    std::string convert;
    byte_sink sink = [&](const char* bytes, std::size_t size) {
        if (job.manifest != nullptr)
            take_member_bytes(*job.manifest, {bytes, size});
        if (caught != nullptr)
            catch_bytes(*caught, job, entry, {bytes, size});
        if (geos) {
            convert.append(bytes, size);
            return 0;
        }
        return disk_write(image, file, bytes, size) ? 0 : ENOSPC;
    };
    copy_result copied = copy_member(library, entry, &sink, block, reading);
    std::optional<geos_parts> parts = geos ? parse_geos_convert(convert) : std::nullopt;
    if (geos && !parts) {
        // Cut short before its parts could be told apart: its bytes go
        // on the disk as a plain file rather than nowhere.
        file = disk_begin_file(image, name, c64_file_type(entry), true);
        disk_write(image, file, convert.data(), convert.size());
        disk_end_file(image, file);
    } else if (geos) {
        file.full = !disk_write_geos(image, name, *parts);
    } else if (entry.relative) {
        file.full = !disk_end_relative(image, file, entry.record_length) || file.full;
    } else {
        disk_end_file(image, file);
    }
    if (copied.read_error != 0) {
        report_error(io, library_path, copied.read_error);
        report_problem(io, subject, unreadable_after(copied.bytes_read, entry.size));
        return member_outcome::library_unreadable;
    }
    if (copied.write_error != 0 || file.full) {
        // The plan gave the disk room for every member: an image that still
        // fills would hold a file cut short, and is not written.
        report_problem(io, subject, "the disk is full; no image of this library is written");
        return member_outcome::folder_fault;
    }
    if (!copied.damage.empty())
        report_problem(io, subject, copied.damage);
    else if (copied.bytes_read < entry.size)
        report_problem(io, subject, ends_early(copied.bytes_read, entry.size));
    bool whole = copied.write_error == 0 && !file.full && copied.bytes_read >= entry.size &&
                 !copied.buffer_unavailable && copied.damage.empty();
    return whole ? member_outcome::written : member_outcome::failed;
}

// Characters in UTF-8 text: the bytes that begin one.
std::size_t characters_in(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char byte) {
        return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    }));
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A library's images and their list file appear together, each whole, or
// none of them: each that differs from what is there goes into a
// temporary as soon as it is built, so that memory holds one disk at a
// time, and all take their names at the end. One that holds the same bytes
// already is left alone; one that holds others stops the library, unless
// forced; a FIFO, socket or device is never replaced.
// A staged image has no name where the system allows it, so that a run
// killed before the end leaves nothing; it is linked into place at the end.
struct staged_images {
    existing_file existing = existing_file::keep;
    std::vector<std::pair<temporary_file, std::string>> staged{}; // temporary, final path
};

void discard(staged_images& images) {
    for (auto& [temporary, path] : images.staged)
        discard_temporary(temporary);
    images.staged.clear();
}

// False after a report.
bool stage_image(console& io, staged_images& images, const std::string& path,
                 std::string_view bytes, written_pages pages = {}) {
    if (file_holds(path, bytes))
        return true;
    entry_kind there = entry_kind_of(path);
    if (there == entry_kind::special) {
        report_problem(io, path, not_regular_text);
        return false;
    }
    if (there == entry_kind::directory) {
        report_error(io, path, EISDIR);
        return false;
    }
    if (there != entry_kind::missing && images.existing == existing_file::keep) {
        report_kept(io, path);
        return false;
    }
    temporary_file part = create_unnamed_beside(path);
    if (part.error != 0) {
        report_error(io, path, part.error);
        return false;
    }
    if (int error = write_with_holes(part.file, bytes.data(), bytes.size(), pages); error != 0) {
        discard_temporary(part);
        report_error(io, path, error);
        return false;
    }
    images.staged.emplace_back(std::move(part), path);
    return true;
}

enum class image_outcome { written, unchanged, failed };

image_outcome publish_images(console& io, staged_images& images) {
    if (images.staged.empty())
        return image_outcome::unchanged;
    for (std::size_t index = 0; index < images.staged.size(); ++index) {
        auto& [temporary, path] = images.staged[index];
        if (int error = publish_temporary(temporary, path, images.existing); error != 0) {
            report_error(io, path, error);
            images.staged.erase(images.staged.begin(), images.staged.begin() + index);
            discard(images);
            return image_outcome::failed;
        }
    }
    images.staged.clear();
    return image_outcome::written;
}

// What the library can hold of each member: a member that declares more
// than the bytes left after those before it takes no more room on a disk.
// A pipe's size is not known: its members are taken at their word. Other
// archives' sizes are what their members give already (unpacked, and cut
// where the archive ends), and their bytes do not follow the directory.
std::vector<dir_entry> held_entries(std::FILE* library, std::vector<dir_entry> entries) {
    if (!entries.empty() && entries.front().place.at >= 0)
        return entries;
    std::optional<std::int64_t> size = regular_file_size(library);
    long at = std::ftell(library);
    if (!size || at < 0)
        return entries;
    std::int64_t left = std::max<std::int64_t>(*size - at, 0);
    for (dir_entry& entry : entries) {
        entry.size =
            static_cast<std::int32_t>(std::min<std::int64_t>(std::max(entry.size, 0), left));
        left -= entry.size;
    }
    return entries;
}

// The disks a library takes: one when it fits, else a set with --split.
std::optional<disk_set> plan_images(console& io, const settings& chosen, const library_job& job,
                                    const std::vector<dir_entry>& entries) {
    const disk_geometry& disk = geometry_of(job.disk);
    std::string refusal = disk_refusal(disk_needs_of(entries, disk.kind), disk);
    if (refusal.empty())
        return disk_set{std::vector<int>(entries.size(), 0), 1, std::nullopt};
    disk_set set = plan_disk_set(entries, disk);
    if (set.too_big) {
        // No set holds a member that no whole disk does: --split is no help.
        const dir_entry& entry = entries[*set.too_big];
        report_problem(io, job.path,
                       member_too_big(*set.too_big + 1, entry.name, entry.size, disk));
        return std::nullopt;
    }
    if (!chosen.split) {
        report_problem(io, job.path, refusal + "; --split spreads it over a set of disks");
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

// The names on each disk of the set, each disk on its own. A set takes the
// members in order, so each disk's members stand together.
std::vector<std::string> names_on_disks(const std::vector<dir_entry>& entries,
                                        const disk_set& set) {
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (std::size_t first = 0; first < entries.size();) {
        std::size_t end = first;
        while (end < entries.size() && set.disk_of[end] == set.disk_of[first])
            ++end;
        std::vector<dir_entry> on_disk(entries.begin() + static_cast<std::ptrdiff_t>(first),
                                       entries.begin() + static_cast<std::ptrdiff_t>(end));
        for (std::string& name : names_on_disk(on_disk))
            names.push_back(std::move(name));
        first = end;
    }
    return names;
}

// Each disk's name and ID. The disks of a set are named after their images
// unless a name was given, and no two of them share an ID: the first takes
// the library's, the others IDs drawn from their own names.
struct disk_label {
    std::string name;
    std::string id;
};

std::vector<disk_label> disk_labels(const settings& chosen, const library_job& job,
                                    const std::vector<std::string>& images) {
    std::vector<disk_label> labels;
    std::vector<std::string> taken{job.disk_id};
    for (std::size_t disk = 0; disk < images.size(); ++disk) {
        std::string name = images.size() == 1 || !chosen.disk_name.empty()
                               ? job.disk_name
                               : c64_name_of_host(library_stem(images[disk]));
        std::string id = job.disk_id;
        if (disk > 0)
            taken.push_back(id = disk_id_for(name, taken));
        labels.push_back({name, id});
    }
    return labels;
}

// The images and list file a library's run writes, planned from its
// directory alone: one image unless it is a set.
struct image_plan {
    disk_set set;
    std::vector<std::string> images;
    std::string list_name;
};

std::optional<image_plan> plan_image_files(console& io, const settings& chosen,
                                           const library_job& job,
                                           const std::vector<dir_entry>& held) {
    std::optional<disk_set> set = plan_images(io, chosen, job, held);
    if (!set)
        return std::nullopt;
    return image_plan{*set, image_names(job.image_name, set->disks),
                      image_list_name(job.image_name)};
}

// --nested: where a file on a disk came from, after its listing line.
std::string from_text(const std::string& trail) {
    return "  from " + trail;
}

// The list file: each member that a disk holds, with --nested where it came from.
std::string list_file_text(const std::vector<dir_entry>& entries, const member_outputs& outputs,
                           const std::vector<bool>& added, const std::vector<std::string>* trails) {
    if (trails == nullptr)
        return listing_text(entries, outputs.files, outputs.width, added, text_line_end);
    std::string text;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        if (!added[index])
            continue;
        std::string line = listing_line(outputs.files[index], entries[index], outputs.width);
        line.pop_back();
        text += line + from_text((*trails)[index]) + std::string(text_line_end);
    }
    return text;
}

// What goes on the disks, in order: the library's members, or with
// --nested the files a C64 loads, each container in its place replaced by
// its members, depth first.
struct disk_members {
    std::vector<dir_entry> entries;
    std::vector<dir_entry> held;     // the same, sized by the bytes there are to read
    std::vector<std::string> trails; // --nested: where each came from, games.lbr/DEMO/PART1
    std::vector<bool> opened;        // --nested: each member met, in order: a container opened
    bool whole = true;               // nothing was reported while they were found
};

// A leaf of the walk: a member that goes on a disk, read from `stream`.
using leaf_writer =
    std::function<bool(std::FILE* stream, library_job& level, const dir_entry& entry,
                       std::size_t number, member_reading reading)>;

// One pass over the members, depth first. The first finds what goes on
// the disks, reading each member once to tell containers, and says what
// is wrong inside them; the second writes each leaf with `write`, opening
// the containers the first opened and saying nothing of what the first
// said. False when reading must stop.
struct member_walk {
    console& io;
    const settings& chosen;
    disk_members& members;
    const leaf_writer* write = nullptr; // the second pass
    std::span<char> block;
    std::size_t met = 0;
    // --json, second pass: told of each container once its bytes are in.
    std::function<void(library_job& level, const dir_entry& entry, std::size_t number, bool whole)>
        container_read{};
};

// A library member in the first pass: its first bytes, and the rest only
// when those say it may be a container; otherwise the rest is passed over
// by seeking, as far as the file goes.
constexpr std::int64_t pass_over_limit = 64 * 1024;

copy_result look_then_read(std::FILE* stream, const dir_entry& entry, const byte_sink& catcher,
                           std::span<char> block, std::optional<std::int64_t> end) {
    std::int64_t size = std::max(entry.size, 0);
    std::string first(static_cast<std::size_t>(std::min<std::int64_t>(size, archive_probe_size)),
                      '\0');
    first.resize(std::fread(first.data(), 1, first.size(), stream));
    copy_result read;
    if (std::ferror(stream)) {
        read.read_error = errno;
        return read;
    }
    read.bytes_read = static_cast<std::int64_t>(first.size());
    catcher(first.data(), first.size());
    std::int64_t rest = size - read.bytes_read;
    if (rest <= 0 || read.bytes_read < static_cast<std::int64_t>(archive_probe_size))
        return read;
    if (may_hold_members(first, entry.size)) {
        copy_result more = copy_to(stream, static_cast<std::int32_t>(rest), catcher, block);
        more.bytes_read += read.bytes_read;
        return more;
    }
    // The stream seeks with a system call each time: a short rest is read.
    if (rest <= pass_over_limit) {
        copy_result passed = pass_over(stream, rest);
        passed.bytes_read += read.bytes_read;
        return passed;
    }
    long at = std::ftell(stream);
    if (at < 0 || !end) {
        read.read_error = at < 0 ? errno : ESPIPE;
        return read;
    }
    std::int64_t skipped = std::clamp<std::int64_t>(*end - at, 0, rest);
    if (std::fseek(stream, static_cast<long>(skipped), SEEK_CUR) != 0)
        read.read_error = errno;
    read.bytes_read += skipped;
    return read;
}

bool walk_members(member_walk& walk, library_job& job, std::FILE* stream,
                  library_directory& directory) {
    console silent{true};
    console& said = walk.write != nullptr ? silent : walk.io;
    std::optional<std::int64_t> end; // where a library's file ends, for passing over
    if (walk.write == nullptr)
        end = regular_file_size(stream);
    disk_members& members = walk.members;
    for (std::size_t index = 0; index < directory.entries.size(); ++index) {
        const dir_entry& entry = directory.entries[index];
        std::size_t number = index + 1;
        std::size_t met = walk.met++;
        if (walk.write == nullptr)
            members.opened.push_back(false); // a container's members are met after it
        else if (!members.opened[met]) {
            if (!(*walk.write)(stream, job, entry, number, directory.reading()))
                return false;
            continue;
        }
        container_catch caught;
        byte_sink catcher = [&](const char* bytes, std::size_t size) {
            if (job.manifest != nullptr && walk.write != nullptr)
                take_member_bytes(*job.manifest, {bytes, size});
            catch_bytes(caught, job, entry, {bytes, size});
            return 0;
        };
        copy_result read =
            walk.write == nullptr && entry.place.at < 0 && !directory.repair
                ? look_then_read(stream, entry, catcher, walk.block, end)
                : copy_member(stream, entry, &catcher, walk.block, directory.reading());
        if (read.read_error != 0) {
            report_error(walk.io, job.path, read.read_error);
            return false;
        }
        bool whole = read.damage.empty() && read.bytes_read >= entry.size;
        if (walk.container_read)
            walk.container_read(job, entry, number, whole);
        bool opened = false;
        bool inside = open_nested(said, job, entry, number, caught, whole, [&](library_job& inner) {
            std::optional<library_manifest> below;
            if (walk.write != nullptr && !manifest_inside(walk.io, job, inner, below))
                return false;
            file_handle nested;
            std::optional<library_directory> found =
                open_directory(said, walk.chosen, inner, nested);
            if (!found)
                return false;
            opened = true;
            return walk_members(walk, inner, nested.get(), *found) && !found->damaged;
        });
        if (walk.write != nullptr)
            continue;
        members.whole = inside && members.whole;
        members.opened[met] = opened;
        if (opened)
            continue;
        members.entries.push_back(entry);
        members.held.push_back(entry);
        members.held.back().size = static_cast<std::int32_t>(
            std::min<std::int64_t>(std::max(entry.size, 0), read.bytes_read));
        members.trails.push_back(job.within->trail + "/" + entry.stored_name);
        members.held.back().name = members.trails.back(); // what a refusal names it by
    }
    return true;
}

// The members the disks take. With --nested the library is read once to
// find them and then again to write them: it must go back to where its
// members begin, so it must be a file.
std::optional<disk_members> find_disk_members(console& io, const settings& chosen, library_job& job,
                                              std::FILE* library, library_directory& directory,
                                              std::span<char> block = {}) {
    disk_members members;
    if (!chosen.nested) {
        members.entries = directory.entries;
        members.held = held_entries(library, members.entries);
        return members;
    }
    long start = std::ftell(library);
    std::optional<crlf_undo> undo = directory.repair;
    if (start < 0 || !regular_file_size(library)) {
        report_problem(io, job.path,
                       "--nested reads a library twice for a disk image: it must be a file, "
                       "not a pipe");
        return std::nullopt;
    }
    copy_block own;
    if (block.empty())
        block = (own = new_copy_block()).bytes;
    nesting_budget& budget = *job.within->budget;
    std::int64_t produced = budget.produced;
    member_walk walk{io, chosen, members, nullptr, block};
    bool read = walk_members(walk, job, library, directory);
    budget.produced = produced; // the second pass spends the same bytes again
    directory.repair = undo;
    if (!read)
        return std::nullopt;
    if (std::fseek(library, start, SEEK_SET) != 0) {
        report_error(io, job.path, errno);
        return std::nullopt;
    }
    return members;
}

} // namespace

std::string image_list_name(const std::string& image_name) {
    std::size_t dot = image_name.rfind('.');
    if (dot != 0 && dot != std::string::npos && lowered_ascii(image_name.substr(dot)) == ".d64")
        return image_name.substr(0, dot) + ".lst";
    return image_name + ".lst";
}

std::vector<std::string> image_files_of(const settings& chosen, library_job job) {
    std::vector<std::string> names{job.image_name, image_list_name(job.image_name)};
    if (!chosen.split)
        return names;
    console silent{true}; // what it would say is said when the library runs
    settings quiet = chosen;
    quiet.quiet = true;
    file_handle library;
    std::optional<library_directory> directory = open_directory(silent, quiet, job, library);
    if (!directory)
        return names;
    nesting_root root;
    if (chosen.nested)
        enter_nesting(root, job, library.get());
    std::optional<disk_members> members =
        find_disk_members(silent, chosen, job, library.get(), *directory);
    if (!members)
        return names;
    std::optional<image_plan> plan = plan_image_files(silent, chosen, job, members->held);
    if (!plan)
        return names;
    plan->images.push_back(plan->list_name);
    return plan->images;
}

namespace {

enum class images_written { whole, failed, nested_found };

// Writes the members onto the disks and the list file. On a trial (--nested
// on a library not yet known to hold a container) each member's first bytes
// are looked at too, and the first container found stops the trial with
// nothing written; so does a library the disks cannot take as it is.
images_written write_images(console& io, const settings& chosen, library_job& job,
                            std::FILE* library, library_directory& directory, disk_members& members,
                            std::span<char> block, bool trial) {
    const std::vector<dir_entry>& entries = members.entries;
    std::optional<image_plan> plan = plan_image_files(io, chosen, job, members.held);
    if (!plan) // a container too big for a disk may hold members that fit
        return trial ? images_written::nested_found : images_written::failed;
    const disk_set& set = plan->set;
    const std::vector<std::string>& images = plan->images;
    std::vector<std::string> own_names = images;
    own_names.push_back(plan->list_name);
    if (!make_output_directory(io, job.directory) || refuse_own_output(io, library, job, own_names))
        return images_written::failed;
    clear_stale_temporaries(job.directory);

    // Each member is named by its image and its entry there, which is its
    // stored name unless an earlier member of that disk took it.
    std::vector<std::string> names = names_on_disks(entries, set);
    member_outputs outputs{job.directory, {}};
    for (std::size_t index = 0; index < entries.size(); ++index)
        outputs.files.push_back(images[static_cast<std::size_t>(set.disk_of[index])] + ":" +
                                names[index]);
    outputs.width = file_column_for(outputs.files);
    outputs.show_listing = !chosen.quiet && !chosen.json;
    outputs.terminal = io.safe_output;
    outputs.names_shown = io.names;

    // Standard output shows each entry's name in the chosen character set,
    // its column counted in characters shown; the list file keeps the bytes.
    std::vector<std::string> shown = outputs.files;
    member_outputs shown_outputs = outputs;
    // Reports name a member by its image and its entry, shown as the listing shows it.
    std::vector<std::string> subjects;
    if (io.names != charset::raw) {
        std::vector<std::size_t> columns;
        for (std::size_t index = 0; index < entries.size(); ++index) {
            const std::string& image = images[static_cast<std::size_t>(set.disk_of[index])];
            shown_text name = show_name(names[index], io.names);
            shown[index] = image + ":" + name.text;
            columns.push_back(characters_in(image) + 1 + name.columns);
        }
        std::size_t width = file_column_width;
        for (std::size_t count : columns)
            width = std::max(width, count);
        subjects = shown;
        for (std::size_t index = 0; index < entries.size(); ++index)
            shown[index].append(width - columns[index], ' ');
        shown_outputs.width = 0; // filled already
    }

    std::vector<disk_label> labels = disk_labels(chosen, job, images);
    staged_images staged{chosen.force ? existing_file::replace : existing_file::keep};
    std::vector<bool> added(entries.size(), false);
    // --json: said once the images hold them, or with no file when they do
    // not; a container's line has no file. A container's members' entries
    // and paths are kept for their lines, as the container goes before.
    struct json_line {
        member_record record;
        std::optional<std::size_t> leaf;
    };
    std::vector<json_line> lines;
    std::deque<dir_entry> kept_entries;
    std::deque<std::vector<std::string>> kept_paths;
    auto keep_line = [&](member_record record, std::optional<std::size_t> leaf) {
        record.entry = &kept_entries.emplace_back(*record.entry);
        if (record.path != nullptr)
            record.path = &kept_paths.emplace_back(*record.path);
        lines.push_back({std::move(record), leaf});
    };
    bool whole = true;
    bool staged_all = true;
    bool unreadable = false;
    container_catch caught;
    bool nested_found = false;
    // One disk at a time, built, staged and let go before the next.
    std::optional<disk_image> disk;
    std::size_t disks_begun = 0;
    auto stage_disk = [&] {
        if (disk && staged_all)
            staged_all = stage_image(io, staged, path_in(job.directory, images[disks_begun - 1]),
                                     as_text(disk->bytes), {&disk->written_pages, disk_image_page});
        disk.reset();
    };
    auto begin_disks_to = [&](std::size_t number) {
        while (staged_all && disks_begun <= number) {
            stage_disk();
            if (!staged_all)
                break;
            disk = new_disk(job.disk, labels[disks_begun].name, labels[disks_begun].id);
            // A disk that will be mostly full touches every page: one call
            // maps them all. A mostly empty one leaves most untouched.
            if (2 * blocks_planned(set, entries, disks_begun, job.disk) >=
                geometry_of(job.disk).file_blocks)
                populate_memory(disk->bytes);
            ++disks_begun;
        }
        return staged_all;
    };
    std::size_t index = 0;
    leaf_writer write = [&](std::FILE* stream, library_job& level, const dir_entry& entry,
                            std::size_t number, member_reading reading) {
        // The second pass meets the members the first found, in its order.
        if (index >= entries.size() ||
            !begin_disks_to(static_cast<std::size_t>(set.disk_of[index])))
            return false;
        std::string subject =
            path_in(job.directory, subjects.empty() ? outputs.files[index] : subjects[index]);
        member_outcome outcome = add_to_image(io, stream, level, *disk, entry, names[index],
                                              subject, block, reading, trial ? &caught : nullptr);
        if (level.manifest != nullptr)
            keep_line(
                end_member(*level.manifest, entry, number, outcome == member_outcome::written),
                index);
        if (trial && may_open(caught, level, entry, outcome == member_outcome::written))
            return !(nested_found = true);
        if (outcome == member_outcome::folder_fault)
            return staged_all = false;
        whole = outcome == member_outcome::written && whole;
        added[index] = outcome != member_outcome::library_unreadable;
        if ((unreadable = outcome == member_outcome::library_unreadable)) {
            report_unwritten(io, outputs, index + 1); // the images keep what came before
            return false;
        }
        ++index;
        return true;
    };
    member_walk walk{io, chosen, members, &write, block};
    if (job.manifest != nullptr)
        walk.container_read = [&](library_job& level, const dir_entry& entry, std::size_t number,
                                  bool whole) {
            if (level.manifest != nullptr)
                keep_line(end_member(*level.manifest, entry, number, whole), std::nullopt);
        };
    if (chosen.nested && !trial) {
        if (!walk_members(walk, job, library, directory) && !unreadable && staged_all)
            unreadable = true; // reported where reading failed
    } else {
        for (std::size_t at = 0; at < entries.size() && staged_all; ++at)
            if (!write(library, job, entries[at], at + 1, directory.reading()))
                break;
    }
    if (nested_found) {
        discard(staged);
        return images_written::nested_found;
    }
    if (!unreadable)
        begin_disks_to(images.size() - 1);
    stage_disk();
    // Where each file came from, only when a container gave some: a library
    // with nothing nested gives the same list with -x as without it.
    bool trails = chosen.nested && std::find(members.opened.begin(), members.opened.end(), true) !=
                                       members.opened.end();
    std::string list = list_file_text(entries, outputs, added, trails ? &members.trails : nullptr);
    if (staged_all)
        staged_all = stage_image(io, staged, path_in(job.directory, plan->list_name), list);
    image_outcome written = image_outcome::failed;
    if (staged_all)
        written = publish_images(io, staged);
    else
        discard(staged);
    for (json_line& line : lines) {
        member_record& record = line.record;
        record.dissolving = true;
        // The entry's name as "name" shows it: its bytes are PETSCII.
        if (line.leaf && added[*line.leaf] && written != image_outcome::failed)
            record.file =
                path_in(job.directory, images[static_cast<std::size_t>(set.disk_of[*line.leaf])] +
                                           ":" + show_name(names[*line.leaf], charset::lower).text);
        say(io, member_json(record));
    }
    if (written == image_outcome::failed)
        return images_written::failed;
    // Renamed members are a note, said once the images hold them; the list
    // file names each one.
    std::size_t renamed = 0;
    for (std::size_t at = 0; written == image_outcome::written && at < entries.size(); ++at)
        renamed += added[at] && names[at] != name_as_loaded(entries[at].stored_name.substr(0, 16));
    if (renamed > 0) {
        std::string disks = path_in(job.directory, images.front());
        if (images.size() > 1)
            disks += " to " + path_in(job.directory, images.back());
        note(io, disks,
             std::to_string(renamed) +
                 (renamed == 1 ? " name changed so that it loads; see "
                               : " names changed so that each loads; see ") +
                 path_in(job.directory, plan->list_name));
    }
    // Said once the images hold them. Where each came from is shown as its
    // name is: past the library's own file name, the names are PETSCII.
    std::size_t host_part = trails ? job.within->trail.size() : 0;
    for (std::size_t at = 0; at < entries.size(); ++at) {
        if (!added[at])
            continue;
        std::string from;
        if (trails) {
            const std::string& trail = members.trails[at];
            from = io.names == charset::raw ? trail
                                            : trail.substr(0, host_part) +
                                                  show_name(trail.substr(host_part), io.names).text;
            from = from_text(from);
        }
        show_listing_line(io, shown[at], entries[at], shown_outputs, from);
    }
    return whole && !directory.damaged && members.whole ? images_written::whole
                                                        : images_written::failed;
}

} // namespace

bool image_library(console& io, const settings& chosen, library_job job) {
    file_handle library;
    std::optional<library_directory> directory = open_directory(io, chosen, job, library);
    if (!directory)
        return false;
    // A disk of the names and sizes a transfer made up helps nobody, and
    // would stand in the way of the image --repair makes.
    if (directory->transferred) {
        report_problem(io, job.path,
                       "no disk image is written from a directory a transfer changed");
        return false;
    }
    nesting_root root;
    copy_block block = new_copy_block(); // one for every member, as when dissolving
    if (!chosen.nested) {
        std::optional<disk_members> members =
            find_disk_members(io, chosen, job, library.get(), *directory);
        return write_images(io, chosen, job, library.get(), *directory, *members, block.bytes,
                            false) == images_written::whole;
    }
    // Most libraries hold no container: the trial writes them in one pass,
    // its words kept until it is known to stand. One that does is read
    // again, once to find what goes on the disks and once to write them.
    enter_nesting(root, job, library.get());
    long start = std::ftell(library.get());
    std::optional<crlf_undo> undo = directory->repair;
    console trial = deferred_like(io);
    trial.on_kept = nullptr;
    settings plain = chosen;
    plain.nested = false;
    std::optional<disk_members> members =
        find_disk_members(trial, plain, job, library.get(), *directory);
    for (const dir_entry& entry : members->entries)
        members->trails.push_back(job.within->trail + "/" + entry.stored_name);
    images_written tried =
        write_images(trial, chosen, job, library.get(), *directory, *members, block.bytes, true);
    if (tried != images_written::nested_found) {
        pass_on(trial, io);
        return tried == images_written::whole;
    }
    root.budget.produced = 0;
    directory->repair = undo;
    if (job.manifest != nullptr)
        restart_manifest(*job.manifest);
    if (start < 0 || std::fseek(library.get(), start, SEEK_SET) != 0) {
        report_problem(io, job.path,
                       "--nested reads a library that holds containers twice for a disk image: "
                       "it must be a file, not a pipe");
        return false;
    }
    members = find_disk_members(io, chosen, job, library.get(), *directory, block.bytes);
    return members && write_images(io, chosen, job, library.get(), *directory, *members,
                                   block.bytes, false) == images_written::whole;
}

} // namespace quarn
