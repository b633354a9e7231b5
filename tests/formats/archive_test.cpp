// Lynx and T64 directories read into members: sizes, places and damage.
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "formats/archive.hpp"
#include "formats/containers.hpp"
#include "formats/lynx.hpp"
#include "formats/t64.hpp"

namespace quarn {
namespace {

// Pads with 0xA0 to the 16 bytes a name takes in a directory entry. A name may have at most 16
// characters: the subtraction is unsigned, so a longer one would wrap to a huge count instead of
// going negative.
std::string name16(const std::string& name) {
    return name + std::string(16 - name.size(), '\xA0');
}

// A Lynx archive as cbmconvert lays it out: a stub ending in three zero
// bytes and CR, the header, the entries, data from block `blocks`.
std::string lynx_head(const std::string& stub, int blocks,
                      const std::vector<std::string>& entries) {
    // The member count comes from the entries passed in, so head and list agree. A truncated
    // directory is therefore made by passing a broken entry, as the "directory cut" case does with
    // "B\r": the header still says 2. The member data are not appended; readers learn of them only
    // through the file size given beside the head.
    std::string head = stub + " " + std::to_string(blocks) + "  *LYNX XV*\r " +
                       std::to_string(entries.size()) + " \r";
    for (const std::string& entry : entries)
        head += entry;
    return head;
}

// Both pieces carry explicit lengths because they hold zero bytes: built from a plain C string,
// the first would stop after its sixth byte and the second would be empty.
const std::string stub =
    std::string("\x01\x08\x0b\x08\x0a\x00\x9e\x32\x30\x36\x31", 11) + std::string("\0\0\0\r", 4);

// One archive and what reading it should give. Sizes and places run in directory order, one of
// each per member.
struct lynx_case {
    std::string what;
    std::string head;
    // The size the whole archive is said to have. It is free of the length of the head, which lets
    // a case describe a cut archive without building its data.
    std::int64_t file_size;
    std::vector<std::int64_t> sizes;
    std::vector<std::int64_t> places;
    // Numbers of reports only; the wording is not compared for Lynx.
    std::size_t damage;
    std::size_t notes;
};

class LynxDirectory : public ::testing::TestWithParam<lynx_case> {};

// Only the head and a stated file size go in, so sizes and places must follow from the directory
// text and that size alone.
TEST_P(LynxDirectory, GivesEachMemberItsSizeAndPlace) {
    const lynx_case& given = GetParam();
    archive_directory read = read_lynx_directory(given.head, given.file_size);
    std::vector<std::int64_t> sizes;
    std::vector<std::int64_t> places;
    // Gathering both lists before comparing means a missing or extra member fails too, not just a
    // wrong number.
    for (const dir_entry& entry : read.entries) {
        sizes.push_back(entry.size);
        places.push_back(entry.place.at);
    }
    EXPECT_EQ(sizes, given.sizes);
    EXPECT_EQ(places, given.places);
    // The first report is printed on a mismatch; the check for empty keeps the message from
    // indexing a vector with nothing in it.
    EXPECT_EQ(read.damage.size(), given.damage) << (read.damage.empty() ? "" : read.damage[0]);
    EXPECT_EQ(read.notes.size(), given.notes);
}

// A size is (blocks - 1) * 254 + L - 1, and each member starts where the blocks of the one before
// end: 2 blocks with L = 47 give 254 + 46 = 300, and the next begins at 254 + 2 * 254 = 762. With
// the last L left out, the file size decides: 654 - 254 = 400, with a note. In "ends early" the
// entry asks for 2 * 254 + 9 = 517 bytes but only 300 follow the head, so the size is cut to 300
// and damage is reported. The empty last member keeps its computed place, 508, though the file
// ends at 256, and that is no damage.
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
        // Its blocks hold the side sector too: the next file follows them.
        lynx_case{"relative between others",
                  lynx_head(stub, 1,
                            {name16("R") + "\r 2 \rR\r 10 \r 11 \r",
                             name16("AFTER") + "\r 3 \rS\r 93 \r"}),
                  254 * 5 + 92,
                  {10, 600},
                  {254 * 2, 254 * 3},
                  0,
                  0},
        // cbmconvert writes an empty last file as 0 blocks and L = 0, with
        // no padding after the file before it.
        lynx_case{"empty last member",
                  lynx_head(stub, 1,
                            {name16("B") + "\r 1 \rP\r 3 \r", name16("EMPTY") + "\r 0 \rP\r 0 \r"}),
                  254 + 2,
                  {2, 0},
                  {254, 254 * 2},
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
        // GoogleTest accepts only letters, digits and underscores in these names, so "two files"
        // becomes "two_files". Two cases must not come out the same, as names have to be unique
        // within the suite.
        std::string name = info.param.what;
        for (char& c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// The 0xA0 padding must be gone from both names, while stored_name keeps the bytes as they were
// and name is the readable form, in small letters. The separator stays in the list as an entry of
// type D and size 0 rather than being dropped.
TEST(LynxDirectory, NamesAreCutAtTheirPaddingAndTypesKeptSeparatorsAsDel) {
    archive_directory read = read_lynx_directory(
        lynx_head(stub, 1,
                  {name16("GAME") + "\r 1 \rU\r 5 \r", name16("DATA") + "\r 2 \rR\r 9 \r 2 \r",
                   name16("----------") + "\r 0 \rD\r 0 \r"}),
        254 * 5);
    // An ASSERT, because the lines below index up to entry 2.
    ASSERT_EQ(read.entries.size(), 3u);
    EXPECT_EQ(c64_type_letter(read.entries[2]), 'D');
    EXPECT_EQ(read.entries[2].size, 0);
    EXPECT_EQ(read.entries[0].stored_name, "GAME");
    EXPECT_EQ(read.entries[0].name, "game");
    EXPECT_EQ(c64_type_letter(read.entries[0]), 'U');
    EXPECT_EQ(c64_type_letter(read.entries[1]), 'R');
    EXPECT_EQ(read.entries[1].record_length, 9);
}

// A whole file's kind, as the table tells it.
std::optional<container_kind> told(const std::string& file) {
    // The entire file serves as the first bytes, and the callback cuts any later range from the
    // same string. A range starting past the end would make substr throw, so the table must ask
    // only for places within the size it was given.
    return tell_container(file, static_cast<std::int64_t>(file.size()), [&](further_bytes further) {
        return file.substr(static_cast<std::size_t>(further.at), further.size);
    });
}

// Each kind is recognised with no file name to go by. The negative cases sit close to real ones:
// the PC64 signature shares its first three letters with a tape's, and the last program has the
// Lynx stub without the word LYNX.
TEST(ArchiveKind, IsToldByContentAlone) {
    EXPECT_EQ(told(lynx_head(stub, 1, {})), container_kind::lynx);
    // 19 characters and 13 zeros fill the 32-byte signature field; the version and 30 more bytes
    // complete a 64-byte header.
    std::string tape = "C64 tape image file" + std::string(13, '\0') + std::string("\x01\x01", 2) +
                       std::string(30, '\0');
    EXPECT_EQ(told(tape), container_kind::t64);
    EXPECT_EQ(told(std::string("C64File\0", 8) + std::string(60, 'x')), std::nullopt);
    EXPECT_EQ(told("DWB 3\r"), container_kind::library);
    // A program whose stub ends the same way but says nothing of LYNX.
    EXPECT_EQ(told(stub + " 1  ANYTHING\r"), std::nullopt);
}

// What --nested reads further: containers, told from their first bytes.
TEST(ArchiveKind, MembersThatMayHoldMembers) {
    // The length of 15 keeps the zero bytes inside the literal; three zeros then finish the
    // entry's header.
    std::string arc_header =
        std::string("\x02\x00\x00\x00\x05\x00\x00\x01\x00P\x04NAME", 15) + std::string(3, '\0');
    // Builds a 14-byte BASIC stub around a chosen line number, which is what tells where the
    // archive begins. The literal is split after \x9e because a hex escape takes in every hex
    // digit that follows, so "2061" would otherwise become part of it.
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
             {"a zip", std::string("PK\x03\x04", 4) + std::string(60, 'x'), 5000, true},
             {"what may be a .d64, by its size", std::string(1024, '\0'), 174848, true},
             {"a .d81's size", std::string(1024, '\0'), 819200, true},
         })
        EXPECT_EQ(may_hold_members(probe.first.substr(0, container_probe_size), probe.size),
                  probe.container)
            << probe.what;
}

// One directory slot. Type 0 is a free slot and 1 a file; end is the address just past the last
// byte, so end - start is the claimed length. The C64 type comes last with a default, so most
// cases can leave it out.
struct tape_file {
    std::uint8_t slot_type;
    std::uint16_t start, end;
    std::uint32_t offset;
    std::string name;
    std::uint8_t c64_type = 0x82;
};

// Builds the 64-byte header and 32 bytes per slot, with no file data after them. The slot count is
// given apart from the files, so a case can have spare slots. Names may have at most 16
// characters, as in name16.
std::string t64(const std::vector<tape_file>& files, std::uint16_t slots) {
    std::string bytes = "C64S tape file" + std::string(18, '\0');
    // Low byte first. Taking 32 bits and masking lets both halves of an offset pass through: 9000
    // is 0x2328, written as 28 23 and then 00 00.
    auto put16 = [&](std::uint32_t v) { bytes += {char(v & 0xFF), char(v >> 8 & 0xFF)}; };
    put16(0x0101);
    put16(slots);
    put16(static_cast<std::uint16_t>(files.size()));
    put16(0);
    bytes += "TAPE" + std::string(20, ' ');
    for (const tape_file& file : files) {
        bytes += {char(file.slot_type), char(file.c64_type)};
        put16(file.start);
        put16(file.end);
        put16(0);
        put16(file.offset & 0xFFFF);
        put16(file.offset >> 16);
        put16(0);
        put16(0);
        bytes += file.name + std::string(16 - file.name.size(), ' ');
    }
    // Fills unused slots with zeros, which reads as free: one file in three slots grows from 96 to
    // 160 bytes. More files than slots would be cut off here.
    bytes.resize(64 + 32 * slots, '\0');
    return bytes;
}

// The high bit counts as well as the low ones: 0x81 is sequential, but 0x01 is a program.
TEST(T64Directory, ATapeFileIsAProgramUnlessItsByteNamesSequentialOrUser) {
    struct type_case {
        std::uint8_t byte;
        char letter;
    };
    // 1 and 3 are the tape's own program types; 0x84 (relative) has no
    // record length on a tape.
    for (type_case given :
         {type_case{0x82, 'P'}, type_case{0x02, 'P'}, type_case{0x01, 'P'}, type_case{0x03, 'P'},
          type_case{0x00, 'P'}, type_case{0x80, 'P'}, type_case{0x84, 'P'}, type_case{0x44, 'P'},
          type_case{0x81, 'S'}, type_case{0x83, 'U'}}) {
        // One slot ends the directory at 64 + 32 = 96, where the data begin. The stated size of
        // 106 leaves 10 bytes, and the load address makes 12.
        std::string head = t64({{1, 0x0801, 0x0801 + 10, 96, "F", given.byte}}, 1);
        archive_directory read = read_t64_directory(head, 106);
        ASSERT_EQ(read.entries.size(), 1u);
        EXPECT_EQ(c64_type_letter(read.entries[0]), given.letter) << int(given.byte);
        EXPECT_EQ(read.entries[0].size, 12);
    }
}

// Lengths: what the tape holds, the end addresses, what is said.
struct tape_case {
    std::string what;
    std::vector<tape_file> files;
    // The last file's length is measured against this: in "ends agree" B begins at 260 and the
    // tape ends at 310, so it has 50 bytes and a size of 52.
    std::int64_t file_size;
    std::vector<std::int64_t> sizes; // each with its two-byte load address
    std::vector<std::string> damage; // a part of each report, in order
    std::vector<std::string> notes;
};

class T64Lengths : public ::testing::TestWithParam<tape_case> {};

// A file runs to the next file's offset, even when its end address claims less: 160 to 260 gives
// 100 bytes though the addresses say 40, with a note. After the last file nothing marks the end,
// so a shorter claim wins: 40 of 128 bytes are kept and the rest is noted. A claim larger than the
// room is damage, as with 50 of 100, except for the end address $C3C6, which only earns a note.
TEST_P(T64Lengths, ComeFromTheOffsetsAndSayWhereTheEndAddressesDisagree) {
    const tape_case& given = GetParam();
    archive_directory read = read_t64_directory(t64(given.files, 3), given.file_size);
    std::vector<std::int64_t> sizes;
    for (const dir_entry& entry : read.entries)
        sizes.push_back(entry.size);
    EXPECT_EQ(sizes, given.sizes);
    // The counts must match before the loop, which indexes both lists by the same position; the
    // notes below are guarded likewise.
    ASSERT_EQ(read.damage.size(), given.damage.size())
        << (read.damage.empty() ? "" : read.damage[0]);
    for (std::size_t at = 0; at < given.damage.size(); ++at)
        EXPECT_NE(read.damage[at].find(given.damage[at]), std::string::npos) << read.damage[at];
    ASSERT_EQ(read.notes.size(), given.notes.size()) << (read.notes.empty() ? "" : read.notes[0]);
    for (std::size_t at = 0; at < given.notes.size(); ++at)
        EXPECT_NE(read.notes[at].find(given.notes[at]), std::string::npos) << read.notes[at];
}

// The directory of three slots ends at 160.
INSTANTIATE_TEST_SUITE_P(
    Cases, T64Lengths,
    ::testing::Values(
        tape_case{"ends agree",
                  {{1, 0x0801, 0x0801 + 100, 160, "A"}, {1, 0x1000, 0x1000 + 50, 260, "B"}},
                  310,
                  {102, 52},
                  {},
                  {}},
        tape_case{"converter end address",
                  {{1, 0x1000, 0xC3C6, 160, "A"}, {1, 0x2000, 0xC3C6, 50160, "B"}},
                  50160 + 300,
                  {50002, 302},
                  {},
                  {"$C3C6", "$C3C6"}},
        tape_case{"end before start", {{1, 0x2000, 0x1000, 160, "A"}}, 260, {102}, {}, {"$1000"}},
        tape_case{"a gap before the next file",
                  {{1, 0x0801, 0x0801 + 40, 160, "A"}, {1, 0x1000, 0x1000 + 10, 260, "B"}},
                  270,
                  {102, 12},
                  {},
                  {"gives 40 bytes"}},
        tape_case{"padding after the last file",
                  {{1, 0x0801, 0x0801 + 40, 160, "A"}},
                  288,
                  {42},
                  {},
                  {"left out"}},
        tape_case{"the next file begins inside",
                  {{1, 0x0801, 0x0801 + 100, 160, "A"}, {1, 0x1000, 0x1000 + 10, 210, "B"}},
                  220,
                  {52, 12},
                  {"begin inside it: 50 of 100"},
                  {}},
        tape_case{"the tape is cut",
                  {{1, 0x0801, 0x0801 + 100, 160, "A"}},
                  200,
                  {42},
                  {"the tape ends early: 40 of 100"},
                  {}},
        tape_case{"an empty file first at a shared offset",
                  {{1, 0x1000, 0x1000, 160, "E"}, {1, 0x2000, 0x2000 + 30, 160, "B"}},
                  190,
                  {2, 32},
                  {},
                  {}},
        tape_case{"an empty file after one at a shared offset",
                  {{1, 0x2000, 0x2000 + 30, 160, "B"}, {1, 0x1000, 0x1000, 160, "E"}},
                  190,
                  {32, 2},
                  {},
                  {}},
        tape_case{"an empty file at the end", {{1, 0x1000, 0x1000, 160, "E"}}, 160, {2}, {}, {}},
        tape_case{"data inside the directory",
                  {{1, 0x0801, 0x0801 + 30, 64, "A"}},
                  160,
                  {32},
                  {"inside the tape's directory"},
                  {"left out"}}),
    [](const auto& info) {
        // Same rule as for the Lynx cases: whatever GoogleTest would refuse in a name becomes an
        // underscore.
        std::string name = info.param.what;
        for (char& c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// The free slot gives no entry even though the header counts two files. The load address is not
// stored with the data: it is held as a lead of two bytes, low byte first, so the size is 42 while
// the place still points at the 40 bytes on the tape.
TEST(T64Directory, SkipsFreeSlotsAndLeadsEachFileWithItsLoadAddress) {
    std::string head = t64({{0, 0, 0, 0, ""}, {1, 0x0801, 0x0801 + 40, 160, "ONE"}}, 3);
    archive_directory read = read_t64_directory(head, 160 + 40);
    ASSERT_EQ(read.entries.size(), 1u);
    EXPECT_EQ(read.entries[0].size, 42);
    EXPECT_EQ(lead_of(read.entries[0].place), std::string("\x01\x08", 2));
    EXPECT_EQ(read.entries[0].place.at, 160);
    EXPECT_EQ(read.entries[0].name, "one");
}

// Three slots end the directory at 160, so offset 128 lies inside it, and 9000 is beyond the
// stated 200 bytes. One file can earn several reports, hence four for three files, and their order
// is part of the test.
TEST(T64Directory, ReportsDataInsideTheDirectoryOrPastTheEnd) {
    std::string head = t64({{1, 0x0801, 0xC3C6, 128, "A"},
                            {1, 0x0801, 0xC3C6, 128, "B"},
                            {1, 0x0801, 0xC3C6, 9000, "C"}},
                           3);
    archive_directory read = read_t64_directory(head, 200);
    ASSERT_EQ(read.damage.size(), 4u);
    EXPECT_NE(read.damage[0].find("inside the tape's directory"), std::string::npos);
    EXPECT_NE(read.damage[1].find("where another file's do"), std::string::npos);
    EXPECT_NE(read.damage[2].find("inside the tape's directory"), std::string::npos);
    EXPECT_NE(read.damage[3].find("past the end"), std::string::npos);
    EXPECT_EQ(read.entries[2].size, 2); // only its load address
}

// Both files claim 20 bytes, so they cannot share offset 160. An empty file at a shared offset is
// fine, as the length cases show.
TEST(T64Directory, ReportsTwoFilesWhoseDataBeginAtOnePlace) {
    std::string head =
        t64({{1, 0x0801, 0x0801 + 20, 160, "A"}, {1, 0x0801, 0x0801 + 20, 160, "B"}}, 3);
    archive_directory read = read_t64_directory(head, 180);
    ASSERT_EQ(read.damage.size(), 1u);
    EXPECT_NE(read.damage[0].find("where another file's do"), std::string::npos);
}

// Four slots need 192 bytes, but only 128 are handed over, enough for two. The loss is reported
// once, and the file in the first slot is still listed.
TEST(T64Directory, ReportsADirectoryThatTheFileCutsShort) {
    std::string head = t64({{1, 0x0801, 0x0810, 64 + 32 * 4, "A"}}, 4);
    archive_directory read = read_t64_directory(head.substr(0, 64 + 32 * 2), 1000);
    EXPECT_EQ(read.damage.size(), 1u);
    EXPECT_EQ(read.entries.size(), 1u);
}

} // namespace
} // namespace quarn
