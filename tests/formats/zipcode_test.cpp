// ZipCode packs read: records of every method in any order give the disk,
// a fifth part gives 40 tracks, and what is cut or out of place is said.
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "formats/zipcode.hpp"
#include "gcr_writer.hpp"

namespace quarn {
namespace {

using testing::d64_offset;
using testing::sectors_on_1541_track;

// A disk whose sectors hold runs (to be packed by run length), one byte
// over and over (filled), or noise (kept whole).
std::string disk_of(int tracks, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string disk;
    for (int track = 1; track <= tracks; ++track)
        for (int sector = 0; sector < sectors_on_1541_track(track); ++sector) {
            std::string bytes(256, static_cast<char>(random()));
            int kind = (track + sector) % 3;
            for (std::size_t at = 0; at < 256 && kind != 1; ++at)
                if (kind == 2 || at % 40 < 3)
                    bytes[at] = static_cast<char>(random());
            disk += bytes;
        }
    return disk;
}

// The record of a sector by the method its bytes suit: 1 when they are
// one byte over and over, 2 when runs of 4 or more pack them, 0 otherwise.
std::string record_of(std::string_view sector, int track, int number) {
    auto head = [&](int method) {
        return std::string{static_cast<char>(method << 6 | track), static_cast<char>(number)};
    };
    if (sector.find_first_not_of(sector[0]) == std::string_view::npos)
        return head(1) + sector[0];
    char escape = '\xEE';
    std::string packed;
    for (std::size_t at = 0; at < sector.size();) {
        std::size_t run = 1;
        while (at + run < sector.size() && sector[at + run] == sector[at] && run < 255)
            ++run;
        if (run >= 4 || sector[at] == escape) {
            packed += {escape, static_cast<char>(run), sector[at]};
            at += run;
        } else {
            packed += sector[at++];
        }
    }
    if (packed.size() < 250)
        return head(2) + static_cast<char>(packed.size()) + escape + packed;
    return head(0) + std::string(sector);
}

// The parts of a pack of `disk`, each track's sectors in an interleaved
// order, framed as the pack is read.
std::vector<std::string> parts_of(const std::string& disk, int tracks) {
    const int firsts[] = {1, 9, 17, 26, 36, 41};
    std::vector<std::string> parts;
    for (int part = 0; firsts[part] <= tracks; ++part) {
        std::string bytes = part == 0 ? std::string("\xFE\x03"
                                                    "ab",
                                                    4)
                                      : std::string("\x00\x04", 2);
        for (int track = firsts[part]; track < firsts[part + 1]; ++track)
            for (int step = 0; step < sectors_on_1541_track(track); ++step) {
                int sector = step * 11 % sectors_on_1541_track(track);
                if (sectors_on_1541_track(track) % 11 == 0)
                    sector = step;
                bytes += record_of(std::string_view(disk).substr(d64_offset(track, sector), 256),
                                   track, sector);
            }
        parts.push_back(bytes);
    }
    return parts;
}

std::string framed(const std::vector<std::string>& parts) {
    std::string pack;
    for (const std::string& part : parts)
        pack += zipcode_frame(part);
    return pack;
}

TEST(ZipCode, EveryMethodInAnyOrderGivesTheDisk) {
    for (int tracks : {35, 40}) {
        std::string disk = disk_of(tracks, static_cast<std::uint32_t>(tracks));
        std::vector<std::string> parts = parts_of(disk, tracks);
        ASSERT_EQ(parts.size(), tracks == 35 ? 4u : 5u);
        decoded_disk decoded = decode_zipcode(framed(parts));
        EXPECT_TRUE(decoded.problem.empty()) << decoded.problem;
        EXPECT_TRUE(decoded.faults.empty()) << decoded.faults.front();
        EXPECT_TRUE(decoded.image == disk) << tracks;
    }
}

// What is wrong in a part is the download's damage: the sectors it did not
// give get error bytes, the other parts are read.
TEST(ZipCode, WhatIsWrongInAPartIsSaid) {
    std::string disk = disk_of(35, 3);
    struct damage_case {
        std::string name;
        std::function<void(std::vector<std::string>&)> change;
        std::string said;
    };
    std::vector<damage_case> cases{
        {"cut short", [](auto& parts) { parts[1].resize(parts[1].size() / 2); },
         "ZipCode part 2: "},
        {"cut in a record",
         [](auto& parts) {
             parts[1] = parts[1].substr(0, 2) + std::string("\x09\x00", 2) + "0123";
         },
         "ZipCode part 2: ends early, in the record of 9/0"},
        {"a track outside its part",
         [](auto& parts) { parts[2] = std::string("\x00\x04\x32\x00", 4) + parts[2].substr(2); },
         "ZipCode part 3: record 1 names sector 50/0, outside its tracks 17-25: the rest is not "
         "read"},
        {"no load address", [](auto& parts) { parts[3][1] = '\x05'; },
         "ZipCode part 4: does not begin with its load address, $0400: not read"},
    };
    for (const damage_case& given : cases) {
        std::vector<std::string> parts = parts_of(disk, 35);
        given.change(parts);
        decoded_disk decoded = decode_zipcode(framed(parts));
        ASSERT_TRUE(decoded.problem.empty()) << given.name;
        EXPECT_TRUE(decoded.damaged) << given.name;
        EXPECT_TRUE(
            std::any_of(decoded.faults.begin(), decoded.faults.end(),
                        [&](const std::string& fault) { return fault.starts_with(given.said); }))
            << given.name << ": " << decoded.faults.front();
        ASSERT_EQ(decoded.image.size(), 174848u + 683u) << given.name;
        EXPECT_EQ(decoded.image[174848], '\x01') << given.name; // 1/0, in the first part
        EXPECT_EQ(decoded.image.substr(0, 256), disk.substr(0, 256)) << given.name;
    }
    EXPECT_EQ(decode_zipcode(framed({parts_of(disk, 35)[0]})).problem,
              "not a ZipCode pack: 1 of its 4 parts");
}

TEST(ZipCode, PartsAreToldByTheirNames) {
    std::vector<std::string> names{"readme.txt", "2!Game.prg", "1!game", "4!GAME",
                                   "3!game",     "1!!six",     "1!other"};
    std::vector<zipcode_pack> packs = zipcode_packs(names);
    ASSERT_EQ(packs.size(), 2u);
    EXPECT_EQ(packs[0].name, "Game");
    EXPECT_EQ(packs[0].parts[0], 2u);
    EXPECT_EQ(packs[0].parts[1], 1u);
    EXPECT_EQ(missing_zipcode_part(packs[0]), "");
    EXPECT_EQ(missing_zipcode_part(packs[1]), "ZipCode part 2!other is missing");
    EXPECT_FALSE(zipcode_part_of("6!game"));
    EXPECT_FALSE(zipcode_part_of("1!!game"));
}

} // namespace
} // namespace quarn
