/*
 * Runs copy_bytes and pass_over on in-memory libraries and checks the count they report, the bytes
 * that reach the member's file, and where the library stream stands afterwards. That place matters
 * as much as the data: one byte too many or too few would shift whatever is read next. A getc
 * after the call shows it.
 */
#include <cerrno>
#include <gtest/gtest.h>
#include <string>

#include "library_builder.hpp"
#include "memory_stream.hpp"
#include "formats/member_bytes.hpp"

namespace quarn {
namespace {

using testing::memory_stream;
using testing::stream_ptr;
using testing::written_bytes;

class CopyBytes : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(CopyBytes, TakesExactlyTheCountAndNoMore) {
    std::int32_t count = GetParam();
    std::string data = testing::pattern_bytes(20000, 7);
    memory_stream library(data + "NEXT");
    stream_ptr member(std::tmpfile());

    copy_result copied = copy_bytes(library.get(), member.get(), count);

    std::size_t expected = count > 0 ? static_cast<std::size_t>(count) : 0;
    EXPECT_EQ(copied.bytes_read, static_cast<std::int64_t>(expected));
    EXPECT_EQ(copied.read_error, 0);
    EXPECT_EQ(copied.write_error, 0);
    EXPECT_EQ(written_bytes(member.get()), data.substr(0, expected));
    // Count 20000 lands on the added 'N', a smaller one on the first pattern byte not taken. getc
    // returns an unsigned char as an int, so without the cast a byte above 127 would compare as
    // negative.
    EXPECT_EQ(std::getc(library.get()), static_cast<unsigned char>((data + 'N')[expected]));
}

// One block, one byte over a block, several blocks, nothing.
INSTANTIATE_TEST_SUITE_P(Counts, CopyBytes, ::testing::Values(1, 8191, 8192, 8193, 20000, 0, -5));

TEST(CopyBytesShort, TheLibraryEndingEarlyGivesWhatIsLeft) {
    memory_stream library(std::string(120, 'a'));
    stream_ptr member(std::tmpfile());
    copy_result copied = copy_bytes(library.get(), member.get(), 300);
    EXPECT_EQ(copied.bytes_read, 120);
    EXPECT_EQ(copied.read_error, 0);
    EXPECT_EQ(written_bytes(member.get()), std::string(120, 'a'));
}

TEST(CopyBytesWriteFailure, StillTakesTheRestOfTheMember) {
    memory_stream library(testing::pattern_bytes(20000, 1) + "N");
    // /dev/full opens for writing and then refuses data with ENOSPC, so the failure comes during
    // the copy and not at fopen.
    stream_ptr full(std::fopen("/dev/full", "wb"));
    ASSERT_NE(full, nullptr);
    copy_result copied = copy_bytes(library.get(), full.get(), 20000);
    EXPECT_EQ(copied.write_error, ENOSPC);
    EXPECT_EQ(copied.bytes_read, 20000);
    EXPECT_EQ(std::getc(library.get()), 'N');
}

TEST(PassOver, MovesForwardByReading) {
    memory_stream library("0123456789");
    EXPECT_EQ(pass_over(library.get(), 4).bytes_read, 4);
    EXPECT_EQ(std::getc(library.get()), '4');
    // Four bytes passed over and one taken by getc leave 5 of the 10; running out just gives a
    // smaller count.
    EXPECT_EQ(pass_over(library.get(), 100).bytes_read, 5);
}

} // namespace
} // namespace quarn
