/*
 * Checks how names from listings and archives become file names on the host: a single name made
 * fit for Linux and Windows, a path kept inside its folder, and a whole list made unique. The
 * first two run through tables of a name and its expected result; the last depends on the order of
 * the entries, since earlier ones take their names first.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "formats/file_names.hpp"

namespace quarn {
namespace {

TEST(MemberFileName, HasNoFilling) {
    EXPECT_EQ(member_file_name(1), "lbrfile.1");
    EXPECT_EQ(member_file_name(10), "lbrfile.10");
}

struct name_case {
    std::string name; // as the listing shows it
    std::string base;
};

class SafeBaseName : public ::testing::TestWithParam<name_case> {};

TEST_P(SafeBaseName, IsSafeOnLinuxAndWindows) {
    // The 7 shows only when nothing usable is left of the name, as in member-7.
    EXPECT_EQ(safe_base_name(GetParam().name, 7), GetParam().base);
}

// Trailing dots and spaces go and a leading dot becomes an underscore, so "../x" gives "_._x". A
// Windows device name gets its underscore before the extension: nul.txt becomes nul_.txt.
INSTANTIATE_TEST_SUITE_P(
    Names, SafeBaseName,
    ::testing::Values(
        name_case{"hello", "hello"}, name_case{"music.player", "music.player"},
        name_case{"a/b", "a_b"}, name_case{"..", "member-7"}, name_case{"../x", "_._x"},
        name_case{"a.", "a"}, name_case{"  x", "x"}, name_case{"x . ", "x"},
        name_case{".hidden", "_hidden"}, name_case{"", "member-7"}, name_case{"   ", "member-7"},
        name_case{"con", "con_"}, name_case{"CON", "CON_"}, name_case{"nul.txt", "nul_.txt"},
        name_case{"com1", "com1_"}, name_case{"lpt9.x", "lpt9_.x"}, name_case{"com0", "com0"},
        name_case{"console", "console"},
        // C64 capitals of the lower/upper set become A to Z.
        name_case{"\xC1\xC2z", "ABz"}, name_case{"\xDA", "Z"},
        name_case{"\xDB\xA0\xFF\x7F", "____"},
        name_case{"a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"}, name_case{"\x01\ttab", "__tab"},
        name_case{"!#$%&'()+,-.;=@[]^_{}~", "!#$%&'()+,-.;=@[]^_{}~"}));

struct path_case {
    std::string name; // as the archive holds it
    std::string path;
    // Stays false when only separators differ, as with a backslash or a slash at the end.
    bool changed;
};

class PathInside : public ::testing::TestWithParam<path_case> {};

// Every path stays inside the folder on Linux and Windows alike.
TEST_P(PathInside, NeverLeavesTheFolder) {
    inside_path inside = path_inside(GetParam().name, 4);
    EXPECT_EQ(inside.path, GetParam().path) << GetParam().name;
    EXPECT_EQ(inside.changed, GetParam().changed) << GetParam().name;
}

// A ".." part is dropped without taking its parent along, so "a/../../x" gives "a/x". The explicit
// length 3 keeps the zero byte in the name, which would otherwise end after "a".
INSTANTIATE_TEST_SUITE_P(
    Names, PathInside,
    ::testing::Values(
        path_case{"game.d64", "game.d64", false},
        path_case{"disks/game.d64", "disks/game.d64", false},
        path_case{"DISKS\\GAME.D64", "DISKS/GAME.D64", false}, path_case{"disks/", "disks", false},
        path_case{"\xC3\xBC.prg", "\xC3\xBC.prg", false}, path_case{"../x", "x", true},
        path_case{"a/../../x", "a/x", true}, path_case{"/etc/passwd", "etc/passwd", true},
        path_case{"C:\\x", "x", true}, path_case{"c:x", "x", true},
        path_case{"./a//b", "a/b", true},
        path_case{"a\x01"
                  "b\x7F",
                  "a_b_", true},
        path_case{std::string("a\0b", 3), "a_b", true}, path_case{"ab:c*d", "ab_c_d", true},
        path_case{"dir./con.txt", "dir/con_.txt", true}, path_case{"..", "entry-4", true},
        path_case{"", "entry-4", true}, path_case{"x /y", "x/y", true}));

TEST(MemberFileNames, RealNamesTakeTheTypeAndCountUpOnClashesIgnoringCase) {
    std::vector<dir_entry> entries{{"hello", "prg", 1},   {"\xC8\x45LLO", "prg", 2},
                                   {"hello", "seq", 3},   {"hello", "prg", 4},
                                   {"hello~2", "prg", 5}, {"", "prg", 6}};
    // The fourth entry finds ~2 taken by HELLO~2.prg and gets ~3; "hello~2" clashes with that same
    // name and gets a count of its own. The seq file has another extension and so no clash.
    EXPECT_EQ(member_file_names(entries, naming::real),
              (std::vector<std::string>{"hello.prg", "HELLO~2.prg", "hello.seq", "hello~3.prg",
                                        "hello~2~2.prg", "member-6.prg"}));
    EXPECT_EQ(member_file_names(entries, naming::numbered)[5], "lbrfile.6");
}

TEST(MemberFileNames, ManyEqualNamesCountOnFromWhereTheyStood) {
    // A name that a count would give is taken first: the count passes it.
    std::vector<dir_entry> entries{{"x~3", "prg", 1}};
    for (int copy = 0; copy < 150; ++copy)
        entries.push_back({"X", "prg", 2});
    std::vector<std::string> real = member_file_names(entries, naming::real);
    EXPECT_EQ(real[1], "X.prg");
    // The third X would be X~3, which x~3 holds when case is ignored, so from here on the count is
    // one ahead: the 150th copy gets 151.
    EXPECT_EQ(real[3], "X~4.prg");
    EXPECT_EQ(real[150], "X~151.prg");
    std::vector<std::string> pc64 = member_file_names(entries, naming::pc64);
    EXPECT_EQ(pc64[1], "X.s00");
    EXPECT_EQ(pc64[100], "X.s99");
    // The extension has room for two digits, 00 to 99. After a hundred copies the base name
    // changes instead and the digits start again at 00.
    EXPECT_EQ(pc64[101], "X~.s00");
    EXPECT_EQ(pc64[102], "X~~2.s00");
}

} // namespace
} // namespace quarn
