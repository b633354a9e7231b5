#include <gtest/gtest.h>
#include <string>

#include "formats/charset.hpp"

namespace quarn {
namespace {

struct shown_case {
    std::string stored;
    charset set;
    std::string text;
    std::size_t columns;
};

class ShowName : public ::testing::TestWithParam<shown_case> {};

TEST_P(ShowName, ReadsEachByteInTheSetAndCountsCharactersShown) {
    shown_text shown = show_name(GetParam().stored, GetParam().set);
    EXPECT_EQ(shown.text, GetParam().text);
    EXPECT_EQ(shown.columns, GetParam().columns);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ShowName,
    ::testing::Values(
        // The lower/upper set: 0x41-0x5A small, 0xC1-0xDA capitals, 0x61-0x7A capitals too.
        shown_case{"HELLO\xC1z", charset::lower, "helloAZ", 7},
        shown_case{"HELLO\xC1", charset::upper, "HELLO\xE2\x99\xA0", 6},
        // The pound sign, the arrows, pi; 0xFF is shown as 0x7E is.
        shown_case{"\x5C\x5E\xFF", charset::lower, "\xC2\xA3\xE2\x86\x91\xF0\x9F\xAE\x96", 3},
        shown_case{"\x5C\x5E\xFF", charset::upper, "\xC2\xA3\xE2\x86\x91\xCF\x80", 3},
        // Control codes are never sent: {$xx}, five characters.
        shown_case{"A\x0D\x93", charset::lower, "a{$0D}{$93}", 11},
        shown_case{"\x93", charset::upper, "{$93}", 5},
        // ASCII keeps what ASCII has, as the lower set reads it.
        shown_case{"Hi\xC1\x5C\x12", charset::ascii, "hIA?{$12}", 9}));

TEST(CharsetNamed, KnowsTheFourSets) {
    EXPECT_EQ(charset_named("lower"), charset::lower);
    EXPECT_EQ(charset_named("upper"), charset::upper);
    EXPECT_EQ(charset_named("ascii"), charset::ascii);
    EXPECT_EQ(charset_named("raw"), charset::raw);
    EXPECT_EQ(charset_named("utf8"), std::nullopt);
}

} // namespace
} // namespace quarn
