#include "run/disk_members.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "formats/archive.hpp"
#include "formats/containers.hpp"
#include "formats/file_names.hpp"
#include "formats/library_path.hpp"
#include "host/host.hpp"
#include "run/manifest_lines.hpp"
#include "run/member_walk.hpp"
#include "run/nesting.hpp"

namespace quarn {

namespace {

// What the library can hold of each member: a member that declares more
// than the bytes left after those before it takes no more room on a disk.
// A pipe's size is not known: its members are taken at their word. Other
// archives' sizes are what their members give already (unpacked, and cut
// where the archive ends), and their bytes do not follow the directory.
std::vector<dir_entry> held_entries(std::FILE* library, std::vector<dir_entry> entries) {
    if (!entries.empty() && !is_streamed(entries.front().place.kind))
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

// A library member in the first pass: its first bytes, and the rest only
// when those say it may be a container; otherwise the rest is passed over
// by seeking, as far as the file goes.
constexpr std::int64_t pass_over_limit = 64 * 1024;

copy_result look_then_read(std::FILE* stream, const dir_entry& entry, const byte_sink& catcher,
                           std::span<char> block, std::optional<std::int64_t> end) {
    std::int64_t size = std::max(entry.size, 0);
    std::string first(static_cast<std::size_t>(std::min<std::int64_t>(size, container_probe_size)),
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
    if (rest <= 0 || read.bytes_read < static_cast<std::int64_t>(container_probe_size))
        return read;
    if (may_hold_members(first, entry.size) || told_by_name(entry)) {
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

// A kept image is named after its own name: a zip entry's file name, or a
// member's name made safe as real names are; its kind's suffix ends it.
kept_image kept_image_of(const dir_entry& entry, std::size_t number, const nesting& level,
                         const container_directory& image) {
    int place = static_cast<int>(number);
    std::string name = safe_base_name(entry.name, place);
    if (is_host_file(entry.place)) {
        name = path_inside(entry.name, place).path;
        name.erase(0, name.rfind('/') + 1);
    }
    // game.d64.gz is kept as the game.d64 its layer gives; game.g64 as
    // itself, for its GCR holds what a .d64 cannot.
    kept_form kept = kept_form_of(image);
    for (auto layer = kept.around.rbegin(); layer != kept.around.rend(); ++layer) {
        std::string_view layer_suffix = layer_row_of(*layer).suffix;
        if (name.size() > layer_suffix.size() &&
            lowered_ascii(name.substr(name.size() - layer_suffix.size())) == layer_suffix)
            name.resize(name.size() - layer_suffix.size());
    }
    std::string suffix(kept.suffix);
    if (suffix.empty())
        suffix.append(1, '.').append(container_kind_name(image.kind));
    std::string ending =
        lowered_ascii(name.substr(name.size() - std::min(name.size(), suffix.size())));
    if (ending == suffix && name.size() > suffix.size()) {
        suffix = name.substr(name.size() - suffix.size());
        name.resize(name.size() - suffix.size());
    }
    return {0,
            level.trail,
            level.host_text,
            std::move(name),
            std::move(suffix),
            image.entries,
            std::move(kept.around),
            image.undecoded};
}

} // namespace

std::string kept_image_base(const std::string& own_image_name, const kept_image& image) {
    std::string own = library_stem(own_image_name);
    if (lowered_ascii(own) == lowered_ascii(image.base))
        return image.base;
    return own + "-" + image.base;
}

bool walk_disk_members(disk_walk& walk, container_job& job, std::FILE* stream,
                       container_directory& directory) {
    console silent{true};
    bool first_pass = walk.leaves == nullptr;
    console& said = first_pass ? walk.io : silent;
    std::optional<std::int64_t> end; // where a library's file ends, for passing over
    if (first_pass)
        end = regular_file_size(stream);
    disk_members& members = walk.members;
    std::size_t met = 0;   // the member's place among all met
    std::int64_t held = 0; // the bytes there were to read of it
    const dir_entry* streaming = nullptr;
    bool leaf = false; // the member is a leaf of the second pass
    member_form form;
    form.judged_on = &said;
    form.begin = [&](std::size_t index, const dir_entry& entry) {
        met = walk.met++;
        streaming = &entry;
        leaf = false;
        if (first_pass) {
            members.opened.push_back(false); // a container's members are met after it
            return walk_step::read;
        }
        if (members.opened[met])
            return walk_step::read;
        leaf = true;
        walk_step step = walk.leaves->begin(job, entry, index + 1);
        return step == walk_step::read ? walk_step::read_as_file : step;
    };
    if (first_pass && is_streamed(directory.kind) && !directory.repair)
        form.read = [&](std::size_t, const dir_entry& entry, const byte_sink& sink) {
            return look_then_read(stream, entry, sink, walk.block, end);
        };
    if (!first_pass)
        form.bytes = [&](const char* bytes, std::size_t size) {
            if (job.manifest != nullptr)
                take_member_bytes(*job.manifest, *streaming, {bytes, size});
            return leaf ? walk.leaves->bytes(bytes, size) : 0;
        };
    form.end = [&](std::size_t index, const dir_entry& entry, const copy_result& read) {
        if (leaf)
            return walk.leaves->end(job, entry, index + 1, read);
        if (read.read_error != 0) {
            report_error(walk.io, job.path, read.read_error);
            return false;
        }
        held = read.bytes_read;
        if (walk.container_read)
            walk.container_read(job, entry, index + 1, member_read_whole(entry, read));
        return true;
    };
    form.inside = [&](std::size_t index, container_job& inner) {
        dir_entry entry = directory.entries[index];
        // A container told by its parts' names (a ZipCode pack) is named
        // as the pack, after the first of its parts.
        if (inner.layer_by_name)
            entry.name = entry.stored_name = name_of_pack(inner);
        std::optional<container_manifest> below;
        if (!first_pass && !manifest_inside(walk.io, job, inner, below))
            return false;
        file_handle nested;
        std::optional<container_directory> found = open_directory(said, walk.chosen, inner, nested);
        if (!found)
            return false;
        if (is_disk_image(found->kind)) {
            if (first_pass) {
                members.kept.push_back(kept_image_of(entry, index + 1, *inner.within, *found));
                members.kept.back().met = met;
            } else if (walk.keep_image && !walk.keep_image(inner, nested.get(), *found, met)) {
                return false;
            }
            return !found->damaged;
        }
        return walk_disk_members(walk, inner, nested.get(), *found) && !found->damaged;
    };
    form.after = [&](std::size_t index, bool opened) {
        if (!first_pass)
            return true;
        const dir_entry& entry = directory.entries[index];
        members.opened[met] = opened;
        if (opened)
            return true;
        members.entries.push_back(entry);
        members.held.push_back(entry);
        members.held.back().size =
            static_cast<std::int32_t>(std::min<std::int64_t>(std::max(entry.size, 0), held));
        members.trails.push_back(trail_of(*job.within, entry));
        members.host_text.push_back(host_text_of(*job.within, entry));
        members.held.back().name = members.trails.back(); // what a refusal names it by
        return true;
    };
    walk_result walked = walk_members(walk.io, job, stream, directory.entries, directory.reading(),
                                      walk.block, form);
    if (first_pass)
        members.whole = walked.inside_whole && members.whole;
    return walked.completed;
}

std::optional<disk_members> find_disk_members(console& io, const settings& chosen,
                                              container_job& job, std::FILE* library,
                                              container_directory& directory,
                                              std::span<char> block) {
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
    disk_walk walk{io, chosen, members, nullptr, block};
    bool read = walk_disk_members(walk, job, library, directory);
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

} // namespace quarn
