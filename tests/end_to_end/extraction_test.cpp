// Listing and extraction, run end to end: every output byte compared.
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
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

// Gives the whole directory expected after a run: the library, the list file and lbrfile.1 up to
// the member count. Compared as a complete list, it catches a stray file as well as a missing one.
std::vector<std::string> names_with_library(int members) {
    std::vector<std::string> names{"games.lbr", "lbrfile.lst"};
    for (int number = 1; number <= members; ++number)
        names.push_back("lbrfile." + std::to_string(number));
    // The order is that of text, as in the directory listing it is compared with: lbrfile.10 comes
    // before lbrfile.2, and lbrfile.lst after all the numbers.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Dissolve, TwoMembersComeOutWithTheirListing) {
    scratch_directory scratch;
    std::string hello = pattern_bytes(300, 1);
    // The two members take 300 + 20 bytes of the data area. The text added after them must show up
    // neither in lbrfile.2 nor as a third file.
    write_file(scratch.path / "games.lbr",
               library_bytes({{"HELLO", "P", hello}, {"Notes", "S", "twenty bytes of text"}}) +
                   "trailing bytes are no member");
    testing::run_result run = run_quarn({"games"}, scratch.path);

    // Names come out in lower case and padded to 16 characters, type P as prg and S as seq, and
    // the size right-aligned in six columns.
    const std::string listing = "lbrfile.1   => hello            prg    300 bytes\n"
                                "lbrfile.2   => notes            seq     20 bytes\n";
    // The count line goes to standard output only; the list file starts with the first member.
    EXPECT_EQ(run.output, "2 files to dissolve\n" + listing);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(scratch.path / "lbrfile.lst"), listing);
    EXPECT_EQ(read_file(scratch.path / "lbrfile.1"), hello);
    EXPECT_EQ(read_file(scratch.path / "lbrfile.2"), "twenty bytes of text");
    EXPECT_EQ(directory_names(scratch.path), names_with_library(2));
}

TEST(Dissolve, MoreThan99MembersAreAllListedAndWritten) {
    std::vector<std::string> lines;
    std::string data;
    // Most members are as many bytes long as their number, so a read that starts at the wrong
    // place gives the wrong bytes later on. Members 1, 12 and 99 are replaced by special cases.
    for (int number = 1; number <= 120; ++number) {
        std::string bytes = pattern_bytes(static_cast<std::size_t>(number), number);
        std::string name = "M" + std::to_string(number), type = "P", size = std::to_string(number);
        if (number == 1)
            bytes = pattern_bytes(254, 1), name = "HELLO", size = "254";
        if (number == 12)
            bytes = "seven b", name = "A long name here", type = "S", size = "7";
        // A negative size with no data behind it. It must take nothing from the data area, or
        // members 100 to 120 would all be shifted; the check of lbrfile.120 would show that.
        if (number == 99)
            bytes = "", name = "X", type = "S", size = "-5";
        lines.insert(lines.end(), {name, type, size});
        data += bytes;
    }
    scratch_directory scratch;
    // This form of library_bytes takes the count and the directory lines as text. The form that
    // takes members gets each size from the bytes, so it could not write a size of "-5".
    write_file(scratch.path / "games.lbr", library_bytes("120", lines, data));
    testing::run_result run = run_quarn({"games"}, scratch.path);
    // A negative size is damage: reported, and the member comes out empty.
    EXPECT_EQ(run.error, testing::physical_path(scratch.path) +
                             "/games.lbr: member 99, size line \"-5\": a negative size\n");
    EXPECT_EQ(run.status, 1);

    std::string listing = read_file(scratch.path / "lbrfile.lst");
    // Screen and list file are compared with each other first, so the searches below hold for
    // both.
    EXPECT_EQ(run.output, "120 files to dissolve\n" + listing);
    EXPECT_NE(listing.find("lbrfile.1   => hello            prg    254 bytes\n"),
              std::string::npos);
    // The name is exactly 16 characters long and fills its column, with one space left before the
    // type.
    EXPECT_NE(listing.find("lbrfile.12  => a long name here seq      7 bytes\n"),
              std::string::npos);
    EXPECT_NE(listing.find("lbrfile.99  => x                seq     -5 bytes\n"),
              std::string::npos);
    EXPECT_NE(listing.find("lbrfile.120 => m120             prg    120 bytes\n"),
              std::string::npos);
    EXPECT_EQ(read_file(scratch.path / "lbrfile.12"), "seven b");
    EXPECT_EQ(read_file(scratch.path / "lbrfile.99"), "");
    EXPECT_EQ(read_file(scratch.path / "lbrfile.120"), pattern_bytes(120, 120));
    EXPECT_EQ(directory_names(scratch.path), names_with_library(120));
}

// The original printed "lbrfile.%-3d": from the 1000th member on the number
// overruns its column, and no other line moves.
TEST(Dissolve, MoreThan999MembersKeepTheOriginalColumns) {
    std::vector<member> members;
    std::string expected;
    // The longest line has a four-digit number and comes to 50 characters with its line end, so it
    // fits.
    char line[80];
    for (int number = 1; number <= 1003; ++number) {
        members.push_back({"M" + std::to_string(number), "S", "x"});
        // The expected line is made with printf's own padding rules. %-3d is a minimum width: 7 is
        // padded to three columns, while 1000 takes four and pushes the rest of its line one to
        // the right.
        std::snprintf(line, sizeof line, "lbrfile.%-3d => %-16s %3s %6ld bytes\n", number,
                      ("m" + std::to_string(number)).c_str(), "seq", 1L);
        expected += line;
    }
    scratch_directory scratch;
    write_file(scratch.path / "games.lbr", library_bytes(members));
    testing::run_result run = run_quarn({"games"}, scratch.path);
    EXPECT_EQ(run.output, "1003 files to dissolve\n" + expected);
    EXPECT_EQ(read_file(scratch.path / "lbrfile.lst"), expected);
    EXPECT_EQ(run.status, 0);
    // Listing with -l must print the same bytes as the extracting run, count line included.
    EXPECT_EQ(run_quarn({"-l", "games"}, scratch.path).output, run.output);
}

TEST(Dissolve, MembersAroundTheBlockSizeAreExact) {
    scratch_directory scratch;
    // One member of exactly 8192 bytes, one a byte longer, and a last one of a single byte. If
    // either of the first two left the read position off by one, the last would come out wrong.
    std::vector<member> members{{"A", "P", pattern_bytes(8192, 1)},
                                {"B", "P", pattern_bytes(8193, 2)},
                                {"C", "S", pattern_bytes(1, 3)}};
    write_file(scratch.path / "games.lbr", library_bytes(members));
    // An assertion that ends the test, since comparing files after a failed run would only add
    // noise.
    ASSERT_EQ(run_quarn({"games"}, scratch.path).status, 0);
    for (int index = 0; index < 3; ++index)
        EXPECT_EQ(read_file(scratch.path / ("lbrfile." + std::to_string(index + 1))),
                  members[static_cast<std::size_t>(index)].bytes);
}

class NoMembers : public ::testing::TestWithParam<std::string> {};

TEST_P(NoMembers, LeaveAnEmptyListFile) {
    scratch_directory scratch;
    // The count under test is followed by a complete member A with its one byte. A reader that
    // went by the directory and not by the count would write lbrfile.1.
    write_file(scratch.path / "games.lbr", "DWB" + GetParam() + "\rA\rP\r1\rx");
    // An old list has to be emptied even though there is no line to write into it.
    write_file(scratch.path / "lbrfile.lst", "an old list");
    testing::run_result run = run_quarn({"games"}, scratch.path);
    // A count past 32767 is shown as a signed 16-bit number: 32768 - 65536 = -32768. The other two
    // counts are shown as written.
    std::string shown = GetParam() == "32768" ? "-32768" : GetParam();
    EXPECT_EQ(run.output, shown + " files to dissolve\n");
    // A negative count is damage: reported, with the same empty list file.
    std::string report = testing::physical_path(scratch.path) + "/games.lbr: count line \"" +
                         GetParam() + "\": " +
                         (GetParam() == "32768" ? "more than 32767 members (read as -32768)"
                                                : "a negative count (" + shown + ")") +
                         "\n";
    // The report text is built for every count but expected only for the two damaged ones; a count
    // of 0 is a valid library and ends with status 0.
    EXPECT_EQ(run.error, shown == "0" ? "" : report);
    EXPECT_EQ(run.status, shown == "0" ? 0 : 1);
    EXPECT_EQ(read_file(scratch.path / "lbrfile.lst"), "");
    EXPECT_EQ(directory_names(scratch.path), names_with_library(0));
}

// No members at all, a count that is negative as written, and the first count that turns negative
// because it is too large.
INSTANTIATE_TEST_SUITE_P(Counts, NoMembers, ::testing::Values("0", "-2", "32768"));

TEST(Dissolve, ALibraryWrittenWithCrLfGivesEmptyMembers) {
    scratch_directory scratch;
    // Only the carriage return ends a line, so each line feed becomes the first character of the
    // next line. The name is then "\nHELLO", the type "\nP" is not P and lists as seq, and the
    // size "\n5" gives 0.
    write_file(scratch.path / "games.lbr", "DWB 2\r\nHELLO\r\nP\r\n5\r\nBYE\r\nS\r\n3\r\nabcdefgh");
    testing::run_result run = run_quarn({"games"}, scratch.path);
    // The line feed takes one of the 16 characters of the name column, so ten spaces of padding
    // follow "hello" and not eleven.
    EXPECT_EQ(run.output, "2 files to dissolve\n"
                          "lbrfile.1   => \nhello           seq      0 bytes\n"
                          "lbrfile.2   => \nbye             seq      0 bytes\n");
    // Said once, not once per member, with the way back.
    EXPECT_EQ(run.error, testing::physical_path(scratch.path) +
                             "/games.lbr: lines end with CR LF: the file was changed by a "
                             "text-mode transfer (--repair can undo this)\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(scratch.path / "lbrfile.1"), "");
    EXPECT_EQ(read_file(scratch.path / "lbrfile.2"), "");
}

// Damage changes no byte of what comes out; it is reported, and the run fails.
struct damaged_case {
    // Two cases contain a zero byte and so are built with an explicit length, 17 and 16 bytes.
    // Without it the string would end at the zero and the damage would be gone from the test.
    std::string bytes;
    std::string report; // after the library's path and ": "
    // Shows what a damaged number is read as. Leading digits count, so "12abc" gives 12; no digits
    // give 0, as with "xyz" or an empty line; and a count of 65537 gives 65537 - 65536 = 1.
    std::string output;
    // The length of this list also sets how many lbrfile.N files must exist, so a member that
    // comes out empty needs an entry "".
    std::vector<std::string> members; // lbrfile.1, lbrfile.2, ...
};

class Damaged : public ::testing::TestWithParam<damaged_case> {};

// Damage and output are checked together: the run fails with exactly one report, yet the listing
// and each file are still what the bytes give when read by the format's rules.
TEST_P(Damaged, IsReportedAndTheFilesComeOutAsTheFormatGives) {
    scratch_directory scratch;
    write_file(scratch.path / "games.lbr", GetParam().bytes);
    testing::run_result run = run_quarn({"games"}, scratch.path);
    EXPECT_EQ(run.error,
              testing::physical_path(scratch.path) + "/games.lbr: " + GetParam().report + "\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, GetParam().output);
    // The list file must equal the output after its first line. With no members the count line is
    // all there is, and the rest is the empty string.
    EXPECT_EQ(read_file(scratch.path / "lbrfile.lst"),
              run.output.substr(run.output.find('\n') + 1));
    EXPECT_EQ(directory_names(scratch.path), names_with_library(GetParam().members.size()));
    for (std::size_t index = 0; index < GetParam().members.size(); ++index)
        EXPECT_EQ(read_file(scratch.path / ("lbrfile." + std::to_string(index + 1))),
                  GetParam().members[index]);
}

// The 80-byte cases show how a directory slips. After 80 N the name line ends, and the carriage
// return that follows closes an empty type line. "P" is then read as the size, giving 0, and the
// second member becomes name "3", type "B", size "P". The count line of 79 zeros and a 1 still
// reads as 1, but its leftover carriage return makes an empty name, so "A" becomes the type and
// "P" the size.
INSTANTIATE_TEST_SUITE_P(
    Libraries, Damaged,
    ::testing::Values(
        damaged_case{
            "DWBxyz\rA\rP\r1\rx", "count line \"xyz\": not a number", "0 files to dissolve\n", {}},
        damaged_case{"DWB 1\rA\rP\r12abc\r0123456789abcdef",
                     "member 1, size line \"12abc\": not a number",
                     "1 files to dissolve\nlbrfile.1   => a                prg     12 bytes\n",
                     {"0123456789ab"}},
        damaged_case{"DWB 2\rA\rP\r\rB\rS\r3\rxyz",
                     "member 1, size line \"\": not a number",
                     "2 files to dissolve\n"
                     "lbrfile.1   => a                prg      0 bytes\n"
                     "lbrfile.2   => b                seq      3 bytes\n",
                     {"", "xyz"}},
        damaged_case{"DWB 2\rA\rP\r-5\rB\rS\r3\rxyz",
                     "member 1, size line \"-5\": a negative size",
                     "2 files to dissolve\n"
                     "lbrfile.1   => a                prg     -5 bytes\n"
                     "lbrfile.2   => b                seq      3 bytes\n",
                     {"", "xyz"}},
        // The carriage return after 80 bytes starts a line of its own.
        damaged_case{"DWB 2\r" + std::string(80, 'N') + "\rP\r3\rB\rP\r2\rabcde",
                     "member 1, name line: 80 bytes without a line end; the directory is "
                     "misread from here on",
                     "2 files to dissolve\n"
                     "lbrfile.1   => nnnnnnnnnnnnnnnn seq      0 bytes\n"
                     "lbrfile.2   => 3                seq      0 bytes\n",
                     {"", ""}},
        // "DWB" alone, a zero byte in a number, a count past 32767.
        damaged_case{"DWB", "no count line after \"DWB\"", "0 files to dissolve\n", {}},
        damaged_case{std::string("DWB 1\0abc\rA\rP\r1\rx", 17),
                     "count line \" 1\\x00abc\": not a number",
                     "1 files to dissolve\nlbrfile.1   => a                prg      1 bytes\n",
                     {"x"}},
        damaged_case{std::string("DWB 1\rA\rP\r2\0z\rxy", 16),
                     "member 1, size line \"2\\x00z\": not a number",
                     "1 files to dissolve\nlbrfile.1   => a                prg      2 bytes\n",
                     {"xy"}},
        damaged_case{"DWB65537\rA\rP\r1\rx",
                     "count line \"65537\": more than 32767 members (read as 1)",
                     "1 files to dissolve\nlbrfile.1   => a                prg      1 bytes\n",
                     {"x"}},
        // A count line of 80 bytes is the only report: what follows is misread.
        damaged_case{"DWB" + std::string(79, '0') + "1\rA\rP\rxyz",
                     "count line: 80 bytes without a line end; the directory is misread from "
                     "here on",
                     "1 files to dissolve\n"
                     "lbrfile.1   =>                  seq      0 bytes\n",
                     {""}}));

TEST(Dissolve, RandomLibrariesComeBackByteForByte) {
    // The fixed seed makes a failing round repeatable with the same standard library. The
    // distributions may draw other values from the same generator elsewhere, so the libraries are
    // not the same on every platform.
    std::mt19937 random(20261216);
    for (int round = 0; round < 12; ++round) {
        std::vector<member> members(std::uniform_int_distribution<std::size_t>(1, 130)(random));
        for (member& each : members) {
            // At most 16 characters, the width of the name column, and possibly none. The spaces
            // only set the length; the loop below overwrites each of them.
            std::string name(std::uniform_int_distribution<std::size_t>(0, 16)(random), ' ');
            for (char& byte : name)
                byte = "ABCXYZ019 .-"[std::uniform_int_distribution<int>(0, 11)(random)];
            each.name = name;
            each.type_line = random() % 2 ? "P" : "S";
            // About one member in four may be as large as 40000 bytes and the rest stay within
            // 300. Large and small sizes, zero among them, so follow each other in the same
            // library.
            std::size_t size = std::uniform_int_distribution<std::size_t>(0, 3)(random) == 0
                                   ? std::uniform_int_distribution<std::size_t>(0, 40000)(random)
                                   : std::uniform_int_distribution<std::size_t>(0, 300)(random);
            each.bytes = pattern_bytes(size, static_cast<std::uint32_t>(random()));
        }
        // A new directory for each round, so that files of an earlier library with more members
        // cannot upset the directory check.
        scratch_directory scratch;
        write_file(scratch.path / "games.lbr", library_bytes(members));
        testing::run_result run = run_quarn({"games"}, scratch.path);
        ASSERT_EQ(run.status, 0) << run.error;
        for (std::size_t index = 0; index < members.size(); ++index)
            ASSERT_EQ(read_file(scratch.path / ("lbrfile." + std::to_string(index + 1))),
                      members[index].bytes)
                << "round " << round << ", member " << index + 1;
        EXPECT_EQ(directory_names(scratch.path),
                  names_with_library(static_cast<int>(members.size())));
    }
}

// Shared by the tests below. The second member is by far the largest, so where it can't be
// written, 9000 bytes have to be passed over to reach the third.
const std::vector<member> three_members{{"ONE", "P", pattern_bytes(100, 1)},
                                        {"TWO", "S", pattern_bytes(9000, 2)},
                                        {"THREE", "P", pattern_bytes(50, 3)}};

// Written out by hand from the names, types and sizes of three_members; a change to one needs the
// same change to the other.
const std::string three_listing = "lbrfile.1   => one              prg    100 bytes\n"
                                  "lbrfile.2   => two              seq   9000 bytes\n"
                                  "lbrfile.3   => three            prg     50 bytes\n";

TEST(Failures, AListFileInTheWayIsReportedAndEveryMemberStillComesOut) {
    scratch_directory scratch;
    write_file(scratch.path / "games.lbr", library_bytes(three_members));
    fs::create_directory(scratch.path / "lbrfile.lst");
    // Both streams go into one, because the place of the error among the lines is part of the
    // test: after the count line and before the first member.
    testing::run_result run = run_quarn({"games"}, scratch.path, {.merge_error_into_output = true});
    EXPECT_EQ(run.output, "3 files to dissolve\nlbrfile.lst: Is a directory\n" + three_listing);
    EXPECT_EQ(run.status, 1);
    for (int number = 1; number <= 3; ++number)
        EXPECT_EQ(read_file(scratch.path / ("lbrfile." + std::to_string(number))),
                  three_members[static_cast<std::size_t>(number - 1)].bytes);
}

// The blocked member keeps its line on the screen and in the list file, and its error follows
// right after its own line. The third file comes out right only if the 9000 bytes of the second
// are still passed over.
TEST(Failures, AMemberFileInTheWayIsPassedOver) {
    scratch_directory scratch;
    write_file(scratch.path / "games.lbr", library_bytes(three_members));
    fs::create_directory(scratch.path / "lbrfile.2");
    testing::run_result run = run_quarn({"games"}, scratch.path, {.merge_error_into_output = true});
    EXPECT_EQ(run.output, "3 files to dissolve\n"
                          "lbrfile.1   => one              prg    100 bytes\n"
                          "lbrfile.2   => two              seq   9000 bytes\n"
                          "lbrfile.2: Is a directory\n"
                          "lbrfile.3   => three            prg     50 bytes\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(scratch.path / "lbrfile.lst"), three_listing);
    EXPECT_EQ(read_file(scratch.path / "lbrfile.1"), three_members[0].bytes);
    EXPECT_EQ(read_file(scratch.path / "lbrfile.3"), three_members[2].bytes);
}

// games.lbr, whose data area ends inside its second member: its third has
// none of its bytes, its fourth none to have. Gives the data area.
std::string write_short_library(const scratch_directory& scratch) {
    // The sizes ask for 100 + 300 + 50 + 0 bytes and 220 are there. A gets its 100, B the last 120
    // of its 300, C none of its 50, and D is complete with nothing.
    std::string data = pattern_bytes(220, 9);
    write_file(scratch.path / "games.lbr",
               library_bytes("4", {"A", "P", "100", "B", "P", "300", "C", "S", "50", "D", "S", "0"},
                             data));
    return data;
}

TEST(Failures, AShortDataAreaReportsEachShortMember) {
    scratch_directory scratch;
    std::string data = write_short_library(scratch);
    testing::run_result run = run_quarn({"games"}, scratch.path);
    // The fourth member is not reported: it asks for no bytes, so none are lacking. In this form
    // the third still gets a file, an empty one.
    EXPECT_EQ(run.error, "lbrfile.2: library ends early: 120 of 300 bytes\n"
                         "lbrfile.3: library ends early: 0 of 50 bytes\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(scratch.path / "lbrfile.1"), data.substr(0, 100));
    // All that is left after the first 100 bytes, which is the 120 the report speaks of.
    EXPECT_EQ(read_file(scratch.path / "lbrfile.2"), data.substr(100));
    EXPECT_EQ(read_file(scratch.path / "lbrfile.3"), "");
}

// The option forms write no file of a member of which nothing is there, and
// keep a member cut part way only where the list file says so; a second
// run finds what the first left and says the same.
TEST(Failures, AShortDataAreaWritesNoFileOfAMissingMember) {
    scratch_directory scratch;
    std::string data = write_short_library(scratch);
    struct form {
        std::vector<std::string> options;
        // What each member's file would be called in this form. The third name is listed although
        // that file must not appear; the check below leaves out index 2.
        std::vector<std::string> files; // A to D
    };
    for (const form& case_ :
         {form{{"-d", "out"}, {"lbrfile.1", "lbrfile.2", "lbrfile.3", "lbrfile.4"}},
          form{{"-n", "-d", "out"}, {"a.prg", "b.prg", "c.seq", "d.seq"}},
          form{{"-p", "-d", "out"}, {"a.p00", "b.p00", "c.s00", "d.s00"}}}) {
        // Each form starts without the directory, so files under the names of the form before it
        // can't be mistaken for its own.
        fs::remove_all(scratch.path / "out");
        std::vector<std::string> arguments = case_.options;
        arguments.push_back("games");
        // The second round runs over the files of the first. It must give the same reports and the
        // same directory, so a cut file already there neither hides the damage nor is taken for a
        // complete one.
        for (int round = 0; round < 2; ++round) {
            testing::run_result run = run_quarn(arguments, scratch.path);
            EXPECT_EQ(run.status, 1) << case_.files[0];
            // The cut member is reported under its output file, the missing one under the library
            // with its number and name, as it has no file to name.
            EXPECT_EQ(run.error, "out/" + case_.files[1] +
                                     ": library ends early: 120 of 300 bytes\n" +
                                     testing::physical_path(scratch.path) + "/games.lbr" +
                                     ": member 3 \"C\": missing, none of its 50 bytes is there; "
                                     "no file written\n");
            // The extra parentheses are needed: the macro would otherwise split its arguments at
            // the commas inside the braces.
            EXPECT_EQ(directory_names(scratch.path / "out"),
                      (std::vector<std::string>{case_.files[0], case_.files[1], case_.files[3],
                                                "lbrfile.lst"}));
            std::string list = read_file(scratch.path / "out" / "lbrfile.lst");
            EXPECT_NE(list.find("300 bytes  (cut short: its first 120 bytes)\n"), std::string::npos)
                << list;
            EXPECT_NE(list.find("50 bytes  (missing: no file written)\n"), std::string::npos)
                << list;
        }
    }
}

TEST(Failures, AWriteFailureMidMemberLeavesTheNextMemberExact) {
    scratch_directory scratch;
    std::vector<member> members{{"BIG", "P", pattern_bytes(30000, 1)},
                                {"SMALL", "S", pattern_bytes(500, 2)}};
    std::string library = library_bytes(members);
    write_file(scratch.path / "games.lbr", library);
    // The limit lies inside the first member, so writing fails after 20000 of its 30000 bytes. On
    // POSIX, passing the limit also raises SIGXFSZ, which by default ends the process; the run can
    // report the error and go on only when that signal doesn't stop it.
    testing::run_result run = run_quarn({"games"}, scratch.path, {.file_size_limit = 20000});
    EXPECT_EQ(run.error, "lbrfile.1: File too large\n");
    EXPECT_EQ(run.status, 1);
    // What was written before the failure stays in place.
    EXPECT_EQ(read_file(scratch.path / "lbrfile.1"), members[0].bytes.substr(0, 20000));
    // The second member begins 30000 bytes into the data area, so the 10000 that could not be
    // written must still be passed over.
    EXPECT_EQ(read_file(scratch.path / "lbrfile.2"), members[1].bytes);
    EXPECT_EQ(read_file(scratch.path / "games.lbr"), library);
}

TEST(Replacing, LinksUnderOutputNamesAreReplacedNotFollowed) {
    scratch_directory scratch;
    fs::create_directory(scratch.path / "work");
    write_file(scratch.path / "victim", "keep me");
    write_file(scratch.path / "other name", "keep me too");
    // A relative link target is read from the directory of the link, so ../victim in work is the
    // file victim beside it.
    fs::create_symlink("../victim", scratch.path / "work/lbrfile.1");
    // A hard link is the same file under a second name. Emptying and rewriting lbrfile.2 in place
    // would change "other name" too, so the old name has to be removed or replaced.
    fs::create_hard_link(scratch.path / "other name", scratch.path / "work/lbrfile.2");
    fs::create_symlink("../victim", scratch.path / "work/lbrfile.lst");
    write_file(scratch.path / "work/games.lbr", library_bytes(three_members));

    ASSERT_EQ(run_quarn({"games"}, scratch.path / "work").status, 0);
    EXPECT_EQ(read_file(scratch.path / "victim"), "keep me");
    EXPECT_EQ(read_file(scratch.path / "other name"), "keep me too");
    // symlink_status looks at the name itself. Following it would find a regular file even if the
    // link were still there.
    for (const char* name : {"lbrfile.1", "lbrfile.2", "lbrfile.lst"})
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(scratch.path / "work" / name))) << name;
    EXPECT_EQ(read_file(scratch.path / "work/lbrfile.1"), three_members[0].bytes);
    EXPECT_EQ(read_file(scratch.path / "work/lbrfile.lst"), three_listing);
}

struct own_output_case {
    std::string library_name;
    // With three members the outputs are lbrfile.1 to lbrfile.3 and lbrfile.lst. A library called
    // lbrfile.4 is therefore free to run: which names are refused depends on its own member count.
    bool refused;
};

class OwnOutput : public ::testing::TestWithParam<own_output_case> {};

TEST_P(OwnOutput, ALibraryAmongItsOwnOutputsIsLeftAlone) {
    scratch_directory scratch;
    std::string library = library_bytes(three_members);
    write_file(scratch.path / GetParam().library_name, library);
    // These names already have an extension, such as ".2", so they are opened as they stand
    // without ".lbr".
    testing::run_result run = run_quarn({GetParam().library_name}, scratch.path);
    if (GetParam().refused) {
        EXPECT_EQ(run.error, testing::physical_path(scratch.path) + "/" + GetParam().library_name +
                                 ": the library is one of its own output files; rename it or "
                                 "run in another directory\n");
        EXPECT_EQ(run.status, 1);
        // The refusal has to come before the first output file, not on reaching the one that
        // clashes: the library is still alone in its directory.
        EXPECT_EQ(directory_names(scratch.path), std::vector<std::string>{GetParam().library_name});
    } else {
        EXPECT_EQ(run.status, 0) << run.error;
    }
    // Holds for both outcomes: the library keeps its bytes whether the run was refused or went
    // through.
    EXPECT_EQ(read_file(scratch.path / GetParam().library_name), library);
}

INSTANTIATE_TEST_SUITE_P(Names, OwnOutput,
                         ::testing::Values(own_output_case{"lbrfile.lst", true},
                                           own_output_case{"lbrfile.2", true},
                                           own_output_case{"lbrfile.4", false},
                                           // Another file where case counts.
                                           own_output_case{"LBRFILE.2", false}));

// Where names ignore case, LBRFILE.2 is lbrfile.2: found that way, it is
// still recognised as one of the run's own outputs.
TEST(OwnOutputCase, ALibraryFoundIgnoringCaseIsStillRecognised) {
    scratch_directory scratch;
    std::string library = library_bytes(three_members);
    write_file(scratch.path / "lbrfile.2", library);
    // No file has this exact name, so the lookup that ignores case finds lbrfile.2. The clash has
    // to be judged on the name found; the typed one differs from every output name.
    testing::run_result run = run_quarn({"LBRFILE.2"}, scratch.path);
    EXPECT_EQ(run.error, testing::physical_path(scratch.path) +
                             "/lbrfile.2: the library is one of its own output files; rename it "
                             "or run in another directory\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(scratch.path / "lbrfile.2"), library);
}

TEST(OwnOutputLinks, ALibraryReachedThroughALinkIsFoundUnderItsOtherName) {
    // A symbolic link can be resolved to lbrfile.3, but a hard link has no target to read: there
    // only the identity of the file tells that games.lbr and lbrfile.3 are one.
    for (bool hard_link : {true, false}) {
        scratch_directory scratch;
        std::string library = library_bytes(three_members);
        write_file(scratch.path / "lbrfile.3", library);
        if (hard_link)
            fs::create_hard_link(scratch.path / "lbrfile.3", scratch.path / "games.lbr");
        else
            fs::create_symlink("lbrfile.3", scratch.path / "games.lbr");
        testing::run_result run = run_quarn({"games"}, scratch.path);
        // The report gives the name the library was opened by, not the output name it clashes
        // with.
        EXPECT_EQ(run.error, testing::physical_path(scratch.path) +
                                 "/games.lbr: the library is one of its own output files; "
                                 "rename it or run in another directory\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(read_file(scratch.path / "lbrfile.3"), library);
    }
}

TEST(Terminal, NamesCannotDriveTheTerminalButTheListFileKeepsEveryByte) {
    scratch_directory scratch;
    // The literal is split after \x9b because a hex escape takes in every hex digit that follows,
    // and "31" would become part of it.
    write_file(scratch.path / "games.lbr", library_bytes({{"\x1b[2J\x9b"
                                                           "31m\xc3\xa9",
                                                           "P", "abc"}}));
    // A terminal whose locale is not UTF-8 gets the bytes, made safe.
    testing::run_result run = run_quarn({"games"}, scratch.path,
                                        {.output_to_terminal = true, .environment = {"LC_ALL=C"}});
    EXPECT_EQ(run.status, 0) << run.error;
    // Each control byte, 0x1b and 0x9b, becomes a single ?, so the name still counts ten
    // characters and the columns stay in line. The two bytes 0xc3 0xa9 pass as they are.
    EXPECT_EQ(run.output, "1 files to dissolve\n"
                          "lbrfile.1   => ?[2j?31m\xc3\xa9       prg      3 bytes\n");
    // Only the change to lower case touches the name here, J to j; both control bytes are kept.
    EXPECT_EQ(read_file(scratch.path / "lbrfile.lst"), "lbrfile.1   => \x1b[2j\x9b"
                                                       "31m\xc3\xa9       prg      3 bytes\n");
}

// Each stream is made safe by what it is: here standard error is a terminal
// and standard output a pipe, which keeps every byte for scripts.
TEST(Terminal, ReportsOnATerminalCannotDriveItWhateverStandardOutputIs) {
    scratch_directory scratch;
    // The size line asks for 10 bytes and 3 follow, which forces a report that has to print the
    // member's name with its control bytes.
    write_file(scratch.path / "esc.lbr", "DWB 1\r\x1b]0;PWNED\x07\rP\r10\rabc");
    // A terminal whose locale is not UTF-8.
    testing::run_options plain{.error_to_terminal = true, .environment = {"LC_ALL=C"}};
    testing::run_result run = run_quarn({"-q", "-D", "x.d64", "esc"}, scratch.path, plain);
    EXPECT_EQ(run.error, "x.d64:?]0;PWNED?: library ends early: 3 of 10 bytes\n");
    EXPECT_EQ(run.status, 1);

    // A batch speaks through kept consoles, which keep the real one's care.
    run = run_quarn({"-t", "esc", "e\x1b[31m"}, scratch.path, plain);
    // Standard output is a pipe here, so it repeats the typed name with its escape byte, while the
    // report on standard error shows the same byte as ?.
    EXPECT_EQ(run.output, "esc: damaged\ne\x1b[31m: not opened\n");
    EXPECT_EQ(run.error, testing::physical_path(scratch.path) +
                             "/esc.lbr: member 1: library ends early: 3 of 10 bytes\n" +
                             testing::physical_path(scratch.path) +
                             "/e?[31m.lbr: No such file or directory\n"
                             "quarn: 2 of 2 libraries failed\n");
}

// On a terminal that shows UTF-8, reports keep valid UTF-8 (a Cyrillic or
// accented host name) and make only control characters and bytes of no
// valid sequence visible escapes.
TEST(Terminal, ReportsOnAUtf8TerminalKeepUtf8AndEscapeTheRest) {
    scratch_directory scratch;
    write_file(scratch.path / "esc.lbr", "DWB 1\r\x1b]0;PWNED\x07\rP\r10\rabc");
    testing::run_options utf8{.error_to_terminal = true, .environment = {"LC_ALL=C.UTF-8"}};
    // Three names for three outcomes: a damaged library whose report carries no member name, a
    // missing one in valid UTF-8, and a missing one that ends in a stray byte.
    testing::run_result run = run_quarn(
        {"-t", "esc", "\xD0\xB8\xD0\xB3\xD1\x80\xD1\x8B", "caf\xC3\xA9\x9B"}, scratch.path, utf8);
    // The last name keeps 0xC3 0xA9, a valid pair, but the 0x9B after it belongs to no sequence
    // and is written out as the four characters \x9b.
    EXPECT_EQ(run.error, testing::physical_path(scratch.path) +
                             "/esc.lbr: member 1: library ends early: 3 of 10 bytes\n" +
                             testing::physical_path(scratch.path) +
                             "/\xD0\xB8\xD0\xB3\xD1\x80\xD1\x8B.lbr: No such file or directory\n" +
                             testing::physical_path(scratch.path) +
                             "/caf\xC3\xA9\\x9b.lbr: No such file or directory\n"
                             "quarn: 3 of 3 libraries failed\n");
    // A C64 name in a report: its control codes escaped, never sent.
    run = run_quarn({"-q", "-D", "x.d64", "esc"}, scratch.path, utf8);
    EXPECT_EQ(run.error, "x.d64:\\x1b]0;PWNED\\x07: library ends early: 3 of 10 bytes\n");
}

// On a terminal whose locale is UTF-8 names show as the C64 shows them, in
// columns of characters shown; a pipe and the list file get the bytes.
TEST(Charset, NamesShowAsTheC64ShowsThemOnAUtf8Terminal) {
    scratch_directory scratch;
    write_file(scratch.path / "games.lbr",
               library_bytes({{"HELLO", "P", "a"}, {"\xC1\xC2\x12\xFF", "S", "b"}}));
    const std::string count = "2 files to dissolve\n";
    struct charset_case {
        std::vector<std::string> options;
        std::string first_name; // padded to 16 characters shown
        // Padding goes by characters shown, not by bytes. The name has four bytes but shows as
        // eight characters, since 0x12 is spelled {$12} and takes five; eight spaces fill the
        // column, however many UTF-8 bytes the signs need.
        std::string second_name;
    };
    // The same two names under the default, the upper and the ascii set. HELLO shows in small
    // letters except under upper, and the last byte becomes ? under ascii, where the other two
    // show a sign for it.
    for (const charset_case& shown :
         {charset_case{{}, "hello           ", "AB{$12}\xF0\x9F\xAE\x96        "},
          charset_case{{"--charset=upper"},
                       "HELLO           ",
                       "\xE2\x99\xA0\xF0\x9F\xAD\xB2{$12}\xCF\x80        "},
          charset_case{{"--charset=ascii"}, "hello           ", "AB{$12}?        "}}) {
        std::vector<std::string> arguments = shown.options;
        arguments.insert(arguments.end(), {"-l", "games"});
        testing::run_result run =
            run_quarn(arguments, scratch.path,
                      {.output_to_terminal = true, .environment = {"LC_ALL=C.UTF-8"}});
        EXPECT_EQ(run.output, count + "lbrfile.1   => " + shown.first_name + " prg      1 bytes\n" +
                                  "lbrfile.2   => " + shown.second_name + " seq      1 bytes\n")
            << (shown.options.empty() ? "default" : shown.options[0]);
    }

    // The original form shows the same on such a terminal; its list file and
    // a pipe keep the bytes.
    const std::string bytes_listing =
        "lbrfile.1   => hello            prg      1 bytes\n"
        "lbrfile.2   => \xC1\xC2\x12\xFF             seq      1 bytes\n";
    testing::run_result run = run_quarn(
        {"games"}, scratch.path, {.output_to_terminal = true, .environment = {"LC_ALL=C.UTF-8"}});
    EXPECT_NE(run.output.find("AB{$12}"), std::string::npos);
    EXPECT_EQ(read_file(scratch.path / "lbrfile.lst"), bytes_listing);
    // The same UTF-8 locale without a terminal: the locale alone does not switch the conversion
    // on, and the pipe gets the names as bytes.
    run = run_quarn({"-l", "games"}, scratch.path, {.environment = {"LC_ALL=C.UTF-8"}});
    EXPECT_EQ(run.output, count + bytes_listing);
    // On the terminal, raw sends the name's bytes without converting them, except that the control
    // byte 0x12 still becomes ?.
    EXPECT_EQ(run_quarn({"-l", "--charset=raw", "games"}, scratch.path,
                        {.output_to_terminal = true, .environment = {"LC_ALL=C.UTF-8"}})
                  .output,
              count + "lbrfile.1   => hello            prg      1 bytes\n"
                      "lbrfile.2   => \xC1\xC2?\xFF             seq      1 bytes\n");
}

} // namespace
} // namespace quarn
