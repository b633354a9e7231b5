// The options, run end to end: list, test, folders, real names, batches.
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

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

// Two members for the tests that look at listings, 300 and 20 bytes, so a whole library holds 320.
// The names differ in case on purpose: the listing shows both in lower case.
const std::vector<member> games{{"HELLO", "P", pattern_bytes(300, 1)},
                                {"Notes", "S", "twenty bytes of text"}};
// The lines that a run prints below its "files to dissolve" heading. The same text is what
// lbrfile.lst must hold, so the heading is left out here and added by the tests that compare
// standard output.
const std::string games_listing = "lbrfile.1   => hello            prg    300 bytes\n"
                                  "lbrfile.2   => notes            seq     20 bytes\n";
// One member of 40 bytes, unlike games in both count and size, so that output mixed up between two
// libraries shows.
const std::vector<member> tools{{"COPY", "P", pattern_bytes(40, 2)}};

// Every file under a folder with its bytes, to compare before and after.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // A map sorts by relative path, so two snapshots compare equal whatever order the iterator
    // walks the folder in.
    std::map<std::string, std::string> contents;
    // Folders get an entry too, with a fixed text in place of bytes. A run that only made an empty
    // folder would therefore still change the snapshot.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        contents[fs::relative(entry.path(), root).string()] =
            entry.is_regular_file() ? read_file(entry.path()) : "(directory)";
    return contents;
}

// Reports about a library itself name it by its physical path with the extension, even when the
// command line said just "games". Reports about an output file keep the path as it was typed, so
// those are spelled out in the tests without this helper.
std::string on_disk(const scratch_directory& scratch, const std::string& name) {
    return testing::physical_path(scratch.path) + "/" + name;
}

// Three runs share one snapshot, taken before the first, so a write by a listing in the plain, the
// several-library or the real-name form fails the last check.
TEST(List, PrintsWhatTheClassicRunPrintsAndWritesNothing) {
    scratch_directory scratch;
    write_file(scratch.path / "games.lbr", library_bytes(games));
    write_file(scratch.path / "tools.lbr", library_bytes(tools));
    auto before = snapshot(scratch.path);

    // "games" has no extension here, yet games.lbr is what gets read.
    testing::run_result run = run_quarn({"--list", "games"}, scratch.path);
    EXPECT_EQ(run.output, "2 files to dissolve\n" + games_listing);
    EXPECT_EQ(run.status, 0);

    // Several libraries: a heading each and a blank line between, as head does.
    run = run_quarn({"-l", "games", "tools.lbr"}, scratch.path);
    // The heading repeats the argument as typed: "games" without an extension, "tools.lbr" with
    // one.
    EXPECT_EQ(run.output, "==> games <==\n2 files to dissolve\n" + games_listing +
                              "\n==> tools.lbr <==\n1 files to dissolve\n"
                              "lbrfile.1   => copy             prg     40 bytes\n");
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.status, 0);

    // With -n the first column gives the real name and type as a file name, hello.prg for
    // lbrfile.1; the other columns stay as they were.
    run = run_quarn({"-ln", "games"}, scratch.path);
    EXPECT_EQ(run.output, "2 files to dissolve\n"
                          "hello.prg   => hello            prg    300 bytes\n"
                          "notes.seq   => notes            seq     20 bytes\n");
    EXPECT_EQ(snapshot(scratch.path), before);
}

// Eight arguments, two of them whole libraries and six that fail in different ways. Each gets one
// verdict on standard output, and the causes go to standard error.
TEST(Test, SaysOfEachLibraryWhetherItIsWholeAndWritesNothing) {
    scratch_directory scratch;
    // Seven extra bytes after the last member are counted in the verdict but do not make the
    // library fail.
    write_file(scratch.path / "games.lbr", library_bytes(games) + "padding");
    write_file(scratch.path / "tools.lbr", library_bytes(tools));
    // The directory promises 10 and 5 bytes but only 12 follow. A takes 10, which leaves 2 of the
    // 5 for B, hence "member 2" and "2 of 5 bytes" below.
    write_file(scratch.path / "short.lbr",
               library_bytes("2", {"A", "P", "10", "B", "S", "5"}, "0123456789ab"));
    // The header announces three members and the file stops after the first one's entry, hence "1
    // of 3 members".
    write_file(scratch.path / "cut.lbr", "DWB 3\rA\rP\r1\r");
    // Each line ends in CR LF where the other libraries have a lone CR. That gets a report of its
    // own, not a general one about a bad directory.
    write_file(scratch.path / "crlf.lbr", "DWB 1\r\nA\r\nP\r\n1\r\nx");
    // A CP/M library: its first directory entry, then the rest of a sector.
    write_file(scratch.path / "cpm.lbr", std::string("\0           ", 12) + std::string(116, '\0'));
    write_file(scratch.path / "text.lbr", "hello");
    auto before = snapshot(scratch.path);

    // The verdicts must come in the order of the arguments, whatever each library turns out to be.
    testing::run_result run = run_quarn(
        {"-t", "games", "tools", "short", "cut", "crlf", "cpm", "text", "missing"}, scratch.path);
    EXPECT_EQ(run.output, "games: ok, 2 members, 320 bytes, 7 bytes after the last member\n"
                          "tools: ok, 1 members, 40 bytes\n"
                          "short: damaged\n"
                          "cut: damaged\n"
                          "crlf: damaged\n"
                          "cpm: a CP/M library, not a C64 library\n"
                          "text: not a C64 library\n"
                          "missing: not opened\n");
    // Only four libraries have a report here, as "cpm" and "text" are explained by their verdicts
    // alone. The closing count still includes them: short, cut, crlf, cpm, text and missing make 6
    // of 8.
    EXPECT_EQ(run.error,
              on_disk(scratch, "short.lbr: member 2: library ends early: 2 of 5 bytes\n") +
                  on_disk(scratch, "cut.lbr: directory ends early: 1 of 3 members\n") +
                  on_disk(scratch, "crlf.lbr: lines end with CR LF: the file was changed by a "
                                   "text-mode transfer (--repair can undo this)\n") +
                  on_disk(scratch, "missing.lbr: No such file or directory\n") +
                  "quarn: 6 of 8 libraries failed\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(snapshot(scratch.path), before);

    // The status 1 above comes from the failed libraries, not from -t: a whole library alone gives
    // 0.
    EXPECT_EQ(run_quarn({"-t", "tools"}, scratch.path).status, 0);
}

TEST(Directory, IsMadeWithItsParentsAndReportsNameTheFilesInIt) {
    scratch_directory scratch;
    // Three bytes go to A and one is left of B's five, so the second output file is the one to be
    // reported.
    write_file(scratch.path / "games.lbr",
               library_bytes("2", {"A", "P", "3", "B", "S", "5"}, "abcd"));
    testing::run_result run = run_quarn({"-d", "out/new/deep", "games"}, scratch.path);
    // When dissolving, the report names the output file that came out short, by the path given to
    // -d, and not the library.
    EXPECT_EQ(run.error, "out/new/deep/lbrfile.2: library ends early: 1 of 5 bytes\n");
    EXPECT_EQ(run.status, 1);
    // The short member's file stays in place and the list file is still written: a damaged library
    // yields what can be had from it.
    EXPECT_EQ(directory_names(scratch.path / "out/new/deep"),
              (std::vector<std::string>{"lbrfile.1", "lbrfile.2", "lbrfile.lst"}));
    EXPECT_EQ(read_file(scratch.path / "out/new/deep/lbrfile.1"), "abc");

    // A regular file stands where a parent folder is needed, so file/sub cannot be made.
    write_file(scratch.path / "file", "");
    run = run_quarn({"--directory=file/sub", "games"}, scratch.path);
    EXPECT_EQ(run.error, "file/sub: Not a directory\n");
    EXPECT_EQ(run.status, 1);
}

TEST(Directory, AParentThatCannotBeMadeIsNamedWithItsCause) {
    scratch_directory scratch;
    write_file(scratch.path / "games.lbr", library_bytes(games));
    fs::create_directory(scratch.path / "locked");
    // The run below has another user's rights, so the scratch folder is opened to everyone.
    // Otherwise the refusal could come from there and not from "locked".
    fs::permissions(scratch.path, fs::perms::all);
    // Reading and entering are allowed but writing is not, so a lookup inside "locked" works and
    // only making a folder there fails.
    fs::permissions(scratch.path / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                                 fs::perms::others_read | fs::perms::others_exec);
    // The wrapper matters when the tests run as root, for whom the missing write permission would
    // not count and the folders would be made.
    testing::run_result run = run_quarn({"-d", "locked/new/sub", "games"}, scratch.path,
                                        {.wrapper = testing::as_unprivileged_user()});
    // The report names locked/new, the first folder that could not be made, and not the full
    // locked/new/sub that was asked for.
    EXPECT_EQ(run.error, "locked/new: Permission denied\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(fs::is_empty(scratch.path / "locked"));
}

// The broken library stands between two whole ones, so the checks see both that the earlier one is
// finished and that the later one still runs.
TEST(Batch, EachLibraryGoesIntoAFolderOfItsOwnAndOneFailureStopsNoOther) {
    scratch_directory scratch;
    fs::create_directory(scratch.path / "dl");
    write_file(scratch.path / "dl/games.lbr", library_bytes(games));
    // 13 bytes of data for members of 3 and 300: A gets "abc" and B the remaining 10. The
    // upper-case extension must be dropped from the folder's name just as a lower-case one is.
    write_file(scratch.path / "dl/BROKEN.LBR",
               library_bytes("2", {"A", "P", "3", "B", "S", "300"}, "abc0123456789"));
    write_file(scratch.path / "dl/tools.lbr", library_bytes(tools));
    testing::run_result run =
        run_quarn({"-q", "-d", "out", "dl/games.lbr", "dl/BROKEN.LBR", "dl/tools"}, scratch.path);
    EXPECT_EQ(run.output, "");
    // -q silences the listing, but reports and the closing count still come.
    EXPECT_EQ(run.error, "out/BROKEN/lbrfile.2: library ends early: 10 of 300 bytes\n"
                         "quarn: 1 of 3 libraries failed\n");
    EXPECT_EQ(run.status, 1);
    // A folder takes the library's file name without its path and extension and keeps its case:
    // dl/BROKEN.LBR becomes out/BROKEN.
    EXPECT_EQ(directory_names(scratch.path / "out"),
              (std::vector<std::string>{"BROKEN", "games", "tools"}));
    EXPECT_EQ(read_file(scratch.path / "out/games/lbrfile.lst"), games_listing);
    EXPECT_EQ(read_file(scratch.path / "out/games/lbrfile.1"), games[0].bytes);
    EXPECT_EQ(read_file(scratch.path / "out/games/lbrfile.2"), games[1].bytes);
    EXPECT_EQ(read_file(scratch.path / "out/BROKEN/lbrfile.1"), "abc");
    EXPECT_EQ(read_file(scratch.path / "out/tools/lbrfile.1"), tools[0].bytes);

    // Without -q each library's lines stand under a heading of its own.
    run = run_quarn({"-d", "again", "dl/games.lbr", "dl/tools"}, scratch.path);
    // The headings show the arguments as typed, so dl/tools stays without an extension.
    EXPECT_EQ(run.output, "==> dl/games.lbr <==\n2 files to dissolve\n" + games_listing +
                              "\n==> dl/tools <==\n1 files to dissolve\n"
                              "lbrfile.1   => copy             prg     40 bytes\n");
    EXPECT_EQ(run.status, 0);
}

// Libraries of a batch run side by side, yet what the run says comes out as
// if they ran one by one: each library's lines and reports in their places.
TEST(Batch, SaysExactlyWhatRunningTheLibrariesOneByOneWould) {
    scratch_directory scratch;
    std::vector<std::string> arguments{"-d", "out"};
    std::string one_by_one;
    // 24 libraries of differing size, so that ones started together finish at different times and
    // out of order if nothing holds their output back.
    for (int number = 1; number <= 24; ++number) {
        std::string name = "lib" + std::to_string(number);
        std::vector<member> members;
        // Between one and seven members: library 6 has 7, library 7 has 1. Member sizes rise in
        // steps of 300 bytes.
        for (int index = 1; index <= number % 7 + 1; ++index)
            members.push_back({"M" + std::to_string(index), "P",
                               pattern_bytes(static_cast<std::size_t>(index * 300), index)});
        std::string bytes = library_bytes(members);
        // Libraries 5, 10, 15 and 20 are cut, which gives the "4 of 24" below. Even the smallest
        // last member has 300 bytes, so losing 100 shortens that member and never touches the
        // directory.
        if (number % 5 == 0)
            bytes.resize(bytes.size() - 100); // the last member ends early
        write_file(scratch.path / (name + ".lbr"), bytes);
        arguments.push_back(name);
        // The lone run writes to out/ plus the name, the folder that the batch will choose, so
        // paths in its reports match to the letter. Merging standard error into the output lets
        // the comparison also check where a report stands among the lines.
        testing::run_result alone =
            run_quarn({"-d", "out/" + name, name}, scratch.path, {.merge_error_into_output = true});
        // A run of one library prints no heading, so it is added here, with a blank line before
        // each but the first.
        one_by_one += (number > 1 ? "\n==> " : "==> ") + name + " <==\n" + alone.output;
    }
    // The lone runs have filled these folders. They are removed so that the batch starts from the
    // same state as the lone runs did.
    fs::remove_all(scratch.path / "out");
    testing::run_result run = run_quarn(arguments, scratch.path, {.merge_error_into_output = true});
    // The closing count is the one line that only the batch prints.
    EXPECT_EQ(run.output, one_by_one + "quarn: 4 of 24 libraries failed\n");
    EXPECT_EQ(run.status, 1);
}

// Two libraries that would share a folder (ignoring case, as the output
// may go to a file system that does) write nothing; the rest of the batch runs.
TEST(Batch, LibrariesThatWouldShareAFolderEachGetOneOfTheirOwn) {
    scratch_directory scratch;
    fs::create_directory(scratch.path / "old");
    write_file(scratch.path / "games.lbr", library_bytes(games));
    write_file(scratch.path / "old/GAMES.LBR", library_bytes(tools));
    write_file(scratch.path / "tools.lbr", library_bytes(tools));
    // The upper-case library comes first in the arguments, yet it is games that gets the plain
    // name: the order given does not settle it.
    testing::run_result run =
        run_quarn({"-q", "-d", "out", "old/GAMES.LBR", "games", "tools"}, scratch.path);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(directory_names(scratch.path / "out"),
              (std::vector<std::string>{"GAMES~2", "games", "tools"}));
    // A twin added the next day, though its name sorts first, leaves the
    // folder that is there to the library that made it.
    write_file(scratch.path / "Games.lbr", library_bytes(tools));
    // The folders of the first run are still there, so this run has to find games its old folder
    // again and give the newcomer a different one.
    testing::run_result added =
        run_quarn({"-q", "-d", "out", "Games.lbr", "games", "tools"}, scratch.path);
    EXPECT_EQ(added.status, 0) << added.error;
    EXPECT_EQ(directory_names(scratch.path / "out"),
              (std::vector<std::string>{"GAMES~2", "Games~2", "games", "tools"}));
    // Both twins hold the tools member, so the 300-byte pattern here proves that the folder still
    // belongs to games.lbr.
    EXPECT_EQ(read_file(scratch.path / "out" / "games" / "lbrfile.1"), games[0].bytes);
    // The same library named twice is no twin: both are refused.
    testing::run_result twice = run_quarn({"-q", "-d", "out2", "games", "games.lbr"}, scratch.path);
    EXPECT_EQ(twice.status, 1);
    // Only part of the message is compared; the status and the folder it names are what count
    // here.
    EXPECT_NE(twice.error.find("would write out2/games"), std::string::npos) << twice.error;
}

// Side by side, the first library's writing used to race the second one's
// reading: the refusal comes before either writes, the same every time.
TEST(Batch, NoLibraryWritesOverAnotherLibraryOfTheRun) {
    // A race may not show in a single run, so the case is repeated, each time in a fresh folder.
    for (int round = 0; round < 3; ++round) {
        scratch_directory scratch;
        fs::create_directories(scratch.path / "out/games");
        write_file(scratch.path / "games.lbr", library_bytes(games));
        // The second library lies exactly where the first would write its first member, so
        // dissolving games would destroy it.
        write_file(scratch.path / "out/games/lbrfile.1", library_bytes(tools));
        testing::run_result run =
            run_quarn({"-q", "-d", "out", "games", "out/games/lbrfile.1"}, scratch.path);
        EXPECT_EQ(run.error, on_disk(scratch, "games.lbr: out/games/lbrfile.1, one of its output "
                                              "files, is another library of this run; nothing "
                                              "written\n") +
                                 "quarn: 1 of 2 libraries failed\n");
        EXPECT_EQ(run.status, 1);
        // The second library's file still has its bytes, and the next check finds no lbrfile.2 or
        // list beside it: games was refused before its first write, not halfway.
        EXPECT_EQ(read_file(scratch.path / "out/games/lbrfile.1"), library_bytes(tools));
        EXPECT_EQ(directory_names(scratch.path / "out/games"),
                  std::vector<std::string>{"lbrfile.1"});
        // The second library is dissolved as usual. Its file name lbrfile.1 loses the ".1" as an
        // extension, so its folder is out/lbrfile.
        EXPECT_EQ(read_file(scratch.path / "out/lbrfile/lbrfile.1"), tools[0].bytes);
    }

    // A disk image's list file that is another library under a second name.
    scratch_directory scratch;
    fs::create_directory(scratch.path / "disks");
    write_file(scratch.path / "games.lbr", library_bytes(games));
    write_file(scratch.path / "tools.lbr", library_bytes(tools));
    // A hard link gives one file two unrelated names, so comparing paths would not reveal that
    // games.lst is tools.lbr; the files themselves have to be compared.
    fs::create_hard_link(scratch.path / "tools.lbr", scratch.path / "disks/games.lst");
    testing::run_result run = run_quarn({"-q", "-D", "disks", "games", "tools"}, scratch.path);
    EXPECT_EQ(run.error, on_disk(scratch, "games.lbr: disks/games.lst, one of its output files, "
                                          "is another library of this run; nothing written\n") +
                             "quarn: 1 of 2 libraries failed\n");
    EXPECT_EQ(read_file(scratch.path / "tools.lbr"), library_bytes(tools));
    // games.lst is the link made above. No games.d64 stands beside it, so the image was not
    // written either, while tools has both its image and its list.
    EXPECT_EQ(directory_names(scratch.path / "disks"),
              (std::vector<std::string>{"games.lst", "tools.d64", "tools.lst"}));
}

TEST(RealNames, AnExistingFileIsKeptUnlessForced) {
    scratch_directory scratch;
    // HELLO and Hello both come to hello.prg in lower case, so the second is written as
    // hello~2.prg.
    std::vector<member> members{
        {"HELLO", "P", "new hello"}, {"Hello", "P", "second"}, {"notes", "S", "new notes"}};
    write_file(scratch.path / "games.lbr", library_bytes(members));
    fs::create_directory(scratch.path / "out");
    // This file is in the way of the first member only; the other two must still be written.
    write_file(scratch.path / "out/hello.prg", "mine");

    testing::run_result run = run_quarn({"-n", "-d", "out", "games"}, scratch.path);
    // No line and no list entry claims the file that was kept.
    EXPECT_EQ(run.output, "3 files to dissolve\n"
                          "hello~2.prg => hello            prg      6 bytes\n"
                          "notes.seq   => notes            seq      9 bytes\n");
    EXPECT_EQ(run.error, "out/hello.prg: File exists (--force replaces it)\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(scratch.path / "out/hello.prg"), "mine");
    EXPECT_EQ(read_file(scratch.path / "out/hello~2.prg"), "second");
    EXPECT_EQ(read_file(scratch.path / "out/notes.seq"), "new notes");
    // The heading "3 files to dissolve" and its line end are 20 characters. What follows them must
    // be exactly the list file.
    EXPECT_EQ(read_file(scratch.path / "out/lbrfile.lst"), run.output.substr(20));

    // --force replaces the entry itself, never what a link points to.
    fs::remove(scratch.path / "out/notes.seq");
    // The target is relative to the folder of the link, so it leads to the file "victim" made on
    // the next line, outside out.
    fs::create_symlink("../victim", scratch.path / "out/notes.seq");
    write_file(scratch.path / "victim", "keep me");
    run = run_quarn({"-nqf", "-d", "out", "games"}, scratch.path);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(scratch.path / "out/hello.prg"), "new hello");
    // symlink_status looks at the entry without following it. The usual status call would see a
    // regular file behind the link as well and prove nothing.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(scratch.path / "out/notes.seq")));
    EXPECT_EQ(read_file(scratch.path / "out/notes.seq"), "new notes");
    EXPECT_EQ(read_file(scratch.path / "victim"), "keep me");
}

// The same library is run under two names: A.PRG, which only resembles its output a.prg, and then
// a.prg itself. Only the second may be refused.
TEST(RealNames, ALibraryAmongItsOwnRealNamesIsLeftAlone) {
    scratch_directory scratch;
    std::string library = library_bytes({{"A", "P", "x"}});
    write_file(scratch.path / "A.PRG", library);
    testing::run_result run = run_quarn({"-nf", "-d", ".", "A.PRG"}, scratch.path);
    EXPECT_EQ(run.status, 0) << run.error; // a.prg is another file where case counts
    // The first run wrote a.prg. It has to go before the library can take over that name.
    fs::remove(scratch.path / "a.prg");
    fs::rename(scratch.path / "A.PRG", scratch.path / "a.prg");
    // The force option is given, and still the library is not replaced: that refusal has no
    // override here.
    run = run_quarn({"-nf", "-d", ".", "a.prg"}, scratch.path);
    EXPECT_EQ(run.error, on_disk(scratch, "a.prg: the library is one of its own output files; "
                                          "rename it or run in another directory\n"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(scratch.path / "a.prg"), library);
}

TEST(Quiet, PrintsNothingButReports) {
    scratch_directory scratch;
    write_file(scratch.path / "games.lbr", library_bytes(games));
    testing::run_result run = run_quarn({"--quiet", "games"}, scratch.path);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.status, 0);
    // -q concerns what is printed; the list file is written in full all the same.
    EXPECT_EQ(read_file(scratch.path / "lbrfile.lst"), games_listing);
}

TEST(CommandLine, ALibraryWhoseNameBeginsWithADashIsReachedAfterDoubleDash) {
    scratch_directory scratch;
    write_file(scratch.path / "-odd.lbr", library_bytes(tools));
    // Without the double dash, "-odd" would be read as a group of short options. After it, the
    // name is completed to -odd.lbr like any other.
    testing::run_result run = run_quarn({"-q", "--", "-odd"}, scratch.path);
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(read_file(scratch.path / "lbrfile.1"), tools[0].bytes);
}

// The arguments of one run and the message expected from it, without the "quarn: " before it and
// the pointer to help after it, which the test adds.
struct usage_case {
    std::vector<std::string> arguments;
    std::string error;
};

class UsageProblem : public ::testing::TestWithParam<usage_case> {};

// Status 2 sets a wrong command line apart from a library that failed, which gives 1. games.lbr is
// present, so a run that went on despite the problem would leave files behind and fail the last
// check.
TEST_P(UsageProblem, IsOneLineWithAPointerToHelpAndTouchesNothing) {
    scratch_directory scratch;
    write_file(scratch.path / "games.lbr", library_bytes(games));
    testing::run_result run = run_quarn(GetParam().arguments, scratch.path);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.error, "quarn: " + GetParam().error + " (see quarn --help)\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(directory_names(scratch.path), std::vector<std::string>{"games.lbr"});
}

// A message names the option as it was typed, short or long, and in a group such as -zq only the
// letter at fault. An empty argument counts as given but useless, so "-d" with "" asks for a
// folder, while "-d" at the end asks for an argument. "--d" begins seven long options, and the
// message lists them.
INSTANTIATE_TEST_SUITE_P(
    Lines, UsageProblem,
    ::testing::Values(
        usage_case{{"--frobnicate", "games"}, "unknown option '--frobnicate'"},
        usage_case{{"games", "-d"}, "option '-d' needs an argument"},
        usage_case{{"--list", "-zq", "games"}, "unknown option '-z'"},
        usage_case{{"--list=3", "games"}, "option '--list' takes no argument"},
        usage_case{{"--d", "x", "games"},
                   "option '--d' is ambiguous: it could be '--directory', "
                   "'--d64', '--disk', '--disk-name', '--disk-id', '--dat' or '--dat-name'"},
        usage_case{{"-q", "-D", "", "games"}, "option '-D' needs an image"},
        usage_case{{"-p", "--d64=", "games"}, "option '--d64' needs an image"},
        usage_case{{"-d", "", "games"}, "option '-d' needs a folder"},
        usage_case{{"--directory=", "games"}, "option '--directory' needs a folder"},
        usage_case{{"-n", "games", "games"},
                   "several libraries need --directory, --d64 or --subfolders, so that each "
                   "gets a folder of its own"}));

TEST(CommandLine, HelpAndVersion) {
    scratch_directory scratch;
    testing::run_result run = run_quarn({"--help"}, scratch.path);
    // Only the first line is fixed; the rest of the help may change as long as the options below
    // appear somewhere in it.
    EXPECT_TRUE(run.output.starts_with("Usage: quarn [OPTION]... LIBRARY...\n")) << run.output;
    for (const char* option : {"--list", "--test", "--directory", "--names", "--p00", "--d64",
                               "--force", "--quiet", "--verbose", "--version"})
        EXPECT_NE(run.output.find(option), std::string::npos) << option;
    EXPECT_EQ(run.status, 0);
    run = run_quarn({"-V"}, scratch.path);
    // QUARN_VERSION has to be a string literal, since it is joined to its neighbours when
    // compiled.
    EXPECT_EQ(run.output, "quarn " QUARN_VERSION "\n");
    EXPECT_EQ(run.status, 0);
}

} // namespace
} // namespace quarn
