/*
 * Checks how a member's type line and first bytes become a short description, and how a library's
 * total is weighed against a 1541 disk. Each look_case goes through look_inside and then
 * look_details, so recognition and wording are tested together. Bytes that fit nothing give an
 * empty text.
 */
#include <gtest/gtest.h>
#include <string>

#include "formats/member_kind.hpp"

namespace quarn {
namespace {

struct look_case {
    std::string type_line;
    std::string first;
    std::string details;
};

class LookInside : public ::testing::TestWithParam<look_case> {};

TEST_P(LookInside, TellsWhatTheFirstBytesSay) {
    dir_entry entry;
    entry.type_line = GetParam().type_line;
    EXPECT_EQ(look_details(look_inside(entry, GetParam().first)), GetParam().details);
}

using namespace std::string_literals;

// The s suffix keeps the zero bytes inside the literals. In the first case the line begins at
// $0801 and takes 11 bytes: link 2, line number 2, SYS token 1, " 2061" 5, closing zero 1. Its
// link must therefore be $080C, stored low byte first. A lone byte is too short for a load address
// and gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Members, LookInside,
    ::testing::Values(
        look_case{"P", "\x01\x08\x0C\x08\x0A\x00\x9E 2061\x00\x00\x00"s, "  $0801 BASIC SYS 2061"},
        // A line that is not SYS, and a link that does not point past the line.
        look_case{"P", "\x01\x08\x0B\x08\x0A\x00\x99\"HI\"\x00\x00\x00"s, "  $0801 BASIC"},
        look_case{"P", "\x01\x08\x40\x08\x0A\x00\x9E 2061\x00\x00\x00"s, "  $0801"},
        look_case{"P", "\x00\x10"s, "  $1000"}, look_case{"P", "\x01"s, ""},
        look_case{"S", "DWB 3 \r"s, "  C64 library"},
        look_case{"S", "\0           "s + std::string(20, '\0'), "  CP/M library"},
        look_case{"S", "C64File\0HELLO"s, "  PC64 file"}, look_case{"S", "PK\x03\x04"s, "  zip"},
        look_case{"P", "\x1F\x8B\x08"s, "  gzip"},
        look_case{"S", "DEAR USER,\rTHIS IS \xD4\xC5\xD8T.\r"s, "  PETSCII text"},
        look_case{"S", "\x01\x02\x03\xFF\xFE"s, ""},
        // An ARC entry's header (version 2, LZW, a name of 4), and a T64's.
        look_case{"P", "\x02\x03\x10\x20\x00\x01\x00\x02\x00P\x04GAME\x00\x21\x5A"s,
                  "  ARC archive"},
        look_case{"P",
                  "C64 tape image file"s + std::string(13, '\0') + "\x00\x01\x01\x00"s +
                      std::string(28, ' '),
                  "  T64 archive"}));

// 664 blocks less 10 leave the 654 reported; the second library fails on blocks alone, as 2 files
// are far below 144.
TEST(DiskTotal, SaysWhetherOne1541DiskHoldsTheLibrary) {
    EXPECT_EQ(disk_total(3, 10), "3 files, 10 blocks: fits one 1541 disk (654 blocks free)\n");
    EXPECT_EQ(disk_total(2, 700),
              "2 files, 700 blocks: does not fit a 1541 disk; a disk holds 664 blocks and 144 "
              "files (a .d71 disk would hold it)\n");
}

} // namespace
} // namespace quarn
