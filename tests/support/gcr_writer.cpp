/*
 * Turns a plain .d64 into the raw bit patterns of a 1541 disk. gcr_track encodes each sector's
 * header and data blocks and sets them between sync marks and gaps; g64_of puts the tracks behind
 * offset and speed tables, and nib_of reads them back from there to make a NIB image. The optional
 * header and track changes let a test alter a header before encoding or a whole track after it.
 */
#include "gcr_writer.hpp"

#include <array>
#include <random>
#include <vector>

namespace quarn::testing {

namespace {

constexpr std::array<std::uint8_t, 16> codes{0x0A, 0x0B, 0x12, 0x13, 0x0E, 0x0F, 0x16, 0x17,
                                             0x09, 0x19, 0x1A, 0x1B, 0x0D, 0x1D, 0x1E, 0x15};

std::size_t track_length(int track) {
    return track <= 17 ? 7692 : track <= 24 ? 7142 : track <= 30 ? 6666 : 6250;
}

// Added without going through gcr_of: forty one-bits in a row, a run that encoded data does not
// contain.
const std::string sync(5, '\xFF');

// Overwrites bytes that must already exist, lowest first: 7928 is stored as F8 1E.
void put_le(std::string& bytes, std::size_t at, std::uint32_t value, int count) {
    for (int index = 0; index < count; ++index)
        bytes[at + static_cast<std::size_t>(index)] = static_cast<char>(value >> (8 * index));
}

} // namespace

int sectors_on_1541_track(int track) {
    return track <= 17 ? 21 : track <= 24 ? 19 : track <= 30 ? 18 : 17;
}

std::size_t d64_offset(int track, int sector) {
    std::size_t at = 0;
    for (int before = 1; before < track; ++before)
        at += static_cast<std::size_t>(sectors_on_1541_track(before)) * 256;
    return at + static_cast<std::size_t>(sector) * 256;
}

// Each byte becomes ten bits, so lengths that are multiples of 4 end on a whole byte: 8 become 10
// and 260 become 325. Otherwise zero bits fill the last byte.
std::string gcr_of(std::string_view plain) {
    std::vector<bool> bits;
    for (char character : plain) {
        auto byte = static_cast<std::uint8_t>(character);
        unsigned code = static_cast<unsigned>(codes[byte >> 4]) << 5 | codes[byte & 15];
        for (int bit = 9; bit >= 0; --bit)
            bits.push_back((code >> bit & 1) != 0);
    }
    std::string out((bits.size() + 7) / 8, '\0');
    for (std::size_t at = 0; at < bits.size(); ++at)
        if (bits[at])
            out[at / 8] = static_cast<char>(out[at / 8] | 0x80 >> (at % 8));
    return out;
}

// The second byte is the XOR of the four that follow it. The two closing bytes bring the block to
// 8, so it encodes to exactly 10.
std::string header_block(int track, int sector, std::uint8_t id1, std::uint8_t id2) {
    std::string header{'\x08',
                       static_cast<char>(sector ^ track ^ id2 ^ id1),
                       static_cast<char>(sector),
                       static_cast<char>(track),
                       static_cast<char>(id2),
                       static_cast<char>(id1),
                       '\x0F',
                       '\x0F'};
    return header;
}

// One marker byte, 256 of data, their XOR and two zeros make 260, which encode to 325.
std::string data_block(std::string_view sector) {
    std::string block = "\x07" + std::string(sector);
    char sum = 0;
    for (char byte : sector)
        sum = static_cast<char>(sum ^ byte);
    return block + sum + std::string(2, '\0');
}

std::string gcr_track(std::string_view d64, int track, std::uint8_t id1, std::uint8_t id2,
                      const header_change& header) {
    std::string bits;
    for (int sector = 0; sector < sectors_on_1541_track(track); ++sector) {
        std::string head = header_block(track, sector, id1, id2);
        if (header)
            head = header(track, sector, head);
        bits += sync + gcr_of(head) + std::string(9, '\x55') + sync;
        bits += gcr_of(data_block(d64.substr(d64_offset(track, sector), 256)));
        bits += std::string(8, '\x55');
    }
    // On track 1, 21 sectors of 362 bytes make 7602, and filler brings them to 7692. Taking the
    // maximum keeps a longer track from being cut.
    bits.resize(std::max(bits.size(), track_length(track)), '\x55');
    return bits;
}

g64_image g64_of(std::string_view d64, const track_change& change, const header_change& header) {
    int tracks = d64.size() >= d64_offset(36, 0) + 5 * 17 * 256 ? 40 : 35;
    std::size_t bam = d64_offset(18, 0);
    auto id1 = static_cast<std::uint8_t>(d64[bam + 0xA2]);
    auto id2 = static_cast<std::uint8_t>(d64[bam + 0xA3]);
    constexpr int entries = 84;
    g64_image image;
    image.bytes = "GCR-1541";
    image.bytes += '\0';
    image.bytes += static_cast<char>(entries);
    // Two tables of 84 four-byte entries follow the 12-byte header: offsets, then speed zones.
    // Entries count half tracks, so track 18 is number 34.
    image.bytes += std::string(2 + entries * 8, '\0');
    put_le(image.bytes, 10, 7928, 2);
    for (int track = 1; track <= tracks; ++track) {
        std::string bits = gcr_track(d64, track, id1, id2, header);
        std::size_t at = image.bytes.size();
        // A track change may move the data, so positions are recorded only without one. The steps
        // must match gcr_track: 29 bytes before the data, then 325 and a gap of 8. Track 1 starts
        // at 684, which puts its first data at 684 + 2 + 29 = 715.
        if (!change) {
            std::size_t data = at + 2;
            for (int sector = 0; sector < sectors_on_1541_track(track); ++sector) {
                data += 5 + 10 + 9 + 5;
                image.data_at[{track, sector}] = data;
                data += 325 + 8;
            }
        } else {
            bits = change(track, bits);
        }
        // A change that returns nothing leaves the track out: its table entries stay 0, and nib_of
        // passes over it.
        if (bits.empty())
            continue;
        image.track_at[track] = at + 2;
        std::size_t entry = static_cast<std::size_t>(track - 1) * 2;
        put_le(image.bytes, 12 + entry * 4, static_cast<std::uint32_t>(at), 4);
        int zone = track <= 17 ? 3 : track <= 24 ? 2 : track <= 30 ? 1 : 0;
        put_le(image.bytes, 12 + entries * 4 + entry * 4, static_cast<std::uint32_t>(zone), 4);
        std::string block(2, '\0');
        put_le(block, 0, static_cast<std::uint32_t>(bits.size()), 2);
        image.bytes += block + bits;
    }
    return image;
}

// Reads the track as a ring, so a size beyond its length repeats the beginning. The bits must not
// be empty, because positions are taken modulo their number.
std::string rotated_bits(std::string_view bits, std::size_t shift, std::size_t size) {
    std::size_t total = bits.size() * 8;
    std::string out(size, '\0');
    for (std::size_t at = 0; at < size * 8; ++at) {
        std::size_t from = (at + shift) % total;
        if ((static_cast<std::uint8_t>(bits[from / 8]) >> (7 - from % 8) & 1) != 0)
            out[at / 8] = static_cast<char>(out[at / 8] | 0x80 >> (at % 8));
    }
    return out;
}

// Each track starts at a random bit and fills 8192 bytes, more than one turn. The same seed gives
// the same image.
std::string nib_of(const g64_image& g64, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string nib = "MNIB-1541-RAW";
    nib += '\x03';
    nib.resize(0x100, '\0');
    std::size_t pair = 0x10;
    for (const auto& [track, at] : g64.track_at) {
        // The length is read from the two bytes that g64_of stored just before the track.
        std::size_t length = static_cast<std::uint8_t>(g64.bytes[at - 2]) |
                             static_cast<std::size_t>(static_cast<std::uint8_t>(g64.bytes[at - 1]))
                                 << 8;
        std::string_view bits = std::string_view(g64.bytes).substr(at, length);
        nib[pair] = static_cast<char>(track * 2);
        nib[pair + 1] = static_cast<char>(track <= 17 ? 3 : track <= 24 ? 2 : track <= 30 ? 1 : 0);
        pair += 2;
        nib += rotated_bits(bits, random() % (length * 8), 8192);
    }
    return nib;
}

} // namespace quarn::testing
