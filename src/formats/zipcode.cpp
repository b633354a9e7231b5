/*
 * Finds the parts of ZipCode packs among file names and turns a pack's bytes back into a disk
 * image. Names are grouped into packs first and checked for a missing part, then each part's bytes
 * are framed with their length and the frames joined in part order, which decode_zipcode relies
 * on, since a frame carries no part number. Decoding writes each record to its sector's place in a
 * zeroed image and marks that sector in a table kept beside it. Faults do not stop the other
 * parts: sectors left unmarked are counted at the end and shown by error bytes.
 */
#include "formats/zipcode.hpp"

#include <algorithm>

#include "formats/disk_layout.hpp"
#include "formats/library_reader.hpp"

namespace quarn {

namespace {

// Both ends are included. The table below is indexed by part number less one, so part 3 is entry
// 2, tracks 17 to 25.
struct part_tracks {
    int first;
    int last;
};
constexpr std::array<part_tracks, zipcode_parts> tracks_of_part{
    {{1, 8}, {9, 16}, {17, 25}, {26, 35}, {36, 40}}};

constexpr char other_part_mark[2] = {'\x00', '\x04'}; // load address $0400
constexpr char first_part_mark[2] = {'\xFE', '\x03'}; // load address $03FE

std::string part_name(int part, std::string_view pack) {
    return std::to_string(part) + "!" + std::string(pack);
}

// Used for offsets even when the image has 35 tracks: tracks lie one after another, so the first
// 35 have the same offsets in both layouts.
const disk_shape forty_tracks{disk_kind::d64, 40, false};

// Reads one part's records into `image`, `filled` marking each sector
// given; what stops it early is said in `faults`.
// Unpacks a run-length record into `sector`: how many bytes it gave, 257
// when it would give more.
std::size_t unpack_runs(std::string_view packed, char escape, char* sector) {
    // `sector` must have room for 256 bytes. With escape FE, the bytes FE 05 00 41 give five zeros
    // and then 41, six bytes in all. A data byte equal to the escape can only be given as a run,
    // such as FE 01 FE.
    std::size_t filled = 0;
    for (std::size_t index = 0; index < packed.size();) {
        std::size_t count = 1;
        char value = packed[index];
        if (value == escape) {
            // A run cut off before its count and value ends the unpacking. The total then falls
            // short of 256 unless the sector was already full, and the caller reports a short one.
            if (packed.size() - index < 3)
                break;
            count = static_cast<std::uint8_t>(packed[index + 1]);
            value = packed[index + 2];
            index += 3;
        } else {
            ++index;
        }
        // Tested before the write, so a run that is too long never reaches past the sector.
        if (filled + count > 256)
            return 257;
        std::fill_n(sector + filled, count, value);
        filled += count;
    }
    return filled;
}

void read_part(std::string_view bytes, int part, std::string& image, std::vector<bool>& filled,
               std::vector<std::string>& faults) {
    // Returns nothing, so that `return fault(...)` both notes the fault and leaves read_part.
    // Sectors read before it stay in the image.
    auto fault = [&](const std::string& text) {
        faults.push_back("ZipCode part " + std::to_string(part) + ": " + text);
    };
    std::size_t at = 0;
    std::size_t count = 0;
    const part_tracks range = tracks_of_part[static_cast<std::size_t>(part - 1)];
    while (at < bytes.size()) {
        if (bytes.size() - at < 2)
            return fault("ends early, in a record's first two bytes");
        auto head = static_cast<std::uint8_t>(bytes[at]);
        // The low six bits are the track and the top two the method: 0x52 is track 18, method 1
        // (filled), and 0x81 is track 1, method 2 (run-length).
        int track = head & 0x3F;
        int method = head >> 6;
        int sector = static_cast<std::uint8_t>(bytes[at + 1]);
        auto place = [&] { return std::to_string(track) + "/" + std::to_string(sector); };
        // Must come before the offset is taken: it keeps the dereference below valid and the write
        // inside the image, which has no tracks 36 to 40 when there are four parts.
        if (track < range.first || track > range.last ||
            sector >= shape_sectors_in_track(forty_tracks, track))
            return fault("record " + std::to_string(count + 1) + " names sector " + place() +
                         ", outside its tracks " + std::to_string(range.first) + "-" +
                         std::to_string(range.last) + ": the rest is not read");
        at += 2;
        std::size_t offset = *shape_sector_offset(forty_tracks, track, sector);
        char* into = image.data() + offset;
        if (method == 0) {
            if (bytes.size() - at < 256)
                return fault("ends early, in the record of " + place());
            std::copy_n(bytes.data() + at, 256, into);
            at += 256;
        } else if (method == 1) {
            if (at >= bytes.size())
                return fault("ends early, in the record of " + place());
            std::fill_n(into, 256, bytes[at++]);
        } else if (method == 2) {
            if (bytes.size() - at < 2)
                return fault("ends early, in the record of " + place());
            std::size_t length = static_cast<std::uint8_t>(bytes[at]);
            char escape = bytes[at + 1];
            at += 2;
            if (bytes.size() - at < length)
                return fault("ends early, in the record of " + place());
            // Unpacked aside first, so a record that does not give exactly 256 bytes leaves its
            // sector in the image untouched and unmarked.
            std::array<char, 256> unpacked{};
            std::size_t given = unpack_runs(bytes.substr(at, length), escape, unpacked.data());
            at += length;
            if (given != 256)
                return fault("the record of " + place() + " unpacks to " + std::to_string(given) +
                             " bytes, not 256: the rest is not read");
            std::copy(unpacked.begin(), unpacked.end(), into);
        } else {
            // Method 3 says nothing of how long its record is, so the start of the next one cannot
            // be found.
            return fault("record " + std::to_string(count + 1) +
                         " is of no ZipCode method: the rest is not read");
        }
        // Marked only once the sector's bytes are in place. A second record for the same sector
        // overwrites the first.
        filled[offset / 256] = true;
        ++count;
    }
}

} // namespace

bool is_zipcode_part_name(std::string_view file_name) {
    return file_name.size() >= 3 && file_name[0] >= '1' && file_name[0] <= '5' &&
           file_name[1] == '!' && file_name[2] != '!';
}

std::optional<zipcode_name> zipcode_part_of(std::string_view file_name) {
    if (!is_zipcode_part_name(file_name))
        return std::nullopt;
    std::string_view pack = file_name.substr(2);
    // Longer than four, so that the pack name is never left empty: "1!.prg" keeps ".prg" as its
    // name.
    if (pack.size() > 4 && lowered_ascii(pack.substr(pack.size() - 4)) == ".prg")
        pack.remove_suffix(4);
    return zipcode_name{file_name[0] - '0', std::string(pack)};
}

std::vector<zipcode_pack> zipcode_packs(const std::vector<std::string>& names) {
    std::vector<zipcode_pack> packs;
    // Runs parallel to `packs`: the lowered name at each index is what "1!Game.prg" and "2!GAME"
    // meet under, while the pack keeps the spelling "Game".
    std::vector<std::string> keys;
    for (std::size_t index = 0; index < names.size(); ++index) {
        std::optional<zipcode_name> part = zipcode_part_of(names[index]);
        if (!part)
            continue;
        std::string key = lowered_ascii(part->pack);
        auto found = std::find(keys.begin(), keys.end(), key);
        if (found == keys.end()) {
            keys.push_back(key);
            packs.push_back({part->pack, {}});
            // The push may have moved the keys and made the old iterator invalid, so it is taken
            // anew.
            found = keys.end() - 1;
        }
        zipcode_pack& pack = packs[static_cast<std::size_t>(found - keys.begin())];
        auto& slot = pack.parts[static_cast<std::size_t>(part->part - 1)];
        // When two names give the same part of the same pack, the earlier one is kept.
        if (!slot)
            slot = index;
    }
    return packs;
}

std::string missing_zipcode_part(const zipcode_pack& pack) {
    // Stops at part 4, as a pack without its fifth part is a whole 35-track disk.
    for (int part = 1; part < zipcode_parts; ++part)
        if (!pack.parts[static_cast<std::size_t>(part - 1)])
            return "ZipCode part " + part_name(part, pack.name) + " is missing";
    return {};
}

std::string zipcode_frame(std::string_view part) {
    // A part of 515 bytes (0x0203) is framed with 03 02 00 00.
    std::string frame(4, '\0');
    for (std::size_t at = 0; at < 4; ++at)
        frame[at] = static_cast<char>(part.size() >> (8 * at));
    return frame + std::string(part);
}

decoded_disk decode_zipcode(std::string_view parts) {
    decoded_disk disk;
    std::vector<std::string_view> framed;
    while (parts.size() >= 4 && framed.size() < zipcode_parts) {
        std::size_t size = 0;
        for (std::size_t at = 0; at < 4; ++at)
            size |= static_cast<std::size_t>(static_cast<std::uint8_t>(parts[at])) << (8 * at);
        // A length larger than what is left is cut to it, so the last frame may be short but never
        // reads past the end.
        size = std::min(size, parts.size() - 4);
        framed.push_back(parts.substr(4, size));
        parts.remove_prefix(4 + size);
    }
    if (framed.size() < zipcode_parts - 1) {
        disk.problem = "not a ZipCode pack: " + std::to_string(framed.size()) + " of its 4 parts";
        return disk;
    }
    int tracks = framed.size() == zipcode_parts ? 40 : 35;
    disk_shape shape{disk_kind::d64, tracks, false};
    std::string image(shape_image_size(shape), '\0');
    // Room for the error bytes too, so that adding them at the end need not move the image.
    image.reserve(shape_image_size({disk_kind::d64, tracks, true}));
    std::vector<bool> filled(image.size() / 256, false);
    for (std::size_t part = 0; part < framed.size(); ++part) {
        std::string_view bytes = framed[part];
        // The lengths are given because the marks have no closing zero, and one of them begins
        // with a zero byte.
        std::string_view mark =
            part == 0 ? std::string_view(first_part_mark, 2) : std::string_view(other_part_mark, 2);
        std::size_t header = part == 0 ? 4 : 2; // the first part holds the disk ID too
        // A part refused here leaves all its sectors unmarked, so it is also reported as missing
        // them below.
        if (bytes.size() < header || !bytes.starts_with(mark)) {
            disk.faults.push_back("ZipCode part " + std::to_string(part + 1) +
                                  ": does not begin with its load address, $" +
                                  (part == 0 ? "03FE" : "0400") + ": not read");
            continue;
        }
        read_part(bytes.substr(header), static_cast<int>(part + 1), image, filled, disk.faults);
    }
    std::size_t sectors = image.size() / 256;
    bool any_missing = false;
    for (std::size_t part = 0; part < framed.size(); ++part) {
        const part_tracks range = tracks_of_part[part];
        // `first` and `end` count sectors from the start of the image, `end` being one past the
        // last. Part 1 covers eight tracks of 21 sectors, so they are 0 and 168.
        std::size_t first = *shape_sector_offset(forty_tracks, range.first, 0) / 256;
        std::size_t end =
            *shape_sector_offset(forty_tracks, range.last, 0) / 256 +
            static_cast<std::size_t>(shape_sectors_in_track(forty_tracks, range.last));
        auto missing = static_cast<std::size_t>(
            std::count(filled.begin() + static_cast<std::ptrdiff_t>(first),
                       filled.begin() + static_cast<std::ptrdiff_t>(end), false));
        if (missing > 0)
            disk.faults.push_back("ZipCode part " + std::to_string(part + 1) + ": " +
                                  std::to_string(missing) + " of its " +
                                  std::to_string(end - first) +
                                  " sectors are missing (DOS error 20 on each)");
        any_missing = any_missing || missing > 0;
    }
    // A disk with every sector given gets no error bytes. Otherwise there is one for each sector,
    // in image order: 1 for read, 2 for missing.
    if (any_missing)
        for (std::size_t sector = 0; sector < sectors; ++sector)
            image += filled[sector] ? '\x01' : '\x02';
    disk.image = std::move(image);
    disk.damaged = !disk.faults.empty();
    return disk;
}

} // namespace quarn
