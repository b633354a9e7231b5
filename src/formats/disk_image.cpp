/*
 * Builds 1541, 1571 and 1581 disk images in memory and works out beforehand what fits on them.
 * new_disk formats an image; then disk_begin_file, disk_write and disk_end_file, in that order,
 * put a file on it. The BAM inside the image's own bytes is the record of free sectors, read and
 * changed through bam_of, while the image also counts its entries and remembers the last directory
 * sector. The planning functions need no image: they count blocks and entries against the geometry
 * table.
 */
#include "formats/disk_image.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <type_traits>

namespace quarn {

namespace {

// Fills names and ids out to their full length in the directory and header.
constexpr std::uint8_t padding = 0xA0;

// A row stands at its disk_kind's number, by which geometry_of and the tables below index. The
// rows also run from the smallest disk to the largest, and the messages that suggest a larger one
// take the first that fits.
constexpr std::array<disk_geometry, 3> geometries{{
    {disk_kind::d64, ".d64", "1541", 35, 18, 1, 10, 3, 664, 144, 174848},
    {disk_kind::d71, ".d71", "1571", 70, 18, 1, 6, 3, 1328, 144, 349696},
    {disk_kind::d81, ".d81", "1581", 80, 40, 3, 1, 1, 3160, 296, 819200},
}};

// The 1571 keeps its second side's BAM on track 53 and no file there.
constexpr int d71_bam_track = 53;

// Outer tracks hold more sectors. Over 35 tracks that is 357 + 133 + 108 + 85 = 683, and 683 times
// 256 is the 174848 bytes of a .d64.
constexpr int d64_sectors(int track) {
    return track <= 17 ? 21 : track <= 24 ? 19 : track <= 30 ? 18 : 17;
}

constexpr int sectors_of(disk_kind kind, int track) {
    switch (kind) {
    case disk_kind::d81:
        return 40;
    case disk_kind::d71:
        // The second side repeats the first: track 53 has the 19 sectors of track 18.
        return d64_sectors(track > 35 ? track - 35 : track);
    default:
        return d64_sectors(track);
    }
}

// The sectors before each track of each kind, worked out when compiling:
// every byte of a file passes through sector_offset.
constexpr auto first_sectors = [] {
    // Tracks count from 1 and each step fills the place after its own, so 80 tracks need index 81.
    // On a 1541, track 2 has 21 sectors before it and track 18 has 357.
    std::array<std::array<std::size_t, 82>, 3> tables{};
    for (const disk_geometry& disk : geometries) {
        auto& table = tables[static_cast<std::size_t>(disk.kind)];
        for (int below = 1; below <= disk.tracks; ++below)
            table[static_cast<std::size_t>(below) + 1] =
                table[static_cast<std::size_t>(below)] +
                static_cast<std::size_t>(sectors_of(disk.kind, below));
    }
    return tables;
}();

bool kept_from_files(const disk_geometry& disk, int track) {
    return track == disk.directory_track || (disk.kind == disk_kind::d71 && track == d71_bam_track);
}

// Neither track nor sector is checked here; a caller must give a pair the disk has.
std::uint8_t* sector_at(disk_image& image, int track, int sector) {
    return image.bytes.data() + sector_offset(*image.disk, track, sector);
}

const std::uint8_t* sector_at(const disk_image& image, int track, int sector) {
    return image.bytes.data() + sector_offset(*image.disk, track, sector);
}

// Where a track's free count and its bitmap lie in the BAM.
template <typename Byte> struct bam_place {
    Byte* count;
    Byte* bits;
};

// Works for a const image and a changeable one alike: the pointers it gives are const when the
// image is.
template <typename Image> auto bam_of(Image& image, int track) {
    using place = bam_place<std::remove_pointer_t<decltype(image.bytes.data())>>;
    const disk_geometry& disk = *image.disk;
    if (disk.kind == disk_kind::d81) {
        // Sector 40/1 covers tracks 1 to 40 and 40/2 the rest. An entry is 6 bytes from byte 16
        // on: the count, then 5 bytes of bitmap for 40 sectors.
        int half = track <= 40 ? 1 : 2;
        auto* entry = sector_at(image, 40, half) + 16 + 6 * (half == 1 ? track - 1 : track - 41);
        return place{entry, entry + 1};
    }
    auto* bam = sector_at(image, disk.directory_track, 0);
    // Four bytes a track, the count and 3 bytes of bitmap. Track 18 has its count at byte 72, and
    // track 35 ends at 143, just before the disk's name.
    if (track <= 35)
        return place{bam + 4 + 4 * (track - 1), bam + 5 + 4 * (track - 1)};
    // The 1571's second side: counts at the end of 18/0, bitmaps in 53/0.
    return place{bam + 221 + (track - 36), sector_at(image, d71_bam_track, 0) + 3 * (track - 36)};
}

void mark_used(disk_image& image, int track, int sector) {
    auto place = bam_of(image, track);
    // A set bit means free; sector 10 is bit 2 of byte 1. The sector must be free when this is
    // called, or the count drops once too often and no longer matches the bitmap.
    place.bits[sector / 8] &= static_cast<std::uint8_t>(~(1u << (sector % 8)));
    --*place.count;
}

// The first free sector at or after `start`, wrapping round the track; -1 if none.
int free_sector_from(disk_image& image, int track, int start) {
    auto place = bam_of(image, track);
    if (*place.count == 0)
        return -1;
    // On a track of 21 sectors a start of 20 tries 20, then 0, 1 and so on up to 19.
    int count = sectors_in_track(*image.disk, track);
    for (int step = 0; step < count; ++step)
        if (int sector = (start + step) % count; (place.bits[sector / 8] >> (sector % 8) & 1) != 0)
            return sector;
    return -1;
}

// The sector `interleave` on from `sector`; passing the end of the track
// starts one sector earlier, as the 1541's DOS does.
int next_target(const disk_geometry& disk, int track, int sector, int interleave) {
    // With an interleave of 10 on 21 sectors a file goes 0, 10, 20, then 30 - 21 - 1 = 8. A target
    // that lands exactly on 0 stays there.
    int target = sector + interleave;
    int count = sectors_in_track(disk, track);
    if (target >= count) {
        target -= count;
        if (target > 0)
            --target;
    }
    return target;
}

// The track a side is centred on: new files start as near to it as they can.
int centre_of(const disk_geometry& disk, int track) {
    return disk.kind == disk_kind::d71 && track > 35 ? d71_bam_track : disk.directory_track;
}

// Tracks in the order a drive tries them for a file's first sector: side by
// side, the nearest to the side's centre first, below before above.
std::vector<int> track_search_order(const disk_geometry& disk) {
    std::vector<int> order;
    int sides = disk.kind == disk_kind::d71 ? 2 : 1;
    for (int side = 0; side < sides; ++side) {
        int first = side == 0 ? 1 : 36;
        int last = disk.kind == disk_kind::d71 && side == 0 ? 35 : disk.tracks;
        int centre = centre_of(disk, first);
        // Distances run past the ends of a side and the range test drops those tracks. On a 1541
        // the order is 17, 19, 16, 20 and so on to 1, 35; the centre itself is kept from files.
        for (int distance = 0; distance < disk.tracks; ++distance)
            for (int track : {centre - distance, centre + distance})
                if (track >= first && track <= last && !kept_from_files(disk, track) &&
                    std::find(order.begin(), order.end(), track) == order.end())
                    order.push_back(track);
    }
    return order;
}

// Allocates a sector for a file: on `track` from `start` when it has room,
// else on the next tracks further from the centre, else anywhere.
bool allocate(disk_image& image, int& track, int& sector, int start) {
    const disk_geometry& disk = *image.disk;
    // Track 0 stands for a file with no sector yet and skips this walk. The direction is fixed by
    // the track it sets out from, and `start` counts for that track alone: the others are searched
    // from 0. When the walk finds nothing, `track` has run off the disk, so disk_write passes a
    // copy.
    if (track != 0)
        for (int step = track < centre_of(disk, track) ? -1 : 1; track >= 1 && track <= disk.tracks;
             track += step, start = 0)
            if (!kept_from_files(disk, track) &&
                (sector = free_sector_from(image, track, start)) >= 0) {
                mark_used(image, track, sector);
                return true;
            }
    // The same order every time for a kind of disk: worked out once.
    static const std::array<std::vector<int>, 3> orders = {track_search_order(geometries[0]),
                                                           track_search_order(geometries[1]),
                                                           track_search_order(geometries[2])};
    // Takes in the tracks the outward walk left behind, so a file fails only when no track open to
    // files has a free sector.
    for (int candidate : orders[static_cast<std::size_t>(disk.kind)])
        if ((sector = free_sector_from(image, candidate, 0)) >= 0) {
            track = candidate;
            mark_used(image, track, sector);
            return true;
        }
    return false;
}

// The slot for the next directory entry, chaining a new directory sector
// when the last one is full. Capacity is checked before a disk is built.
std::size_t next_entry_slot(disk_image& image) {
    const disk_geometry& disk = *image.disk;
    int track = disk.directory_track;
    // A sector holds 8 entries of 32 bytes, so the ninth file needs a new one. On a 1541 the
    // directory goes from 18/1 to 18/4, by its interleave of 3.
    if (image.entries > 0 && image.entries % 8 == 0) {
        int previous = image.directory_sector;
        int sector = free_sector_from(
            image, track, next_target(disk, track, previous, disk.directory_interleave));
        // A free sector is sure as long as the entry limit is kept: 144 entries are 18 sectors,
        // which is what track 18 has besides its header, and files stay off this track.
        mark_used(image, track, sector);
        std::uint8_t* link = sector_at(image, track, previous);
        link[0] = static_cast<std::uint8_t>(track);
        link[1] = static_cast<std::uint8_t>(sector);
        // Marks the end of the chain: byte 0 is still 0 from new_disk, which means no next sector.
        sector_at(image, track, sector)[1] = 0xFF;
        image.directory_sector = sector;
    }
    // The directory does not lie on track 1, so a slot is never 0, and disk_end_file can take 0 to
    // mean no entry.
    std::size_t slot = sector_offset(disk, track, image.directory_sector) +
                       32 * static_cast<std::size_t>(image.entries % 8);
    ++image.entries;
    return slot;
}

// Cuts a name at 16 bytes and pads a shorter one.
void fill_name(std::uint8_t* field, std::string_view name) {
    std::fill(field, field + 16, padding);
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 16), field);
}

void put(std::uint8_t* at, std::string_view bytes) {
    std::copy(bytes.begin(), bytes.end(), at);
}

// Every sector of every track free.
void clear_bam(disk_image& image) {
    // Sets bits on top of zeroed bytes, so bits beyond a track's last sector stay 0: 21 sectors
    // give FF FF 1F. It resets the counts, so it must come before any mark_used.
    for (int track = 1; track <= image.disk->tracks; ++track) {
        auto place = bam_of(image, track);
        int count = sectors_in_track(*image.disk, track);
        *place.count = static_cast<std::uint8_t>(count);
        for (int sector = 0; sector < count; ++sector)
            place.bits[sector / 8] |= static_cast<std::uint8_t>(1u << (sector % 8));
    }
}

// The 1541's header at 18/0, which the 1571 shares.
void format_d64_header(disk_image& image, std::string_view name, std::string_view id) {
    std::uint8_t* header = sector_at(image, 18, 0);
    // The first two bytes link to the first directory sector, 18/1. Bytes 4 to 143 are left for
    // clear_bam.
    header[0] = 18;
    header[1] = 1;
    header[2] = 0x41;                                          // 'A': the 1541's format
    header[3] = image.disk->kind == disk_kind::d71 ? 0x80 : 0; // double-sided
    fill_name(header + 144, name);
    // The padding goes in first, as the id and the format mark are then written over parts of it.
    std::fill(header + 160, header + 171, padding);
    put(header + 162, id);
    put(header + 165, "2A");
}

// The 1581's header at 40/0 and its two BAM sectors.
void format_d81_header(disk_image& image, std::string_view name, std::string_view id) {
    std::uint8_t* header = sector_at(image, 40, 0);
    header[0] = 40;
    header[1] = 3;
    header[2] = 'D';
    fill_name(header + 4, name);
    std::fill(header + 20, header + 29, padding);
    put(header + 22, id);
    put(header + 25, "3D");
    for (int half : {1, 2}) {
        std::uint8_t* bam = sector_at(image, 40, half);
        // The first BAM sector links to the second, 40/2; a track of 0 ends the chain there.
        bam[0] = half == 1 ? 40 : 0;
        bam[1] = half == 1 ? 2 : 0xFF;
        bam[2] = 'D';
        bam[3] = 0xBB; // the complement of 'D'
        put(bam + 4, id);
        bam[6] = 0xC0;
    }
}

} // namespace

const disk_geometry& geometry_of(disk_kind kind) {
    return geometries[static_cast<std::size_t>(kind)];
}

std::optional<disk_kind> disk_kind_of_name(std::string_view name) {
    // A name shorter than 4 bytes is taken whole, since subtracting 4 from its size would wrap
    // round.
    std::string extension = lowered_ascii(name.substr(name.size() < 4 ? 0 : name.size() - 4));
    for (const disk_geometry& disk : geometries)
        if (extension == disk.extension)
            return disk.kind;
    return std::nullopt;
}

// Takes the extension without its dot, "d64", and in lower case alone.
std::optional<disk_kind> disk_kind_named(std::string_view name) {
    for (const disk_geometry& disk : geometries)
        if (name == disk.extension.substr(1))
            return disk.kind;
    return std::nullopt;
}

int sectors_in_track(const disk_geometry& disk, int track) {
    return sectors_of(disk.kind, track);
}

std::size_t sector_offset(const disk_geometry& disk, int track, int sector) {
    // Sector 18/1 of a 1541 lies at 256 * (357 + 1) = 91648.
    return 256 *
           (first_sectors[static_cast<std::size_t>(disk.kind)][static_cast<std::size_t>(track)] +
            static_cast<std::size_t>(sector));
}

// An empty file counts as one block, as disk_begin_file takes a first sector before any byte is
// written. One byte more than sector_data makes two.
int blocks_for(std::int64_t size) {
    if (size <= 0)
        return 1;
    return static_cast<int>((size + static_cast<std::int64_t>(sector_data) - 1) /
                            static_cast<std::int64_t>(sector_data));
}

int blocks_on_disk(const dir_entry& entry) {
    // A del entry with no bytes takes a place in the directory but no sector.
    return entry.del && entry.size <= 0 ? 0 : blocks_for(entry.size);
}

disk_needs disk_needs_of(const std::vector<dir_entry>& entries) {
    disk_needs needs;
    for (const dir_entry& entry : entries) {
        needs.blocks += blocks_on_disk(entry);
        ++needs.files;
    }
    return needs;
}

// Empty when both the blocks and the entries fit.
std::string disk_refusal(const disk_needs& needs, const disk_geometry& disk) {
    if (needs.blocks <= disk.file_blocks && needs.files <= disk.file_entries)
        return "";
    return "does not fit a " + std::string(disk.drive) + " disk: it needs " +
           std::to_string(needs.blocks) + " blocks and " + std::to_string(needs.files) +
           (needs.files == 1 ? " file; " : " files; ") + disk_holds(needs, disk);
}

std::string member_too_big(std::size_t number, std::string_view name, std::int64_t size,
                           const disk_geometry& disk) {
    std::int64_t blocks = blocks_for(size);
    std::string told = "member " + std::to_string(number) + " (" + std::string(name) + ") needs " +
                       std::to_string(blocks) + " blocks, more than a whole " +
                       std::string(disk.drive) + " disk holds (" +
                       std::to_string(disk.file_blocks) + ")";
    // The first disk with room is the smallest: 700 blocks name the 1571, 1400 the 1581.
    for (const disk_geometry& larger : geometries)
        if (larger.file_blocks >= blocks)
            return told + "; a " + std::string(larger.drive) +
                   " disk (--disk=" + std::string(larger.extension.substr(1)) + ") holds it";
    return told + "; no disk holds it";
}

std::string disk_holds(const disk_needs& needs, const disk_geometry& disk) {
    std::string holds = "a disk holds " + std::to_string(disk.file_blocks) + " blocks and " +
                        std::to_string(disk.file_entries) + " files";
    // Both limits count: 200 files of 1000 blocks pass over the 1571, which has 144 entries, and
    // name the 1581.
    for (const disk_geometry& larger : geometries)
        if (larger.file_blocks > disk.file_blocks && larger.file_blocks >= needs.blocks &&
            larger.file_entries >= needs.files)
            return holds + " (a " + std::string(larger.extension) + " disk would hold it)";
    return holds;
}

// Files stay in their order and a disk once left is not gone back to. On a 1541, files of 600, 100
// and 50 blocks give the first disk 600 and the second 150, though the third file would have
// fitted the first.
disk_set plan_disk_set(const std::vector<dir_entry>& entries, const disk_geometry& disk) {
    disk_set set;
    std::int64_t blocks = 0;
    int files = 0;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        int needed = blocks_on_disk(entries[index]);
        if (needed > disk.file_blocks) {
            // No disk of this kind can take the member, so planning stops; disk_of then covers
            // only the entries before it.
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

// The top bit marks a file as properly closed and the low bits give its type. Types without a case
// of their own are written as sequential, 0x81.
std::uint8_t c64_file_type(const dir_entry& entry) {
    switch (c64_type_of(entry)) {
    case c64_type::prg:
        return 0x82;
    case c64_type::usr:
        return 0x83;
    case c64_type::del:
        return 0x80;
    default:
        return 0x81;
    }
}

std::string name_as_loaded(std::string_view name) {
    std::size_t end = name.find_last_not_of('\xA0');
    return std::string(name.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

std::vector<std::string> names_on_disk(const std::vector<dir_entry>& entries) {
    // Names as the drive compares them: an entry is filled with 0xA0, so
    // a name's own trailing 0xA0 bytes are lost in it.
    std::set<std::string> own; // each file's own name, which no number may take
    // Collected in full first, so a number does not take the name of a file further on. GAME,
    // GAME, GAME2 become GAME, GAME3, GAME2: the second would be GAME2, but the third owns that.
    for (const dir_entry& entry : entries)
        own.insert(name_as_loaded(entry.stored_name.substr(0, 16)));
    std::set<std::string> given;
    std::vector<std::string> names;
    for (const dir_entry& entry : entries) {
        std::string stem = name_as_loaded(entry.stored_name.substr(0, 16));
        if (stem.empty())
            stem = unnamed_file_name; // LOAD "" finds no file
        std::string name = stem;
        for (int number = 2; given.contains(name); ++number) {
            std::string counter = std::to_string(number);
            // The stem gives way to the number so the name stays within 16 bytes: a stem of 16
            // keeps 15 before a "2".
            name = stem.substr(0, 16 - counter.size()) + counter;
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
        // Letters change case ranges: "Ab1" becomes C1 42 31. The limit counts bytes of the
        // result, not of the host name.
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
        // Skips continuation bytes after a lead byte; one that stands without a lead gets a '?' of
        // its own.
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
    // The same name gives the same id until it is taken, then the next value is tried. A value of
    // 370 is 10 and 10 in base 36, "AA".
    for (std::uint32_t probe = 0; probe < 36 * 36; ++probe) {
        std::uint32_t value = (hash + probe) % (36 * 36);
        std::string id{digits[value / 36], digits[value % 36]};
        if (std::find(taken.begin(), taken.end(), id) == taken.end())
            return id;
    }
    // Reached when the search finds no id left: the name's first choice is then used again.
    return std::string{digits[hash / 36 % 36], digits[hash % 36]};
}

disk_image new_disk(disk_kind kind, std::string_view disk_name, std::string_view disk_id) {
    const disk_geometry& disk = geometry_of(kind);
    disk_image image{&disk, {}, disk.first_directory_sector};
    // The zeroes this fills in are relied on later, by the BAM bits, the ends of chains and the
    // unused directory entries.
    image.bytes.resize(disk.size);
    std::string id(disk_id.substr(0, 2));
    id.resize(2, padding);
    std::string name(disk_name.substr(0, 16));
    if (kind == disk_kind::d81)
        format_d81_header(image, name, id);
    else
        format_d64_header(image, name, id);
    clear_bam(image);
    // The system's own sectors: the header and BAM, the first directory sector.
    for (int sector = 0; sector <= disk.first_directory_sector; ++sector)
        mark_used(image, disk.directory_track, sector);
    // The whole track is marked as used, though the BAM fills just its first sector.
    if (kind == disk_kind::d71)
        for (int sector = 0; sector < sectors_in_track(disk, d71_bam_track); ++sector)
            mark_used(image, d71_bam_track, sector);
    sector_at(image, disk.directory_track, disk.first_directory_sector)[1] = 0xFF;
    return image;
}

disk_file disk_begin_file(disk_image& image, std::string_view name, std::uint8_t type,
                          bool chained) {
    disk_file file;
    if (image.entries >= image.disk->file_entries) {
        file.full = true; // no entry to write into
        return file;
    }
    file.entry_offset = next_entry_slot(image);
    std::uint8_t* entry = image.bytes.data() + file.entry_offset;
    // Bytes 0 and 1 are left alone: in a sector's first entry they are the link to the next
    // directory sector.
    entry[2] = type;
    fill_name(entry + 5, name);
    if (!chained)
        return file;
    // When no sector is free the entry taken above stays in the directory, with its name and type
    // but no first sector.
    if (!allocate(image, file.track, file.sector, 0)) {
        file.full = true;
        return file;
    }
    entry[3] = static_cast<std::uint8_t>(file.track);
    entry[4] = static_cast<std::uint8_t>(file.sector);
    file.blocks = 1;
    return file;
}

bool disk_write(disk_image& image, disk_file& file, const char* data, std::size_t size) {
    while (size > 0 && !file.full) {
        // A new sector is taken only when bytes are waiting for it, so a file that ends exactly at
        // a sector's end gets no empty one after it. The file must have been begun with a chain,
        // as `track` and `sector` are written to directly.
        if (file.used == sector_data) {
            int track = file.track;
            int sector = 0;
            int start = next_target(*image.disk, track, file.sector, image.disk->file_interleave);
            if (!allocate(image, track, sector, start)) {
                file.full = true;
                break;
            }
            // The link goes into the old sector before the file moves to the new one, or the chain
            // would break.
            std::uint8_t* link = sector_at(image, file.track, file.sector);
            link[0] = static_cast<std::uint8_t>(track);
            link[1] = static_cast<std::uint8_t>(sector);
            file.track = track;
            file.sector = sector;
            file.used = 0;
            ++file.blocks;
        }
        std::size_t part = std::min(size, sector_data - file.used);
        std::memcpy(sector_at(image, file.track, file.sector) + 2 + file.used, data, part);
        file.used += part;
        data += part;
        size -= part;
    }
    // False once the disk is full; the bytes that did fit stay written.
    return !file.full;
}

void disk_end_file(disk_image& image, disk_file& file) {
    if (file.blocks > 0) {
        std::uint8_t* last = sector_at(image, file.track, file.sector);
        // A track of 0 marks the last sector, and the next byte is the position of its last used
        // byte: 10 bytes of data lie at 2 to 11, so 11.
        last[0] = 0;
        last[1] = static_cast<std::uint8_t>(1 + file.used);
    }
    if (file.entry_offset == 0)
        return; // the directory was full: the file has no entry
    std::uint8_t* entry = image.bytes.data() + file.entry_offset;
    // Low byte first: 300 blocks are written as 44 and 1.
    entry[30] = static_cast<std::uint8_t>(file.blocks & 0xFF);
    entry[31] = static_cast<std::uint8_t>(file.blocks >> 8);
}

// Adds up the counts of the tracks open to files, so a new 1541 disk gives 664 and not the 17 more
// left free on its directory track.
int disk_blocks_free(const disk_image& image) {
    int free_blocks = 0;
    for (int track = 1; track <= image.disk->tracks; ++track)
        if (!kept_from_files(*image.disk, track))
            free_blocks += *bam_of(image, track).count;
    return free_blocks;
}

} // namespace quarn
