/*
 * Does the arithmetic and the choices that come before an image's bytes: where a sector or a
 * track's BAM entry lies, how many blocks a member takes, which disk of a set it goes on, and its
 * type byte, name and disk ID. The answers come from constant tables indexed by disk kind, and no
 * state is kept between calls. Sector counts per track are summed into first_sectors, which
 * sector_offset reads unchecked; the shape functions put range checks before it for images whose
 * size names their layout.
 */
#include "formats/disk_layout.hpp"

#include "formats/containers.hpp"

#include <algorithm>
#include <array>
#include <set>

namespace quarn {

namespace {

// The rows must stay in the order of disk_kind, since geometry_of indexes by it, and in rising
// file_blocks, since the searches for a bigger disk take the first match. file_blocks leaves out
// the directory tracks: 683 sectors less the 19 of track 18 make 664.
constexpr std::array<disk_geometry, 3> geometries{{
    {disk_kind::d64, ".d64", "1541", 35, 18, 1, 10, 3, 664, 144, 174848},
    {disk_kind::d71, ".d71", "1571", 70, 18, 1, 6, 3, 1328, 144, 349696},
    {disk_kind::d81, ".d81", "1581", 80, 40, 3, 1, 1, 3160, 296, 819200},
}};

constexpr int d64_sectors(int track) {
    return track <= 17 ? 21 : track <= 24 ? 19 : track <= 30 ? 18 : 17;
}

// Both sides of a 1571 disk have the 1541's zones, so track 36 counts as track 1 again and has 21
// sectors.
constexpr int sectors_of(disk_kind kind, int track) {
    switch (kind) {
    case disk_kind::d81:
        return 40;
    case disk_kind::d71:
        return d64_sectors(track > 35 ? track - 35 : track);
    case disk_kind::d64:
        break;
    }
    return d64_sectors(track);
}

// The sectors before each track of each kind, worked out when compiling:
// every byte of a file passes through sector_offset.
constexpr auto first_sectors = [] {
    // Tracks count from 1, so slot 0 is unused and slot 1 stays 0. The slot after the last track
    // holds the total, which is why 80 tracks need 82 slots.
    std::array<std::array<std::size_t, 82>, 3> tables{};
    for (const disk_geometry& disk : geometries) {
        auto& table = tables[static_cast<std::size_t>(disk.kind)];
        // A 1541 image read may have 40 or 42 tracks, of 17 sectors past 35.
        int tracks = disk.kind == disk_kind::d64 ? 42 : disk.tracks;
        // Each pass fills the slot of the next track: after 17 tracks of 21 sectors, slot 18 holds
        // 357, so 18/0 begins at byte 357 * 256 = 91392.
        for (int below = 1; below <= tracks; ++below)
            table[static_cast<std::size_t>(below) + 1] =
                table[static_cast<std::size_t>(below)] +
                static_cast<std::size_t>(sectors_of(disk.kind, below));
    }
    return tables;
}();

struct known_size {
    std::size_t bytes;
    disk_shape shape;
};

// A shape's position here is the number shape_number gives out and shape_of_number takes back, so
// reordering rows changes what a number means. An image with error bytes has one more byte per
// sector: 174848 + 683 = 175531.
constexpr std::array<known_size, 10> known_sizes{{
    {174848, {disk_kind::d64, 35, false}},
    {175531, {disk_kind::d64, 35, true}},
    {196608, {disk_kind::d64, 40, false}},
    {197376, {disk_kind::d64, 40, true}},
    {205312, {disk_kind::d64, 42, false}},
    {206114, {disk_kind::d64, 42, true}},
    {349696, {disk_kind::d71, 70, false}},
    {351062, {disk_kind::d71, 70, true}},
    {819200, {disk_kind::d81, 80, false}},
    {822400, {disk_kind::d81, 80, true}},
}};

} // namespace

const disk_geometry& geometry_of(disk_kind kind) {
    return geometries[static_cast<std::size_t>(kind)];
}

std::optional<disk_kind> disk_kind_of_name(std::string_view name) {
    // A name shorter than four characters is compared whole, as substr would throw on a start past
    // the end.
    std::string extension = lowered_ascii(name.substr(name.size() < 4 ? 0 : name.size() - 4));
    for (const disk_geometry& disk : geometries)
        if (extension == disk.extension)
            return disk.kind;
    return std::nullopt;
}

std::optional<disk_kind> disk_kind_named(std::string_view name) {
    for (const disk_geometry& disk : geometries)
        if (name == disk.extension.substr(1))
            return disk.kind;
    return std::nullopt;
}

int sectors_in_track(const disk_geometry& disk, int track) {
    return sectors_of(disk.kind, track);
}

// Track and sector must already be valid for the disk, as neither is checked; shape_sector_offset
// is the checked way in.
std::size_t sector_offset(const disk_geometry& disk, int track, int sector) {
    return 256 *
           (first_sectors[static_cast<std::size_t>(disk.kind)][static_cast<std::size_t>(track)] +
            static_cast<std::size_t>(sector));
}

int blocks_for(std::int64_t size) {
    if (size <= 0)
        return 1;
    // Rounds up: 254 bytes take one sector, 255 take two.
    return static_cast<int>((size + static_cast<std::int64_t>(sector_data) - 1) /
                            static_cast<std::int64_t>(sector_data));
}

// A relative file's side sectors list its data sectors, side_sector_pairs to each, with the last
// one perhaps part full. The 1581 puts one super side sector above them.
int side_sectors_for(int data_blocks, disk_kind kind) {
    int side = (data_blocks + side_sector_pairs - 1) / side_sector_pairs;
    return side + (kind == disk_kind::d81 ? 1 : 0);
}

int blocks_on_disk(const dir_entry& entry, disk_kind kind) {
    if (entry.del && entry.size <= 0)
        return 0;
    int data = blocks_for(entry.size);
    return laid_out_relative(entry) ? data + side_sectors_for(data, kind) : data;
}

disk_needs disk_needs_of(const std::vector<dir_entry>& entries, disk_kind kind) {
    disk_needs needs;
    for (const dir_entry& entry : entries) {
        needs.blocks += blocks_on_disk(entry, kind);
        ++needs.files;
    }
    return needs;
}

std::string disk_refusal(const disk_needs& needs, const disk_geometry& disk) {
    if (needs.blocks <= disk.file_blocks && needs.files <= disk.file_entries)
        return "";
    return "does not fit a " + std::string(disk.drive) + " disk: it needs " +
           std::to_string(needs.blocks) + " blocks and " + std::to_string(needs.files) +
           (needs.files == 1 ? " file; " : " files; ") + disk_holds(needs, disk);
}

std::string member_too_big(std::size_t number, std::string_view name, std::int64_t size,
                           const disk_geometry& disk) {
    // Held in 64 bits to match the sums in disk_needs; only the member's data sectors are counted.
    std::int64_t blocks = blocks_for(size);
    std::string told = "member " + std::to_string(number) + " (" + std::string(name) + ") needs " +
                       std::to_string(blocks) + " blocks, more than a whole " +
                       std::string(disk.drive) + " disk holds (" +
                       std::to_string(disk.file_blocks) + ")";
    for (const disk_geometry& larger : geometries)
        if (larger.file_blocks >= blocks)
            return told + "; a " + std::string(larger.drive) +
                   " disk (--disk=" + std::string(larger.extension.substr(1)) + ") holds it";
    return told + "; no disk holds it";
}

std::string disk_holds(const disk_needs& needs, const disk_geometry& disk) {
    std::string holds = "a disk holds " + std::to_string(disk.file_blocks) + " blocks and " +
                        std::to_string(disk.file_entries) + " files";
    // Both limits must be met by a disk with more blocks. For 100 blocks in 200 files on a .d64,
    // the .d71 is passed over because it too has 144 entries, and the .d81 with 296 is named.
    for (const disk_geometry& larger : geometries)
        if (larger.file_blocks > disk.file_blocks && larger.file_blocks >= needs.blocks &&
            larger.file_entries >= needs.files)
            return holds + " (a " + std::string(larger.extension) + " disk would hold it)";
    return holds;
}

// Fills one disk at a time and never goes back to an earlier one, which keeps member order. On a
// 1541 set, members of 400, 300 and 200 blocks go to disks 0, 1 and 1, since 400 + 300 exceeds
// 664.
disk_set plan_disk_set(const std::vector<dir_entry>& entries, const disk_geometry& disk) {
    disk_set set;
    std::int64_t blocks = 0;
    int files = 0;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        int needed = blocks_on_disk(entries[index], disk.kind);
        // Tested before a new disk is opened, as an empty one would not hold the member either.
        // disk_of then covers only the members before it.
        if (needed > disk.file_blocks) {
            set.too_big = index;
            return set;
        }
        if (blocks + needed > disk.file_blocks || files + 1 > disk.file_entries) {
            ++set.disks;
            blocks = 0;
            files = 0;
        }
        blocks += needed;
        ++files;
        set.disk_of.push_back(set.disks - 1);
    }
    return set;
}

std::uint8_t c64_file_type(const dir_entry& entry) {
    switch (c64_type_of(entry)) {
    case c64_type::prg:
        return 0x82;
    case c64_type::usr:
        return 0x83;
    case c64_type::del:
        return 0x80;
    case c64_type::rel:
        // Without a usable record length the file is written as a plain chain, so its type must be
        // SEQ; blocks_on_disk uses the same test, which keeps type and block count in step.
        return laid_out_relative(entry) ? 0x84 : 0x81;
    case c64_type::seq:
        break;
    }
    return 0x81;
}

// A record has at least one byte and at most the 254 data bytes of a sector.
bool laid_out_relative(const dir_entry& entry) {
    return entry.relative && entry.record_length >= 1 && entry.record_length <= 254;
}

std::string name_as_loaded(std::string_view name) {
    std::size_t end = name.find_last_not_of('\xA0');
    return std::string(name.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

std::string c64_name_of(const dir_entry& entry) {
    // Cut to 16 before trimming, so that 0xA0 bytes which the cut leaves at the end go too.
    if (!is_host_file(entry.place))
        return name_as_loaded(entry.stored_name.substr(0, 16));
    std::string_view name = entry.name;
    // With no slash, find_last_of gives npos, and adding 1 wraps it to 0: nothing is removed.
    name.remove_prefix(std::min(name.size(), name.find_last_of('/') + 1));
    // More than four characters are required, so a file called just ".prg" keeps its name instead
    // of ending up empty.
    if (name.size() > 4) {
        std::string ending = lowered_ascii(name.substr(name.size() - 4));
        if (ending == ".prg" || ending == ".seq" || ending == ".usr")
            name.remove_suffix(4);
    }
    return c64_name_of_host(name);
}

std::vector<std::string> names_on_disk(const std::vector<dir_entry>& entries) {
    // Names as the drive compares them: an entry is filled with 0xA0, so
    // a name's own trailing 0xA0 bytes are lost in it.
    std::set<std::string> own; // each file's own name, which no number may take
    for (const dir_entry& entry : entries)
        own.insert(c64_name_of(entry));
    std::set<std::string> given;
    std::vector<std::string> names;
    for (const dir_entry& entry : entries) {
        std::string stem = c64_name_of(entry);
        if (stem.empty())
            stem = unnamed_file_name; // LOAD "" finds no file
        std::string name = stem;
        // The counter replaces the end of a full 16-character stem, one character up to 9 and two
        // from 10. For HELLO, HELLO, HELLO2 the second file skips HELLO2, which the third owns,
        // and becomes HELLO3.
        for (int number = 2; given.contains(name); ++number) {
            std::string counter = std::to_string(number);
            name = stem.substr(0, 16 - counter.size()) + counter;
            // Going back to the stem, which is already given, keeps the loop running.
            if (own.contains(name))
                name = stem; // taken: on to the next number
        }
        given.insert(name);
        names.push_back(name);
    }
    return names;
}

std::string c64_name_of_host(std::string_view host_name, std::size_t limit) {
    std::string name;
    for (std::size_t at = 0; at < host_name.size() && name.size() < limit;) {
        auto byte = static_cast<unsigned char>(host_name[at]);
        if (byte >= 'a' && byte <= 'z')
            name += static_cast<char>(byte - 'a' + 0x41);
        else if (byte >= 'A' && byte <= 'Z')
            name += static_cast<char>(byte - 'A' + 0xC1);
        else if ((byte >= 0x20 && byte <= 0x40) || byte == '[' || byte == ']')
            name += static_cast<char>(byte);
        else
            name += '?';
        // A UTF-8 character is one '?', however many bytes it takes.
        ++at;
        // A lead byte takes its continuation bytes (10xxxxxx) with it: C3 A9 gives a single '?'.
        if (byte >= 0xC0)
            while (at < host_name.size() &&
                   (static_cast<unsigned char>(host_name[at]) & 0xC0) == 0x80)
                ++at;
    }
    return name;
}

std::string disk_id_for(std::string_view disk_name, const std::vector<std::string>& taken) {
    static constexpr std::string_view digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::uint32_t hash = 2166136261u; // FNV-1a
    for (char byte : disk_name)
        hash = (hash ^ static_cast<unsigned char>(byte)) * 16777619u;
    for (std::uint32_t probe = 0; probe < 36 * 36; ++probe) {
        // The value is a two-digit number in base 36, so 40 reads "14"; a taken ID moves on to the
        // next value, and 1295, "ZZ", is followed by "00".
        std::uint32_t value = (hash + probe) % (36 * 36);
        std::string id{digits[value / 36], digits[value % 36]};
        if (std::find(taken.begin(), taken.end(), id) == taken.end())
            return id;
    }
    // Reached when the probes found no free ID: the name's first choice is given again, though it
    // is taken.
    return std::string{digits[hash / 36 % 36], digits[hash % 36]};
}

std::optional<disk_shape> disk_shape_of_size(std::size_t size) {
    for (const known_size& known : known_sizes)
        if (known.bytes == size)
            return known.shape;
    return std::nullopt;
}

int shape_sectors_in_track(const disk_shape& shape, int track) {
    if (track < 1 || track > shape.tracks)
        return 0;
    return sectors_of(shape.kind, track);
}

std::optional<std::size_t> shape_sector_offset(const disk_shape& shape, int track, int sector) {
    if (sector < 0 || sector >= shape_sectors_in_track(shape, track))
        return std::nullopt;
    return sector_offset(geometry_of(shape.kind), track, sector);
}

// Gives the offsets of a track's free count and of its bitmap, in that order. The track must exist
// on the disk; it is not checked.
bam_entry_place bam_entry_of(disk_kind kind, int track) {
    const disk_geometry& disk = geometry_of(kind);
    if (kind == disk_kind::d81) {
        // The 1581 keeps tracks 1 to 40 in 40/1 and 41 to 80 in 40/2, six bytes each from byte 16:
        // a count and five bytes of bitmap for 40 sectors. Track 41 is thus the first entry of
        // 40/2.
        int half = track <= 40 ? 1 : 2;
        std::size_t entry = sector_offset(disk, 40, half) + 16 +
                            6 * static_cast<std::size_t>(half == 1 ? track - 1 : track - 41);
        return {entry, entry + 1};
    }
    std::size_t bam = sector_offset(disk, disk.directory_track, 0);
    auto index = static_cast<std::size_t>(track - 1);
    // Four bytes a track from byte 4, a count and three of bitmap: track 18 has its count at byte
    // 72 of 18/0.
    if (track <= 35)
        return {bam + 4 + 4 * index, bam + 5 + 4 * index};
    // The 1571's second side: counts at the end of 18/0, bitmaps in 53/0.
    return {bam + 221 + (index - 35), sector_offset(disk, 53, 0) + 3 * (index - 35)};
}

std::size_t shape_sector_count(const disk_shape& shape) {
    // The slot after the last track holds the sum of them all, 802 for a 42-track .d64.
    return first_sectors[static_cast<std::size_t>(shape.kind)]
                        [static_cast<std::size_t>(shape.tracks) + 1];
}

std::size_t shape_image_size(const disk_shape& shape) {
    std::size_t sectors = shape_sector_count(shape);
    return sectors * 256 + (shape.error_bytes ? sectors : 0);
}

std::uint8_t shape_number(const disk_shape& shape) {
    for (std::size_t index = 0; index < known_sizes.size(); ++index) {
        const disk_shape& known = known_sizes[index].shape;
        if (known.kind == shape.kind && known.tracks == shape.tracks &&
            known.error_bytes == shape.error_bytes)
            return static_cast<std::uint8_t>(index);
    }
    // A shape not in the table gets 0, the number of the plain 35-track .d64.
    return 0;
}

disk_shape shape_of_number(std::uint8_t number) {
    // A number past the table's end reads as entry 0, so the index stays in bounds for any byte.
    return known_sizes[number < known_sizes.size() ? number : 0].shape;
}

} // namespace quarn
