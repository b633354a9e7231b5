/*
 * Checks the reading of "DWB" libraries, from single lines and numbers up to the directory and its
 * damage report. The calls share one stream and depend on its position: check_signature takes the
 * first three bytes, read_count the rest of that line, and read_directory the records, stopping
 * where the data begins. Numbers are read leniently, so odd lines still give a value;
 * library_damage then judges the count and directory results and says which lines were not what
 * they should be.
 */
#include <cerrno>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "formats/library_reader.hpp"
#include "memory_stream.hpp"

namespace quarn {
namespace {

using namespace std::string_literals;
using testing::memory_stream;
using testing::stream_ptr;

struct line_case {
    std::string bytes;
    std::vector<std::string> lines; // every line until the end of the stream
};

class ReadLine : public ::testing::TestWithParam<line_case> {};

TEST_P(ReadLine, SplitsAtCarriageReturnsWithinTheLimit) {
    memory_stream stream(GetParam().bytes);
    std::vector<std::string> lines;
    std::string text;
    // Empty lines count as read, so the loop ends only at the end of the stream or at an error. A
    // last line without its carriage return still returns ok, and the end is reported by the call
    // after it.
    while (read_line(stream.get(), text).status == read_status::ok)
        lines.push_back(text);
    EXPECT_EQ(lines, GetParam().lines);
}

// Exactly the line limit. read_line returns after the 80th byte without looking for the carriage
// return, so the next call meets that byte first and returns an empty line. Every later line is
// then one place off.
const std::string eighty(80, 'a');

INSTANTIATE_TEST_SUITE_P(
    Bytes, ReadLine,
    ::testing::Values(
        line_case{"abc\rdef\r", {"abc", "def"}}, line_case{"\r\r", {"", ""}}, line_case{"", {}},
        // The last line may end at the end of the file.
        line_case{"abc\rde", {"abc", "de"}},
        // A line feed is an ordinary byte: it starts the next line.
        line_case{"a\r\nb\r\n", {"a", "\nb", "\n"}},
        // The carriage return after 80 bytes is left for the next call.
        line_case{eighty + "\rx\r", {eighty, "", "x"}}, line_case{eighty + "bc\r", {eighty, "bc"}},
        // A zero byte is kept: a name ends there, a number holding one is damage.
        line_case{"AB\0CD\rX\r"s, {"AB\0CD"s, "X"}}, line_case{"\x1a\xff\r", {"\x1a\xff"}}));

TEST(ReadLineErrors, AReadErrorIsNeverTheEndOfTheFile) {
    // On Linux a directory can be opened for reading, and the first read from it fails with
    // EISDIR. This gives a real read error without a faulty device.
    stream_ptr directory(std::fopen("/", "rb"));
    ASSERT_NE(directory, nullptr);
    std::string text;
    read_outcome read = read_line(directory.get(), text);
    EXPECT_EQ(read.status, read_status::read_error);
    EXPECT_EQ(read.error, EISDIR);
    EXPECT_EQ(check_signature(directory.get()).read.status, read_status::read_error);
}

struct number_case {
    std::string text;
    std::uint32_t value;
};

class ParseNumber : public ::testing::TestWithParam<number_case> {};

TEST_P(ParseNumber, FollowsTheNumberRule) {
    EXPECT_EQ(parse_number(GetParam().text), GetParam().value);
}

// Leading spaces and tabs are skipped, then one sign is allowed, then digits count up to the first
// other byte; without digits the value is 0. Line feed, vertical tab and form feed are not
// skipped, unlike in strtoul. The value wraps at 2^32: 4294967299 - 4294967296 = 3, and -1 becomes
// 0xFFFFFFFF.
INSTANTIATE_TEST_SUITE_P(Lines, ParseNumber,
                         ::testing::Values(number_case{"   12", 12}, number_case{"+5", 5},
                                           number_case{"-1", 0xFFFFFFFFu}, number_case{"", 0},
                                           number_case{"x", 0}, number_case{"3 files", 3},
                                           number_case{" 2048", 2048}, number_case{"12abc", 12},
                                           number_case{"\t300", 300}, number_case{" - 5", 0},
                                           number_case{"--5", 0}, number_case{"+-5", 0},
                                           number_case{"\n5", 0}, number_case{"\v5", 0},
                                           number_case{"\f5", 0}, number_case{"4294967296", 0},
                                           number_case{"4294967299", 3}));

struct count_case {
    std::string bytes;
    std::int16_t count;
};

class ReadCount : public ::testing::TestWithParam<count_case> {};

TEST_P(ReadCount, KeepsTheLow16BitsSigned) {
    memory_stream stream(GetParam().bytes);
    // This call is also what moves the stream past "DWB"; read_count expects to start right behind
    // it.
    ASSERT_TRUE(check_signature(stream.get()).is_library);
    count_result count = read_count(stream.get());
    EXPECT_EQ(count.read.status, read_status::ok);
    EXPECT_EQ(count.count, GetParam().count);
}

// The number is cut to 16 bits and read as signed: 32768 is 0x8000 and becomes -32768, and 65539 -
// 65536 leaves 3. A file that ends after "DWB" gives 0 with status ok, not an end of file.
INSTANTIATE_TEST_SUITE_P(CountLines, ReadCount,
                         ::testing::Values(count_case{"DWB 3\r", 3}, count_case{"DWB3\r", 3},
                                           count_case{"DWB   3\r", 3}, count_case{"DWB", 0},
                                           count_case{"DWB-2\r", -2},
                                           count_case{"DWB32768\r", -32768},
                                           count_case{"DWB65539\r", 3}));

TEST(CheckSignature, OnlyDWBAtTheStartIsALibrary) {
    // The s suffix keeps the zero bytes as part of the strings. Each temporary stream lives until
    // the end of its full expression, so it is still open while the signature is checked.
    for (const std::string& bytes : {"DW"s, ""s, "DW\0"s, "dwb"s, "xDWB"s, "D\0B"s})
        EXPECT_FALSE(check_signature(memory_stream(bytes).get()).is_library) << bytes;
    EXPECT_TRUE(check_signature(memory_stream("DWB").get()).is_library);
}

struct record_case {
    std::string lines;
    dir_entry expected;
};

class ReadRecord : public ::testing::TestWithParam<record_case> {};

TEST_P(ReadRecord, LowersNamesAndLabelsTypes) {
    memory_stream stream(GetParam().lines);
    dir_entry entry;
    ASSERT_EQ(read_record(stream.get(), entry).status, read_status::ok);
    EXPECT_EQ(entry.name, GetParam().expected.name);
    EXPECT_EQ(entry.type, GetParam().expected.type);
    EXPECT_EQ(entry.size, GetParam().expected.size);
}

// Name and type end at a zero byte. Only A to Z are lowered, so C1 and '[' stay. The type is "prg"
// for exactly "P"; "p", "PRG", "P " and an empty line all become "seq". Sizes wrap to signed 32
// bits, so 2147483648 turns negative. In the CR LF row the line feeds spoil the other two fields:
// "\nP" is not "P", and "\n5" has no leading digit and reads as 0.
INSTANTIATE_TEST_SUITE_P(
    Records, ReadRecord,
    ::testing::Values(record_case{"HELLO WORLD\rP\r 2048\r", {"hello world", "prg", 2048}},
                      record_case{"Demo-2\rS\r12abc\r", {"demo-2", "seq", 12}},
                      record_case{"\xC1\xE9Z@[\rU\r\t300\r", {"\xC1\xE9z@[", "seq", 300}},
                      record_case{"AB\0CD\rP\0more\r7\r"s, {"ab", "prg", 7}},
                      record_case{"a\rp\r1\r", {"a", "seq", 1}},
                      record_case{"a\rPRG\r1\r", {"a", "seq", 1}},
                      record_case{"a\rP \r1\r", {"a", "seq", 1}},
                      record_case{"a\r\r1\r", {"a", "seq", 1}},
                      record_case{"a\rP\r2147483648\r", {"a", "prg", -2147483647 - 1}},
                      // Names longer than 16 bytes are cut to 16.
                      record_case{"ABCDEFGHIJKLMNOPQRST\rP\r1\r", {"abcdefghijklmnop", "prg", 1}},
                      // Written with CR LF: each line after the first begins with a line feed.
                      record_case{"\nHELLO\r\nP\r\n5\r", {"\nhello", "seq", 0}}));

// The third record has a name and a type, but its size line would begin at the end of the stream.
// The record is dropped, the two complete ones stay, and the status tells that fewer than the 5
// announced were found.
TEST(ReadDirectory, StopsAtTheFirstRecordThatBeginsAtTheEnd) {
    memory_stream stream("A\rP\r1\rB\rS\r2\rC\rP");
    directory_table table = read_directory(stream.get(), 5);
    EXPECT_EQ(table.read.status, read_status::end_of_file);
    ASSERT_EQ(table.entries.size(), 2u);
    EXPECT_EQ(table.entries[1].name, "b");
}

TEST(ReadDirectory, LeavesTheStreamAtTheDataArea) {
    memory_stream stream("A\rP\r1\rB\rS\r2\rxyz");
    directory_table table = read_directory(stream.get(), 2);
    EXPECT_EQ(table.read.status, read_status::ok);
    EXPECT_EQ(table.entries.size(), 2u);
    // The byte after the last size line is the first byte of member data, so the reader must not
    // take anything beyond that line's carriage return.
    EXPECT_EQ(std::getc(stream.get()), 'x');
}

// A negative count is a normal result of read_count, as "DWB-2" shows, so it must neither loop nor
// move the stream.
TEST(ReadDirectory, ReadsNothingForACountOfZeroOrBelow) {
    memory_stream stream("A\rP\r1\r");
    EXPECT_TRUE(read_directory(stream.get(), -2).entries.empty());
    EXPECT_EQ(std::getc(stream.get()), 'A');
}

struct damage_case {
    std::string bytes;
    std::vector<std::string> damage;
};

class LibraryDamage : public ::testing::TestWithParam<damage_case> {};

TEST_P(LibraryDamage, IsNamedByMemberAndLine) {
    memory_stream stream(GetParam().bytes);
    ASSERT_TRUE(check_signature(stream.get()).is_library);
    count_result count = read_count(stream.get());
    directory_table directory = read_directory(stream.get(), count.count);
    EXPECT_EQ(library_damage(count, directory), GetParam().damage);
}

// Fills the line limit, so its carriage return is read as an empty type line and "P" lands in the
// size line. The bad sizes that follow are consequences, and only the first cause is reported.
const std::string long_name(80, 'N');

// A number line is sound when it holds one optional sign and digits, with spaces or tabs around
// them; "3 files" is damage although it reads as 3. Quoted lines show control bytes as \x escapes.
// "read as" gives the value the reader took when it differs from the written one: 4294967396 -
// 4294967296 = 100 for a size, and -40000 + 65536 = 25536 for a count. 9223372036854775807 has all
// of its low 32 bits set and reads as -1.
INSTANTIATE_TEST_SUITE_P(
    Libraries, LibraryDamage,
    ::testing::Values(
        damage_case{"DWB 2\rA\rP\r3\rB\rS\r 4 \r", {}},
        damage_case{"DWB\t2\t\rA\rP\r+3\rB\rS\r-0\r", {}},
        // "DWB" alone reads as no members, but is no library any writer made.
        damage_case{"DWB", {"no count line after \"DWB\""}},
        damage_case{"DWB\r", {"count line \"\": not a number"}},
        damage_case{"DWB 12\0abc\r"s, {"count line \" 12\\x00abc\": not a number"}},
        damage_case{"DWB65539\r", {"count line \"65539\": more than 32767 members (read as 3)"}},
        damage_case{"DWB 1\rA\rP\r3\0x\r"s, {"member 1, size line \"3\\x00x\": not a number"}},
        damage_case{"DWBxyz\r", {"count line \"xyz\": not a number"}},
        damage_case{"DWB3 files\r", {"count line \"3 files\": not a number"}},
        damage_case{"DWB-1\r", {"count line \"-1\": a negative count (-1)"}},
        damage_case{"DWB32768\r",
                    {"count line \"32768\": more than 32767 members (read as -32768)"}},
        damage_case{"DWB 1\rA\rP\r12abc\r", {"member 1, size line \"12abc\": not a number"}},
        damage_case{"DWB 1\rA\rP\r\r", {"member 1, size line \"\": not a number"}},
        damage_case{"DWB 1\rA\rP\r- 5\r", {"member 1, size line \"- 5\": not a number"}},
        damage_case{"DWB 1\rA\rP\r\x1b[2J\r", {"member 1, size line \"\\x1b[2J\": not a number"}},
        damage_case{"DWB 1\rA\rP\r-5\r", {"member 1, size line \"-5\": a negative size"}},
        // Sizes of 2 GiB or more wrap to a negative size or to a small one
        // that takes the next member's bytes: the line says what it meant.
        damage_case{"DWB 2\rA\rP\r1\rB\rP\r2147483648\r",
                    {"member 2, size line \"2147483648\": 2 GiB or more, which no member holds "
                     "(read as -2147483648)"}},
        damage_case{"DWB 1\rA\rP\r 4294967396 \r",
                    {"member 1, size line \" 4294967396 \": 2 GiB or more, which no member "
                     "holds (read as 100)"}},
        damage_case{"DWB 1\rA\rP\r9223372036854775807\r",
                    {"member 1, size line \"9223372036854775807\": 2 GiB or more, which no "
                     "member holds (read as -1)"}},
        damage_case{"DWB 1\rA\rP\r2147483647\r", {}},
        // A negative count that the low 16 bits turn positive.
        damage_case{"DWB-65535\rA\rP\r1\r",
                    {"count line \"-65535\": a negative count (read as 1)"}},
        damage_case{"DWB-40000\r", {"count line \"-40000\": a negative count (read as 25536)"}},
        // An 80-byte count line and then an LF: a line without an end, no CR LF.
        damage_case{"DWB" + std::string(79, '0') + "1\nA\rP\r1\r",
                    {"count line: 80 bytes without a line end; the directory is misread from "
                     "here on"}},
        // A text-mode transfer is said once, not once per line.
        damage_case{"DWB 2\r\nA\r\nP\r\n5\r\nB\r\nS\r\n3\r\n", {crlf_damage}},
        // From a line that fills the limit on, the directory is misread.
        damage_case{"DWB" + std::string(79, '0') + "1\rA\rP\rx\r",
                    {"count line: 80 bytes without a line end; the directory is misread from "
                     "here on"}},
        damage_case{"DWB 2\r" + long_name + "\rP\r3\rB\rS\rx\r",
                    {"member 1, name line: 80 bytes without a line end; the directory is "
                     "misread from here on"}}));

TEST(LibraryDamageLimit, AFloodOfBadLinesIsCutShort) {
    std::string bytes = "DWB 30\r";
    for (int number = 0; number < 30; ++number)
        bytes += "A\rP\rx\r";
    memory_stream stream(bytes);
    // The result is not needed; the call only steps past "DWB".
    check_signature(stream.get());
    count_result count = read_count(stream.get());
    std::vector<std::string> damage =
        library_damage(count, read_directory(stream.get(), count.count));
    // The 30 bad size lines exceed the limit of 20, so 20 reports remain and one closing line
    // counts the other 10. That line comes on top of the limit, hence the + 1.
    ASSERT_EQ(damage.size(), damage_report_limit + 1);
    EXPECT_EQ(damage[19], "member 20, size line \"x\": not a number");
    EXPECT_EQ(damage.back(), "and 10 more damaged lines");
}

// The accepted text is a zero byte, a blank name and two more zero bytes. Without the s suffix the
// string would end at its first byte.
TEST(CpmLibrary, IsRecognisedByItsFirstDirectoryEntry) {
    EXPECT_TRUE(is_cpm_library("\0           \0\0"s));
    EXPECT_FALSE(is_cpm_library("\0          "s)); // too short
    EXPECT_FALSE(is_cpm_library("\x01           "s));
    EXPECT_FALSE(is_cpm_library("DWB 3\rA\rP\r1\r"s));
}

} // namespace
} // namespace quarn
