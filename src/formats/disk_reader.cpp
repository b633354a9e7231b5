#include "formats/disk_reader.hpp"

#include "formats/containers.hpp"
#include "formats/geos.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <utility>

namespace quarn {

namespace {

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
    return image.size() == shape_image_size(shape);
}

} // namespace

disk_directory read_disk_directory(std::string_view image, const disk_shape& shape, int track,
                                   int sector) {
    disk_directory directory;
    if (!holds_shape(image, shape)) {
        directory.damage.push_back("the image is not of the size its kind has");
        return directory;
    }
    bool d81 = shape.kind == disk_kind::d81;
    if (track == 0) {
        track = d81 ? 40 : 18;
        sector = d81 ? 3 : 1;
    }
    // The header: 18/0 on a 1541 or 1571; on a 1581, the first sector of
    // the directory's track, which is also where a sub-directory keeps it.
    if (std::optional<std::size_t> header = shape_sector_offset(shape, track, 0)) {
        std::string_view bytes = image.substr(*header, 256);
        directory.disk_name = name_as_loaded(bytes.substr(d81 ? 4 : 144, 16));
        directory.disk_id = std::string(bytes.substr(d81 ? 22 : 162, 2));
    }
    std::vector<bool> visited(shape_sector_count(shape));
    while (track != 0) {
        std::optional<std::size_t> at = shape_sector_offset(shape, track, sector);
        if (!at) {
            directory.damage.push_back("the directory leaves the disk at " +
                                       place_text(track, sector));
            break;
        }
        if (visited[*at / 256]) {
            directory.damage.push_back("the directory loops back to " + place_text(track, sector));
            break;
        }
        visited[*at / 256] = true;
        directory.sectors.push_back(static_cast<std::uint32_t>(*at / 256));
        std::string_view bytes = image.substr(*at, 256);
        for (std::size_t slot = 0; slot < 8; ++slot) {
            std::string_view entry = bytes.substr(slot * 32, 32);
            auto type = static_cast<std::uint8_t>(entry[2]);
            if (type == 0)
                continue; // scratched, or never used
            auto byte = [&](std::size_t index) { return static_cast<unsigned char>(entry[index]); };
            disk_entry file;
            file.stored_name = name_as_loaded(entry.substr(5, 16));
            file.type_byte = type;
            file.track = byte(3);
            file.sector = byte(4);
            file.blocks = byte(30) | byte(31) << 8;
            file.record_length = byte(23);
            file.geos_type = byte(24);
            file.side_track = byte(21);
            file.side_sector = byte(22);
            file.offset = *at + slot * 32;
            directory.entries.push_back(std::move(file));
        }
        track = static_cast<unsigned char>(bytes[0]);
        sector = static_cast<unsigned char>(bytes[1]);
    }
    return directory;
}

format_byte format_byte_of(const disk_shape& shape) {
    bool d81 = shape.kind == disk_kind::d81;
    return {*shape_sector_offset(shape, d81 ? 40 : 18, 0) + 2, d81 ? 'D' : 'A'};
}

disk_chain read_disk_chain(std::string_view image, const disk_shape& shape, int track, int sector,
                           bool keep_bytes) {
    disk_chain chain;
    if (!holds_shape(image, shape)) {
        chain.problem = "the image is not of the size its kind has";
        return chain;
    }
    std::size_t sectors = shape_sector_count(shape);
    std::vector<bool> visited(sectors);
    while (true) {
        std::optional<std::size_t> at = shape_sector_offset(shape, track, sector);
        if (!at) {
            chain.problem = "its chain leaves the disk at " + place_text(track, sector) +
                            " after " + std::to_string(chain.blocks) + " blocks";
            return chain;
        }
        std::size_t index = *at / 256;
        if (visited[index]) {
            chain.problem = "its chain loops back to " + place_text(track, sector) + " after " +
                            std::to_string(chain.blocks) + " blocks";
            return chain;
        }
        visited[index] = true;
        chain.sectors.push_back(static_cast<std::uint32_t>(index));
        std::string_view bytes = image.substr(*at, 256);
        if (shape.error_bytes && chain.problem.empty()) {
            if (int error = dos_error(static_cast<unsigned char>(image[sectors * 256 + index]));
                error != 0)
                chain.problem = "sector " + place_text(track, sector) +
                                " is marked unreadable (DOS error " + std::to_string(error) +
                                "); its bytes are as the image holds them";
        }
        ++chain.blocks;
        auto next_track = static_cast<unsigned char>(bytes[0]);
        auto next_sector = static_cast<unsigned char>(bytes[1]);
        std::string_view data = bytes.substr(2);
        if (next_track == 0) {
            // The last sector's second byte is the index of its last byte;
            // the data begin at index 2.
            if (next_sector <= 1 && chain.blocks == 1) {
                // Writers such as cbmconvert leave an empty file so.
                chain.quirk = "its only sector, " + place_text(track, sector) + ", gives " +
                              std::to_string(next_sector) +
                              " as its last byte's place: read as an empty file";
                return chain;
            }
            if (next_sector <= 1) {
                // What it holds cannot be told: its bytes before it are kept.
                chain.problem = "its last sector, " + place_text(track, sector) +
                                ", says it ends before its data begin";
                return chain;
            }
            data = data.substr(0, next_sector - 1u);
        }
        chain.size += static_cast<std::int64_t>(data.size());
        if (keep_bytes)
            chain.bytes.append(data);
        if (next_track == 0)
            return chain;
        track = next_track;
        sector = next_sector;
    }
}

std::string disk_place_text(const disk_shape& shape, std::uint32_t index) {
    int track = 1;
    while (track < shape.tracks &&
           *shape_sector_offset(shape, track + 1, 0) / 256 <= static_cast<std::size_t>(index))
        ++track;
    return place_text(track, static_cast<int>(index - *shape_sector_offset(shape, track, 0) / 256));
}

namespace {

// The BAM's format byte: 'A' at 18/0 for a 1541 or 1571, 'D' at 40/0 for a 1581.
bool has_format_byte(std::string_view image, const disk_shape& shape) {
    format_byte expected = format_byte_of(shape);
    return expected.at < image.size() && image[expected.at] == expected.value;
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

// A relative file's side sectors: they count in its entry's blocks, and the
// BAM marks them used. Each lists its group's side sectors and 120 of the
// data chain's sectors, in order; a 1581 file's first one is the super
// side sector, which lists the groups. What disagrees with the chain or
// the record length is damage: the file's bytes are read by the chain,
// but a relative file is its records.
struct side_sectors {
    std::vector<std::uint32_t> sectors;
    std::string problem;
};

side_sectors read_side_sectors(std::string_view image, const disk_shape& shape,
                               const disk_entry& file, const std::vector<std::uint32_t>& data) {
    side_sectors side;
    disk_chain chain;
    if (file.side_track != 0)
        chain = read_disk_chain(image, shape, file.side_track, file.side_sector, false);
    side.sectors = chain.sectors;
    if (file.record_length == 0 || file.record_length == 255)
        side.problem = "a relative file of record length " + std::to_string(file.record_length) +
                       " (records are 1 to 254 bytes long)";
    else if (file.side_track == 0)
        side.problem = "a relative file without side sectors";
    else if (!chain.problem.empty() && !chain.problem.starts_with("sector "))
        side.problem = "its side sectors: " + chain.problem;
    if (!side.problem.empty())
        return side;
    std::size_t listed = 0;
    std::size_t number = 0;
    for (std::uint32_t index : chain.sectors) {
        std::string_view bytes = image.substr(index * std::size_t{256}, 256);
        auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
        if (shape.kind == disk_kind::d81 && index == chain.sectors.front() && byte(2) == 0xFE)
            continue; // the super side sector
        std::string which = "its side sector " + disk_place_text(shape, index);
        if (byte(2) != number % 6) {
            side.problem = which + " says it is number " + std::to_string(byte(2)) + ", not " +
                           std::to_string(number % 6);
            return side;
        }
        if (byte(3) != file.record_length) {
            side.problem = which + " gives record length " + std::to_string(byte(3)) +
                           ", its entry " + std::to_string(file.record_length);
            return side;
        }
        ++number;
        // The last one's second byte is the place of its last pair's last byte.
        std::size_t end = byte(0) == 0 ? std::min<std::size_t>(byte(1) + 1u, 256) : 256;
        for (std::size_t pair = 16; pair + 1 < end && byte(pair) != 0; pair += 2) {
            std::optional<std::size_t> at = shape_sector_offset(shape, byte(pair), byte(pair + 1));
            if (!at) {
                side.problem = which + " lists " + place_text(byte(pair), byte(pair + 1)) +
                               ", which is off the disk";
                return side;
            }
            if (listed >= data.size() || *at / 256 != data[listed]) {
                side.problem = which + " lists " + place_text(byte(pair), byte(pair + 1)) +
                               " as data sector " + std::to_string(listed + 1) +
                               ", which its chain does not";
                return side;
            }
            ++listed;
        }
    }
    if (listed != data.size())
        side.problem = "its side sectors list " + std::to_string(listed) + " of its " +
                       std::to_string(data.size()) + " data sectors";
    return side;
}

// What the whole image's files say together: which sectors they use, which
// they share, and whether the BAM agrees.
struct disk_survey {
    std::vector<int> owner; // the first file whose sectors include each sector; -1 none
    std::vector<bool> used;
};

void claim_sectors(disk_survey& survey, const std::vector<std::uint32_t>& sectors, int file,
                   const std::vector<std::string>& labels, const disk_shape& shape,
                   archive_directory& read) {
    std::set<int> met;
    for (std::uint32_t index : sectors) {
        survey.used[index] = true;
        int& owner = survey.owner[index];
        if (owner < 0)
            owner = file;
        else if (owner != file && met.insert(owner).second)
            read.checks.push_back(
                labels[static_cast<std::size_t>(file)] + "its sectors meet those of " +
                labels[static_cast<std::size_t>(owner)] + "at " + disk_place_text(shape, index));
    }
}

// Whether the BAM marks a sector free; tracks past 35 on a 1541 have no
// standard BAM, and the system's tracks are never free.
bool bam_bit_free(std::string_view image, const bam_entry_place& place, int sector) {
    return (static_cast<unsigned char>(image[place.bits + static_cast<std::size_t>(sector) / 8]) >>
                (sector % 8) &
            1) != 0;
}

bool bam_marks_free(std::string_view image, const disk_shape& shape, int track, int sector) {
    const disk_geometry& disk = geometry_of(shape.kind);
    if ((shape.kind == disk_kind::d64 && track > 35) || track == disk.directory_track ||
        (shape.kind == disk_kind::d71 && track == 53))
        return false;
    return bam_bit_free(image, bam_entry_of(shape.kind, track), sector);
}

// A wrong BAM is a note: the files are read by their chains, not by it.
// Tracks past 35 on a 1541 have no standard BAM to compare with.
void check_bam(std::string_view image, const disk_shape& shape, const disk_survey& survey,
               archive_directory& read) {
    const disk_geometry& disk = geometry_of(shape.kind);
    int free_but_used = 0;
    int used_but_free = 0;
    std::string first;
    int tracks = shape.kind == disk_kind::d64 ? std::min(shape.tracks, 35) : shape.tracks;
    for (int track = 1; track <= tracks; ++track) {
        if (track == disk.directory_track || (shape.kind == disk_kind::d71 && track == 53))
            continue;
        bam_entry_place place = bam_entry_of(shape.kind, track);
        for (int sector = 0; sector < shape_sectors_in_track(shape, track); ++sector) {
            std::size_t index = *shape_sector_offset(shape, track, sector) / 256;
            bool free = bam_bit_free(image, place, sector);
            if (free && survey.used[index]) {
                if (free_but_used++ == 0)
                    first = place_text(track, sector);
            } else if (!free && !survey.used[index]) {
                ++used_but_free;
            }
        }
    }
    if (free_but_used > 0)
        read.checks.push_back("the BAM marks " + std::to_string(free_but_used) +
                              " sectors free that files use, the first " + first +
                              ": a file written to this disk would overwrite them");
    if (used_but_free > 0)
        read.checks.push_back("the BAM marks " + std::to_string(used_but_free) +
                              " sectors used that no file of the directory uses");
}

// A 1581 partition that can hold a directory of its own: it starts at a
// track's first sector, spans whole tracks, at least three, and keeps off
// the system's track 40.
bool may_be_sub_directory(const disk_entry& file) {
    int first = file.track;
    int last = file.track + file.blocks / 40 - 1;
    return file.sector == 0 && file.blocks % 40 == 0 && file.blocks >= 120 &&
           (last < 40 || first > 40) && last <= 80;
}

bool holds_directory_header(std::string_view image, const disk_shape& shape, int track) {
    std::optional<std::size_t> header = shape_sector_offset(shape, track, 0);
    return header && image[*header] == static_cast<char>(track) && image[*header + 1] == 3 &&
           image[*header + 2] == 'D';
}

// A chain met already: the file it was first met with, and its size.
struct chain_start {
    std::size_t file;
    std::int64_t size;
};

// An entry of 0 blocks whose first sector the BAM marks free: cbmconvert
// writes an empty file so, and the next file may take that sector. It is
// read once every other file's chain is known.
struct empty_candidate {
    std::size_t entry; // its place among the members
    int number;        // its label's
    disk_entry file;
    char letter;
};

struct image_reading {
    std::string_view image;
    disk_shape shape;
    archive_directory read;
    disk_survey survey;
    std::vector<std::string> labels;                   // "file 3 \"INTRO\": " of each file
    std::map<std::pair<int, int>, chain_start> starts; // loop entries share one walk
    std::set<int> directories_read;                    // partitions read as sub-directories
    std::vector<empty_candidate> empty_candidates{};
    // GEOS files met already, by chain and info block; a size of -1 for
    // one not read.
    std::map<std::array<int, 4>, chain_start> geos_starts{};
};

// A partition's whole area is its own: the BAM marks it used.
void claim_area(image_reading& reading, const disk_entry& file) {
    std::optional<std::size_t> at = shape_sector_offset(reading.shape, file.track, file.sector);
    if (!at)
        return;
    std::size_t end =
        std::min(*at / 256 + static_cast<std::size_t>(file.blocks), reading.survey.used.size());
    for (std::size_t index = *at / 256; index < end; ++index)
        reading.survey.used[index] = true;
}

void read_files(image_reading& reading, const disk_directory& listed, const std::string& within);

// A member of the image: its bytes are read along its chain when written,
// or composed into the GEOS Convert form.
dir_entry disk_member(const image_reading& reading, const disk_entry& file, char letter,
                      std::int64_t size) {
    dir_entry entry = archive_entry(file.stored_name, letter, size);
    if (letter == 'R')
        entry.record_length = file.record_length;
    entry.place.kind = container_kind_of_disk(reading.shape.kind);
    entry.place.disk_shape = shape_number(reading.shape);
    entry.place.at = 0;
    if (size > 0) {
        entry.place.at =
            static_cast<std::int64_t>(*shape_sector_offset(reading.shape, file.track, file.sector));
        entry.place.stored = size;
    }
    return entry;
}

// A GEOS file as one member in the Convert form: its info block, and a
// VLIR file's records, are part of it. Entries that share its index (or
// chain) and info block are loop entries of it, composed once.
void read_geos_member(image_reading& reading, const disk_entry& file, char letter, int number) {
    const std::string& label = reading.labels[static_cast<std::size_t>(number)];
    std::array<int, 4> key{file.track, file.sector, file.side_track, file.side_sector};
    std::int64_t size = 0;
    if (auto met = reading.geos_starts.find(key); met != reading.geos_starts.end()) {
        if (met->second.size < 0)
            return; // not read, said of the first
        reading.read.checks.push_back(label + "it shares its chain with " +
                                      reading.labels[met->second.file] + "a loop entry");
        size = met->second.size;
    } else {
        geos_file geos = read_geos_file(reading.image, reading.shape, file.offset);
        if (!geos.problem.empty())
            reading.read.damage.push_back(label + geos.problem);
        else if (geos.blocks != file.blocks && (file.type_byte & 0x80) != 0)
            reading.read.checks.push_back(label + "its entry says " + std::to_string(file.blocks) +
                                          " blocks, its GEOS file has " +
                                          std::to_string(geos.blocks));
        claim_sectors(reading.survey, geos.sectors, number, reading.labels, reading.shape,
                      reading.read);
        size = geos.beyond_convert ? -1 : static_cast<std::int64_t>(geos.convert.size());
        reading.geos_starts.emplace(key, chain_start{static_cast<std::size_t>(number), size});
        if (geos.beyond_convert)
            return;
    }
    dir_entry entry = archive_entry(file.stored_name, letter, size);
    entry.geos = file.geos_type;
    entry.place.at = static_cast<std::int64_t>(file.offset);
    entry.place.stored = size;
    entry.place.kind = container_kind_of_disk(reading.shape.kind);
    entry.place.disk_shape = shape_number(reading.shape);
    reading.read.entries.push_back(std::move(entry));
}

// A file read along its chain (a relative file's side sectors too), each
// sector claimed for it; a chain met already is a loop entry.
dir_entry read_chain_file(image_reading& reading, const disk_entry& file, char letter, int number) {
    const std::string& label = reading.labels[static_cast<std::size_t>(number)];
    archive_directory& read = reading.read;
    auto met = reading.starts.find({file.track, file.sector});
    if (met != reading.starts.end()) {
        read.checks.push_back(label + "it shares its chain with " +
                              reading.labels[met->second.file] + "a loop entry");
        return disk_member(reading, file, letter, met->second.size);
    }
    disk_chain chain =
        read_disk_chain(reading.image, reading.shape, file.track, file.sector, false);
    std::int64_t size = std::min<std::int64_t>(chain.size, c64_file_limit);
    reading.starts.emplace(std::pair{file.track, file.sector},
                           chain_start{static_cast<std::size_t>(number), size});
    if (!chain.problem.empty())
        read.damage.push_back(label + chain.problem);
    if (!chain.quirk.empty())
        read.checks.push_back(label + chain.quirk);
    std::vector<std::uint32_t> sectors = std::move(chain.sectors);
    int blocks = chain.blocks;
    if (letter == 'R' && chain.problem.empty()) {
        side_sectors side = read_side_sectors(reading.image, reading.shape, file, sectors);
        if (!side.problem.empty())
            read.damage.push_back(label + side.problem);
        sectors.insert(sectors.end(), side.sectors.begin(), side.sectors.end());
        blocks += static_cast<int>(side.sectors.size());
    }
    claim_sectors(reading.survey, sectors, number, reading.labels, reading.shape, read);
    bool closed = (file.type_byte & 0x80) != 0;
    if (!closed && letter != 'D')
        read.notes.push_back(label + "not properly closed (a splat file); read as its chain goes");
    // Its writer counts the empty file's one sector as none. A count set
    // by hand (directory art, demos) is no damage where the chain is
    // sound: the file is read by its chain.
    else if (chain.problem.empty() && blocks != file.blocks &&
             !(!chain.quirk.empty() && file.blocks == 0))
        read.checks.push_back(label + "its entry says " + std::to_string(file.blocks) +
                              " blocks, its chain has " + std::to_string(blocks));
    return disk_member(reading, file, letter, size);
}

void read_partition(image_reading& reading, const disk_entry& file, const std::string& label) {
    if (!may_be_sub_directory(file) ||
        !holds_directory_header(reading.image, reading.shape, file.track)) {
        claim_area(reading, file);
        reading.read.notes.push_back(label + "a 1581 partition of " + std::to_string(file.blocks) +
                                     " blocks from " + place_text(file.track, file.sector) +
                                     " that holds no directory: not dissolved");
        return;
    }
    if (!reading.directories_read.insert(file.track).second) {
        reading.read.damage.push_back(label + "a sub-directory read already");
        return;
    }
    disk_directory inner = read_disk_directory(reading.image, reading.shape, file.track, 3);
    reading.read.notes.push_back(label + "a 1581 sub-directory of " +
                                 std::to_string(inner.entries.size()) + " files, which follow it");
    claim_area(reading, file);
    read_files(reading, inner, label.substr(0, label.size() - 2) + "/");
}

void read_files(image_reading& reading, const disk_directory& listed, const std::string& within) {
    for (const std::string& problem : listed.damage)
        reading.read.damage.push_back(within + problem);
    for (std::uint32_t index : listed.sectors)
        reading.survey.used[index] = true;
    reading.read.entries.reserve(reading.read.entries.size() + listed.entries.size());
    reading.labels.reserve(reading.labels.size() + listed.entries.size());
    for (std::size_t index = 0; index < listed.entries.size(); ++index) {
        const disk_entry& file = listed.entries[index];
        auto number = static_cast<int>(reading.labels.size());
        std::string label =
            within + "file " + std::to_string(index + 1) + " \"" + file.stored_name + "\": ";
        reading.labels.push_back(label);
        archive_directory& read = reading.read;
        if ((file.type_byte & 0x0F) == 5 && reading.shape.kind == disk_kind::d81) {
            read_partition(reading, file, label);
            continue;
        }
        std::optional<char> letter = type_letter_of(file.type_byte);
        if (!letter) {
            read.damage.push_back(label + "a file of type $" +
                                  std::to_string(file.type_byte & 0x0F) + ", not read");
            continue;
        }
        if (file.geos_type != 0 && *letter != 'R' && *letter != 'D') {
            read_geos_member(reading, file, *letter, number);
            continue;
        }
        // A DEL entry with no chain is a line of the listing, no file.
        if (*letter == 'D' && file.track == 0) {
            read.entries.push_back(disk_member(reading, file, *letter, 0));
            continue;
        }
        if (file.blocks == 0 && shape_sector_offset(reading.shape, file.track, file.sector)) {
            reading.empty_candidates.push_back({read.entries.size(), number, file, *letter});
            read.entries.push_back(disk_member(reading, file, *letter, 0));
            continue;
        }
        read.entries.push_back(read_chain_file(reading, file, *letter, number));
    }
}

// An entry of 0 blocks whose first sector a later file's chain begins
// with, or which the BAM marks free and another file's chain takes, is an
// empty file, as its writer meant; any other is read along its chain.
void read_empty_candidates(image_reading& reading) {
    for (const empty_candidate& candidate : reading.empty_candidates) {
        const disk_entry& file = candidate.file;
        std::size_t index = *shape_sector_offset(reading.shape, file.track, file.sector) / 256;
        int owner = reading.survey.owner[index];
        auto begun = reading.starts.find({file.track, file.sector});
        bool taken_later = begun != reading.starts.end() &&
                           begun->second.file > static_cast<std::size_t>(candidate.number);
        bool free_and_taken =
            owner >= 0 && bam_marks_free(reading.image, reading.shape, file.track, file.sector);
        if (!taken_later && !free_and_taken) {
            reading.read.entries[candidate.entry] =
                read_chain_file(reading, file, candidate.letter, candidate.number);
            continue;
        }
        const std::string& label = reading.labels[static_cast<std::size_t>(candidate.number)];
        std::size_t taker = taken_later ? begun->second.file : static_cast<std::size_t>(owner);
        std::string_view other = reading.labels[taker];
        other.remove_suffix(2); // its ": "
        reading.read.notes.push_back(label + "its entry says 0 blocks and its first sector, " +
                                     place_text(file.track, file.sector) + ", belongs to " +
                                     std::string(other) + ": read as an empty file");
    }
}

} // namespace

std::optional<archive_directory> read_disk_image(std::string_view image) {
    std::optional<disk_shape> shape = disk_shape_of_size(image.size());
    if (!shape || !has_format_byte(image, *shape))
        return std::nullopt;
    image_reading reading{image, *shape, {}, {}, {}, {}, {}};
    std::size_t sectors = shape_sector_count(*shape);
    reading.survey.owner.assign(sectors, -1);
    reading.survey.used.assign(sectors, false);
    disk_directory listed = read_disk_directory(image, *shape);
    reading.read.disk_name = listed.disk_name;
    reading.read.disk_id = listed.disk_id;
    read_files(reading, listed, "");
    read_empty_candidates(reading);
    // The header and BAM sectors are the system's.
    const disk_geometry& disk = geometry_of(shape->kind);
    for (int sector = 0; sector < (shape->kind == disk_kind::d81 ? 3 : 1); ++sector)
        reading.survey.used[*shape_sector_offset(*shape, disk.directory_track, sector) / 256] =
            true;
    check_bam(image, *shape, reading.survey, reading.read);
    return std::move(reading.read);
}

namespace {

// A GEOS file in the Convert form: its parts lie all over the disk, so it
// is composed from the whole image.
copy_result copy_geos_file(std::string_view image, const dir_entry& entry, const byte_sink* sink,
                           const disk_shape& shape) {
    copy_result result;
    std::string convert =
        read_geos_file(image, shape, static_cast<std::size_t>(entry.place.at)).convert;
    convert.resize(static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(convert.size()), entry.size)));
    result.bytes_read = static_cast<std::int64_t>(convert.size());
    if (sink != nullptr)
        result.write_error = (*sink)(convert.data(), convert.size());
    return result;
}

// A disk image's file along its links. The directory followed the whole
// chain already, so its first `stored` bytes come from sectors it found
// sound, and no more are read. The sectors' data are gathered in the
// block, so that a file goes out in one write however its sectors lie.
copy_result copy_disk_file(std::string_view image, const dir_entry& entry, const byte_sink* sink,
                           std::span<char> block, const disk_shape& shape) {
    copy_result result;
    std::array<char, 16 * 254> small; // used only when there is no block
    std::span<char> gathered = block.size() >= small.size() ? block : std::span<char>(small);
    std::size_t filled = 0;
    auto hand_over = [&] {
        if (sink != nullptr && result.write_error == 0 && filled > 0)
            result.write_error = (*sink)(gathered.data(), filled);
        filled = 0;
    };
    std::optional<std::size_t> at = static_cast<std::size_t>(entry.place.at);
    std::int64_t left = std::min<std::int64_t>(entry.place.stored, std::max(entry.size, 0));
    while (left > 0 && at) {
        if (*at + 256 > image.size()) {
            result.read_error = EIO;
            break;
        }
        const char* sector = image.data() + *at;
        auto part = static_cast<std::size_t>(std::min<std::int64_t>(left, 254));
        if (gathered.size() - filled < part)
            hand_over();
        std::memcpy(gathered.data() + filled, sector + 2, part);
        filled += part;
        result.bytes_read += static_cast<std::int64_t>(part);
        left -= static_cast<std::int64_t>(part);
        at = shape_sector_offset(shape, static_cast<unsigned char>(sector[0]),
                                 static_cast<unsigned char>(sector[1]));
    }
    hand_over();
    return result;
}

} // namespace

copy_result read_disk_member(std::FILE*, const dir_entry& entry, const byte_sink* sink,
                             std::span<char> block, member_reading reading) {
    disk_shape shape = shape_of_number(entry.place.disk_shape);
    // The image was read whole when its directory was: the sectors are
    // taken from there, never from the file, which may hold them in
    // another form.
    if (reading.image.size() != shape_image_size(shape)) {
        copy_result result;
        result.read_error = EIO;
        return result;
    }
    if (entry.geos != 0)
        return copy_geos_file(reading.image, entry, sink, shape);
    return copy_disk_file(reading.image, entry, sink, block, shape);
}

std::optional<archive_directory> read_disk_file(const container_file& file) {
    if (file.whole.empty() || static_cast<std::int64_t>(file.whole.size()) != file.size)
        return std::nullopt;
    return read_disk_image(file.whole);
}

} // namespace quarn
