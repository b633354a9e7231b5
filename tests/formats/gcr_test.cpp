// GCR images decoded: a G64 or NIB of a disk gives the disk back byte for
// byte, however its tracks are turned, and what does not decode becomes
// the error byte a drive would give, said sector by sector.
#include <gtest/gtest.h>
#include <random>
#include <string>

#include "formats/gcr.hpp"
#include "gcr_writer.hpp"

namespace quarn {
namespace {

constexpr std::size_t d64_35 = 174848;
constexpr std::size_t d64_40 = 196608;

using testing::d64_offset;

// A disk of random bytes with the disk ID "ab" in its BAM.
std::string random_disk(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string disk(size, '\0');
    for (char& byte : disk)
        byte = static_cast<char>(random());
    disk[d64_offset(18, 0) + 0xA2] = 'a';
    disk[d64_offset(18, 0) + 0xA3] = 'b';
    return disk;
}

// The error byte of a sector in a decoded image that has them.
int error_byte_of(const decoded_disk& disk, int track, int sector) {
    std::size_t sectors = disk.image.size() / 257; // 256 bytes and an error byte each
    return static_cast<unsigned char>(disk.image[sectors * 256 + d64_offset(track, sector) / 256]);
}

bool says(const decoded_disk& disk, const std::string& text) {
    for (const std::string& fault : disk.faults)
        if (fault == text)
            return true;
    return false;
}

TEST(Gcr, AG64GivesItsDiskBackByteForByte) {
    for (std::size_t size : {d64_35, d64_40}) {
        std::string disk = random_disk(size, static_cast<std::uint32_t>(size));
        decoded_disk decoded = decode_g64(testing::g64_of(disk).bytes);
        EXPECT_TRUE(decoded.problem.empty()) << decoded.problem;
        EXPECT_TRUE(decoded.faults.empty()) << decoded.faults.front();
        EXPECT_TRUE(decoded.image == disk) << size;
    }
}

// A turn of the disk begins anywhere, not on a byte: sectors that wrap
// around the end of the bits are read across it.
TEST(Gcr, TracksTurnedByAnyBitDecodeAlike) {
    std::string disk = random_disk(d64_35, 7);
    std::mt19937 random(11);
    testing::g64_image turned = testing::g64_of(disk, [&](int, std::string bits) {
        return testing::rotated_bits(bits, random() % (bits.size() * 8), bits.size());
    });
    decoded_disk decoded = decode_g64(turned.bytes);
    EXPECT_TRUE(decoded.faults.empty()) << decoded.faults.front();
    EXPECT_TRUE(decoded.image == disk);
}

// A nibbler reads more than a turn, begun at any bit: each sector is found
// once however often the read holds it.
TEST(Gcr, ANibOfTheSameTracksGivesTheSameDisk) {
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        std::string disk = random_disk(d64_35, seed);
        decoded_disk decoded = decode_nib(testing::nib_of(testing::g64_of(disk), seed));
        EXPECT_TRUE(decoded.problem.empty()) << decoded.problem;
        EXPECT_TRUE(decoded.faults.empty()) << decoded.faults.front();
        EXPECT_TRUE(decoded.image == disk) << seed;
    }
}

// A bit flipped in a sector's data block, staying good GCR: the checksum
// finds it.
TEST(Gcr, AFlippedBitInADataBlockIsADataChecksumError) {
    std::string disk = random_disk(d64_35, 5);
    testing::g64_image g64 = testing::g64_of(disk);
    std::size_t data = g64.data_at.at({20, 3});
    // The first bit past the block's mark whose flip keeps the code good.
    bool flipped = false;
    for (std::size_t bit = 10; !flipped && bit < 200; ++bit) {
        std::string changed = g64.bytes;
        changed[data + bit / 8] = static_cast<char>(changed[data + bit / 8] ^ (0x80 >> bit % 8));
        decoded_disk decoded = decode_g64(changed);
        if (error_byte_of(decoded, 20, 3) != 0x05)
            continue;
        flipped = true;
        EXPECT_TRUE(says(decoded, "sector 20/3: its data checksum is wrong (DOS error 23)"));
        EXPECT_EQ(decoded.image.size(), d64_35 + 683);
        EXPECT_EQ(error_byte_of(decoded, 20, 2), 0x01);
        EXPECT_EQ(decoded.image.substr(d64_offset(20, 4), 256),
                  disk.substr(d64_offset(20, 4), 256));
    }
    EXPECT_TRUE(flipped);
}

// Damage of each kind becomes the error byte the drive gives for it.
TEST(Gcr, WhatDoesNotDecodeGetsTheDrivesError) {
    std::string disk = random_disk(d64_35, 9);
    struct damage_case {
        std::string name;
        testing::track_change track;
        testing::header_change header;
        int sector; // on track 7
        int error_byte;
        std::string said;
    };
    auto on = [](int track, int sector, auto change) {
        return [=](int at_track, int at_sector, std::string header) {
            return at_track == track && at_sector == sector ? change(header) : header;
        };
    };
    std::vector<damage_case> cases{
        {"no sync on the track",
         [](int track, std::string bits) {
             return track == 7 ? std::string(bits.size(), '\x55') : bits;
         },
         {},
         0,
         0x03,
         "track 7: no sync mark, none of its 21 sectors read (DOS error 21)"},
        {"a header naming another track",
         {},
         on(7, 4,
            [](std::string header) {
                header[3] = 8;
                header[1] = static_cast<char>(header[2] ^ header[3] ^ header[4] ^ header[5]);
                return header;
            }),
         4,
         0x02,
         "sector 7/4: its header block is not found (DOS error 20)"},
        {"a header checksum",
         {},
         on(7, 5,
            [](std::string header) {
                header[1] = static_cast<char>(header[1] ^ 0x40);
                return header;
            }),
         5,
         0x09,
         "sector 7/5: its header checksum is wrong (DOS error 27)"},
        {"another disk ID",
         {},
         on(7, 6,
            [](std::string header) {
                header[4] = 'x';
                header[1] = static_cast<char>(header[2] ^ header[3] ^ header[4] ^ header[5]);
                return header;
            }),
         6,
         0x0B,
         "sector 7/6: its header holds another disk ID (DOS error 29)"},
        {"a track that is not there",
         [](int track, std::string bits) { return track == 7 ? std::string() : bits; },
         {},
         0,
         0x03,
         "track 7: not in the image, none of its 21 sectors read (DOS error 21)"},
    };
    for (const damage_case& given : cases) {
        decoded_disk decoded = decode_g64(testing::g64_of(disk, given.track, given.header).bytes);
        ASSERT_EQ(decoded.image.size(), d64_35 + 683) << given.name;
        EXPECT_EQ(error_byte_of(decoded, 7, given.sector), given.error_byte) << given.name;
        EXPECT_TRUE(says(decoded, given.said)) << given.name << ": " << decoded.faults.front();
        EXPECT_EQ(error_byte_of(decoded, 8, 0), 0x01) << given.name;
        EXPECT_EQ(decoded.image.substr(d64_offset(8, 0), 256), disk.substr(d64_offset(8, 0), 256));
    }
}

// Bad GCR inside a data block, and a data block that is not there.
TEST(Gcr, ADataBlockBadOrMissing) {
    std::string disk = random_disk(d64_35, 13);
    testing::g64_image g64 = testing::g64_of(disk);
    std::string bad = g64.bytes;
    std::size_t data = g64.data_at.at({3, 1});
    bad[data + 40] = '\0'; // eight 0 bits: no GCR code holds more than two
    EXPECT_EQ(error_byte_of(decode_g64(bad), 3, 1), 0x06);
    std::string missing = g64.bytes;
    for (std::size_t at = data - 5; at < data + 325; ++at)
        missing[at] = '\x55';
    decoded_disk decoded = decode_g64(missing);
    EXPECT_EQ(error_byte_of(decoded, 3, 1), 0x04);
    EXPECT_TRUE(says(decoded, "sector 3/1: its data block is not found (DOS error 22)"));
}

// Sectors on tracks past 35 make a 40-track disk; a track there with
// none is said, and the disk stays 35 tracks.
TEST(Gcr, TracksPast35AreReadWhereTheyHoldSectors) {
    std::string forty = random_disk(d64_40, 17);
    std::string empty_past_35 = testing::g64_of(forty, [](int track, std::string bits) {
                                    return track > 35 ? std::string(bits.size(), '\x55') : bits;
                                }).bytes;
    decoded_disk decoded = decode_g64(empty_past_35);
    EXPECT_TRUE(decoded.image == forty.substr(0, d64_35));
    EXPECT_TRUE(says(decoded, "track 36: holds no sectors, not read"));
}

// A half track holding a whole track's sectors stands in for it; one
// holding none is said.
TEST(Gcr, AHalfTrackIsReadWhereItHoldsSectors) {
    std::string disk = random_disk(d64_35, 19);
    testing::g64_image g64 = testing::g64_of(disk);
    std::string image = g64.bytes;
    // Track 7's entry moved to half track 7.5; half track 9.5 given noise.
    auto entry = [](std::size_t index) { return 12 + index * 4; };
    std::string seven = image.substr(entry(12), 4);
    image.replace(entry(13), 4, seven);
    image.replace(entry(12), 4, std::string(4, '\0'));
    image.replace(entry(17), 4, image.substr(entry(0), 4)); // 9.5 reads track 1's bits
    decoded_disk decoded = decode_g64(image);
    EXPECT_EQ(decoded.image.substr(d64_offset(7, 0), 21 * 256),
              disk.substr(d64_offset(7, 0), 21 * 256));
    EXPECT_TRUE(says(decoded, "half track 9.5: holds no sectors, not read"));
}

TEST(Gcr, WhatIsNoGcrImageIsSaid) {
    struct bad_case {
        std::string bytes;
        std::string problem;
    };
    std::string cut = testing::g64_of(random_disk(d64_35, 3)).bytes.substr(0, 100);
    for (const bad_case& given :
         {bad_case{"GCR-1541", "not a G64 image"},
          bad_case{cut, "its track table ends early: the image is cut short"},
          bad_case{"GCR-1541\0\x54", "not a G64 image"}}) {
        EXPECT_EQ(decode_g64(given.bytes).problem, given.problem);
    }
    EXPECT_EQ(decode_nib("MNIB-1541-RAW").problem, "its header ends early: the image is cut short");
}

} // namespace
} // namespace quarn
