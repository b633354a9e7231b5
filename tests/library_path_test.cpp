/*
 * Checks how a library argument becomes an absolute path: it is joined to the current directory,
 * tidied, and given .lbr when its last part has no dot. The current directory and the length limit
 * are passed in, so the results do not depend on where the tests run. A path over the limit comes
 * back as an error number with an empty path.
 */
#include <cerrno>
#include <gtest/gtest.h>
#include <string>

#include "library_path.hpp"

namespace quarn {
namespace {

// Linux's PATH_MAX of 4096 counts the closing zero byte, which leaves 4095 characters.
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

// A dot counts in the last part alone, so "old.dir/games" still gets .lbr while "games." and
// ".hidden" stay as they are. "." and empty parts are dropped before the ending is added: "" and
// "." leave the directory itself, giving work.lbr, whereas "dir/" keeps its slash and gives
// dir/.lbr.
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
    // "/w/.lbr" is 7 characters, so the name has 4088 and the finished path exactly 4095; the
    // ending counts towards the limit.
    std::string name(linux_limit - std::string("/w/.lbr").size(), 'a');
    EXPECT_EQ(resolve_library_path(name, "/w", linux_limit).path.size(), linux_limit);
    resolved_path too_long = resolve_library_path(name + "a", "/w", linux_limit);
    EXPECT_EQ(too_long.error, ENAMETOOLONG);
    EXPECT_TRUE(too_long.path.empty());
}

} // namespace
} // namespace quarn
