/*
 * Checks the text of member listings: the columns of a line, the hiding of control bytes, and the
 * width that text takes on a terminal. Widths are minimums, so a long field pushes the rest of its
 * line to the right and is never cut.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "formats/file_names.hpp"
#include "formats/listing.hpp"

namespace quarn {
namespace {

struct listing_case {
    int number;
    dir_entry entry;
    std::string line;
};

class ListingLine : public ::testing::TestWithParam<listing_case> {};

TEST_P(ListingLine, NeverCutsAField) {
    EXPECT_EQ(listing_line(member_file_name(GetParam().number), GetParam().entry), GetParam().line);
}

// Without a width argument the file column takes 11 characters, the name 16 and the size 6,
// right-aligned. "lbrfile.32767" has 13 and moves its "=>" two places.
INSTANTIATE_TEST_SUITE_P(
    Examples, ListingLine,
    ::testing::Values(
        listing_case{
            1, {"hello", "prg", 254}, "lbrfile.1   => hello            prg    254 bytes\n"},
        listing_case{12,
                     {"a long name here", "seq", 7},
                     "lbrfile.12  => a long name here seq      7 bytes\n"},
        listing_case{99, {"x", "seq", -5}, "lbrfile.99  => x                seq     -5 bytes\n"},
        listing_case{
            1, {"x", "prg", 1234567}, "lbrfile.1   => x                prg 1234567 bytes\n"},
        listing_case{32767,
                     {"", "seq", -2147483647 - 1},
                     "lbrfile.32767 =>                  seq -2147483648 bytes\n"}));

// The column grows to the longest name, here 16, but does not shrink below 11, as the 5 characters
// of "x.seq" show.
TEST(ListingLine, RealNamesShareOneColumnWideEnoughForTheLongest) {
    std::vector<std::string> files{"a.prg", "music.player.prg"};
    std::size_t width = file_column_for(files);
    EXPECT_EQ(width, 16u);
    EXPECT_EQ(listing_line(files[0], {"a", "prg", 3}, width),
              "a.prg            => a                prg      3 bytes\n");
    EXPECT_EQ(file_column_for({"x.seq"}), 11u);
}

// An escape byte could start a terminal command, and so could a byte from 0x80 to 0x9F. Each one
// is replaced by one '?', which leaves the rest of the sequence as harmless text.
TEST(TerminalSafe, HidesControlBytesAndKeepsTheRest) {
    EXPECT_EQ(terminal_safe("\x1b[2Jx\x07\t\n\x7f"), "?[2Jx????");
    EXPECT_EQ(terminal_safe("\x80\x9f\xa0\xff"), "??\xa0\xff");
    EXPECT_EQ(terminal_safe("caf\xc3\xa9 ~"), "caf\xc3\xa9 ~");
}

// Columns as a terminal shows them: a wide character takes two, a
// combining mark none, so that names of every script stay aligned.
TEST(TerminalColumns, CountWideCharactersTwiceAndCombiningMarksNot) {
    struct column_case {
        std::string text;
        std::size_t columns;
    };
    // The count follows characters, not bytes: "\xe3\x81\xb7.prg" has 7 bytes but takes 2 + 4 = 6
    // columns. A byte that is not valid UTF-8 takes one column.
    for (const column_case& given : {column_case{"hello", 5}, column_case{"caf\xc3\xa9", 4},
                                     column_case{"\xe3\x81\xb7.prg", 6}, // \u3077
                                     column_case{"e\xcc\x81", 1},        // e + U+0301
                                     column_case{"\xea\xb0\x80", 2},     // Hangul
                                     column_case{"\xf0\x9f\x98\x80", 2}, // an emoji
                                     column_case{"\xf0\x9f\xac\x80", 1}, // a C64 block graphic
                                     column_case{"\xff", 1}})
        EXPECT_EQ(columns_in(given.text), given.columns) << given.text;
}

} // namespace
} // namespace quarn
