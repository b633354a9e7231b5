#include "formats/disk_image.hpp"

#include <algorithm>

namespace quarn {

namespace {

constexpr std::uint8_t padding = 0xA0;
constexpr int file_interleave = 10;
constexpr int directory_interleave = 3;
constexpr std::size_t bam_tracks = 4; // where track 1's four BAM bytes start

std::uint8_t* bam(d64_image& image) {
    return image.bytes.data() + sector_offset(d64_directory_track, 0);
}

std::uint8_t* sector_at(d64_image& image, int track, int sector) {
    return image.bytes.data() + sector_offset(track, sector);
}

bool is_free(d64_image& image, int track, int sector) {
    const std::uint8_t* entry = bam(image) + bam_tracks + 4 * (track - 1);
    return (entry[1 + sector / 8] >> (sector % 8) & 1) != 0;
}

void mark_used(d64_image& image, int track, int sector) {
    std::uint8_t* entry = bam(image) + bam_tracks + 4 * (track - 1);
    entry[1 + sector / 8] &= static_cast<std::uint8_t>(~(1u << (sector % 8)));
    --entry[0];
}

// The first free sector at or after `start`, wrapping round the track; -1 if none.
int free_sector_from(d64_image& image, int track, int start) {
    int count = sectors_in_track(track);
    for (int step = 0; step < count; ++step)
        if (int sector = (start + step) % count; is_free(image, track, sector))
            return sector;
    return -1;
}

// The sector `interleave` on from `sector`; passing the end of the track
// starts one sector earlier, as the 1541's DOS does.
int next_target(int track, int sector, int interleave) {
    int target = sector + interleave;
    int count = sectors_in_track(track);
    if (target >= count) {
        target -= count;
        if (target > 0)
            --target;
    }
    return target;
}

// Tracks in the order the 1541 tries them for a file's first sector: the
// nearest to the directory first, below before above.
std::vector<int> track_search_order() {
    std::vector<int> order;
    for (int distance = 1; distance < d64_tracks; ++distance)
        for (int track : {d64_directory_track - distance, d64_directory_track + distance})
            if (track >= 1 && track <= d64_tracks)
                order.push_back(track);
    return order;
}

// Allocates a sector for a file: on `track` from `start` when it has room,
// else on the next tracks further from the directory, else anywhere.
bool allocate(d64_image& image, int& track, int& sector, int start) {
    if (track != 0)
        for (int step = track < d64_directory_track ? -1 : 1; track >= 1 && track <= d64_tracks;
             track += step, start = 0)
            if (track != d64_directory_track &&
                (sector = free_sector_from(image, track, start)) >= 0) {
                mark_used(image, track, sector);
                return true;
            }
    for (int candidate : track_search_order())
        if ((sector = free_sector_from(image, candidate, 0)) >= 0) {
            track = candidate;
            mark_used(image, track, sector);
            return true;
        }
    return false;
}

// The slot for the next directory entry, chaining a new directory sector
// when the last one is full. Capacity is checked before a disk is built.
std::size_t next_entry_slot(d64_image& image) {
    if (image.entries > 0 && image.entries % 8 == 0) {
        int previous = image.directory_sector;
        int sector =
            free_sector_from(image, d64_directory_track,
                             next_target(d64_directory_track, previous, directory_interleave));
        mark_used(image, d64_directory_track, sector);
        std::uint8_t* link = sector_at(image, d64_directory_track, previous);
        link[0] = d64_directory_track;
        link[1] = static_cast<std::uint8_t>(sector);
        sector_at(image, d64_directory_track, sector)[1] = 0xFF;
        image.directory_sector = sector;
    }
    std::size_t slot = sector_offset(d64_directory_track, image.directory_sector) +
                       32 * static_cast<std::size_t>(image.entries % 8);
    ++image.entries;
    return slot;
}

void fill_name(std::uint8_t* field, std::string_view name) {
    std::fill(field, field + 16, padding);
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 16), field);
}

} // namespace

int sectors_in_track(int track) {
    return track <= 17 ? 21 : track <= 24 ? 19 : track <= 30 ? 18 : 17;
}

std::size_t sector_offset(int track, int sector) {
    std::size_t sectors = 0;
    for (int below = 1; below < track; ++below)
        sectors += static_cast<std::size_t>(sectors_in_track(below));
    return 256 * (sectors + static_cast<std::size_t>(sector));
}

int blocks_for(std::int64_t size) {
    if (size <= 0)
        return 1;
    return static_cast<int>((size + static_cast<std::int64_t>(d64_sector_data) - 1) /
                            static_cast<std::int64_t>(d64_sector_data));
}

d64_needs d64_needs_of(const std::vector<dir_entry>& entries) {
    d64_needs needs;
    for (const dir_entry& entry : entries) {
        needs.blocks += blocks_for(entry.size);
        ++needs.files;
    }
    return needs;
}

std::string d64_refusal(const d64_needs& needs) {
    if (needs.blocks <= d64_file_blocks && needs.files <= d64_file_entries)
        return "";
    return "does not fit a 1541 disk: it needs " + std::to_string(needs.blocks) + " blocks and " +
           std::to_string(needs.files) + " files; a disk holds " + std::to_string(d64_file_blocks) +
           " blocks and " + std::to_string(d64_file_entries) + " files";
}

std::uint8_t d64_file_type(const dir_entry& entry) {
    switch (c64_type_of(entry)) {
    case c64_type::prg:
        return 0x82;
    case c64_type::usr:
        return 0x83;
    default:
        return 0x81;
    }
}

d64_image new_d64(std::string_view disk_name) {
    d64_image image{std::vector<std::uint8_t>(d64_size, 0)};
    std::uint8_t* header = bam(image);
    header[0] = d64_directory_track;
    header[1] = 1;
    header[2] = 0x41; // 'A': the 1541's format
    for (int track = 1; track <= d64_tracks; ++track) {
        std::uint8_t* entry = header + bam_tracks + 4 * (track - 1);
        int count = sectors_in_track(track);
        entry[0] = static_cast<std::uint8_t>(count);
        for (int sector = 0; sector < count; ++sector)
            entry[1 + sector / 8] |= static_cast<std::uint8_t>(1u << (sector % 8));
    }
    std::string name(disk_name.substr(0, 16));
    for (char& byte : name)
        if (byte >= 'a' && byte <= 'z')
            byte = static_cast<char>(byte - 'a' + 'A');
    fill_name(header + 144, name);
    std::fill(header + 160, header + 171, padding);
    header[162] = 'Q'; // the disk ID
    header[163] = 'U';
    header[165] = '2'; // DOS type
    header[166] = 'A';
    mark_used(image, d64_directory_track, 0);
    mark_used(image, d64_directory_track, 1);
    sector_at(image, d64_directory_track, 1)[1] = 0xFF; // the last directory sector
    return image;
}

d64_file d64_begin_file(d64_image& image, std::string_view name, std::uint8_t type) {
    d64_file file;
    if (image.entries >= d64_file_entries) {
        file.full = true; // no entry to write into
        return file;
    }
    file.entry_offset = next_entry_slot(image);
    std::uint8_t* entry = image.bytes.data() + file.entry_offset;
    entry[2] = type;
    fill_name(entry + 5, name);
    if (!allocate(image, file.track, file.sector, 0)) {
        file.full = true;
        return file;
    }
    entry[3] = static_cast<std::uint8_t>(file.track);
    entry[4] = static_cast<std::uint8_t>(file.sector);
    file.blocks = 1;
    return file;
}

bool d64_write(d64_image& image, d64_file& file, const char* data, std::size_t size) {
    while (size > 0 && !file.full) {
        if (file.used == d64_sector_data) {
            int track = file.track;
            int sector = 0;
            if (!allocate(image, track, sector, next_target(track, file.sector, file_interleave))) {
                file.full = true;
                break;
            }
            std::uint8_t* link = sector_at(image, file.track, file.sector);
            link[0] = static_cast<std::uint8_t>(track);
            link[1] = static_cast<std::uint8_t>(sector);
            file.track = track;
            file.sector = sector;
            file.used = 0;
            ++file.blocks;
        }
        std::size_t part = std::min(size, d64_sector_data - file.used);
        std::copy_n(data, part, sector_at(image, file.track, file.sector) + 2 + file.used);
        file.used += part;
        data += part;
        size -= part;
    }
    return !file.full;
}

void d64_end_file(d64_image& image, d64_file& file) {
    if (file.blocks > 0) {
        std::uint8_t* last = sector_at(image, file.track, file.sector);
        last[0] = 0;
        last[1] = static_cast<std::uint8_t>(1 + file.used);
    }
    if (file.entry_offset == 0)
        return; // the directory was full: the file has no entry
    std::uint8_t* entry = image.bytes.data() + file.entry_offset;
    entry[30] = static_cast<std::uint8_t>(file.blocks & 0xFF);
    entry[31] = static_cast<std::uint8_t>(file.blocks >> 8);
}

int d64_blocks_free(const d64_image& image) {
    const std::uint8_t* header = image.bytes.data() + sector_offset(d64_directory_track, 0);
    int free_blocks = 0;
    for (int track = 1; track <= d64_tracks; ++track)
        if (track != d64_directory_track)
            free_blocks += header[bam_tracks + 4 * (track - 1)];
    return free_blocks;
}

} // namespace quarn
