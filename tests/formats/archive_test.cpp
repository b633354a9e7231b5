// Lynx and T64 directories read into members: sizes, places and damage.
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "formats/archive.hpp"
#include "formats/lynx.hpp"
#include "formats/t64.hpp"

namespace quarn {
namespace {

std::string name16(const std::string& name) {
    return name + std::string(16 - name.size(), '\xA0');
}

// A Lynx archive as cbmconvert lays it out: a stub ending in three zero
// bytes and CR, the header, the entries, data from block `blocks`.
std::string lynx_head(const std::string& stub, int blocks,
                      const std::vector<std::string>& entries) {
    std::string head = stub + " " + std::to_string(blocks) + "  *LYNX XV*\r " +
                       std::to_string(entries.size()) + " \r";
    for (const std::string& entry : entries)
        head += entry;
    return head;
}

const std::string stub =
    std::string("\x01\x08\x0b\x08\x0a\x00\x9e\x32\x30\x36\x31", 11) + std::string("\0\0\0\r", 4);

struct lynx_case {
    std::string what;
    std::string head;
    std::int64_t file_size;
    std::vector<std::int64_t> sizes;
    std::vector<std::int64_t> places;
    std::size_t damage;
    std::size_t notes;
};

class LynxDirectory : public ::testing::TestWithParam<lynx_case> {};

TEST_P(LynxDirectory, GivesEachMemberItsSizeAndPlace) {
    const lynx_case& given = GetParam();
    archive_directory read = read_lynx_directory(given.head, given.file_size);
    std::vector<std::int64_t> sizes;
    std::vector<std::int64_t> places;
    for (const dir_entry& entry : read.entries) {
        sizes.push_back(entry.size);
        places.push_back(entry.place.at);
    }
    EXPECT_EQ(sizes, given.sizes);
    EXPECT_EQ(places, given.places);
    EXPECT_EQ(read.damage.size(), given.damage) << (read.damage.empty() ? "" : read.damage[0]);
    EXPECT_EQ(read.notes.size(), given.notes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LynxDirectory,
    ::testing::Values(
        // 300 bytes: 2 blocks, 46 in the last (L = 47); 254 bytes: 1 block, L = 255.
        lynx_case{"two files",
                  lynx_head(stub, 1,
                            {name16("A") + "\r 2 \rP\r 47 \r", name16("B") + "\r 1 \rS\r 255 \r"}),
                  254 * 4,
                  {300, 254},
                  {254, 254 * 3},
                  0,
                  0},
        lynx_case{"no stub",
                  lynx_head("", 1, {name16("A") + "\r1\rP\r11\r"}),
                  254 * 2,
                  {10},
                  {254},
                  0,
                  0},
        // 49 blocks with one side sector first: 48 of data, 62 bytes in the last.
        lynx_case{"relative",
                  lynx_head(stub, 1, {name16("R") + "\r 49 \rR\r 40 \r 63 \r"}),
                  254 * 50,
                  {12000},
                  {254 * 2},
                  0,
                  0},
        lynx_case{"last size left out",
                  lynx_head(stub, 1, {name16("A") + "\r 2 \rP\r"}),
                  254 + 400,
                  {400},
                  {254},
                  0,
                  1},
        lynx_case{"ends early",
                  lynx_head(stub, 1, {name16("A") + "\r 3 \rP\r 10 \r"}),
                  254 + 300,
                  {300},
                  {254},
                  1,
                  0},
        lynx_case{"directory cut",
                  lynx_head(stub, 1, {name16("A") + "\r 1 \rP\r 10 \r", "B\r"}),
                  254 * 3,
                  {9},
                  {254},
                  1,
                  0}),
    [](const auto& info) {
        std::string name = info.param.what;
        for (char& c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(LynxDirectory, NamesAreCutAtTheirPaddingAndTypesKept) {
    archive_directory read = read_lynx_directory(
        lynx_head(stub, 1,
                  {name16("GAME") + "\r 1 \rU\r 5 \r", name16("DATA") + "\r 2 \rR\r 9 \r 2 \r"}),
        254 * 5);
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_EQ(read.entries[0].stored_name, "GAME");
    EXPECT_EQ(read.entries[0].name, "game");
    EXPECT_EQ(c64_type_letter(read.entries[0]), 'U');
    EXPECT_EQ(c64_type_letter(read.entries[1]), 'R');
    EXPECT_EQ(read.entries[1].record_length, 9);
}

TEST(ArchiveKind, IsToldByContentAlone) {
    EXPECT_EQ(archive_kind_of(lynx_head(stub, 1, {})), archive_kind::lynx);
    std::string tape = "C64 tape image file" + std::string(13, '\0') + std::string("\x01\x01", 2) +
                       std::string(30, '\0');
    EXPECT_EQ(archive_kind_of(tape), archive_kind::t64);
    EXPECT_EQ(archive_kind_of(std::string("C64File\0", 8) + std::string(60, 'x')), std::nullopt);
    EXPECT_EQ(archive_kind_of("DWB 3\r"), std::nullopt);
    // A program whose stub ends the same way but says nothing of LYNX.
    EXPECT_EQ(archive_kind_of(stub + " 1  ANYTHING\r"), std::nullopt);
}

// What --nested reads further: containers, told from their first bytes.
TEST(ArchiveKind, MembersThatMayHoldMembers) {
    std::string arc_header =
        std::string("\x02\x00\x00\x00\x05\x00\x00\x01\x00P\x04NAME", 15) + std::string(3, '\0');
    auto sda_stub = [](char line) {
        return std::string("\x01\x08\x0b\x08", 4) + line +
               std::string("\x00\x9e"
                           "2061\0\0\0",
                           9);
    };
    std::string tape = "C64 tape image file" + std::string(13, '\0') + std::string("\x01\x01", 2) +
                       std::string(30, '\0');
    struct probe_case {
        std::string what;
        std::string first;
        std::int64_t size;
        bool container;
    };
    for (const probe_case& probe : std::vector<probe_case>{
             {"a C64 library", "DWB 1\r", 500, true},
             {"a Lynx archive", lynx_head(stub, 1, {}), 5000, true},
             {"a T64", tape, 5000, true},
             {"an ARC", arc_header + std::string(300, 'x'), 508, true},
             {"an SDA whose archive begins past the first bytes",
              sda_stub(20) + std::string(1010, 'x'), 5000, true},
             {"the same stub in a member too short to hold it", sda_stub(20), 100, false},
             {"a SYS program with no entry where an SDA's would be",
              sda_stub(7) + std::string(1010, '\0'), 5000, false},
             {"a program", "\x01\x08" + std::string(100, 'x'), 102, false},
             {"a PC64 file", std::string("C64File\0", 8) + std::string(60, 'x'), 68, false},
         })
        EXPECT_EQ(may_hold_members(probe.first.substr(0, archive_probe_size), probe.size),
                  probe.container)
            << probe.what;
}

struct tape_file {
    std::uint8_t slot_type;
    std::uint16_t start, end;
    std::uint32_t offset;
    std::string name;
};

std::string t64(const std::vector<tape_file>& files, std::uint16_t slots) {
    std::string bytes = "C64S tape file" + std::string(18, '\0');
    auto put16 = [&](std::uint32_t v) { bytes += {char(v & 0xFF), char(v >> 8 & 0xFF)}; };
    put16(0x0101);
    put16(slots);
    put16(static_cast<std::uint16_t>(files.size()));
    put16(0);
    bytes += "TAPE" + std::string(20, ' ');
    for (const tape_file& file : files) {
        bytes += {char(file.slot_type), char(0x82)};
        put16(file.start);
        put16(file.end);
        put16(0);
        put16(file.offset & 0xFFFF);
        put16(file.offset >> 16);
        put16(0);
        put16(0);
        bytes += file.name + std::string(16 - file.name.size(), ' ');
    }
    bytes.resize(64 + 32 * slots, '\0');
    return bytes;
}

TEST(T64Directory, TakesLengthsFromTheOffsetsWhenEndAddressesAreWrong) {
    // Data from 192: 100 bytes, then 50; both end addresses say 0xC3C6.
    std::string head = t64({{1, 0x0801, 0xC3C6, 192, "ONE"}, {1, 0x1000, 0xC3C6, 292, "TWO"}}, 2);
    archive_directory read = read_t64_directory(head, 342);
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_TRUE(read.damage.empty());
    EXPECT_EQ(read.entries[0].size, 102); // the load address leads
    EXPECT_EQ(lead_of(read.entries[0].place), std::string("\x01\x08", 2));
    EXPECT_EQ(read.entries[0].place.at, 192);
    EXPECT_EQ(read.entries[1].size, 52);
    EXPECT_EQ(read.entries[1].name, "two");
}

TEST(T64Directory, TakesASaneEndAddressThatIsShorterAndSkipsFreeSlots) {
    std::string head = t64({{0, 0, 0, 0, ""}, {1, 0x0801, 0x0801 + 40, 160, "ONE"}}, 3);
    archive_directory read = read_t64_directory(head, 160 + 64);
    ASSERT_EQ(read.entries.size(), 1u);
    EXPECT_EQ(read.entries[0].size, 42);
}

TEST(T64Directory, ReportsOffsetsPastTheEndAndSharedData) {
    std::string head = t64({{1, 0x0801, 0xC3C6, 128, "A"},
                            {1, 0x0801, 0xC3C6, 128, "B"},
                            {1, 0x0801, 0xC3C6, 9000, "C"}},
                           3);
    archive_directory read = read_t64_directory(head, 200);
    ASSERT_EQ(read.damage.size(), 2u);
    EXPECT_NE(read.damage[0].find("where another file's do"), std::string::npos);
    EXPECT_NE(read.damage[1].find("past the end"), std::string::npos);
    EXPECT_EQ(read.entries[2].size, 2); // only its load address
}

TEST(T64Directory, ReportsADirectoryThatTheFileCutsShort) {
    std::string head = t64({{1, 0x0801, 0x0810, 64 + 32 * 4, "A"}}, 4);
    archive_directory read = read_t64_directory(head.substr(0, 64 + 32 * 2), 1000);
    EXPECT_EQ(read.damage.size(), 1u);
    EXPECT_EQ(read.entries.size(), 1u);
}

} // namespace
} // namespace quarn
