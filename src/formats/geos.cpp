/*
 * Turns a GEOS file on a disk image into its Convert form, and takes such a form apart again.
 * read_geos_file lays down two 254-byte blocks, the directory entry with the signature and then
 * the info block. A sequential file's chain follows them directly, while a VLIR file gets a record
 * table and then its records' data. append_chain follows each chain and adds its blocks, sectors
 * and problem to the same geos_file. parse_geos_convert reads the same layout back, working out
 * each record's length from the table.
 */
#include "formats/geos.hpp"

#include <array>

#include "formats/disk_reader.hpp"

namespace quarn {

namespace {

constexpr std::string_view vlir_signature = "PRG formatted GEOS file V1.0";
constexpr std::string_view sequential_signature = "SEQ formatted GEOS file V1.0";
// A sector's 256 bytes less its two link bytes; the Convert form is laid out in units of this
// size.
constexpr std::size_t block = 254;

std::string padded(std::string bytes, std::size_t size) {
    bytes.resize(size, '\0');
    return bytes;
}

// A chain followed for a GEOS file: its bytes join the Convert form.
bool append_chain(std::string_view image, const disk_shape& shape, int track, int sector,
                  geos_file& file, std::string& bytes) {
    disk_chain chain = read_disk_chain(image, shape, track, sector);
    file.blocks += chain.blocks;
    file.sectors.insert(file.sectors.end(), chain.sectors.begin(), chain.sectors.end());
    bytes += chain.bytes;
    // The first problem is the one kept; a later chain's does not replace it.
    if (!chain.problem.empty() && file.problem.empty())
        file.problem = chain.problem;
    // A problem whose text begins with "sector " still counts as sound, so a VLIR file's next
    // records are read after it, while another problem stops them. The test hangs on the wording
    // that read_disk_chain gives, so the two must change together.
    return chain.problem.empty() || chain.problem.starts_with("sector ");
}

} // namespace

geos_file read_geos_file(std::string_view image, const disk_shape& shape,
                         std::size_t entry_offset) {
    geos_file file;
    // The entry's first two bytes are left out, so an index here is two less than the place in the
    // 32-byte entry: the first track, at 1 here, is byte 3 there.
    std::string entry(image.substr(entry_offset + 2, 30));
    auto byte = [&](std::size_t index) { return static_cast<unsigned char>(entry[index]); };
    int first_track = byte(1), first_sector = byte(2);
    int info_track = byte(19), info_sector = byte(20);
    bool vlir = byte(21) == 1;
    for (std::size_t index : {1, 2, 19, 20})
        entry[index] = '\0';
    std::string head = entry;
    // Sequential files too: the signature other tools write and read.
    head += vlir_signature;
    // The 30 entry bytes and the 28 of the signature make 58, and 196 zeros fill the block, so
    // that the info block starts at 254.
    file.convert = padded(std::move(head), block);
    std::optional<std::size_t> info = shape_sector_offset(shape, info_track, info_sector);
    if (!info) {
        file.problem = "its info block is off the disk, at " + std::to_string(info_track) + "/" +
                       std::to_string(info_sector);
        return file;
    }
    file.convert += image.substr(*info + 2, block);
    file.blocks = 1;
    file.sectors.push_back(static_cast<std::uint32_t>(*info / 256));
    if (!vlir) {
        append_chain(image, shape, first_track, first_sector, file, file.convert);
        return file;
    }
    std::optional<std::size_t> index = shape_sector_offset(shape, first_track, first_sector);
    if (!index) {
        file.problem = "its record index is off the disk";
        return file;
    }
    ++file.blocks;
    file.sectors.push_back(static_cast<std::uint32_t>(*index / 256));
    std::string_view pairs = image.substr(*index + 2, block);
    std::string table(block, '\0');
    std::vector<std::string> records;
    for (std::size_t record = 0; record < 127; ++record) {
        auto track = static_cast<unsigned char>(pairs[2 * record]);
        auto sector = static_cast<unsigned char>(pairs[2 * record + 1]);
        // Track 0 means that no chain follows. A pair 0/255 is copied into the table, so the
        // record keeps its number though it is empty; a pair 0/0 leaves the table's zeros, where
        // parse_geos_convert stops too.
        if (track == 0) {
            table[2 * record + 1] = static_cast<char>(sector);
            if (sector == 0)
                break; // the end of the records
            continue;  // an empty record
        }
        std::string bytes;
        int blocks_before = file.blocks;
        bool sound = append_chain(image, shape, track, sector, file, bytes);
        int blocks = file.blocks - blocks_before;
        // The count goes into one byte of the table, where 256 would become 0, so it is tested
        // before the cast. Returning here leaves `convert` with just its entry and info blocks, as
        // the table is not yet added.
        if (blocks > 255) {
            file.problem = "its record " + std::to_string(record) + " takes " +
                           std::to_string(blocks) +
                           " blocks, more than a Convert file's record table can give (255): "
                           "not read";
            file.beyond_convert = true;
            return file;
        }
        table[2 * record] = static_cast<char>(blocks);
        // The last sector's second byte: 1 + the bytes it holds.
        std::size_t last = bytes.size() % block;
        // A record of 600 bytes takes 3 blocks and has 92 bytes in the last, so its pair is 3/93.
        // One of 508 bytes fills its second block, and its pair is 2/255, not 2/1.
        table[2 * record + 1] = static_cast<char>((last == 0 && !bytes.empty() ? block : last) + 1);
        records.push_back(std::move(bytes));
        // The broken record stays with the bytes it gave, and the table's later pairs stay zero,
        // so the form ends after it.
        if (!sound)
            break;
    }
    file.convert += table;
    // Each record but the last is filled with zeros to a whole block, so that the next begins on a
    // block's edge: 600 bytes become 762. Empty records were not put in `records` and take no room
    // here.
    for (std::size_t record = 0; record < records.size(); ++record) {
        bool last = record + 1 == records.size();
        std::size_t size = records[record].size();
        file.convert +=
            last ? records[record]
                 : padded(std::move(records[record]), (size + block - 1) / block * block);
    }
    return file;
}

std::string_view geos_type_name(std::uint8_t type) {
    static constexpr std::array<std::string_view, 15> names{"",
                                                            "BASIC",
                                                            "assembler",
                                                            "data file",
                                                            "system file",
                                                            "desk accessory",
                                                            "application",
                                                            "application data",
                                                            "font file",
                                                            "printer driver",
                                                            "input driver",
                                                            "disk driver",
                                                            "system boot file",
                                                            "temporary",
                                                            "auto-execute file"};
    return type < names.size() ? names[type] : "GEOS file";
}

bool is_geos_convert(std::string_view bytes) {
    // With two whole blocks assured, parse_geos_convert can cut out the entry and the info block
    // without testing the length again.
    return bytes.size() >= 2 * block &&
           (bytes.substr(30, vlir_signature.size()) == vlir_signature ||
            bytes.substr(30, sequential_signature.size()) == sequential_signature);
}

std::optional<geos_parts> parse_geos_convert(std::string_view convert) {
    if (!is_geos_convert(convert))
        return std::nullopt;
    geos_parts parts;
    parts.entry = std::string(convert.substr(0, 30));
    parts.info = std::string(convert.substr(block, block));
    // The structure byte tells; the signature does not (tools write "PRG" for both).
    parts.vlir = convert[21] == 1;
    std::string_view rest = convert.substr(2 * block);
    if (!parts.vlir) {
        parts.data = std::string(rest);
        return parts;
    }
    if (rest.size() < block)
        return std::nullopt;
    std::string_view table = rest.substr(0, block);
    rest.remove_prefix(block);
    for (std::size_t record = 0; record < 127; ++record) {
        auto blocks = static_cast<unsigned char>(table[2 * record]);
        auto last = static_cast<unsigned char>(table[2 * record + 1]);
        if (blocks == 0 && last == 0)
            break;
        if (blocks == 0) {
            // An empty string holds the record's place, which keeps `records` and `present` in
            // step.
            parts.records.emplace_back();
            parts.present.push_back(false);
            continue;
        }
        // The reverse of the pair written by read_geos_file: 3/93 gives 2 * 254 + 92 = 600 bytes.
        // A second byte of 0 or 1 adds nothing for the last block.
        std::size_t size = (blocks - 1u) * block + (last >= 1 ? last - 1u : 0);
        // Whole blocks are stepped over, padding included, but no more than is left. A file cut
        // short thus gives short or empty records, still marked present, instead of nothing at
        // all.
        std::size_t taken = std::min(rest.size(), static_cast<std::size_t>(blocks) * block);
        parts.records.emplace_back(rest.substr(0, std::min(size, rest.size())));
        parts.present.push_back(true);
        rest.remove_prefix(taken);
    }
    return parts;
}

} // namespace quarn
