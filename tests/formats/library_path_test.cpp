/*
 * Checks how a library argument becomes a full path, by POSIX rules and by DOS rules, and how file
 * names are stripped and compared. Rows of argument and expected result run through a resolver
 * with a fixed current directory or drive table, so the outcome does not depend on where the tests
 * run. Failure means an errno value and an empty path.
 */
#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "formats/library_path.hpp"

namespace quarn {
namespace {

// PATH_MAX on Linux is 4096 and counts the closing zero byte, which leaves 4095 characters.
constexpr std::size_t linux_limit = 4095;

struct path_case {
    std::string argument;
    std::string expected;
};

class LibraryPath : public ::testing::TestWithParam<path_case> {};

TEST_P(LibraryPath, ResolvesAgainstTheCurrentDirectory) {
    resolved_path resolved = resolve_library_path(GetParam().argument, "/home/u/work", linux_limit);
    EXPECT_EQ(resolved.error, 0);
    EXPECT_EQ(resolved.path, GetParam().expected);
}

// ".lbr" is added only when the last component holds no dot, so "games." and ".hidden" stay as
// they are, while the dot in "old.dir/games" does not count. "" and "." add no component, so the
// extension lands on the directory's own name. "dir/" ends in an empty component and gives
// "dir/.lbr".
INSTANTIATE_TEST_SUITE_P(
    Arguments, LibraryPath,
    ::testing::Values(path_case{"games", "/home/u/work/games.lbr"},
                      path_case{"GAMES.LBR", "/home/u/work/GAMES.LBR"},
                      path_case{"GAME.DAT", "/home/u/work/GAME.DAT"},
                      path_case{"games.", "/home/u/work/games."},
                      path_case{".hidden", "/home/u/work/.hidden"},
                      path_case{"old.dir/games", "/home/u/work/old.dir/games.lbr"},
                      path_case{"./games", "/home/u/work/games.lbr"},
                      path_case{"a//b/./c", "/home/u/work/a/b/c.lbr"},
                      // '..' stays for the kernel: 'link/..' need not be the current directory.
                      path_case{"../games", "/home/u/work/../games.lbr"},
                      path_case{"link/../games", "/home/u/work/link/../games.lbr"},
                      path_case{"/x/./y/games", "/x/y/games.lbr"},
                      path_case{"back\\slash", "/home/u/work/back\\slash.lbr"},
                      path_case{"dir/", "/home/u/work/dir/.lbr"}, path_case{"", "/home/u/work.lbr"},
                      path_case{".", "/home/u/work.lbr"}, path_case{"/", "/.lbr"}));

TEST(LibraryPathAtRoot, JoinsWithoutADoubledSlash) {
    EXPECT_EQ(resolve_library_path("games", "/", linux_limit).path, "/games.lbr");
}

TEST(LibraryPathLimit, AcceptsTheLongestPathAndRefusesOneMore) {
    // "/w/.lbr" is 7 characters, so the name gets 4088 and the path exactly 4095. The limit counts
    // the added extension too.
    std::string name(linux_limit - std::string("/w/.lbr").size(), 'a');
    EXPECT_EQ(resolve_library_path(name, "/w", linux_limit).path.size(), linux_limit);
    resolved_path too_long = resolve_library_path(name + "a", "/w", linux_limit);
    EXPECT_EQ(too_long.error, ENAMETOOLONG);
    EXPECT_TRUE(too_long.path.empty());
}

} // namespace
} // namespace quarn

namespace quarn {
namespace {

// Current drive C:, its current directory \WORK.
dos_drives work_drives() {
    // Drives are numbered from A: as 1, so 3 is C: and 4 is D:. A drive absent from the list has
    // no known current directory.
    return {3, {{3, "C:\\WORK"}, {4, "D:\\"}}};
}

class DosLibraryPath : public ::testing::TestWithParam<path_case> {};

TEST_P(DosLibraryPath, ResolvesAsDosDoes) {
    resolved_path resolved = resolve_dos_library_path(GetParam().argument, work_drives());
    EXPECT_EQ(resolved.error, 0);
    EXPECT_EQ(resolved.path, GetParam().expected);
}

// Here '..' is resolved in the text, so "..\games" drops WORK. "c:games" takes its letter from the
// stored directory, hence "C:", while "a:/disk/games" keeps the letter as typed and needs no entry
// in the drive list.
INSTANTIATE_TEST_SUITE_P(
    Arguments, DosLibraryPath,
    ::testing::Values(
        path_case{"games", "C:\\WORK\\games.lbr"}, path_case{"GAMES.LBR", "C:\\WORK\\GAMES.LBR"},
        path_case{"games.", "C:\\WORK\\games."},
        path_case{"old.dir\\games", "C:\\WORK\\old.dir\\games.lbr"},
        path_case{"..\\games", "C:\\games.lbr"},
        path_case{"\\x\\.\\y\\games", "C:\\x\\y\\games.lbr"},
        path_case{"a:/disk/games", "a:\\disk\\games.lbr"},
        path_case{"c:games", "C:\\WORK\\games.lbr"}, path_case{"x:\\games", "x:\\games.lbr"},
        path_case{"\\\\srv\\share\\x\\..\\y", "\\\\srv\\share\\y.lbr"},
        path_case{".hidden", "C:\\WORK\\.hidden"}, path_case{"", "C:\\WORK.lbr"},
        // Empty components keep their backslash; '..' after one removes it alone.
        path_case{"a\\\\b", "C:\\WORK\\a\\\\b.lbr"}, path_case{"a\\\\..\\b", "C:\\WORK\\a\\b.lbr"},
        path_case{"a\\", "C:\\WORK\\a\\.lbr"}, path_case{"d:games", "D:\\games.lbr"},
        path_case{"\\", "C:\\.lbr"}, path_case{"//srv/share/./x", "\\\\srv\\share\\x.lbr"},
        path_case{"\\\\srv\\share", "\\\\srv\\share.lbr"}, path_case{"c:", "C:\\WORK.lbr"}));

struct failure_case {
    std::string argument;
    int error;
};

class DosLibraryPathFailure : public ::testing::TestWithParam<failure_case> {};

TEST_P(DosLibraryPathFailure, CannotBeMadeFull) {
    resolved_path resolved = resolve_dos_library_path(GetParam().argument, work_drives());
    EXPECT_EQ(resolved.error, GetParam().error);
    EXPECT_TRUE(resolved.path.empty());
}

const std::string long_name(260, 'n');

// C:\WORK has one level to climb: the first '..' reaches the root and the second has nothing left
// to remove. q: fails because work_drives() lists only C: and D:.
INSTANTIATE_TEST_SUITE_P(
    Arguments, DosLibraryPathFailure,
    ::testing::Values(
        // Above the drive root, also through the current directory, and above the prefix.
        failure_case{"..\\..\\games", ENOENT}, failure_case{"\\..", ENOENT},
        failure_case{"\\\\srv\\share\\..\\x", ENOENT},
        // A drive whose current directory the system cannot report.
        failure_case{"q:games", ENODEV},
        // Over 259 characters at any step, even when a later '..' would shorten it.
        failure_case{long_name, ENAMETOOLONG},
        failure_case{long_name + "\\..\\games", ENAMETOOLONG},
        failure_case{"\\\\" + long_name + "\\share\\x", ENAMETOOLONG},
        // 259 characters before ".lbr" is added.
        failure_case{"\\" + std::string(254, 'a'), ENAMETOOLONG},
        // A directory longer than 255 characters.
        failure_case{"\\" + std::string(200, 'd') + "\\" + std::string(54, 'e') + "\\x.y",
                     ENAMETOOLONG}));

TEST(DosLibraryPathLimit, AcceptsExactly259Characters) {
    // The name already has a dot, so nothing is added: 2 for "C:", 1 backslash, 252 letters and 4
    // for ".lbr" make 259.
    std::string argument = "\\" + std::string(252, 'a') + ".lbr"; // C: and 257 more
    resolved_path resolved = resolve_dos_library_path(argument, work_drives());
    EXPECT_EQ(resolved.error, 0);
    EXPECT_EQ(resolved.path.size(), 259u);
}

// The result is the number of the drive whose current directory is needed for resolving, or 0 when
// the argument starts at a root or share.
TEST(DosDriveNeeded, OnlyRelativeArgumentsNeedACurrentDirectory) {
    EXPECT_EQ(dos_drive_needed("games", 3), 3);
    EXPECT_EQ(dos_drive_needed("d:games", 3), 4);
    EXPECT_EQ(dos_drive_needed("D:games", 3), 4);
    EXPECT_EQ(dos_drive_needed("\\games", 3), 0);
    EXPECT_EQ(dos_drive_needed("a:/games", 3), 0);
    EXPECT_EQ(dos_drive_needed("\\\\srv\\share", 3), 0);
}

// A final ".gz" goes together with the extension before it, if there is one. Otherwise one
// extension goes. A name that would be left empty or as mere dots is kept whole.
TEST(LibraryStem, IsTheFileNameWithoutItsExtension) {
    EXPECT_EQ(library_stem("/dl/GAMES.LBR"), "GAMES");
    EXPECT_EQ(library_stem("games.tar.lbr"), "games.tar");
    EXPECT_EQ(library_stem("/dl/games"), "games");
    EXPECT_EQ(library_stem("/dl/.lbr"), ".lbr");
    EXPECT_EQ(library_stem("/dl/..lbr"), "..lbr");
    EXPECT_EQ(library_stem("/dl/game.d64.gz"), "game");
    EXPECT_EQ(library_stem("GAMES.LBR.GZ"), "GAMES");
    EXPECT_EQ(library_stem("/dl/games.gz"), "games");
}

// Bytes C1 and E1 differ only in the bit that separates ASCII capitals from small letters, yet
// must not match. Matches keep their own spelling and the order of the list.
TEST(NamesIgnoringCase, ComparesAsciiLettersOnly) {
    std::vector<std::string> names{"GAMES.LBR", "games.lbr.old", "Games.Lbr", "G\xC1MES.lbr"};
    EXPECT_EQ(names_ignoring_case("games.lbr", names),
              (std::vector<std::string>{"GAMES.LBR", "Games.Lbr"}));
    EXPECT_TRUE(names_ignoring_case("g\xE1mes.lbr", names).empty());
    EXPECT_TRUE(same_ignoring_case("LBRFILE.2", "lbrfile.2"));
    EXPECT_FALSE(same_ignoring_case("lbrfile.2", "lbrfile.20"));
}

} // namespace
} // namespace quarn
