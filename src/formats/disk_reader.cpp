#include "formats/disk_reader.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

namespace quarn {

namespace {

struct known_size {
    std::size_t bytes;
    disk_shape shape;
};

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

std::size_t sectors_before(const disk_shape& shape, int track) {
    std::size_t sectors = 0;
    for (int below = 1; below < track; ++below)
        sectors += static_cast<std::size_t>(shape_sectors_in_track(shape, below));
    return sectors;
}

std::size_t sector_count(const disk_shape& shape) {
    return sectors_before(shape, shape.tracks + 1);
}

std::string place_text(int track, int sector) {
    return std::to_string(track) + "/" + std::to_string(sector);
}

// The DOS error a sector's error byte stands for; 0 for one read whole.
int dos_error(unsigned char code) {
    switch (code) {
    case 0x00:
    case 0x01:
        return 0;
    case 0x0F:
        return 74;
    default:
        return code <= 0x0B ? 18 + code : 20;
    }
}

// Whether `image` is as long as its shape says: every read stays inside it.
bool holds_shape(std::string_view image, const disk_shape& shape) {
    std::size_t sectors = sector_count(shape);
    return image.size() == sectors * 256 + (shape.error_bytes ? sectors : 0);
}

} // namespace

std::optional<disk_shape> disk_shape_of_size(std::size_t size) {
    for (const known_size& known : known_sizes)
        if (known.bytes == size)
            return known.shape;
    return std::nullopt;
}

int shape_sectors_in_track(const disk_shape& shape, int track) {
    if (track < 1 || track > shape.tracks)
        return 0;
    // The writer's layout: a 1541's tracks past 35, where a disk has them,
    // hold 17 like the tracks before them.
    return sectors_in_track(geometry_of(shape.kind), track);
}

std::optional<std::size_t> shape_sector_offset(const disk_shape& shape, int track, int sector) {
    if (sector < 0 || sector >= shape_sectors_in_track(shape, track))
        return std::nullopt;
    return 256 * (sectors_before(shape, track) + static_cast<std::size_t>(sector));
}

disk_directory read_disk_directory(std::string_view image, const disk_shape& shape) {
    disk_directory directory;
    if (!holds_shape(image, shape)) {
        directory.damage.push_back("the image is not of the size its kind has");
        return directory;
    }
    bool d81 = shape.kind == disk_kind::d81;
    int track = d81 ? 40 : 18;
    if (std::optional<std::size_t> header = shape_sector_offset(shape, track, 0)) {
        std::string_view bytes = image.substr(*header, 256);
        directory.disk_name = name_as_loaded(bytes.substr(d81 ? 4 : 144, 16));
        directory.disk_id = std::string(bytes.substr(d81 ? 22 : 162, 2));
    }
    std::set<std::pair<int, int>> visited;
    for (int sector = d81 ? 3 : 1; track != 0;) {
        std::optional<std::size_t> at = shape_sector_offset(shape, track, sector);
        if (!at) {
            directory.damage.push_back("the directory leaves the disk at " +
                                       place_text(track, sector));
            break;
        }
        if (!visited.insert({track, sector}).second) {
            directory.damage.push_back("the directory loops back to " + place_text(track, sector));
            break;
        }
        std::string_view bytes = image.substr(*at, 256);
        for (std::size_t slot = 0; slot < 8; ++slot) {
            std::string_view entry = bytes.substr(slot * 32, 32);
            auto type = static_cast<std::uint8_t>(entry[2]);
            if (type == 0)
                continue; // scratched, or never used
            directory.entries.push_back(
                {name_as_loaded(entry.substr(5, 16)), type, static_cast<unsigned char>(entry[3]),
                 static_cast<unsigned char>(entry[4]),
                 static_cast<unsigned char>(entry[30]) | static_cast<unsigned char>(entry[31]) << 8,
                 static_cast<std::uint8_t>(entry[23]), static_cast<std::uint8_t>(entry[24])});
        }
        track = static_cast<unsigned char>(bytes[0]);
        sector = static_cast<unsigned char>(bytes[1]);
    }
    return directory;
}

disk_chain read_disk_chain(std::string_view image, const disk_shape& shape, int track, int sector) {
    disk_chain chain;
    if (!holds_shape(image, shape)) {
        chain.problem = "the image is not of the size its kind has";
        return chain;
    }
    std::set<std::pair<int, int>> visited;
    std::size_t sectors = sector_count(shape);
    while (true) {
        std::optional<std::size_t> at = shape_sector_offset(shape, track, sector);
        if (!at) {
            chain.problem = "its chain leaves the disk at " + place_text(track, sector) +
                            " after " + std::to_string(chain.blocks) + " blocks";
            return chain;
        }
        if (!visited.insert({track, sector}).second) {
            chain.problem = "its chain loops back to " + place_text(track, sector) + " after " +
                            std::to_string(chain.blocks) + " blocks";
            return chain;
        }
        std::string_view bytes = image.substr(*at, 256);
        if (shape.error_bytes && chain.problem.empty()) {
            std::size_t index = *at / 256;
            if (int error = dos_error(static_cast<unsigned char>(image[sectors * 256 + index]));
                error != 0)
                chain.problem = "sector " + place_text(track, sector) +
                                " is marked unreadable (DOS error " + std::to_string(error) +
                                "); its bytes are as the image holds them";
        }
        ++chain.blocks;
        auto next_track = static_cast<unsigned char>(bytes[0]);
        auto next_sector = static_cast<unsigned char>(bytes[1]);
        if (next_track == 0) {
            // The last sector's second byte is the index of its last byte.
            if (next_sector < 1) {
                chain.problem = "its last sector, " + place_text(track, sector) +
                                ", says it ends before its data begin";
                return chain;
            }
            chain.bytes.append(bytes.substr(2, next_sector - 1u));
            return chain;
        }
        chain.bytes.append(bytes.substr(2));
        track = next_track;
        sector = next_sector;
    }
}

std::uint8_t shape_number(const disk_shape& shape) {
    for (std::size_t index = 0; index < known_sizes.size(); ++index) {
        const disk_shape& known = known_sizes[index].shape;
        if (known.kind == shape.kind && known.tracks == shape.tracks &&
            known.error_bytes == shape.error_bytes)
            return static_cast<std::uint8_t>(index);
    }
    return 0;
}

disk_shape shape_of_number(std::uint8_t number) {
    return known_sizes[number < known_sizes.size() ? number : 0].shape;
}

namespace {

// The BAM's format byte: 'A' at 18/0 for a 1541 or 1571, 'D' at 40/0 for a 1581.
bool has_format_byte(std::string_view image, const disk_shape& shape) {
    bool d81 = shape.kind == disk_kind::d81;
    std::optional<std::size_t> header = shape_sector_offset(shape, d81 ? 40 : 18, 0);
    return header && image[*header + 2] == (d81 ? 'D' : 'A');
}

// The member letter of a file's type; nothing for one not read.
std::optional<char> type_letter_of(std::uint8_t type_byte) {
    switch (type_byte & 0x0F) {
    case 0:
        return 'D';
    case 1:
        return 'S';
    case 2:
        return 'P';
    case 3:
        return 'U';
    case 4:
        return 'R';
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<archive_directory> read_disk_image(std::string_view image) {
    std::optional<disk_shape> shape = disk_shape_of_size(image.size());
    if (!shape || !has_format_byte(image, *shape))
        return std::nullopt;
    disk_directory listed = read_disk_directory(image, *shape);
    archive_directory read;
    read.damage = listed.damage;
    for (std::size_t index = 0; index < listed.entries.size(); ++index) {
        const disk_entry& file = listed.entries[index];
        std::string member =
            "file " + std::to_string(index + 1) + " \"" + file.stored_name + "\": ";
        std::optional<char> letter = type_letter_of(file.type_byte);
        if (!letter) {
            read.damage.push_back(member + "a 1581 partition or a file of type $" +
                                  std::to_string(file.type_byte & 0x0F) + ", not read");
            continue;
        }
        if (file.geos_type != 0 && file.record_length == 1 && *letter != 'R') {
            read.damage.push_back(member + "a GEOS VLIR file, which is not read yet");
            continue;
        }
        if (file.geos_type != 0)
            read.notes.push_back(member + "a GEOS file: its bytes are read, its info block is "
                                          "left out");
        disk_chain chain;
        // A DEL entry with no chain is a line of the listing, no file.
        if (!(*letter == 'D' && file.track == 0))
            chain = read_disk_chain(image, *shape, file.track, file.sector);
        if (!chain.problem.empty())
            read.damage.push_back(member + chain.problem);
        if ((file.type_byte & 0x80) == 0 && *letter != 'D')
            read.notes.push_back(member + "not properly closed (a splat file); read as its "
                                          "chain goes");
        std::int64_t size =
            std::min<std::int64_t>(static_cast<std::int64_t>(chain.bytes.size()), c64_file_limit);
        dir_entry entry = archive_entry(file.stored_name, *letter, size);
        if (*letter == 'R')
            entry.record_length = file.record_length;
        if (size > 0) {
            entry.place.at =
                static_cast<std::int64_t>(*shape_sector_offset(*shape, file.track, file.sector));
            entry.place.stored = size;
            entry.place.packing =
                static_cast<std::uint8_t>(disk_chain_packing | shape_number(*shape));
        } else {
            entry.place.at = 0;
        }
        read.entries.push_back(std::move(entry));
    }
    return read;
}

} // namespace quarn
