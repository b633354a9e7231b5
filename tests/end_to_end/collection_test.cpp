// A collection run from a script, again and again: output places that do
// not depend on how many libraries a glob matched, re-runs over complete
// output that write nothing and succeed, list files and listing lines that
// never claim a file holding other bytes, and a folder fault said once.
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "c64_reader.hpp"
#include "library_builder.hpp"
#include "process.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using testing::directory_names;
using testing::library_bytes;
using testing::member;
using testing::pattern_bytes;
using testing::read_file;
using testing::run_quarn;
using testing::scratch_directory;
using testing::write_file;

const std::vector<member> games{{"HELLO", "P", pattern_bytes(300, 1)},
                                {"Notes", "S", "twenty bytes of text"},
                                {"HELLO", "U", pattern_bytes(1000, 2)}};
const std::vector<member> tools{{"COPY", "P", pattern_bytes(40, 3)}};

void write_libraries(const fs::path& where) {
    write_file(where / "games.lbr", library_bytes(games));
    write_file(where / "tools.lbr", library_bytes(tools));
}

// Each file below a folder with what would show a write: its inode, its
// modification time to the nanosecond, its bytes.
struct file_state {
    ino_t inode;
    std::int64_t modified_ns;
    std::string bytes;
    friend bool operator==(const file_state&, const file_state&) = default;
};

std::map<std::string, file_state> states(const fs::path& root) {
    std::map<std::string, file_state> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat status {};
        lstat(entry.path().c_str(), &status);
        std::int64_t modified =
            std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
        found[fs::relative(entry.path(), root).string()] = {
            status.st_ino, modified,
            entry.is_regular_file() ? read_file(entry.path()) : "(directory)"};
    }
    return found;
}

class ReRun : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ReRun, OverItsOwnOutputWritesNothingSaysTheSameAndSucceeds) {
    scratch_directory scratch;
    write_libraries(scratch.path);
    testing::run_result first = run_quarn(GetParam(), scratch.path);
    ASSERT_EQ(first.status, 0) << first.error;
    auto before = states(scratch.path);

    testing::run_result again = run_quarn(GetParam(), scratch.path);
    EXPECT_EQ(again.output, first.output);
    EXPECT_EQ(again.error, "");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(states(scratch.path), before);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ReRun,
    ::testing::Values(std::vector<std::string>{"games"},
                      std::vector<std::string>{"-d", "out", "games"},
                      std::vector<std::string>{"-n", "-d", "out", "games", "tools"},
                      std::vector<std::string>{"-p", "-s", "games"},
                      std::vector<std::string>{"-q", "-n", "-s", "-d", "out", "games"},
                      std::vector<std::string>{"-D", "games.d64", "games"},
                      std::vector<std::string>{"-D", "disks/", "games", "tools"}));

// A file of the right size whose bytes differ late: kept and reported
// without --force, replaced whole with it (and always for lbrfile.N).
TEST(ReRun, AFileThatDiffersOnlyLateIsKeptOrReplacedWhole) {
    scratch_directory scratch;
    write_libraries(scratch.path);
    ASSERT_EQ(run_quarn({"-q", "-n", "-d", "out", "games"}, scratch.path).status, 0);
    std::string changed = games[2].bytes;
    changed[900] ^= 1;
    fs::path member = scratch.path / "out/hello.usr";
    write_file(member, changed);
    testing::run_result run = run_quarn({"-q", "-n", "-d", "out", "games"}, scratch.path);
    EXPECT_EQ(run.error,
              "out/hello.usr: File exists (--force replaces it)\nout/lbrfile.lst: File exists\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(member), changed);

    run = run_quarn({"-qf", "-n", "-d", "out", "games"}, scratch.path);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(member), games[2].bytes);
    EXPECT_EQ(directory_names(scratch.path / "out"),
              (std::vector<std::string>{"hello.prg", "hello.usr", "lbrfile.lst", "notes.seq"}));

    // The original's lbrfile.N are replaced whatever they hold.
    ASSERT_EQ(run_quarn({"games"}, scratch.path).status, 0);
    write_file(scratch.path / "lbrfile.3", changed);
    run = run_quarn({"games"}, scratch.path);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(scratch.path / "lbrfile.3"), games[2].bytes);
}

// Another library's output in the folder: nothing of it is replaced, and
// neither the listing nor the list file names a file it holds.
TEST(ListFile, NeverNamesAFileThatHoldsOtherBytes) {
    scratch_directory scratch;
    write_file(scratch.path / "other.lbr", library_bytes({{"HELLO", "P", pattern_bytes(300, 9)}}));
    write_file(scratch.path / "mine.lbr",
               library_bytes({{"HELLO", "P", "hi"}, {"README", "S", "read me"}}));
    ASSERT_EQ(run_quarn({"-q", "-n", "-d", "out", "other"}, scratch.path).status, 0);
    std::string other_list = read_file(scratch.path / "out/lbrfile.lst");

    testing::run_result run = run_quarn({"-n", "-d", "out", "mine"}, scratch.path);
    EXPECT_EQ(run.output, "2 files to dissolve\n"
                          "readme.seq  => readme           seq      7 bytes\n");
    EXPECT_EQ(run.error,
              "out/hello.prg: File exists (--force replaces it)\nout/lbrfile.lst: File exists\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(scratch.path / "out/hello.prg"), pattern_bytes(300, 9));
    EXPECT_EQ(read_file(scratch.path / "out/lbrfile.lst"), other_list);
}

TEST(FolderFault, IsSaidOnceWithTheMembersItCost) {
    scratch_directory scratch;
    std::vector<member> many;
    for (int number = 1; number <= 30; ++number)
        many.push_back({"M" + std::to_string(number), "P", "x"});
    write_file(scratch.path / "games.lbr", library_bytes(many));
    fs::create_directory(scratch.path / "locked");
    fs::permissions(scratch.path, fs::perms::all);
    fs::permissions(scratch.path / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                                 fs::perms::others_read | fs::perms::others_exec);
    testing::run_result run = run_quarn({"-n", "-d", "locked", "games"}, scratch.path,
                                        {.wrapper = testing::as_unprivileged_user()});
    EXPECT_EQ(run.output, "30 files to dissolve\n");
    EXPECT_EQ(run.error, "locked: Permission denied; 30 members and lbrfile.lst not written\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(fs::is_empty(scratch.path / "locked"));
}

// Where the files go follows from the command line alone: one library and
// several land in the same places.
TEST(Places, DoNotDependOnHowManyLibrariesAreNamed) {
    scratch_directory scratch;
    write_libraries(scratch.path);
    fs::create_directory(scratch.path / "existing");
    struct place_case {
        std::vector<std::string> arguments;
        std::vector<std::string> expected; // files made, below the scratch folder
    };
    for (const place_case& place :
         {place_case{{"-s", "-d", "a", "games"}, {"a/games/lbrfile.1", "a/games/lbrfile.lst"}},
          place_case{{"-s", "-d", "b", "games", "tools"},
                     {"b/games/lbrfile.1", "b/tools/lbrfile.1"}},
          place_case{{"-s", "games"}, {"games/lbrfile.1"}},
          place_case{{"-D", "c/", "games"}, {"c/games.d64", "c/games.lst"}},
          place_case{{"-D", "existing", "games"}, {"existing/games.d64"}},
          place_case{{"-s", "-D", "d", "games"}, {"d/games.d64"}},
          place_case{{"-D", "e", "games", "tools"}, {"e/games.d64", "e/tools.d64"}}}) {
        testing::run_result run = run_quarn(place.arguments, scratch.path);
        EXPECT_EQ(run.status, 0) << place.arguments[1] << ": " << run.error;
        for (const std::string& file : place.expected)
            EXPECT_TRUE(fs::is_regular_file(scratch.path / file)) << file;
    }
    EXPECT_FALSE(fs::exists(scratch.path / "c/.lst"));
}

TEST(Test, NamesADirectoryAndDamageThatReadsAsNone) {
    scratch_directory scratch;
    fs::create_directory(scratch.path / "dir.lbr");
    write_file(scratch.path / "bare.lbr", "DWB");
    testing::run_result run = run_quarn({"-t", "dir", "bare"}, scratch.path);
    EXPECT_EQ(run.output, "dir: not a library: a directory\nbare: damaged\n");
    std::string root = testing::physical_path(scratch.path);
    EXPECT_EQ(run.error, root + "/dir.lbr: Is a directory\n" + root +
                             "/bare.lbr: no count line after \"DWB\"\n"
                             "quarn: 2 of 2 libraries failed\n");
    EXPECT_EQ(run.status, 1);

    // -q leaves standard output empty in every mode; the status still tells.
    EXPECT_EQ(run_quarn({"-tq", "dir", "bare"}, scratch.path).output, "");
    write_libraries(scratch.path);
    run = run_quarn({"-lq", "games"}, scratch.path);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.status, 0);
}

// A folder named as a library says it is a folder: "." is not ../x.lbr,
// and "downloads" is not a missing downloads.lbr. A name that is a folder
// and, with ".lbr", a library too is the library.
TEST(Arguments, AFolderIsSaidToBeAFolder) {
    scratch_directory scratch;
    write_file(scratch.path / "x.lbr", library_bytes(tools));
    fs::create_directories(scratch.path / "x");
    fs::create_directories(scratch.path / "downloads");
    testing::run_result here = run_quarn({"-t", "."}, scratch.path / "x");
    EXPECT_EQ(here.output, ".: not a library: a folder\n");
    EXPECT_EQ(here.error, ".: a folder, not a library\n");
    EXPECT_EQ(here.status, 1);
    testing::run_result folder = run_quarn({"-q", "-d", "out", "downloads"}, scratch.path);
    EXPECT_EQ(folder.error, "downloads: a folder, not a library\n");
    EXPECT_EQ(folder.status, 1);
    EXPECT_FALSE(fs::exists(scratch.path / "out"));
    testing::run_result both = run_quarn({"-t", "x"}, scratch.path);
    EXPECT_EQ(both.output, "x: ok, 1 members, 40 bytes\n");
}

// A user file is written as .usr, so that --create reads it back as one.
TEST(RealNames, AUserFileComesBackAsOne) {
    scratch_directory scratch;
    write_libraries(scratch.path);
    ASSERT_EQ(run_quarn({"-q", "-n", "-d", "out", "games"}, scratch.path).status, 0);
    EXPECT_TRUE(fs::exists(scratch.path / "out/hello.usr"));
    testing::run_result made = run_quarn(
        {"-c", "again.lbr", "out/hello.prg", "out/notes.seq", "out/hello.usr"}, scratch.path);
    ASSERT_EQ(made.status, 0) << made.error;
    EXPECT_EQ(run_quarn({"-l", "-v", "again"}, scratch.path).output,
              run_quarn({"-l", "-v", "games"}, scratch.path).output);
}

// Only the first "File exists" of a run, in the order said, says how to
// replace, in a batch as in one library.
TEST(Batch, OnlyTheFirstFileExistsSaysHowToReplace) {
    scratch_directory scratch;
    write_libraries(scratch.path);
    ASSERT_EQ(run_quarn({"-q", "-n", "-d", "out", "games", "tools"}, scratch.path).status, 0);
    write_file(scratch.path / "out/games/hello.prg", "mine");
    write_file(scratch.path / "out/tools/copy.prg", "mine too");
    testing::run_result run = run_quarn({"-q", "-n", "-d", "out", "games", "tools"}, scratch.path);
    EXPECT_EQ(run.error, "out/games/hello.prg: File exists (--force replaces it)\n"
                         "out/games/lbrfile.lst: File exists\n"
                         "out/tools/copy.prg: File exists\n"
                         "out/tools/lbrfile.lst: File exists\n"
                         "quarn: 2 of 2 libraries failed\n");
}

} // namespace
} // namespace quarn
