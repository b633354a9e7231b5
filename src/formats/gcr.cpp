#include "formats/gcr.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <map>
#include <optional>

#include "formats/disk_layout.hpp"

namespace quarn {

namespace {

constexpr std::string_view g64_signature = "GCR-1541";
constexpr std::string_view nib_signature = "MNIB-1541-RAW";
constexpr int last_track = 42;       // the most a 1541 image holds
constexpr int most_half_tracks = 84; // 1 to 42.5
constexpr std::size_t nib_header = 0x100;
constexpr std::size_t nib_read = 8192;
// A whole turn is read on past its end by this much, so that a sector
// whose sync or blocks wrap around is read whole.
constexpr std::size_t wrap_bytes = 512;

constexpr std::size_t header_bytes = 8;
constexpr std::size_t data_bytes = 260;
constexpr std::uint8_t header_mark = 0x08;
constexpr std::uint8_t data_mark = 0x07;

// The 5-bit code of each nibble, as the drive writes it.
constexpr std::array<std::uint8_t, 16> code_of_nibble{
    0x0A, 0x0B, 0x12, 0x13, 0x0E, 0x0F, 0x16, 0x17, 0x09, 0x19, 0x1A, 0x1B, 0x0D, 0x1D, 0x1E, 0x15};

// Ten bits of GCR to the byte they stand for, or -1 for bad GCR.
constexpr std::array<std::int16_t, 1024> byte_of_code = [] {
    std::array<std::int16_t, 1024> table{};
    table.fill(-1);
    for (int byte = 0; byte < 256; ++byte)
        table[code_of_nibble[byte >> 4] << 5 | code_of_nibble[byte & 15]] =
            static_cast<std::int16_t>(byte);
    return table;
}();

// A track's bits with room to read ten bits anywhere in them.
struct bit_buffer {
    std::vector<std::uint8_t> bytes;
    std::size_t bits = 0;
};

bit_buffer buffer_of(std::string_view bits, bool circular) {
    bit_buffer buffer;
    std::size_t wrap = circular ? std::min(bits.size(), wrap_bytes) : 0;
    buffer.bytes.resize(bits.size() + wrap + 8); // room to read eight bytes anywhere
    std::memcpy(buffer.bytes.data(), bits.data(), bits.size());
    std::memcpy(buffer.bytes.data() + bits.size(), bits.data(), wrap);
    buffer.bits = (bits.size() + wrap) * 8;
    return buffer;
}

unsigned ten_bits(const bit_buffer& buffer, std::size_t at) {
    const std::uint8_t* from = buffer.bytes.data() + (at >> 3);
    unsigned window =
        static_cast<unsigned>(from[0]) << 16 | static_cast<unsigned>(from[1]) << 8 | from[2];
    return window >> (14 - (at & 7)) & 0x3FF;
}

// `count` bytes decoded from the bits at `at`; false when a code was bad
// (its byte is left 0) or the bits ran out. Five bytes' fifty bits are
// taken from one load of eight bytes.
bool decode_bytes(const bit_buffer& buffer, std::size_t at, std::size_t count, std::uint8_t* out) {
    if (at + count * 10 > buffer.bits) {
        std::fill(out, out + count, 0);
        return false;
    }
    int all = 0; // negative once a code was bad
    std::size_t index = 0;
    for (; index + 5 <= count; index += 5, at += 50) {
        const std::uint8_t* from = buffer.bytes.data() + (at >> 3);
        std::uint64_t window;
        std::memcpy(&window, from, sizeof window);
        if constexpr (std::endian::native == std::endian::little)
            window = __builtin_bswap64(window);
        window <<= at & 7;
        for (std::size_t code = 0; code < 5; ++code) {
            int byte = byte_of_code[window >> (54 - 10 * code) & 0x3FF];
            all |= byte;
            out[index + code] = static_cast<std::uint8_t>(byte & ~(byte >> 8)); // bad reads as 0
        }
    }
    for (; index < count; ++index, at += 10) {
        int byte = byte_of_code[ten_bits(buffer, at)];
        all |= byte;
        out[index] = static_cast<std::uint8_t>(byte & ~(byte >> 8));
    }
    return all >= 0;
}

// Where each block begins: at the first 0 bit after a sync, ten or more 1
// bits. Such a run crosses a byte boundary with at least two 1 bits on
// each side, which most bytes rule out at a glance (a gap's $55 at once);
// only there are the bits counted.
std::vector<std::size_t> block_starts(const bit_buffer& buffer) {
    std::vector<std::size_t> starts;
    const std::uint8_t* bytes = buffer.bytes.data();
    std::size_t size = buffer.bits / 8;
    constexpr std::uint64_t low_bits = 0x0303030303030303;
    for (std::size_t at = 0; at + 1 < size; ++at) {
        // Eight places at once: each byte's last two bits against the
        // next byte's first two, brought down beside them.
        if ((at & 7) == 0 && at + 9 <= size) {
            std::uint64_t here;
            std::uint64_t next;
            std::memcpy(&here, bytes + at, sizeof here);
            std::memcpy(&next, bytes + at + 1, sizeof next);
            std::uint64_t both = here & next >> 6 & low_bits;
            if ((both & both >> 1 & 0x0101010101010101) == 0) {
                at += 7;
                continue;
            }
        }
        if ((bytes[at] & 0x03) != 0x03 || (bytes[at + 1] & 0xC0) != 0xC0)
            continue;
        int ones = std::countr_one(bytes[at]);
        if (ones == 8 && at > 0)
            ones += std::countr_one(bytes[at - 1]);
        std::size_t end = at + 1;
        for (; end < size && bytes[end] == 0xFF; ++end)
            ones += 8;
        if (end == size)
            break;
        int leading = std::countl_one(bytes[end]);
        if (ones + leading >= 10)
            starts.push_back(end * 8 + static_cast<std::size_t>(leading));
        at = end - 1;
    }
    return starts;
}

std::uint8_t xor_of(const std::uint8_t* bytes, std::size_t count) {
    std::uint8_t sum = 0;
    for (std::size_t index = 0; index < count; ++index)
        sum ^= bytes[index];
    return sum;
}

// The data block that follows a header, from the next block start.
void read_data_block(const bit_buffer& buffer, std::optional<std::size_t> next,
                     gcr_sector& sector) {
    std::array<std::uint8_t, data_bytes> block{};
    std::uint8_t mark = 0;
    if (!next || !decode_bytes(buffer, *next, 1, &mark) || mark != data_mark) {
        sector.error = 22;
        return;
    }
    bool good = decode_bytes(buffer, *next, block.size(), block.data());
    sector.data.assign(reinterpret_cast<const char*>(block.data()) + 1, 256);
    if (!good)
        sector.error = *next + block.size() * 10 > buffer.bits ? 22 : 24;
    else if (xor_of(block.data() + 1, 256) != block[257])
        sector.error = 23;
}

} // namespace

gcr_track sectors_on_track(std::string_view bits, bool circular) {
    bit_buffer buffer = buffer_of(bits, circular);
    std::vector<std::size_t> starts = block_starts(buffer);
    gcr_track track{{}, !starts.empty()};
    std::vector<gcr_sector>& found = track.sectors;
    for (std::size_t index = 0; index < starts.size(); ++index) {
        std::array<std::uint8_t, header_bytes> header{};
        // A header that is not all good GCR is not a header at all.
        if (!decode_bytes(buffer, starts[index], header.size(), header.data()) ||
            header[0] != header_mark)
            continue;
        gcr_sector sector{header[3], header[2], header[5], header[4]};
        if (xor_of(header.data() + 2, 4) != header[1]) {
            sector.error = 27;
        } else {
            std::optional<std::size_t> next;
            if (index + 1 < starts.size())
                next = starts[index + 1];
            read_data_block(buffer, next, sector);
        }
        found.push_back(std::move(sector));
    }
    return track;
}

namespace {

// One stream of bits the image keeps: a track's or a half track's.
struct track_bits {
    int half_track = 2; // 2 is track 1, 3 the half track after it
    std::string_view bits;
    bool circular = true;
};

// What the image holds, before its sectors are decoded.
struct gcr_tracks {
    std::vector<track_bits> tracks;
    std::vector<std::string> faults;
    std::string problem;
};

std::string track_text(int half_track) {
    return std::to_string(half_track / 2) + (half_track % 2 != 0 ? ".5" : "");
}

std::string track_word(int half_track) {
    return std::string(half_track % 2 != 0 ? "half track " : "track ") + track_text(half_track);
}

std::uint32_t little_endian(std::string_view bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int index = count - 1; index >= 0; --index)
        value = value << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(index)]);
    return value;
}

gcr_tracks g64_tracks(std::string_view file) {
    gcr_tracks read;
    if (file.size() < 12 || !is_g64(file)) {
        read.problem = "not a G64 image";
        return read;
    }
    std::size_t count = static_cast<std::uint8_t>(file[9]);
    if (file.size() < 12 + count * 8) {
        read.problem = "its track table ends early: the image is cut short";
        return read;
    }
    for (std::size_t entry = 0; entry < count; ++entry) {
        std::uint32_t at = little_endian(file, 12 + entry * 4, 4);
        int half_track = static_cast<int>(entry) + 2;
        if (at == 0)
            continue;
        if (entry >= most_half_tracks) {
            read.faults.push_back(track_word(half_track) +
                                  ": past the 42 tracks a 1541 has, not read");
            continue;
        }
        if (at > file.size() - 2) {
            read.faults.push_back(track_word(half_track) +
                                  ": its bits lie past the end of the image");
            continue;
        }
        std::size_t length = little_endian(file, at, 2);
        std::size_t held = std::min(length, file.size() - at - 2);
        if (held < length)
            read.faults.push_back(track_word(half_track) + ": its bits end early, " +
                                  std::to_string(held) + " of " + std::to_string(length) +
                                  " bytes");
        read.tracks.push_back({half_track, file.substr(at + 2, held), true});
    }
    return read;
}

gcr_tracks nib_tracks(std::string_view file) {
    gcr_tracks read;
    if (file.size() < nib_header || !is_nib(file)) {
        read.problem = file.size() < nib_header ? "its header ends early: the image is cut short"
                                                : "not a NIB image";
        return read;
    }
    std::size_t at = nib_header;
    for (std::size_t pair = 0x10; pair + 1 < nib_header; pair += 2, at += nib_read) {
        int half_track = static_cast<std::uint8_t>(file[pair]);
        if (half_track == 0)
            break;
        if (half_track < 2 || half_track > most_half_tracks + 1) {
            read.faults.push_back(track_word(half_track) +
                                  ": past the 42 tracks a 1541 has, not read");
            continue;
        }
        if (at >= file.size()) {
            read.faults.push_back(track_word(half_track) +
                                  ": its read lies past the end of the image");
            continue;
        }
        std::size_t held = std::min(nib_read, file.size() - at);
        if (held < nib_read)
            read.faults.push_back(track_word(half_track) + ": its read ends early, " +
                                  std::to_string(held) + " of " + std::to_string(nib_read) +
                                  " bytes");
        // A nibbler's read is more than one turn, begun anywhere: no sector
        // wraps around it.
        read.tracks.push_back({half_track, file.substr(at, held), false});
    }
    return read;
}

// How good a reading of a sector is: the lower the better, so that a
// sector met more than once (a NIB's second turn, a half track) is taken
// from its best.
int rank_of(int error) {
    switch (error) {
    case 0:
        return 0;
    case 29:
        return 1;
    case 23:
        return 2;
    case 24:
        return 3;
    case 22:
        return 4;
    case 27:
        return 5;
    default:
        return 6;
    }
}

// The error byte a .d64 keeps for a DOS error.
char error_byte(int error) {
    return static_cast<char>(error == 0 ? 1 : error - 18);
}

std::string error_words(int error) {
    switch (error) {
    case 20:
        return "its header block is not found";
    case 21:
        return "no sync mark";
    case 22:
        return "its data block is not found";
    case 23:
        return "its data checksum is wrong";
    case 24:
        return "its data block holds bad GCR";
    case 27:
        return "its header checksum is wrong";
    case 29:
        return "its header holds another disk ID";
    default:
        return "not read";
    }
}

const disk_shape widest_1541{disk_kind::d64, last_track, false};

// A sector's best reading so far: its bytes are in the image already.
struct sector_slot {
    int error = 20;
    std::uint8_t id1 = 0, id2 = 0;
    bool header = false; // its header was read, with a good checksum
};

// The disk ID the drive goes by: the one in 18/0's header, else the one
// most headers hold.
std::pair<std::uint8_t, std::uint8_t>
disk_id_of(const std::vector<std::vector<sector_slot>>& slots) {
    const sector_slot& directory = slots[18][0];
    if (directory.header)
        return {directory.id1, directory.id2};
    std::map<std::pair<std::uint8_t, std::uint8_t>, int> counts;
    for (const std::vector<sector_slot>& on_track : slots)
        for (const sector_slot& slot : on_track)
            if (slot.header)
                ++counts[{slot.id1, slot.id2}];
    auto most = std::max_element(counts.begin(), counts.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    return most == counts.end() ? std::pair<std::uint8_t, std::uint8_t>{} : most->first;
}

// Each stream's sectors, decoded one stream after another into the image
// of the widest disk, the best reading of each sector kept.
struct gathered_disk {
    std::string image;
    std::vector<std::vector<sector_slot>> slots;
    std::vector<bool> has_sync;
    std::vector<bool> present;
};

void gather_stream(const track_bits& stream, gathered_disk& disk,
                   std::vector<std::string>& faults) {
    gcr_track on_stream = sectors_on_track(stream.bits, stream.circular);
    int track = stream.half_track / 2;
    bool half = stream.half_track % 2 != 0;
    if (!half) {
        disk.present[static_cast<std::size_t>(track)] = true;
        disk.has_sync[static_cast<std::size_t>(track)] = on_stream.synced;
    }
    int taken = 0;
    int elsewhere = 0;
    for (const gcr_sector& sector : on_stream.sectors) {
        bool ours = sector.track == track || (half && sector.track == track + 1);
        if (!ours) {
            ++elsewhere;
            continue;
        }
        auto& on_track = disk.slots[static_cast<std::size_t>(sector.track)];
        if (sector.sector >= static_cast<int>(on_track.size()))
            continue;
        sector_slot& slot = on_track[static_cast<std::size_t>(sector.sector)];
        ++taken;
        if (rank_of(sector.error) >= rank_of(slot.error))
            continue;
        slot = {sector.error, sector.id1, sector.id2, sector.error != 27};
        std::size_t at = *shape_sector_offset(widest_1541, sector.track, sector.sector);
        std::fill_n(disk.image.begin() + static_cast<std::ptrdiff_t>(at), 256, '\0');
        disk.image.replace(at, std::min<std::size_t>(sector.data.size(), 256), sector.data);
    }
    if (elsewhere > 0 && !half)
        faults.push_back(track_word(stream.half_track) + ": " + std::to_string(elsewhere) +
                         " headers name another track, not read there");
    if (taken == 0 && (half || track > 35))
        faults.push_back(track_word(stream.half_track) + ": holds no sectors, not read");
}

decoded_disk decode_tracks(gcr_tracks read) {
    decoded_disk disk;
    disk.problem = std::move(read.problem);
    if (!disk.problem.empty())
        return disk;
    disk.faults = std::move(read.faults);
    // Whole tracks first: a half track only fills in what they lack.
    std::stable_sort(read.tracks.begin(), read.tracks.end(), [](const auto& a, const auto& b) {
        return a.half_track % 2 < b.half_track % 2;
    });
    gathered_disk gathered{std::string(shape_image_size(widest_1541), '\0'),
                           std::vector<std::vector<sector_slot>>(last_track + 1),
                           std::vector<bool>(last_track + 1, false),
                           std::vector<bool>(last_track + 1, false)};
    for (int track = 1; track <= last_track; ++track)
        gathered.slots[static_cast<std::size_t>(track)].resize(
            static_cast<std::size_t>(shape_sectors_in_track(widest_1541, track)));
    for (const track_bits& stream : read.tracks)
        gather_stream(stream, gathered, disk.faults);
    auto [id1, id2] = disk_id_of(gathered.slots);
    int tracks = 35;
    for (int track = 36; track <= last_track; ++track)
        for (const sector_slot& slot : gathered.slots[static_cast<std::size_t>(track)])
            if (slot.error != 20)
                tracks = track <= 40 ? 40 : last_track;
    std::string errors;
    bool any_error = false;
    for (int track = 1; track <= tracks; ++track) {
        auto& on_track = gathered.slots[static_cast<std::size_t>(track)];
        bool none = std::all_of(on_track.begin(), on_track.end(),
                                [](const sector_slot& slot) { return slot.error == 20; });
        if (none) {
            int error = gathered.has_sync[static_cast<std::size_t>(track)] ? 20 : 21;
            for (sector_slot& slot : on_track)
                slot.error = error;
            disk.faults.push_back("track " + std::to_string(track) + ": " +
                                  (gathered.present[static_cast<std::size_t>(track)]
                                       ? error_words(error)
                                       : std::string("not in the image")) +
                                  ", none of its " + std::to_string(on_track.size()) +
                                  " sectors read (DOS error " + std::to_string(error) + ")");
        }
        for (std::size_t sector = 0; sector < on_track.size(); ++sector) {
            sector_slot& slot = on_track[sector];
            if (slot.error == 0 && (slot.id1 != id1 || slot.id2 != id2))
                slot.error = 29;
            errors += error_byte(slot.error);
            any_error = any_error || slot.error != 0;
            if (slot.error != 0 && !none)
                disk.faults.push_back("sector " + std::to_string(track) + "/" +
                                      std::to_string(sector) + ": " + error_words(slot.error) +
                                      " (DOS error " + std::to_string(slot.error) + ")");
        }
    }
    disk.image = std::move(gathered.image);
    disk.image.resize(shape_image_size({disk_kind::d64, tracks, false}));
    if (any_error)
        disk.image += errors;
    return disk;
}

} // namespace

bool is_g64(std::string_view first) {
    return first.starts_with(g64_signature);
}

bool is_nib(std::string_view first) {
    return first.starts_with(nib_signature);
}

decoded_disk decode_g64(std::string_view file) {
    return decode_tracks(g64_tracks(file));
}

decoded_disk decode_nib(std::string_view file) {
    return decode_tracks(nib_tracks(file));
}

} // namespace quarn
