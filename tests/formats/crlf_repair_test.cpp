/*
 * Checks the undoing of a transfer that put a line feed after each carriage return, in a stream of
 * chunks and in directory lines already split. The stream's state carries from one chunk to the
 * next, so a pair may be cut between reads. end_crlf has to follow the last chunk, because only
 * then is a final carriage return known to stand alone.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "formats/crlf_repair.hpp"

namespace quarn {
namespace {

using namespace std::string_literals;

struct undo_case {
    std::vector<std::string> chunks; // as they stream by
    std::string left;
    std::int64_t removed;
    // Offset of the first CR with no LF after it, counted over all chunks: "ab", "\r", "c" gives
    // 2. A lone CR just before the stream gives -1.
    std::optional<std::int64_t> lone_cr;
    bool after_directory = false; // the stream starts just after a CR
};

class UndoCrLf : public ::testing::TestWithParam<undo_case> {};

TEST_P(UndoCrLf, TakesOutTheLineFeedAfterEachCarriageReturn) {
    crlf_undo state{GetParam().after_directory};
    std::string left;
    // Each chunk is copied because undo_crlf edits the bytes in place; it returns how many are
    // left at the front.
    for (std::string chunk : GetParam().chunks)
        left.append(chunk.data(), undo_crlf(state, chunk.data(), chunk.size()));
    end_crlf(state);
    EXPECT_EQ(left, GetParam().left);
    EXPECT_EQ(state.removed, GetParam().removed);
    EXPECT_EQ(state.lone_cr, GetParam().lone_cr);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, UndoCrLf,
    ::testing::Values(undo_case{{"a\r\nb\r\n"}, "a\rb\r", 2, std::nullopt},
                      undo_case{{"\r\n\r\n\n\n"}, "\r\r\n\n", 2, std::nullopt}, // LF alone is data
                      undo_case{{"a\r", "\nb"}, "a\rb", 1, std::nullopt}, // CR and LF in two reads
                      undo_case{{"a\r", "", "\n"}, "a\r", 1, std::nullopt},
                      undo_case{{"\nxy"}, "xy", 1, std::nullopt, true},
                      undo_case{{"xy"}, "xy", 0, -1, true}, // the directory's last CR had no LF
                      undo_case{{"ab\rc\r\n"}, "ab\rc\r", 1, 2},
                      undo_case{{"ab", "\r", "c"}, "ab\rc", 0, 2},
                      undo_case{{"abc\r"}, "abc\r", 0, 3}, // the last CR of the file
                      undo_case{{""}, "", 0, std::nullopt}));

record_lines lines_of(std::string name, std::string type, std::string size) {
    return {std::move(name), std::move(type), std::move(size)};
}

TEST(DirectoryBeforeCrLf, TakesTheLeadingLineFeedOfEveryLine) {
    directory_table read;
    // Lines were split at the CR, so the added LF stands at the start of the next line.
    read.lines = {lines_of("\nHELLO", "\nP", "\n 300 "), lines_of("\nTEXT\n", "\nS", "\n12")};
    undone_directory undone = directory_before_crlf(read);
    ASSERT_TRUE(undone.table) << undone.why_not;
    ASSERT_EQ(undone.table->entries.size(), 2u);
    EXPECT_EQ(undone.table->entries[0].stored_name, "HELLO");
    EXPECT_EQ(undone.table->entries[0].size, 300);
    EXPECT_EQ(undone.table->entries[1].stored_name, "TEXT\n"); // an LF inside is the name's
    EXPECT_EQ(undone.table->entries[1].type_line, "S");
    EXPECT_TRUE(undone.table->damage.empty());

    read.lines[1][2] = "\n1x";
    EXPECT_EQ(directory_before_crlf(read).table->damage,
              std::vector<std::string>{"member 2, size line \"1x\": not a number"});
}

TEST(DirectoryBeforeCrLf, RefusesLinesTheTransferDidNotMake) {
    directory_table read;
    read.lines = {lines_of("\nHELLO", "P", "\n3")};
    EXPECT_EQ(directory_before_crlf(read).why_not,
              "member 1, type line has no line feed before it");
    // With its LF the line is 80 bytes long. Its length refuses the whole directory, whereas a
    // size that is no number only adds to the damage.
    read.lines = {lines_of("\nHELLO", "\nP", "\n" + std::string(79, '1'))};
    EXPECT_EQ(directory_before_crlf(read).why_not, "member 1, size line is too long");
}

} // namespace
} // namespace quarn
