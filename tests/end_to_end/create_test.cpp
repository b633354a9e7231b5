// --create and --members-of: the round trip through PC64 files gives back
// the library byte for byte, a repaired copy gives back the original, and
// whatever cannot be stored is refused before anything is written.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "library_builder.hpp"
#include "process.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using testing::c64_library_bytes;
using testing::directory_names;
using testing::member;
using testing::random_members;
using testing::read_file;
using testing::run_quarn;
using testing::scratch_directory;
using testing::with_crlf;
using testing::write_file;

// The file column of each line of a list file, in the members' order: up
// to the arrow, without the blanks that pad it (PC64 names end in .p00).
std::vector<std::string> listed_files(const std::string& list) {
    std::vector<std::string> files;
    // Each line, the last included, must end in a newline: find gives npos when there is none, and
    // npos + 1 wraps to 0, which would start the list over. Each line must also hold an arrow, or
    // the cut would run on into the next one.
    for (std::size_t at = 0; at < list.size(); at = list.find('\n', at) + 1) {
        std::string file = list.substr(at, list.find(" => ", at) - at);
        // A name of blanks alone gives npos + 1, which is 0, and so an empty string.
        files.push_back(file.substr(0, file.find_last_not_of(' ') + 1));
    }
    return files;
}

// The parameter is the seed for the random members, so a failing case can be run again with the
// same library.
class RoundTrip : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(RoundTrip, PC64FilesMakeTheSameLibraryAgain) {
    scratch_directory scratch;
    // Stored names may repeat, as in real libraries.
    std::vector<member> members = random_members(GetParam(), 1 + GetParam() % 30, 2000);
    // A copy of the first member at the end makes sure of one repeated name whatever the seed
    // gives. The two must still come out as separate files, or the rebuilt library would be a
    // member short.
    members.push_back(members.front());
    std::string original = c64_library_bytes(members);
    write_file(scratch.path / "games.lbr", original);
    ASSERT_EQ(run_quarn({"-q", "-p", "-d", "first", "games.lbr"}, scratch.path).status, 0);

    std::vector<std::string> arguments{"-q", "-c", "again.lbr"};
    // The files are passed in the order of the list file, not of the folder: --create stores
    // members in argument order, and the byte comparison below fails if two of them trade places.
    for (const std::string& file : listed_files(read_file(scratch.path / "first/lbrfile.lst")))
        arguments.push_back("first/" + file);
    testing::run_result created = run_quarn(arguments, scratch.path);
    ASSERT_EQ(created.status, 0) << created.error;
    EXPECT_EQ(created.error, "");
    EXPECT_EQ(read_file(scratch.path / "again.lbr"), original);

    ASSERT_EQ(run_quarn({"-q", "-p", "-d", "second", "again.lbr"}, scratch.path).status, 0);
    // The names in the first folder include lbrfile.lst, so the two list files are compared as
    // well as the members.
    for (const std::string& file : directory_names(scratch.path / "first"))
        EXPECT_EQ(read_file(scratch.path / "second" / file),
                  read_file(scratch.path / "first" / file))
            << file;
}

// A copy damaged by a text-mode transfer comes back as the original.
TEST_P(RoundTrip, ARepairedCopyIsTheOriginal) {
    scratch_directory scratch;
    // Adding 100 gives seeds 101 to 106, apart from the 1 to 6 of the test above.
    std::string original = c64_library_bytes(random_members(GetParam() + 100, 12, 3000));
    write_file(scratch.path / "damaged.lbr", with_crlf(original));
    testing::run_result created =
        run_quarn({"-q", "-r", "-c", "fixed.lbr", "--members-of=damaged"}, scratch.path);
    EXPECT_EQ(created.status, 0) << created.error;
    EXPECT_EQ(read_file(scratch.path / "fixed.lbr"), original);
}

// Range leaves out its end, so the seeds are 1 to 6, and each runs both RoundTrip tests.
INSTANTIATE_TEST_SUITE_P(Seeds, RoundTrip, ::testing::Range<std::uint32_t>(1, 7));

// Files and libraries join in the order given; a library named as a file
// is one member, as libraries inside libraries were.
TEST(Create, JoinsFilesAndLibrariesInOrder) {
    scratch_directory scratch;
    std::vector<member> first{{"ONE", "P", "\x01\x08one"}, {"TWO", "S", "two"}};
    std::vector<member> second{{"THREE", "U", "three"}};
    write_file(scratch.path / "first.lbr", c64_library_bytes(first));
    write_file(scratch.path / "second.lbr", c64_library_bytes(second));
    write_file(scratch.path / "Hello.prg", "\x01\x08hello");
    write_file(scratch.path / "readme.txt", "text");
    // Both spellings of the option are used, with "=" and with the library as the next argument.
    // The option takes just one library, so the last second.lbr is a plain file again.
    testing::run_result created =
        run_quarn({"-c", "all.lbr", "Hello.prg", "--members-of=first", "readme.txt", "--members-of",
                   "second.lbr", "second.lbr"},
                  scratch.path);
    ASSERT_EQ(created.status, 0) << created.error;
    // The literal is split after \xC8 because the "e" that follows is a hex digit and would be
    // read as part of the escape. The 24 bytes of second.lbr are its count line (7), name line
    // (6), type line (2), length line (4) and data (5).
    EXPECT_EQ(created.output, "Hello.prg    => \xC8"
                              "ello            prg      7 bytes\n"
                              "first:1      => one              prg      5 bytes\n"
                              "first:2      => two              seq      3 bytes\n"
                              "readme.txt   => readme.txt       seq      4 bytes\n"
                              "second.lbr:1 => three            usr      5 bytes\n"
                              "second.lbr   => second.lbr       seq     24 bytes\n");
    // A .prg ending becomes the type and leaves the name, while .txt stays in the name and gives
    // type S. Lower-case letters are stored as 0x41 and up, and the capital H as 0xC8, which is
    // 0x48 + 0x80.
    EXPECT_EQ(read_file(scratch.path / "all.lbr"),
              c64_library_bytes({{"\xC8"
                                  "ELLO",
                                  "P", "\x01\x08hello"},
                                 first[0],
                                 first[1],
                                 {"README.TXT", "S", "text"},
                                 second[0],
                                 {"SECOND.LBR", "S", c64_library_bytes(second)}}));
}

struct refusal_case {
    std::vector<std::string> arguments;
    std::string report; // the first report
};

// Each case runs in its own scratch folder holding the same four files, so a case needs to give
// only its arguments and the report it expects.
class CreateRefuses : public ::testing::TestWithParam<refusal_case> {};

TEST_P(CreateRefuses, BeforeAnythingIsWritten) {
    scratch_directory scratch;
    write_file(scratch.path / "old.lbr", "the library that was there");
    write_file(scratch.path / "a.prg", "a");
    // The length 11 is given because the string holds a NUL that would otherwise end it. With 15
    // zero bytes more it makes the 26 bytes of a PC64 header, whose name field starts at byte 8
    // with A, carriage return, B.
    write_file(scratch.path / "cr.p00", std::string("C64File\0A\rB", 11) + std::string(15, '\0'));
    // The length line promises 5 bytes and only 3 follow, which shows only once the member's data
    // is read.
    write_file(scratch.path / "short.lbr", "DWB 1 \rA\rP\r 5 \rabc");
    std::vector<std::string> arguments = GetParam().arguments;
    testing::run_result run = run_quarn(arguments, scratch.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "");
    // Only the start is compared, so a case may leave out the reports that follow its first one.
    EXPECT_TRUE(run.error.starts_with(GetParam().report)) << run.error;
    EXPECT_EQ(read_file(scratch.path / "old.lbr"), "the library that was there");
    EXPECT_FALSE(fs::exists(scratch.path / "new.lbr"));
    // No name starting with .quarn may be left behind either, even when the run fails after
    // writing has begun.
    for (const std::string& name : directory_names(scratch.path))
        EXPECT_FALSE(name.starts_with(".quarn")) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, CreateRefuses,
    ::testing::Values(
        refusal_case{{"-c", "old.lbr", "a.prg"},
                     "old.lbr: already exists (--force replaces it); nothing written\n"},
        refusal_case{{"-c", "new.lbr", "a.prg", "missing.prg"},
                     "missing.prg: No such file or directory\n"},
        refusal_case{{"-c", "new.lbr", "cr.p00"},
                     "cr.p00: its C64 name holds a carriage return, which ends a line\n"},
        refusal_case{{"-c", "new.lbr", "."}, ".: not a regular file"},
        refusal_case{{"-c", "nowhere/new.lbr", "a.prg"},
                     "nowhere/new.lbr: No such file or directory\n"},
        // Found while writing: the part written is taken away.
        refusal_case{{"-c", "new.lbr", "a.prg", "--members-of=short"},
                     "short:1: ends early: 3 of 5 bytes\nnew.lbr: nothing written\n"}));

// The same files and arguments as the first refusal case, with -f (and -q) added.
TEST(Create, ForceReplacesAnExistingLibrary) {
    scratch_directory scratch;
    write_file(scratch.path / "old.lbr", "the library that was there");
    write_file(scratch.path / "a.prg", "a");
    testing::run_result run = run_quarn({"-q", "-f", "-c", "old.lbr", "a.prg"}, scratch.path);
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(read_file(scratch.path / "old.lbr"), c64_library_bytes({{"A", "P", "a"}}));
}

// The limits of the format: 32767 members, and members under 2 GiB.
TEST(Create, RefusesWhatTheFormatCannotHold) {
    scratch_directory scratch;
    // The library is full but valid by itself; one.seq brings the total to 32768, so the limit has
    // to be checked on the sum of all inputs.
    std::vector<member> many(32767, member{"E", "S", ""});
    write_file(scratch.path / "full.lbr", c64_library_bytes(many));
    write_file(scratch.path / "one.seq", "1");
    testing::run_result run =
        run_quarn({"-c", "new.lbr", "--members-of=full", "one.seq"}, scratch.path);
    EXPECT_EQ(run.error, "new.lbr: 32768 members: a library holds at most 32767\n"
                         "new.lbr: nothing written\n");
    EXPECT_EQ(run.status, 1);

    { std::ofstream(scratch.path / "huge.seq"); }
    // Exactly 2147483648 bytes, the smallest size refused. The shift is done in uintmax_t because
    // 1 << 31 does not fit a 32-bit int.
    fs::resize_file(scratch.path / "huge.seq", std::uintmax_t{1} << 31); // sparse
    run = run_quarn({"-c", "new.lbr", "huge.seq"}, scratch.path);
    EXPECT_EQ(run.error,
              "huge.seq: 2 GiB or more: a member holds less\nnew.lbr: nothing written\n");
    EXPECT_EQ(run.status, 1);
    // Both runs name new.lbr, so this one check covers the two refusals.
    EXPECT_FALSE(fs::exists(scratch.path / "new.lbr"));
}

} // namespace
} // namespace quarn
