// The command line, the library path and the directory, run end to end.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "library_builder.hpp"
#include "process.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::directory_names;
using testing::run_quarn;
using testing::scratch_directory;
using testing::write_file;

const std::string usage = "Syntax: QUARN [path]filename[.lbr]\n  by Morvath\n";

// One argument is the plain call, so the loop tries the counts on either side of it: none and two.
TEST(Usage, AnyArgumentCountButOneShowsTheUsageAndTouchesNothing) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"a", "b"}}) {
        scratch_directory scratch;
        // The second case names a library that exists, so a program that went ahead with "a" would
        // leave lbrfile.* files for the directory check below to find.
        write_file(scratch.path / "a.lbr", testing::library_bytes({{"X", "P", "1"}}));
        testing::run_result run = run_quarn(arguments, scratch.path);
        EXPECT_EQ(run.output, usage);
        EXPECT_EQ(run.error, "Try 'quarn --help' for the options.\n");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(directory_names(scratch.path), std::vector<std::string>{"a.lbr"});
    }
}

TEST(OpenLibrary, AMissingLibraryIsReportedUnderItsResolvedPath) {
    scratch_directory scratch;
    testing::run_result run = run_quarn({"games"}, scratch.path);
    EXPECT_EQ(run.output, "");
    // The typed name "games" has no extension, so the report shows it with ".lbr" added and the
    // directory in front.
    EXPECT_EQ(run.error,
              testing::physical_path(scratch.path) + "/games.lbr: No such file or directory\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(directory_names(scratch.path).empty());
}

// On Linux a directory opens for reading and only the read fails. Taken for an end of file, that
// failure would look like an empty library and give the "This Is Not A C64 Library File" answer
// instead.
TEST(OpenLibrary, ADirectoryIsAReadErrorNotTheEndOfTheFile) {
    scratch_directory scratch;
    fs::create_directory(scratch.path / "disk.lbr");
    testing::run_result run = run_quarn({"disk"}, scratch.path);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.error, testing::physical_path(scratch.path) + "/disk.lbr: Is a directory\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(directory_names(scratch.path), std::vector<std::string>{"disk.lbr"});
}

TEST(OpenLibrary, APathOverTheSystemLimitNamesTheArgument) {
    scratch_directory scratch;
    std::string argument;
    // Each step adds four bytes, so the loop stops at 5000 and the argument ends at 5005, past
    // Linux's 4096 for a whole path. Every component stays short, so it is the total length that
    // fails and not a single name.
    while (argument.size() < 5000)
        argument += "sub/";
    argument += "games";
    testing::run_result run = run_quarn({argument}, scratch.path);
    // No resolved path can be shown here, so the report repeats the argument as typed, without
    // directory or extension.
    EXPECT_EQ(run.error, argument + ": File name too long\n");
    EXPECT_EQ(run.status, 1);
}

TEST(NotALibrary, IsSaidWithoutALineEndAndFails) {
    // The s suffix keeps the zero byte of the last case, which makes it three bytes long. As a
    // plain literal it would be cut at the zero and only repeat the "DW" case.
    for (const std::string& bytes : {"hello world"s, "DW"s, ""s, "DW\0"s}) {
        scratch_directory scratch;
        write_file(scratch.path / "x.lbr", bytes);
        testing::run_result run = run_quarn({"x.lbr"}, scratch.path);
        EXPECT_EQ(run.output, "This Is Not A C64 Library File");
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(directory_names(scratch.path), std::vector<std::string>{"x.lbr"});
    }
}

struct cut_case {
    std::string bytes;
    std::string output;
    std::string problem;
};

class CutDirectory : public ::testing::TestWithParam<cut_case> {};

// The count line is already on standard output when the directory turns out short, but neither the
// list file nor a member file may exist yet.
TEST_P(CutDirectory, WritesNothingAndSaysWhatIsMissing) {
    scratch_directory scratch;
    write_file(scratch.path / "games.lbr", GetParam().bytes);
    testing::run_result run = run_quarn({"games"}, scratch.path);
    EXPECT_EQ(run.output, GetParam().output);
    EXPECT_EQ(run.error,
              testing::physical_path(scratch.path) + "/games.lbr: " + GetParam().problem + "\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(directory_names(scratch.path), std::vector<std::string>{"games.lbr"});
}

// A member counts only when its name, type and size lines are all there. The first case declares 5
// and holds A/P/1 and B/S/2, hence 2 of 5; the last stops after the type line of its only member,
// hence 0 of 1.
INSTANTIATE_TEST_SUITE_P(
    Libraries, CutDirectory,
    ::testing::Values(cut_case{"DWB 5\rA\rP\r1\rB\rS\r2\r", "5 files to dissolve\n",
                               "directory ends early: 2 of 5 members"},
                      // Ten bytes that declare 32767 members must not become 32767 files.
                      cut_case{"DWB32767\rX", "32767 files to dissolve\n",
                               "directory ends early: 0 of 32767 members"},
                      cut_case{"DWB 1\rA\rP", "1 files to dissolve\n",
                               "directory ends early: 0 of 1 members"}));

TEST(LibraryPath, DotDotThroughASymbolicLinkOpensWhatTheShellWould) {
    scratch_directory scratch;
    fs::create_directories(scratch.path / "real/sub");
    fs::create_directory_symlink("real/sub", scratch.path / "link");
    write_file(scratch.path / "real/games.lbr", testing::library_bytes({{"RIGHT", "P", "r"}}));
    write_file(scratch.path / "games.lbr", testing::library_bytes({{"WRONG", "P", "w"}}));
    fs::create_directory(scratch.path / "out");

    // Followed step by step from out, ../link leads to real/sub, the next .. to real, and games to
    // real/games.lbr. Cancelling "link/.." as text would open games.lbr in the scratch directory,
    // the one that holds WRONG.
    testing::run_result run = run_quarn({"../link/../games"}, scratch.path / "out");
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_NE(run.output.find("=> right"), std::string::npos) << run.output;
    EXPECT_EQ(testing::read_file(scratch.path / "out/lbrfile.1"), "r");
}

TEST(LibraryPath, AnEmptyArgumentNamesTheCurrentDirectoryItself) {
    scratch_directory scratch;
    fs::create_directory(scratch.path / "disk");
    write_file(scratch.path / "disk.lbr", testing::library_bytes({{"A", "S", "abc"}}));
    // The extension is added to the directory's own path, so disk becomes disk.lbr beside it and
    // not a file inside it. The output still lands in the current directory, disk.
    testing::run_result run = run_quarn({""}, scratch.path / "disk");
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(testing::read_file(scratch.path / "disk/lbrfile.1"), "abc");
}

TEST(LibraryPath, ATypedExtensionIsOpenedAsItIs) {
    scratch_directory scratch;
    write_file(scratch.path / "GAME.DAT", testing::library_bytes({{"A", "S", "abc"}}));
    // A decoy that is no library: adding ".lbr" to a name that has an extension would open this
    // file and fail the run.
    write_file(scratch.path / "GAME.DAT.lbr", "not this one");
    testing::run_result run = run_quarn({"GAME.DAT"}, scratch.path);
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(testing::read_file(scratch.path / "lbrfile.1"), "abc");
}

// The usage text lost on a full device is said like any other lost output.
TEST(Usage, AFullDeviceIsReported) {
    scratch_directory scratch;
    testing::run_options options;
    // The shell takes the first word after its script as $0 and the rest as $@, so exec runs the
    // command with its arguments unchanged. Only standard output goes to /dev/full, where every
    // write fails for lack of space.
    options.wrapper = {"/bin/sh", "-c", "exec \"$0\" \"$@\" > /dev/full"};
    testing::run_result run = run_quarn({}, scratch.path, options);
    EXPECT_EQ(run.error,
              "Try 'quarn --help' for the options.\nstandard output: No space left on device\n");
    // The lost output decides the status: 1, where the same call with a working output gives 2.
    EXPECT_EQ(run.status, 1);
}

TEST(OpenLibrary, ACurrentDirectoryTooDeepToNameIsSaidSo) {
    scratch_directory scratch;
    // Each mkdir and chdir is relative and handles one name of 200 characters, so both work at a
    // depth where the full path, 25 * 201 = 5025 characters, is too long to ask for.
    testing::run_options options;
    // 25 levels of 200 characters: deeper than the longest path the system names.
    options.wrapper = {"/usr/bin/perl", "-e",
                       "my $d = '0' x 200; for (1 .. 25) { mkdir $d or die; chdir $d or die } "
                       "exec @ARGV or die"};
    testing::run_result run = run_quarn({"games"}, scratch.path, options);
    EXPECT_EQ(run.error, "current directory: File name too long\n");
    EXPECT_EQ(run.status, 1);
    // rm walks a tree deeper than a path can name; the scratch cleanup cannot.
    EXPECT_EQ(std::system(("rm -rf " + scratch.path.string() + "/0*").c_str()), 0);
}

// DOS ignored case: `quarn games` finds GAMES.LBR, as it did there.
TEST(LibraryPath, ANameNotFoundIsLookedUpIgnoringCase) {
    scratch_directory scratch;
    write_file(scratch.path / "GAMES.LBR", testing::library_bytes({{"A", "S", "abc"}}));
    testing::run_result run = run_quarn({"games"}, scratch.path);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(testing::read_file(scratch.path / "lbrfile.1"), "abc");

    // Neither GAMES.LBR nor Games.lbr is exactly games.lbr, so there is no better match to prefer.
    // This one is a valid library of no members, so picking it silently would end with status 0.
    write_file(scratch.path / "Games.lbr", "DWB0\r");
    run = run_quarn({"games"}, scratch.path);
    // The files of the first run are still here, but capitals sort before small letters, so the
    // two libraries are the first two names.
    EXPECT_EQ(run.error, testing::physical_path(scratch.path) +
                             "/games.lbr: several files match when case is ignored: " +
                             directory_names(scratch.path)[0] + ", " +
                             directory_names(scratch.path)[1] + "\n");
    EXPECT_EQ(run.status, 1);
}

} // namespace
} // namespace quarn
