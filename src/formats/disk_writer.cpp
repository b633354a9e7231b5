/*
 * Builds a Commodore disk image in memory and writes files into it a sector at a time. new_disk
 * lays down the header, the BAM and an empty directory; disk_begin_file then claims an entry and a
 * first sector, disk_write appends bytes and links on further sectors, and disk_end_file closes
 * the chain and stores the block count. Relative and GEOS files are built from the same steps,
 * with side sectors, or an info block and record chains, added. The BAM inside the image is the
 * shared state: a search finds a free sector there and mark_used must follow before the next
 * search. Running out of room shows as a false result or the file's `full` flag, and sectors
 * already taken stay taken.
 */
#include "formats/disk_writer.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

namespace quarn {

namespace {

constexpr std::uint8_t padding = 0xA0;

// The 1571 keeps its second side's BAM on track 53 and no file there.
constexpr int d71_bam_track = 53;

// Both the search for sectors and the count of free blocks ask this, so the two agree on which
// tracks files may use.
bool kept_from_files(const disk_geometry& disk, int track) {
    return track == disk.directory_track || (disk.kind == disk_kind::d71 && track == d71_bam_track);
}

// Every write into an image goes through here, so that its page is known
// to hold something.
std::uint8_t* bytes_at(disk_image& image, std::size_t offset) {
    // Just the page that holds `offset` is marked, so a caller must not write past that page
    // through the returned pointer.
    image.written_pages[offset / disk_image_page] = true;
    return image.bytes.data() + offset;
}

std::uint8_t* sector_at(disk_image& image, int track, int sector) {
    return bytes_at(image, sector_offset(*image.disk, track, sector));
}

// Where a track's free count and its bitmap lie in the BAM.
template <typename Byte> struct bam_place {
    Byte* count;
    // One bit per sector, lowest bit first, set while the sector is free: sector 10 is bit 2 of
    // bits[1].
    Byte* bits;
};

// Marks the BAM's pages as written even when the caller merely looks. That changes nothing after
// clear_bam, which has already touched each track's place.
bam_place<std::uint8_t> bam_of(disk_image& image, int track) {
    bam_entry_place at = bam_entry_of(image.disk->kind, track);
    return {bytes_at(image, at.count), bytes_at(image, at.bits)};
}

// For a const image: reads the same place and leaves written_pages alone.
bam_place<const std::uint8_t> bam_of(const disk_image& image, int track) {
    bam_entry_place at = bam_entry_of(image.disk->kind, track);
    return {image.bytes.data() + at.count, image.bytes.data() + at.bits};
}

// The sector must be free when this is called: the count drops whatever the bit was, so marking a
// sector twice would put count and bitmap out of step.
void mark_used(disk_image& image, int track, int sector) {
    auto place = bam_of(image, track);
    place.bits[sector / 8] &= static_cast<std::uint8_t>(~(1u << (sector % 8)));
    --*place.count;
}

// The first free sector at or after `start`, wrapping round the track; -1 if none.
int free_sector_from(disk_image& image, int track, int start) {
    auto place = bam_of(image, track);
    // A full track is passed over on its count alone, without looking at its bits.
    if (*place.count == 0)
        return -1;
    int count = sectors_in_track(*image.disk, track);
    // With 21 sectors and a start of 19 the order is 19, 20, 0, 1 and so on, so each sector is
    // tried once.
    for (int step = 0; step < count; ++step)
        if (int sector = (start + step) % count; (place.bits[sector / 8] >> (sector % 8) & 1) != 0)
            return sector;
    // Reached when the count promises a free sector but no bit is set.
    return -1;
}

// The sector `interleave` on from `sector`; passing the end of the track
// starts one sector earlier, as the 1541's DOS does.
int next_target(const disk_geometry& disk, int track, int sector, int interleave) {
    int target = sector + interleave;
    int count = sectors_in_track(disk, track);
    if (target >= count) {
        // On a track of 21 sectors with an interleave of 10, sector 18 gives 28, then 7, then 6;
        // sector 11 gives exactly 0 and stays there. One subtraction is enough as long as the
        // interleave is no larger than the track.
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
        // A 1571 is searched as two separate halves, 1 to 35 around track 18 and then 36 upwards
        // around track 53, so its second side is not used for a first sector until the first side
        // is full.
        int first = side == 0 ? 1 : 36;
        int last = disk.kind == disk_kind::d71 && side == 0 ? 35 : disk.tracks;
        int centre = centre_of(disk, first);
        // Around track 18 this gives 17, 19, 16, 20 and so on. The distance runs further than
        // either edge needs, and the range test drops what falls outside.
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
    // `track` and `sector` are both input and result. A failed search leaves them changed, so a
    // caller that still needs its old place must pass copies. A track of 0 means there is no
    // earlier place to stay near.
    const disk_geometry& disk = *image.disk;
    // The direction is fixed from the starting track: from 16 the search goes on to 15, 14 and
    // down to 1. `start` applies to the first track alone; the others are searched from sector 0.
    if (track != 0)
        for (int step = track < centre_of(disk, track) ? -1 : 1; track >= 1 && track <= disk.tracks;
             track += step, start = 0)
            if (!kept_from_files(disk, track) &&
                (sector = free_sector_from(image, track, start)) >= 0) {
                mark_used(image, track, sector);
                return true;
            }
    // The same order every time for a kind of disk: worked out once.
    static const std::array<std::vector<int>, 3> orders = {
        track_search_order(geometry_of(disk_kind::d64)),
        track_search_order(geometry_of(disk_kind::d71)),
        track_search_order(geometry_of(disk_kind::d81))};
    // The table is indexed by the disk's kind, so its rows must stay in the order of the
    // enumerators. Its tracks already leave out those kept from files, so no test is needed here.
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
    // A sector holds eight 32-byte entries, so the 9th, 17th and later such entries need a new
    // sector. The first directory sector was prepared by new_disk, hence the test for more than 0.
    if (image.entries > 0 && image.entries % 8 == 0) {
        int previous = image.directory_sector;
        // This relies on disk_begin_file having turned away files once file_entries are in use.
        int sector = free_sector_from(
            image, track, next_target(disk, track, previous, disk.directory_interleave));
        mark_used(image, track, sector);
        std::uint8_t* link = sector_at(image, track, previous);
        link[0] = static_cast<std::uint8_t>(track);
        link[1] = static_cast<std::uint8_t>(sector);
        // A track byte of 0, left from the zeroed image, with 0xFF after it marks the new sector
        // as the directory's last.
        sector_at(image, track, sector)[1] = 0xFF;
        image.directory_sector = sector;
    }
    // With 11 entries written, the next is the fourth in the second sector, at byte 96.
    std::size_t slot = sector_offset(disk, track, image.directory_sector) +
                       32 * static_cast<std::size_t>(image.entries % 8);
    ++image.entries;
    return slot;
}

// Writes exactly 16 bytes: a longer name is cut, a shorter one filled out.
void fill_name(std::uint8_t* field, std::string_view name) {
    std::fill(field, field + 16, padding);
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 16), field);
}

// Copies with no limit of its own, so the caller must know that the bytes fit the field.
void put(std::uint8_t* at, std::string_view bytes) {
    std::copy(bytes.begin(), bytes.end(), at);
}

// Every sector of every track free.
void clear_bam(disk_image& image) {
    // Must run on a zeroed bitmap and before any mark_used, since counts are set outright and bits
    // are only added. A track of 21 sectors gets 21 and the bytes FF FF 1F; the bits past its last
    // sector stay clear and so are never taken as free.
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
    // The header links to the first directory sector, 18/1.
    header[0] = 18;
    header[1] = 1;
    header[2] = 0x41;                                          // 'A': the 1541's format
    header[3] = image.disk->kind == disk_kind::d71 ? 0x80 : 0; // double-sided
    fill_name(header + 144, name);
    // The filling goes first, so that the gaps around the id and "2A" keep it.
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
    // As on the 1541, the filling must come before the id and the format text that overwrite parts
    // of it.
    std::fill(header + 20, header + 29, padding);
    put(header + 22, id);
    put(header + 25, "3D");
    for (int half : {1, 2}) {
        std::uint8_t* bam = sector_at(image, 40, half);
        // 40/1 links to 40/2, and 40/2 ends the chain with 0 and 0xFF.
        bam[0] = half == 1 ? 40 : 0;
        bam[1] = half == 1 ? 2 : 0xFF;
        bam[2] = 'D';
        bam[3] = 0xBB; // the complement of 'D'
        put(bam + 4, id);
        bam[6] = 0xC0;
    }
}

} // namespace

disk_image new_disk(disk_kind kind, std::string_view disk_name, std::string_view disk_id) {
    const disk_geometry& disk = geometry_of(kind);
    disk_image image{&disk, {}, {}, disk.first_directory_sector};
    image.bytes.resize(disk.size);
    // Rounded up, so that a last, partly filled page has its flag too.
    image.written_pages.assign((disk.size + disk_image_page - 1) / disk_image_page, false);
    std::string id(disk_id.substr(0, 2));
    // The header code copies the id as it comes, so it is made exactly two bytes here.
    id.resize(2, padding);
    std::string name(disk_name.substr(0, 16));
    if (kind == disk_kind::d81)
        format_d81_header(image, name, id);
    else
        format_d64_header(image, name, id);
    // From here the order matters: all sectors are freed first, then the system's are taken out,
    // which on a 1581 are 40/0 to 40/3.
    clear_bam(image);
    // The system's own sectors: the header and BAM, the first directory sector.
    for (int sector = 0; sector <= disk.first_directory_sector; ++sector)
        mark_used(image, disk.directory_track, sector);
    // Taking each sector brings the track's free count to 0 as well as clearing its bits.
    if (kind == disk_kind::d71)
        for (int sector = 0; sector < sectors_in_track(disk, d71_bam_track); ++sector)
            mark_used(image, d71_bam_track, sector);
    // Ends the directory at its first sector, so the new disk reads as empty.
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
    std::uint8_t* entry = bytes_at(image, file.entry_offset);
    // Bytes 0 and 1 of an entry are left alone: in a sector's first slot they are the link to the
    // next directory sector.
    entry[2] = type;
    fill_name(entry + 5, name);
    // disk_write_geos takes this way out, since it learns the file's first sector after its chains
    // are written.
    if (!chained)
        return file;
    if (!allocate(image, file.track, file.sector, 0)) {
        file.full = true;
        return file;
    }
    entry[3] = static_cast<std::uint8_t>(file.track);
    entry[4] = static_cast<std::uint8_t>(file.sector);
    // The first sector counts at once, so an empty file still occupies one block.
    file.blocks = 1;
    file.first_track = file.track;
    file.first_sector = file.sector;
    return file;
}

// Takes a first sector without a directory entry; the caller must record first_track and
// first_sector somewhere, or the chain cannot be found.
disk_file disk_begin_chain(disk_image& image) {
    disk_file file;
    if (!allocate(image, file.track, file.sector, 0)) {
        file.full = true;
        return file;
    }
    file.blocks = 1;
    file.first_track = file.track;
    file.first_sector = file.sector;
    return file;
}

bool disk_write(disk_image& image, disk_file& file, const char* data, std::size_t size) {
    while (size > 0 && !file.full) {
        // A new sector is taken when more bytes are waiting, not when the old one fills up, so
        // data that fits a sector exactly leaves no empty one behind it.
        if (file.used == sector_data) {
            // Copies, so that if no sector is free `file` still names its last sector, which
            // disk_end_file can close.
            int track = file.track;
            int sector = 0;
            int start = next_target(*image.disk, track, file.sector, image.disk->file_interleave);
            if (!allocate(image, track, sector, start)) {
                file.full = true;
                break;
            }
            // The link goes into the old sector, so it must be written before `file` moves on to
            // the new one.
            std::uint8_t* link = sector_at(image, file.track, file.sector);
            link[0] = static_cast<std::uint8_t>(track);
            link[1] = static_cast<std::uint8_t>(sector);
            file.track = track;
            file.sector = sector;
            file.used = 0;
            ++file.blocks;
            // Track and sector are packed into one number, 17/4 as 0x1104. The first sector is not
            // listed here; disk_end_relative puts it in front.
            if (file.keep_places)
                file.places.push_back(static_cast<std::uint16_t>(track << 8 | sector));
        }
        // With 200 of a sector's 254 data bytes used, 100 more are split into 54 here and 46 in
        // the next sector.
        std::size_t part = std::min(size, sector_data - file.used);
        std::memcpy(sector_at(image, file.track, file.sector) + 2 + file.used, data, part);
        file.used += part;
        data += part;
        size -= part;
    }
    return !file.full;
}

void disk_end_file(disk_image& image, disk_file& file) {
    if (file.blocks > 0) {
        std::uint8_t* last = sector_at(image, file.track, file.sector);
        // Track 0 marks the last sector, and the second byte is the position of its last used
        // byte: ten data bytes lie at 2 to 11, giving 11.
        last[0] = 0;
        last[1] = static_cast<std::uint8_t>(1 + file.used);
    }
    if (file.entry_offset == 0)
        return; // the directory was full: the file has no entry
    std::uint8_t* entry = bytes_at(image, file.entry_offset);
    // Low byte first: 300 blocks are stored as 44 and 1.
    entry[30] = static_cast<std::uint8_t>(file.blocks & 0xFF);
    entry[31] = static_cast<std::uint8_t>(file.blocks >> 8);
}

bool disk_end_relative(disk_image& image, disk_file& file, std::uint8_t record_length) {
    // `places` must hold the rest of the chain by now, which needs `keep_places` set before the
    // first disk_write.
    if (file.blocks > 0)
        file.places.insert(file.places.begin(),
                           static_cast<std::uint16_t>(file.first_track << 8 | file.first_sector));
    disk_end_file(image, file);
    int data_blocks = static_cast<int>(file.places.size());
    // Rounded up: with 120 places to a side sector, 121 data sectors need two.
    int side_count = (data_blocks + side_sector_pairs - 1) / side_sector_pairs;
    bool super = image.disk->kind == disk_kind::d81;
    // Six side sectors list 720 data sectors, all a 1541's DOS can reach.
    if (!super && side_count > 6)
        return false;
    std::vector<std::pair<int, int>> side;
    // Starting on the file's last track keeps the side sectors near its data, and each search goes
    // on from the track of the one before.
    int track = file.track;
    // A 1581 needs one sector more, the super side sector, and it is the first one allocated.
    for (int index = 0; index < side_count + (super ? 1 : 0); ++index) {
        int sector = 0;
        if (!allocate(image, track, sector, 0))
            return false;
        side.emplace_back(track, sector);
    }
    std::pair<int, int> super_place{};
    if (super) {
        super_place = side.front();
        side.erase(side.begin());
    }
    for (std::size_t index = 0; index < side.size(); ++index) {
        std::uint8_t* bytes = sector_at(image, side[index].first, side[index].second);
        // With 130 data sectors the second side sector starts at place 120 and lists 10.
        std::size_t first = index * side_sector_pairs;
        std::size_t count = std::min<std::size_t>(side_sector_pairs, file.places.size() - first);
        if (index + 1 < side.size()) {
            bytes[0] = static_cast<std::uint8_t>(side[index + 1].first);
            bytes[1] = static_cast<std::uint8_t>(side[index + 1].second);
        } else {
            bytes[0] = 0;
            // The position of the last used byte, as in any last sector: 10 pairs from byte 16 end
            // at byte 35.
            bytes[1] = static_cast<std::uint8_t>(15 + 2 * count);
        }
        // Numbers restart in each group of six, so the eighth side sector is number 1 of the
        // second group.
        bytes[2] = static_cast<std::uint8_t>(index % 6);
        bytes[3] = record_length;
        // Each side sector lists the members of its own group, itself included; for index 7 the
        // group starts at 6.
        std::size_t group = index / 6 * 6;
        for (std::size_t member = 0; member < 6 && group + member < side.size(); ++member) {
            bytes[4 + 2 * member] = static_cast<std::uint8_t>(side[group + member].first);
            bytes[5 + 2 * member] = static_cast<std::uint8_t>(side[group + member].second);
        }
        for (std::size_t pair = 0; pair < count; ++pair) {
            std::uint16_t place = file.places[first + pair];
            bytes[16 + 2 * pair] = static_cast<std::uint8_t>(place >> 8);
            bytes[17 + 2 * pair] = static_cast<std::uint8_t>(place & 0xFF);
        }
    }
    // The entry will point to the first side sector, or on a 1581 to the super side sector.
    std::pair<int, int> listed = side.empty() ? std::pair<int, int>{} : side.front();
    if (super) {
        std::uint8_t* bytes = sector_at(image, super_place.first, super_place.second);
        bytes[0] = static_cast<std::uint8_t>(side.front().first);
        bytes[1] = static_cast<std::uint8_t>(side.front().second);
        bytes[2] = 0xFE;
        // One pair for each group, naming its first side sector: the second group's, side[6], goes
        // to bytes 5 and 6.
        for (std::size_t group = 0; group * 6 < side.size(); ++group) {
            bytes[3 + 2 * group] = static_cast<std::uint8_t>(side[group * 6].first);
            bytes[4 + 2 * group] = static_cast<std::uint8_t>(side[group * 6].second);
        }
        listed = super_place;
    }
    if (file.entry_offset == 0)
        return true;
    std::uint8_t* entry = bytes_at(image, file.entry_offset);
    entry[21] = static_cast<std::uint8_t>(listed.first);
    entry[22] = static_cast<std::uint8_t>(listed.second);
    entry[23] = record_length;
    // Replaces the count disk_end_file stored, since side sectors count too: 130 data sectors on a
    // 1581 make 130 + 2 + 1 = 133.
    int blocks = file.blocks + static_cast<int>(side.size()) + (super ? 1 : 0);
    entry[30] = static_cast<std::uint8_t>(blocks & 0xFF);
    entry[31] = static_cast<std::uint8_t>(blocks >> 8);
    return true;
}

namespace {

// A chain of `bytes` with no entry; its first sector, or nothing when the disk is full.
std::optional<std::pair<int, int>> write_chain(disk_image& image, std::string_view bytes,
                                               int& blocks) {
    // Empty `bytes` still take one sector. `blocks` grows only when the whole chain is written.
    disk_file chain = disk_begin_chain(image);
    if (chain.full || !disk_write(image, chain, bytes.data(), bytes.size()))
        return std::nullopt;
    disk_end_file(image, chain);
    blocks += chain.blocks;
    return std::pair{chain.first_track, chain.first_sector};
}

} // namespace

bool disk_write_geos(disk_image& image, std::string_view name, const geos_parts& parts) {
    auto type = static_cast<std::uint8_t>(parts.entry[0]);
    disk_file file = disk_begin_file(image, name, type, false);
    if (file.full)
        return false;
    // Gathers the info block, the index sector if there is one, and each data or record chain.
    int blocks = 0;
    std::optional<std::pair<int, int>> info = write_chain(image, parts.info, blocks);
    if (!info)
        return false;
    std::optional<std::pair<int, int>> start;
    if (!parts.vlir) {
        start = write_chain(image, parts.data, blocks);
    } else {
        disk_file index = disk_begin_chain(image);
        if (index.full)
            return false;
        // The index sector is not written through write_chain, so it is counted by hand.
        ++blocks;
        start = std::pair{index.first_track, index.first_sector};
        // 127 pairs of track and sector fill the index sector's 254 data bytes. Pairs after the
        // last record stay 0 and 0.
        std::array<std::uint8_t, 254> pairs{};
        for (std::size_t record = 0; record < parts.records.size() && record < 127; ++record) {
            // An absent record keeps its position with 0 and 0xFF, so the records after it keep
            // their numbers.
            if (!parts.present[record]) {
                pairs[2 * record + 1] = 0xFF;
                continue;
            }
            std::optional<std::pair<int, int>> chain =
                write_chain(image, parts.records[record], blocks);
            if (!chain)
                return false;
            pairs[2 * record] = static_cast<std::uint8_t>(chain->first);
            pairs[2 * record + 1] = static_cast<std::uint8_t>(chain->second);
        }
        std::uint8_t* bytes = sector_at(image, index.first_track, index.first_sector);
        std::memcpy(bytes + 2, pairs.data(), pairs.size());
        // The index is one full sector with nothing after it.
        bytes[0] = 0;
        bytes[1] = 0xFF;
    }
    if (!start)
        return false;
    // parts.entry begins at the type byte, two bytes into a directory entry, so its byte 19
    // belongs at 21. The copy covers 21 to 29 and must come before the info block's place is
    // stored in 21 and 22.
    std::uint8_t* entry = bytes_at(image, file.entry_offset);
    // The Convert file's entry, its places and blocks made this disk's.
    std::memcpy(entry + 21, parts.entry.data() + 19, 9);
    entry[3] = static_cast<std::uint8_t>(start->first);
    entry[4] = static_cast<std::uint8_t>(start->second);
    entry[21] = static_cast<std::uint8_t>(info->first);
    entry[22] = static_cast<std::uint8_t>(info->second);
    entry[30] = static_cast<std::uint8_t>(blocks & 0xFF);
    entry[31] = static_cast<std::uint8_t>(blocks >> 8);
    return true;
}

// Adds up the counts, not the bits, so it is right as long as mark_used keeps both in step. Free
// sectors on the directory track are left out.
int disk_blocks_free(const disk_image& image) {
    int free_blocks = 0;
    for (int track = 1; track <= image.disk->tracks; ++track)
        if (!kept_from_files(*image.disk, track))
            free_blocks += *bam_of(image, track).count;
    return free_blocks;
}

} // namespace quarn
