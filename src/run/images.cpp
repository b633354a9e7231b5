#include "run/images.hpp"
#include "run/own_output.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/charset.hpp"
#include "formats/containers.hpp"
#include "formats/disk_writer.hpp"
#include "formats/geos.hpp"
#include "formats/library_path.hpp"
#include "formats/listing.hpp"
#include "formats/zip.hpp"
#include "host/host.hpp"
#include "run/disk_members.hpp"
#include "run/extraction.hpp"
#include "run/image_staging.hpp"
#include "run/manifest_lines.hpp"
#include "run/member_walk.hpp"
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

// A member going onto a disk. Its entry is made with its first bytes, so
// that a member of which nothing is there takes no place on the disk; a
// GEOS file comes in the Convert form and is laid out as GEOS keeps it
// once all of it is there.
struct image_leaf {
    disk_image* image = nullptr;
    const dir_entry* entry = nullptr;
    std::string_view name;
    std::string subject; // what reports name it by
    disk_file file{};
    bool begun = false;
    std::string convert{};
};

// Whether the member can go on the disk at all: an entry nothing can be
// read of takes no place there, said.
bool leaf_readable(console& io, const container_job& job, const dir_entry& entry) {
    if (std::string why = unreadable_member(entry); !why.empty()) {
        report_problem(io, job.path, "member \"" + entry.name + "\": " + why);
        return false;
    }
    return true;
}

void begin_leaf_file(image_leaf& leaf) {
    const dir_entry& entry = *leaf.entry;
    leaf.file =
        disk_begin_file(*leaf.image, leaf.name, c64_file_type(entry), blocks_on_disk(entry) > 0);
    leaf.file.keep_places = laid_out_relative(entry);
    leaf.begun = true;
}

int leaf_bytes(image_leaf& leaf, const char* bytes, std::size_t size) {
    if (leaf.entry->geos != 0) {
        leaf.convert.append(bytes, size);
        return 0;
    }
    if (!leaf.begun)
        begin_leaf_file(leaf);
    return disk_write(*leaf.image, leaf.file, bytes, size) ? 0 : ENOSPC;
}

// The file ended on the disk as reading it gave `copied`: a short
// library, a full disk and an unreadable library are reported, and what
// the list file says of a member cut short or missing is left in
// `list_note`.
member_outcome end_leaf(console& io, const container_job& job, image_leaf& leaf, std::size_t number,
                        const copy_result& copied, std::string& list_note) {
    const std::string& library_path = job.path;
    const dir_entry& entry = *leaf.entry;
    disk_image& image = *leaf.image;
    const std::string& subject = leaf.subject;
    disk_file& file = leaf.file;
    if (copied.read_error == 0 && copied.bytes_read == 0 && entry.size > 0) {
        report_problem(io, library_path,
                       copied.damage.empty() ? member_missing(number, entry)
                                             : member_damage(number, entry, copied.damage));
        list_note = missing_note;
        return member_outcome::missing;
    }
    bool geos = entry.geos != 0;
    std::optional<geos_parts> parts = geos ? parse_geos_convert(leaf.convert) : std::nullopt;
    if (geos && !parts) {
        // Cut short before its parts could be told apart: its bytes go
        // on the disk as a plain file rather than nowhere.
        file = disk_begin_file(image, leaf.name, c64_file_type(entry), true);
        disk_write(image, file, leaf.convert.data(), leaf.convert.size());
        disk_end_file(image, file);
    } else if (geos) {
        file.full = !disk_write_geos(image, leaf.name, *parts);
    } else {
        if (!leaf.begun)
            begin_leaf_file(leaf);
        if (laid_out_relative(entry)) {
            file.full = !disk_end_relative(image, file, entry.record_length) || file.full;
        } else {
            disk_end_file(image, file);
            if (entry.relative)
                note(io, subject,
                     "a relative file of record length " + std::to_string(entry.record_length) +
                         ", laid out as a sequential file");
        }
    }
    if (copied.read_error != 0) {
        report_error(io, library_path, copied.read_error);
        report_problem(io, subject, member_unreadable_after(entry, copied.bytes_read));
        return member_outcome::library_unreadable;
    }
    if (copied.write_error != 0 || file.full) {
        // The plan gave the disk room for every member: an image that still
        // fills would hold a file cut short, and is not written.
        report_problem(io, subject, "the disk is full; no image of this download is written");
        return member_outcome::folder_fault;
    }
    if (!copied.damage.empty()) {
        report_problem(io, subject, copied.damage);
        list_note = "damaged";
    } else if (copied.bytes_read < entry.size) {
        report_problem(io, subject, ends_early(entry, copied.bytes_read));
        list_note = cut_short_note(copied.bytes_read);
    }
    bool whole = copied.write_error == 0 && !file.full && copied.bytes_read >= entry.size &&
                 !copied.buffer_unavailable && copied.damage.empty();
    return whole ? member_outcome::written : member_outcome::failed;
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The disks a library takes: one when it fits, else a set with --split.
std::optional<disk_set> plan_images(console& io, const settings& chosen, const container_job& job,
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

std::vector<disk_label> disk_labels(const settings& chosen, const container_job& job,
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
    std::vector<std::string> kept{}; // the disk images kept whole, in the members' order
    // No list file: the files wait for --split, and the images kept whole
    // are all that is written, so that the run with --split writes it anew.
    bool no_list = false;
};

std::optional<image_plan> plan_image_files(console& io, const settings& chosen,
                                           const container_job& job,
                                           const std::vector<dir_entry>& held) {
    std::optional<disk_set> set = plan_images(io, chosen, job, held);
    if (!set)
        return std::nullopt;
    return image_plan{*set, image_names(job.image_name, set->disks),
                      image_list_name(job.image_name)};
}

// What a run's members take: the container's disks, none when all it
// holds are disk images kept whole, and beside them the kept images, each
// named after its own name unless an earlier file took that.
std::optional<image_plan> plan_for_members(console& io, const settings& chosen,
                                           const container_job& job, const disk_members& members) {
    std::optional<image_plan> plan = plan_image_files(io, chosen, job, members.held);
    if (!plan && !members.kept.empty()) {
        // The images kept whole are written all the same; the files that
        // need --split are passed over, as said already.
        plan = image_plan{disk_set{std::vector<int>(members.entries.size(), -1), 0, std::nullopt},
                          {},
                          image_list_name(job.image_name)};
        plan->no_list = true;
    }
    if (!plan || members.kept.empty())
        return plan;
    if (members.entries.empty()) {
        plan->set.disks = 0;
        plan->images.clear();
    }
    if (job.kept_names.size() == members.kept.size()) { // settled with the batch
        plan->kept = job.kept_names;
        return plan;
    }
    name_book book;
    for (const std::string& image : plan->images)
        book.claim(image, "");
    book.claim(plan->list_name, "");
    for (const kept_image& image : members.kept)
        plan->kept.push_back(book.claim(kept_image_base(job.image_name, image), image.suffix));
    return plan;
}

// --nested: where a file on a disk came from, after its listing line.
std::string from_text(const std::string& trail) {
    return "  from " + trail;
}

// The list file: each member that a disk holds, with --nested where it
// came from, and those cut short or missing, said to be.
std::string list_file_text(const std::vector<dir_entry>& entries, const member_outputs& outputs,
                           const std::vector<bool>& added, const std::vector<std::string>* trails,
                           const std::vector<std::string>& notes = {}) {
    std::vector<bool> listed = added;
    for (std::size_t index = 0; index < notes.size(); ++index)
        listed[index] = listed[index] || !notes[index].empty();
    if (trails == nullptr)
        return listing_text(entries, outputs.files, outputs.width, listed, text_line_end, notes);
    std::string text;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        if (!listed[index])
            continue;
        std::string line = listing_line(outputs.files[index], entries[index], outputs.width);
        line.pop_back();
        text += line + from_text((*trails)[index]);
        if (index < notes.size() && !notes[index].empty())
            text += "  (" + notes[index] + ")";
        text += text_line_end;
    }
    return text;
}

} // namespace

std::string image_list_name(const std::string& image_name) {
    std::size_t dot = image_name.rfind('.');
    if (dot != 0 && dot != std::string::npos && lowered_ascii(image_name.substr(dot)) == ".d64")
        return image_name.substr(0, dot) + ".lst";
    return image_name + ".lst";
}

namespace {

// What a library's disks take, found before it runs; what it would say is
// said when it runs.
std::optional<disk_members> members_ahead(const settings& chosen, container_job& job) {
    console silent{true};
    settings quiet = chosen;
    quiet.quiet = true;
    file_handle library;
    std::optional<container_directory> directory = open_directory(silent, quiet, job, library);
    if (!directory)
        return std::nullopt;
    nesting_root root;
    if (chosen.nested)
        enter_nesting(root, job, library.get(), *directory);
    std::optional<disk_members> members =
        find_disk_members(silent, chosen, job, library.get(), *directory);
    job.within = nullptr; // its level is gone with this call
    return members;
}

} // namespace

std::vector<std::string> image_files_of(const settings& chosen, container_job job) {
    std::vector<std::string> names{job.image_name, image_list_name(job.image_name)};
    if (!chosen.split)
        return names;
    std::optional<disk_members> members = members_ahead(chosen, job);
    console silent{true};
    std::optional<image_plan> plan =
        members ? plan_for_members(silent, chosen, job, *members) : std::nullopt;
    if (!plan)
        return names;
    plan->images.push_back(plan->list_name);
    return plan->images;
}

kept_plan kept_images_of(const settings& chosen, container_job job) {
    std::optional<disk_members> members = members_ahead(chosen, job);
    if (!members)
        return {};
    for (kept_image& image : members->kept)
        image.files.clear();
    bool own_disks = !members->entries.empty() || members->kept.empty();
    return {std::move(members->kept), own_disks};
}

namespace {

// Each file the output's images hold, in order: the members laid out on
// the library's disks, then the files of each disk image kept whole.
struct disk_rows {
    std::vector<dir_entry> entries;
    std::vector<std::string> images;          // the image each is on
    std::vector<std::string> names;           // its entry there
    std::vector<std::string> trails;          // --nested: where it came from
    std::vector<std::size_t> host_text;       // how much of each trail names host files
    std::size_t laid_out = 0;                 // the rows on the library's disks
    std::vector<std::size_t> first_of_kept{}; // each kept image's first row
};

// A file that no disk takes (it waits for --split) is named by the disk
// it would go on.
disk_rows rows_on_disks(const image_plan& plan, const disk_members& members,
                        const std::vector<std::string>& names, const std::string& own_image) {
    disk_rows rows{members.entries,       {}, names, members.trails, members.host_text,
                   members.entries.size()};
    for (std::size_t index = 0; index < rows.laid_out; ++index) {
        int disk = plan.set.disk_of[index];
        rows.images.push_back(disk < 0 ? own_image : plan.images[static_cast<std::size_t>(disk)]);
    }
    rows.trails.resize(rows.laid_out);
    rows.host_text.resize(rows.laid_out);
    for (std::size_t image = 0; image < members.kept.size(); ++image) {
        rows.first_of_kept.push_back(rows.entries.size());
        for (const dir_entry& file : members.kept[image].files) {
            rows.entries.push_back(file);
            rows.images.push_back(plan.kept[image]);
            rows.names.push_back(name_as_loaded(std::string_view(file.stored_name).substr(0, 16)));
            rows.trails.push_back(members.kept[image].trail);
            rows.host_text.push_back(members.kept[image].host_text);
        }
    }
    return rows;
}

// Standard output shows each entry's name in the chosen character set,
// its column counted in characters shown; the list file keeps the bytes.
// Reports name a member by its image and its entry, shown as the listing
// shows it.
struct shown_files {
    std::vector<std::string> lines; // each file's column, filled to its width
    member_outputs outputs;
    std::vector<std::string> subjects; // none when names are shown as they are stored
};

shown_files shown_on_disks(const console& io, const member_outputs& outputs,
                           const std::vector<std::string>& images,
                           const std::vector<std::string>& names) {
    shown_files shown{outputs.files, outputs, {}};
    if (io.names == charset::raw)
        return shown;
    std::vector<std::size_t> columns;
    for (std::size_t index = 0; index < names.size(); ++index) {
        const std::string& image = images[index];
        shown_text name = show_name(names[index], io.names);
        shown.lines[index] = image + ":" + name.text;
        columns.push_back(columns_in(image) + 1 + name.columns);
    }
    std::size_t width = file_column_width;
    for (std::size_t count : columns)
        width = std::max(width, count);
    shown.subjects = shown.lines;
    for (std::size_t index = 0; index < names.size(); ++index)
        shown.lines[index].append(width - columns[index], ' ');
    shown.outputs.width = 0; // filled already
    return shown;
}

// Said once the images hold them: when they were written anew, a note for
// renamed members, which the list file names; then each file's listing
// line. Where each came from is shown as its name is: past the library's
// own file name, the names are PETSCII.
void say_files_on_disks(console& io, const container_job& job, const image_plan& plan,
                        const disk_rows& rows, const std::vector<bool>& added,
                        const shown_files& shown, bool trails, bool written_anew) {
    const std::vector<dir_entry>& entries = rows.entries;
    const std::vector<std::string>& images = plan.images;
    std::size_t renamed = 0;
    for (std::size_t at = 0; written_anew && at < rows.laid_out; ++at)
        renamed += added[at] && rows.names[at] != c64_name_of(entries[at]);
    if (renamed > 0) {
        std::string disks = path_in(job.directory, images.front());
        if (images.size() > 1)
            disks += " to " + path_in(job.directory, images.back());
        note(io, disks,
             std::to_string(renamed) +
                 (renamed == 1 ? " name changed so that it loads; see "
                               : " names changed so that each loads; see ") +
                 path_in(job.directory, plan.list_name));
    }
    for (std::size_t at = 0; at < entries.size(); ++at) {
        if (!added[at])
            continue;
        std::string from;
        if (trails) {
            const std::string& trail = rows.trails[at];
            std::size_t host_part = std::min(rows.host_text[at], trail.size());
            from = io.names == charset::raw ? trail
                                            : trail.substr(0, host_part) +
                                                  show_name(trail.substr(host_part), io.names).text;
            from = from_text(from);
        }
        show_listing_line(io, shown.lines[at], entries[at], shown.outputs, from);
    }
}

// --json: said once the images hold them, or with no file when they do
// not; a container's line has no file. A container's members' entries and
// paths are kept for their lines, as the container goes before.
struct json_lines {
    struct line {
        member_record record;
        std::optional<std::size_t> leaf;   // the file's row on the disks
        std::optional<std::size_t> kept{}; // a disk image kept whole: which
    };
    std::vector<line> lines;
    std::deque<dir_entry> entries;
    std::deque<std::vector<std::string>> paths;
};

void keep_json_line(json_lines& kept, member_record record, std::optional<std::size_t> leaf) {
    record.entry = &kept.entries.emplace_back(*record.entry);
    if (record.path != nullptr)
        record.path = &kept.paths.emplace_back(*record.path);
    kept.lines.push_back({std::move(record), leaf});
}

void say_json_lines(console& io, json_lines& kept, const container_job& job, const image_plan& plan,
                    const disk_rows& rows, const std::vector<bool>& added, bool written) {
    for (json_lines::line& line : kept.lines) {
        member_record& record = line.record;
        record.dissolving = true;
        // The entry's name as "name" shows it: its bytes are PETSCII.
        if (line.leaf && added[*line.leaf] && written)
            record.file =
                path_in(job.directory, rows.images[*line.leaf] + ":" +
                                           show_name(rows.names[*line.leaf], charset::lower).text);
        if (line.kept && written)
            record.file = path_in(job.directory, plan.kept[*line.kept]);
        say(io, member_json(record));
    }
}

// Which kept image the member met at `met` is, if any.
std::optional<std::size_t> kept_at(const disk_members& members, std::size_t met) {
    for (std::size_t image = 0; image < members.kept.size(); ++image)
        if (members.kept[image].met == met)
            return image;
    return std::nullopt;
}

// "the g64 layer in the gzip layer of game.g64.gz": innermost first.
std::string layers_of(const std::vector<layer_kind>& layers, std::string_view source) {
    std::string phrase;
    for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer)
        phrase += "the " + std::string(layer_row_of(*layer).name) + " layer " +
                  (layer + 1 == layers.rend() ? "of " : "in ");
    return phrase + std::string(source);
}

// The list file's last words on an image copied whole: as its download
// holds it, or as the layers around it give it; a disk decoded from a
// layer (a G64's tracks, a ZipCode pack) is not the download's bytes, and
// is said to be decoded, never "kept whole"; then each sector the
// decoding did not read.
std::string kept_whole_line(const std::string& image, std::string_view source,
                            const std::vector<layer_kind>& layers,
                            const std::vector<std::string>& undecoded) {
    std::string line = image + ": ";
    if (layers.empty())
        line += "kept whole, byte for byte as " + std::string(source) + " holds it";
    else if (layer_row_of(layers.back()).decode != nullptr)
        line += "decoded sector by sector from " + layers_of(layers, source) +
                (undecoded.empty() ? "" : ", its error bytes saying what did not decode");
    else
        line += "kept whole, byte for byte as " + layers_of(layers, source) + " gives it";
    line += text_line_end;
    for (const std::string& fault : undecoded)
        line += image + ": " + fault + std::string(text_line_end);
    return line;
}

// --json for an image kept whole: each file it holds is read for its line;
// `said` takes each line and the file's place in the image. False when a
// file is not whole.
bool say_image_files(container_job& level, std::FILE* stream, container_directory& image,
                     std::span<char> block,
                     const std::function<void(member_record, std::size_t)>& said) {
    bool whole = true;
    const dir_entry* streaming = nullptr;
    member_form form;
    form.begin = [&](std::size_t, const dir_entry& entry) {
        streaming = &entry;
        return walk_step::read_as_file;
    };
    form.bytes = [&](const char* bytes, std::size_t size) {
        take_member_bytes(*level.manifest, *streaming, {bytes, size});
        return 0;
    };
    form.end = [&](std::size_t index, const dir_entry& entry, const copy_result& read) {
        bool complete = member_read_whole(entry, read);
        whole = whole && complete;
        said(end_member(*level.manifest, entry, index + 1, complete), index);
        return true;
    };
    console silent{true}; // nothing is opened inside: nothing to say
    walk_members(silent, level, stream, image.entries, image.reading(), block, form);
    return whole;
}

// A trial that cannot stand (a container met, or disks that differ from
// those already there, planned before the containers were opened) asks
// for the library to be read again, planned over its innermost files.
enum class images_written { whole, failed, read_again };

// What writing the disks holds while the files go on: the plan and the
// names, the disk being built, what is staged, and what became of each file.
struct image_writing {
    console& io;
    const settings& chosen;
    container_job& job;
    disk_members& members;
    std::span<char> block;
    image_plan plan;
    disk_rows rows;
    member_outputs outputs;
    shown_files shown;
    std::vector<disk_label> labels;
    staged_images staged;
    std::vector<bool> added;         // the files the list file names
    std::vector<std::string> notes;  // a file cut short or missing
    std::vector<bool> kept_staged{}; // each kept image staged
    json_lines lines{};
    bool whole = true;
    bool staged_all = true;
    bool unreadable = false;
    bool nested_found = false; // a trial met a container
    // One disk at a time, built, staged and let go before the next.
    std::optional<disk_image> disk{};
    std::size_t disks_begun = 0;
    // The leaves meet the members the first pass found, in its order.
    std::size_t index = 0;
    image_leaf leaf{};
    bool off_disk = false; // the member goes on no disk: read past, for --json
};

// Each member is named by its image and its entry there, which is its
// stored name unless an earlier member of that disk took it.
image_writing start_images(console& io, const settings& chosen, container_job& job,
                           disk_members& members, std::span<char> block, image_plan plan) {
    disk_rows rows =
        rows_on_disks(plan, members, names_on_disks(members.entries, plan.set), job.image_name);
    member_outputs outputs{job.directory, {}};
    for (std::size_t index = 0; index < rows.entries.size(); ++index)
        outputs.files.push_back(rows.images[index] + ":" + rows.names[index]);
    outputs.width = file_column_for(outputs.files);
    outputs.show_listing = !chosen.quiet && !chosen.json;
    outputs.terminal = io.safe_output;
    outputs.names_shown = io.names;
    shown_files shown = shown_on_disks(io, outputs, rows.images, rows.names);
    std::vector<disk_label> labels = disk_labels(chosen, job, plan.images);
    std::size_t files = rows.entries.size();
    std::size_t kept = plan.kept.size();
    return {io,
            chosen,
            job,
            members,
            block,
            std::move(plan),
            std::move(rows),
            std::move(outputs),
            std::move(shown),
            std::move(labels),
            staged_images{chosen.force ? existing_file::replace : existing_file::keep},
            std::vector<bool>(files, false),
            std::vector<std::string>(files),
            std::vector<bool>(kept, false)};
}

void stage_disk(image_writing& w) {
    if (w.disk && w.staged_all)
        w.staged_all =
            stage_image(w.io, w.staged, path_in(w.job.directory, w.plan.images[w.disks_begun - 1]),
                        as_text(w.disk->bytes), {&w.disk->written_pages, disk_image_page});
    w.disk.reset();
}

// Every disk up to `number` begun, those before it staged.
bool begin_disks_to(image_writing& w, std::size_t number) {
    disk_kind kind = w.job.disk;
    while (w.staged_all && w.disks_begun <= number) {
        stage_disk(w);
        if (!w.staged_all)
            break;
        const disk_label& label = w.labels[w.disks_begun];
        w.disk = new_disk(kind, label.name, label.id);
        // A disk that will be mostly full touches every page: one call
        // maps them all. A mostly empty one leaves most untouched.
        if (2 * blocks_planned(w.plan.set, w.members.entries, w.disks_begun, kind) >=
            geometry_of(kind).file_blocks)
            populate_memory(w.disk->bytes);
        ++w.disks_begun;
    }
    return w.staged_all;
}

void keep_line(image_writing& w, member_record record, std::optional<std::size_t> leaf) {
    keep_json_line(w.lines, std::move(record), leaf);
}

// The next leaf, before its bytes: begun on its disk, or read past when
// it goes on none.
walk_step begin_leaf(image_writing& w, container_job& level, const dir_entry& entry) {
    std::size_t index = w.index;
    if (index >= w.members.entries.size())
        return walk_step::stop;
    int disk = w.plan.set.disk_of[index];
    w.off_disk = disk < 0;
    if (w.off_disk) // said already to need --split
        return walk_step::read;
    if (!begin_disks_to(w, static_cast<std::size_t>(disk)))
        return walk_step::stop;
    const std::vector<std::string>& subjects = w.shown.subjects;
    w.leaf = {
        &*w.disk, &entry, w.rows.names[index],
        path_in(w.job.directory, subjects.empty() ? w.outputs.files[index] : subjects[index])};
    if (leaf_readable(w.io, level, entry))
        return walk_step::read;
    // No place on the disk, though listed with the others.
    if (level.manifest != nullptr)
        keep_line(w, end_member(*level.manifest, entry, index + 1, false), index);
    w.whole = false;
    w.added[index] = true;
    ++w.index;
    return walk_step::skip;
}

int take_leaf_bytes(image_writing& w, const char* bytes, std::size_t size) {
    return w.off_disk ? 0 : leaf_bytes(w.leaf, bytes, size);
}

// The leaf once reading it gave `read`; false when writing must stop.
bool end_leaf_file(image_writing& w, container_job& level, const dir_entry& entry,
                   std::size_t number, const copy_result& read) {
    std::size_t index = w.index;
    if (w.off_disk) {
        if (read.read_error != 0) {
            report_error(w.io, level.path, read.read_error);
            w.unreadable = true;
            return false;
        }
        if (level.manifest != nullptr)
            keep_line(w, end_member(*level.manifest, entry, number, member_read_whole(entry, read)),
                      index);
        w.whole = false;
        ++w.index;
        return true;
    }
    member_outcome outcome = end_leaf(w.io, level, w.leaf, number, read, w.notes[index]);
    if (level.manifest != nullptr)
        keep_line(w, end_member(*level.manifest, entry, number, outcome == member_outcome::written),
                  index);
    if (outcome == member_outcome::folder_fault)
        return w.staged_all = false;
    w.whole = outcome == member_outcome::written && w.whole;
    w.added[index] =
        outcome != member_outcome::library_unreadable && outcome != member_outcome::missing;
    if ((w.unreadable = outcome == member_outcome::library_unreadable)) {
        report_unwritten(w.io, w.outputs, index + 1); // the images keep what came before
        return false;
    }
    ++w.index;
    return true;
}

// A disk image met inside, kept whole: staged as it is, its files listed.
bool keep_image_whole(image_writing& w, container_job& level, std::FILE* stream,
                      container_directory& image, std::size_t met) {
    std::size_t kept = *kept_at(w.members, met);
    w.staged_all =
        w.staged_all && stage_image(w.io, w.staged, path_in(w.job.directory, w.plan.kept[kept]),
                                    kept_form_of(image).bytes);
    if (!w.staged_all)
        return false;
    w.kept_staged[kept] = true;
    std::size_t first = w.rows.first_of_kept[kept];
    std::size_t files = std::min(image.entries.size(), w.members.kept[kept].files.size());
    std::fill_n(w.added.begin() + static_cast<std::ptrdiff_t>(first), files, true);
    if (level.manifest != nullptr)
        say_image_files(level, stream, image, w.block, [&](member_record record, std::size_t file) {
            keep_line(w, std::move(record), first + file);
        });
    return true;
}

// The leaves onto their disks: with -x through the disk walk, which opens
// the containers the first pass found; otherwise the library's own members,
// which a trial looks at for a container, the first it finds stopping it.
void write_leaves(image_writing& w, std::FILE* library, container_directory& directory,
                  bool trial) {
    leaf_form leaves;
    leaves.begin = [&](container_job& level, const dir_entry& entry, std::size_t) {
        return begin_leaf(w, level, entry);
    };
    leaves.bytes = [&](const char* bytes, std::size_t size) {
        return take_leaf_bytes(w, bytes, size);
    };
    leaves.end = [&](container_job& level, const dir_entry& entry, std::size_t number,
                     const copy_result& read) {
        return end_leaf_file(w, level, entry, number, read);
    };
    if (w.chosen.nested && !trial) {
        disk_walk walk{w.io, w.chosen, w.members, &leaves, w.block};
        if (w.job.manifest != nullptr)
            walk.container_read = [&](container_job& level, const dir_entry& entry,
                                      std::size_t number, bool whole) {
                if (level.manifest == nullptr)
                    return;
                keep_line(w, end_member(*level.manifest, entry, number, whole), std::nullopt);
                // Its file, when kept whole.
                w.lines.lines.back().kept = kept_at(w.members, walk.met - 1);
            };
        walk.keep_image = [&](container_job& level, std::FILE* stream, container_directory& image,
                              std::size_t met) {
            return keep_image_whole(w, level, stream, image, met);
        };
        if (!walk_disk_members(walk, w.job, library, directory) && !w.unreadable && w.staged_all)
            w.unreadable = true; // reported where reading failed
        return;
    }
    const std::vector<dir_entry>& entries = w.members.entries;
    member_form form;
    form.begin = [&](std::size_t, const dir_entry& entry) {
        walk_step step = begin_leaf(w, w.job, entry);
        return step == walk_step::read && !trial ? walk_step::read_as_file : step;
    };
    form.bytes = [&](const char* bytes, std::size_t size) {
        if (w.job.manifest != nullptr)
            take_member_bytes(*w.job.manifest, entries[w.index], {bytes, size});
        return take_leaf_bytes(w, bytes, size);
    };
    form.end = [&](std::size_t at, const dir_entry& entry, const copy_result& read) {
        return end_leaf_file(w, w.job, entry, at + 1, read);
    };
    form.only_look = trial;
    form.after = [&](std::size_t, bool opened) { return !(w.nested_found = opened); };
    walk_members(w.io, w.job, library, entries, directory.reading(), w.block, form);
}

// The list file, staged with the disks, then all of them published;
// --json's lines and the files' lines said once that is done.
images_written finish_images(image_writing& w, const container_directory& directory, bool trial) {
    const image_plan& plan = w.plan;
    if (!w.unreadable && !plan.images.empty())
        begin_disks_to(w, plan.images.size() - 1);
    stage_disk(w);
    // Where each file came from, only when a container gave some: a library
    // with nothing nested gives the same list with -x as without it.
    const std::vector<bool>& opened = w.members.opened;
    bool trails = w.chosen.nested && std::find(opened.begin(), opened.end(), true) != opened.end();
    std::string list = list_file_text(w.rows.entries, w.outputs, w.added,
                                      trails ? &w.rows.trails : nullptr, w.notes);
    for (std::size_t image = 0; image < plan.kept.size(); ++image)
        if (w.kept_staged[image])
            list += kept_whole_line(plan.kept[image], w.members.kept[image].trail,
                                    w.members.kept[image].layers, w.members.kept[image].undecoded);
    if (w.staged_all && !plan.no_list)
        w.staged_all = stage_image(w.io, w.staged, path_in(w.job.directory, plan.list_name), list);
    if (trial && !w.staged_all) {
        discard(w.staged);
        return images_written::read_again;
    }
    image_outcome written = image_outcome::failed;
    if (w.staged_all)
        written = publish_images(w.io, w.staged);
    else
        discard(w.staged);
    say_json_lines(w.io, w.lines, w.job, plan, w.rows, w.added, written != image_outcome::failed);
    if (written == image_outcome::failed)
        return images_written::failed;
    say_files_on_disks(w.io, w.job, plan, w.rows, w.added, w.shown, trails,
                       written == image_outcome::written);
    return w.whole && !directory.damaged && w.members.whole ? images_written::whole
                                                            : images_written::failed;
}

// Writes the members onto the disks and the list file. On a trial (--nested
// on a library not yet known to hold a container) each member's first bytes
// are looked at too, and the first container found stops the trial with
// nothing written; so does a library the disks cannot take as it is.
images_written write_images(console& io, const settings& chosen, container_job& job,
                            std::FILE* library, container_directory& directory,
                            disk_members& members, std::span<char> block, bool trial) {
    std::optional<image_plan> plan = plan_for_members(io, chosen, job, members);
    if (!plan) // a container too big for a disk may hold members that fit
        return trial ? images_written::read_again : images_written::failed;
    std::vector<std::string> own_names = plan->images;
    own_names.push_back(plan->list_name);
    own_names.insert(own_names.end(), plan->kept.begin(), plan->kept.end());
    if (!make_output_directory(io, job.directory) || refuse_own_output(io, job, own_names))
        return images_written::failed;
    clear_stale_temporaries(job.directory);
    image_writing writing = start_images(io, chosen, job, members, block, std::move(*plan));
    write_leaves(writing, library, directory, trial);
    if (writing.nested_found || (trial && !writing.staged_all)) {
        discard(writing.staged);
        return images_written::read_again;
    }
    return finish_images(writing, directory, trial);
}

} // namespace

namespace {

// A disk image written onto a disk of its own kind is copied as it is:
// demos and games load sectors by place (fast loaders, directory art, copy
// protection), and laying their files out anew could break them; with -x
// too, as one met inside a zip is. In a folder of disks an image keeps its
// own kind (a .d71 download gives NAME.d71) unless --disk names one. A
// new name or ID asks for a new disk.
bool keeps_whole(const settings& chosen, container_job& job, const container_directory& directory) {
    std::optional<disk_kind> drive = row_of(directory.kind).drive;
    if (!drive || directory.image.view().empty() || !chosen.disk_name.empty() ||
        !chosen.disk_id.empty())
        return false;
    if (job.folder_of_disks && !chosen.disk) {
        job.disk = *drive;
        std::string_view suffix = kept_form_of(directory).suffix;
        job.image_name = library_stem(job.image_name) +
                         std::string(suffix.empty() ? geometry_of(job.disk).extension : suffix);
    }
    return *drive == job.disk;
}

// The image itself as the output's image, and its list file, which says
// so; --json reads each file for its line.
bool copy_image_whole(console& io, const settings& chosen, container_job& job, std::FILE* library,
                      container_directory& directory) {
    std::string list_name = image_list_name(job.image_name);
    if (!make_output_directory(io, job.directory) ||
        refuse_own_output(io, job, {job.image_name, list_name}))
        return false;
    clear_stale_temporaries(job.directory);
    const std::vector<dir_entry>& entries = directory.entries;
    std::vector<std::string> names;
    member_outputs outputs{job.directory, {}};
    for (const dir_entry& entry : entries) {
        names.push_back(name_as_loaded(std::string_view(entry.stored_name).substr(0, 16)));
        outputs.files.push_back(job.image_name + ":" + names.back());
    }
    outputs.width = file_column_for(outputs.files);
    outputs.show_listing = !chosen.quiet && !chosen.json;
    outputs.terminal = io.safe_output;
    outputs.names_shown = io.names;
    std::vector<bool> added(entries.size(), true);
    std::string_view source = job.path;
    source.remove_prefix(std::min(source.size(), source.find_last_of(path_separators) + 1));
    // In a folder of disks the download is kept as it is; a disk asked
    // for by name is the disk, decoded when a layer was.
    bool as_itself = job.folder_of_disks && !chosen.disk;
    kept_form kept = kept_form_of(directory);
    std::string_view bytes = as_itself ? kept.bytes : directory.image.view();
    std::string list =
        list_file_text(entries, outputs, added, nullptr) +
        kept_whole_line(job.image_name, source, as_itself ? kept.around : directory.layers,
                        directory.undecoded);
    staged_images staged{chosen.force ? existing_file::replace : existing_file::keep};
    bool staged_all = stage_image(io, staged, path_in(job.directory, job.image_name), bytes) &&
                      stage_image(io, staged, path_in(job.directory, list_name), list);
    image_outcome written = image_outcome::failed;
    if (staged_all)
        written = publish_images(io, staged);
    else
        discard(staged);
    bool whole = !directory.damaged;
    if (job.manifest != nullptr) {
        copy_block block = new_copy_block();
        whole = say_image_files(job, library, directory, block.bytes,
                                [&](member_record record, std::size_t index) {
                                    record.dissolving = true;
                                    if (written != image_outcome::failed)
                                        record.file = path_in(
                                            job.directory,
                                            job.image_name + ":" +
                                                show_name(names[index], charset::lower).text);
                                    say(io, member_json(record));
                                }) &&
                whole;
    }
    if (written == image_outcome::failed)
        return false;
    shown_files shown = shown_on_disks(
        io, outputs, std::vector<std::string>(entries.size(), job.image_name), names);
    for (std::size_t index = 0; index < entries.size(); ++index)
        show_listing_line(io, shown.lines[index], entries[index], shown.outputs);
    return whole;
}

} // namespace

bool image_library(console& io, const settings& chosen, container_job job) {
    file_handle library;
    std::optional<container_directory> directory = open_directory(io, chosen, job, library);
    if (!directory)
        return false;
    // A disk of the names and sizes a transfer made up helps nobody, and
    // would stand in the way of the image --repair makes.
    if (directory->transferred) {
        report_problem(io, job.path,
                       "no disk image is written from a directory a transfer changed");
        return false;
    }
    if (keeps_whole(chosen, job, *directory))
        return copy_image_whole(io, chosen, job, library.get(), *directory);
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
    enter_nesting(root, job, library.get(), *directory);
    long start = std::ftell(library.get());
    std::optional<crlf_undo> undo = directory->repair;
    console trial = deferred_like(io);
    trial.on_kept = nullptr;
    settings plain = chosen;
    plain.nested = false;
    std::optional<disk_members> members =
        find_disk_members(trial, plain, job, library.get(), *directory);
    for (const dir_entry& entry : members->entries) {
        members->trails.push_back(trail_of(*job.within, entry));
        members->host_text.push_back(host_text_of(*job.within, entry));
    }
    images_written tried =
        write_images(trial, chosen, job, library.get(), *directory, *members, block.bytes, true);
    if (tried != images_written::read_again) {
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
