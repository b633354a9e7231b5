/*
 * Compares the digests of whole strings with known values, then those of one hasher fed in pieces.
 * The hasher collects bytes through hash_bytes until finish_member returns the digests and makes
 * it ready for the next member.
 */
#include <gtest/gtest.h>
#include <string>

#include "formats/checksums.hpp"

namespace quarn {
namespace {

// Published check values: RFC 1321 and FIPS 180 for "abc", the CRC-32
// check value for "123456789", and the sums of nothing.
TEST(Checksums, MatchPublishedValues) {
    std::optional<checksums> abc = checksums_of("abc");
    ASSERT_TRUE(abc);
    EXPECT_EQ(abc->crc32, "352441c2");
    EXPECT_EQ(abc->md5, "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(abc->sha1, "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(checksums_of("123456789")->crc32, "cbf43926");

    std::optional<checksums> empty = checksums_of("");
    EXPECT_EQ(empty->crc32, "00000000");
    EXPECT_EQ(empty->md5, "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(empty->sha1, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Checksums, FedInPiecesEqualTheWholeAndStartAfreshForEachMember) {
    std::optional<member_hasher> hasher = new_member_hasher();
    ASSERT_TRUE(hasher);
    hash_bytes(*hasher, "12345");
    hash_bytes(*hasher, "");
    hash_bytes(*hasher, "6789");
    EXPECT_EQ(finish_member(*hasher).crc32, "cbf43926");
    // The same hasher goes on: the digest of "abc" alone comes out only if finish_member dropped
    // the nine digits hashed before it.
    hash_bytes(*hasher, "abc");
    EXPECT_EQ(finish_member(*hasher).md5, "900150983cd24fb0d6963f7d28e17f72");
}

} // namespace
} // namespace quarn
