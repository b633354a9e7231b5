/*
 * Walks a container's members and collects the bytes of those that may be containers themselves,
 * alone or as parts of a pack split over several members. A member_catch first finds the packs
 * among the entries, then is told of each member before its bytes reach the sink, and afterwards
 * opens the member or, after a pack's last part, the joined pack. Callers with a form of optional
 * functions come in through walk_members, which fits that form to the shared walk.
 */
#include "run/member_walk.hpp"

#include <algorithm>
#include <cerrno>

#include "formats/layers.hpp"
#include "run/extraction.hpp"
#include "run/nesting.hpp"

namespace quarn {

// More bytes than the entry's size still count as whole, and a size of 0 is met by an empty read;
// a read error or damage spoils it whatever the count.
bool member_read_whole(const dir_entry& entry, const copy_result& read) {
    return read.read_error == 0 && read.damage.empty() && read.bytes_read >= entry.size;
}

// Makes one report at most: damage comes before a short count, so a damaged member that also ends
// early is not told twice. The index counts from 0, the reported number from 1.
void report_member_read(console& io, const std::string& path, std::size_t index,
                        const dir_entry& entry, const copy_result& read) {
    if (!read.damage.empty())
        report_problem(io, path, member_damage(index + 1, entry, read.damage));
    else if (read.bytes_read < entry.size)
        report_problem(io, path, member_ends_early(index + 1, entry, read.bytes_read));
}

namespace {

// A member's file name, without the folders a zip's path gives it.
std::string_view file_name_of(const dir_entry& entry) {
    std::string_view name = entry.name;
    // Without a slash, find_last_of gives npos, and adding 1 wraps to 0, so the whole name is
    // kept; "a/b/disk" gives "disk".
    return name.substr(name.find_last_of('/') + 1);
}

} // namespace

bool told_by_name(const dir_entry& entry) {
    return names_a_part(file_name_of(entry));
}

// The sink holds this object's address, so it works only while the member_catch stays where it was
// made.
member_catch::member_catch(const container_job& job)
    : job(job), sink([this](const char* bytes, std::size_t size) {
          if (looking)
              catch_bytes(caught, this->job, *streaming, {bytes, size});
          if (keeping != nullptr) {
              if (static_cast<std::int64_t>(keeping->size() + size) > whole_layer_limit)
                  keeping->clear(); // no part of a disk: the pack is not opened
              else
                  keeping->append(bytes, size);
          }
          return 0;
      }) {}

namespace {

// Where member `index` stands among the packs' parts.
std::optional<std::pair<std::size_t, std::size_t>> part_at(const std::vector<named_group>& packs,
                                                           std::size_t index) {
    for (std::size_t pack = 0; pack < packs.size(); ++pack)
        for (std::size_t part = 0; part < packs[pack].parts.size(); ++part)
            if (packs[pack].parts[part] == index)
                return std::pair{pack, part};
    return std::nullopt;
}

} // namespace

void member_catch::find_packs(console& io, const std::vector<dir_entry>& entries) {
    // Most containers hold no part: they are passed over without a copy.
    if (std::none_of(entries.begin(), entries.end(),
                     [](const dir_entry& entry) { return names_a_part(file_name_of(entry)); }))
        return;
    std::vector<std::string> names;
    // One name for each entry, in the same order, so the part numbers that come back are also
    // indexes into the entries.
    for (const dir_entry& entry : entries)
        names.emplace_back(file_name_of(entry));
    for (named_group& pack : groups_among(names)) {
        // A pack with a part missing is noted and dropped, so its members are not kept as parts.
        if (!pack.missing.empty()) {
            note(io, job.path + ": " + pack.name, pack.missing);
            continue;
        }
        // Grown in step with packs, so one index serves both; the part count is read before the
        // pack is moved away.
        pack_bytes.emplace_back(pack.parts.size());
        packs.push_back(std::move(pack));
    }
    pack_whole.assign(packs.size(), true);
}

// Call before the member's bytes stream: it points the sink at that part's own string, or at
// nothing when the member is in no pack.
bool member_catch::keep_if_part(std::size_t index) {
    keeping = nullptr;
    if (std::optional<std::pair<std::size_t, std::size_t>> at = part_at(packs, index))
        keeping = &pack_bytes[at->first][at->second];
    return keeping != nullptr;
}

// Returns true when there is nothing to open yet: no pack holds the member, parts are still to
// come, or the pack is spoiled.
bool member_catch::open_pack(console& io, std::size_t index, const std::vector<dir_entry>& entries,
                             bool whole,
                             const std::function<bool(std::size_t, container_job&)>& inside,
                             bool only_look, bool& opened) {
    keeping = nullptr;
    std::optional<std::pair<std::size_t, std::size_t>> at = part_at(packs, index);
    if (!at)
        return true;
    std::size_t pack = at->first;
    // One part that was not read whole, or left no bytes, spoils the pack for good.
    pack_whole[pack] = pack_whole[pack] && whole && !pack_bytes[pack][at->second].empty();
    // Opened after its last part, and named by its first.
    std::size_t first = index;
    // Parts may stand in any order among the members: with parts at 4, 2 and 3, the pack opens
    // after index 4 and is numbered 3, from its first at index 2.
    std::size_t last = index;
    for (const std::optional<std::size_t>& part : packs[pack].parts)
        if (part) {
            first = std::min(first, *part);
            last = std::max(last, *part);
        }
    if (index != last || !pack_whole[pack])
        return true;
    std::string bytes = group_bytes(packs[pack], pack_bytes[pack]);
    // The joined copy is enough from here on. The part strings are gone, so no part of this pack
    // may be kept again.
    pack_bytes[pack].clear();
    if (only_look) {
        opened = true;
        return true;
    }
    container_catch packed;
    file_result scratch = open_scratch_file();
    packed.scratch = std::move(scratch.stream);
    packed.error = scratch.error;
    if (packed.error == 0 &&
        std::fwrite(bytes.data(), 1, bytes.size(), packed.scratch.get()) != bytes.size())
        packed.error = errno;
    packed.first = bytes.substr(0, container_probe_size);
    packed.seen = static_cast<std::int64_t>(bytes.size());
    // The joined bytes never passed through catch_bytes, so what it would have settled is filled
    // in by hand here.
    packed.decided = packed.candidate = true;
    packed.named = packs[pack].layer;
    dir_entry entry = entries[first];
    entry.name = entry.stored_name = packs[pack].name;
    entry.size = static_cast<std::int32_t>(bytes.size());
    // The flag is set inside the callback, so it stays as it was when open_nested never gets as
    // far as the inner container.
    return open_nested(io, job, entry, first + 1, packed, true, [&](container_job& inner) {
        opened = true;
        return inside(first, inner);
    });
}

bool member_catch::open(console& io, std::size_t index, const dir_entry& entry, bool whole,
                        const std::function<bool(container_job& inner)>& inside, bool& opened) {
    return open_nested(io, job, entry, index + 1, caught, whole, [&](container_job& inner) {
        opened = true;
        return inside(inner);
    });
}

// Asks the question on the same catch and entry that open uses, without opening anything.
bool member_catch::would_open(const dir_entry& entry, bool whole) {
    return may_open(caught, job, entry, whole);
}

namespace {

// A form of parts that may each be left out, walked as any form is.
struct function_form {
    // Gives the walk a full set of methods, with a default where a function was left out. It
    // borrows the form, which must outlive it.
    const member_form& parts;
    const dir_entry* streaming = nullptr;
    const byte_sink* caught = nullptr;
    // The form's bytes, after the catch when the member's are caught.
    byte_sink both = [this](const char* bytes, std::size_t size) {
        // The catch sees the bytes first and its result is dropped; what the form's own function
        // returns is what the reader gets.
        if (caught != nullptr)
            (*caught)(bytes, size);
        return parts.bytes ? parts.bytes(bytes, size) : 0;
    };

    bool nested() const { return static_cast<bool>(parts.inside) || parts.only_look; }
    bool only_look() const { return parts.only_look; }
    console& judged_on(console& io) const {
        return parts.judged_on != nullptr ? *parts.judged_on : io;
    }
    walk_step begin(std::size_t index, const dir_entry& entry) const {
        return parts.begin ? parts.begin(index, entry) : walk_step::read;
    }
    copy_result read(std::size_t index, const dir_entry& entry, std::FILE* stream,
                     std::span<char> block, member_reading reading, const byte_sink* sink) {
        caught = sink;
        if (parts.read)
            return parts.read(index, entry, both);
        // With neither a catch nor a bytes function, copy_member is given no sink at all.
        bool reads = sink != nullptr || static_cast<bool>(parts.bytes);
        return copy_member(stream, entry, reads ? &both : nullptr, block, reading);
    }
    bool end(std::size_t index, const dir_entry& entry, const copy_result& read) const {
        return !parts.end || parts.end(index, entry, read);
    }
    bool inside(std::size_t index, container_job& inner) const {
        // Unlike the others this has no default: calling an empty function throws, so a form that
        // sets just only_look must not be brought here.
        return parts.inside(index, inner);
    }
    bool after(std::size_t index, bool opened) const {
        return !parts.after || parts.after(index, opened);
    }
};

} // namespace

walk_result walk_members(console& io, const container_job& job, std::FILE* stream,
                         const std::vector<dir_entry>& entries, member_reading reading,
                         std::span<char> block, const member_form& form) {
    function_form walked{form};
    return walk_members_with(io, job, stream, entries, reading, block, walked);
}

} // namespace quarn
