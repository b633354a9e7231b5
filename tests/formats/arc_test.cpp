// ARC entries unpacked in every mode and version, from our own encoder
// (itself proven against cbmconvert in the end-to-end tests), and the
// damage an entry can carry.
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "arc_writer.hpp"
#include "formats/arc.hpp"
#include "library_builder.hpp"

namespace quarn {
namespace {

using testing::arc_entry;
using testing::arc_member_input;
using testing::pattern_bytes;

// An entry's header and what it unpacks to.
arc_unpacked unpack_entry(const std::string& entry) {
    std::optional<arc_header> header = parse_arc_header(entry);
    EXPECT_TRUE(header);
    if (!header)
        return {};
    return unpack_arc(*header, std::string_view(entry).substr(header->length), c64_file_limit);
}

struct unpack_case {
    int version;
    int mode;
};

class ArcUnpack : public ::testing::TestWithParam<unpack_case> {};

// Every byte value (beyond what cbmconvert 2.1.5 decodes in Huffman modes),
// long runs, the escape byte itself, and enough LZW codes to reach 12 bits.
TEST_P(ArcUnpack, GivesBackEveryByte) {
    std::string bytes = pattern_bytes(9000, 3) + std::string(700, '\xFE') + std::string(300, 'a') +
                        "\xFE\xFE" + pattern_bytes(20, 4);
    for (const std::string& input : {bytes, std::string("x"), std::string(1000, '\0')}) {
        arc_unpacked unpacked =
            unpack_entry(arc_entry({"NAME", 'P', input, GetParam().mode}, GetParam().version));
        EXPECT_EQ(unpacked.problem, "");
        EXPECT_EQ(unpacked.bytes, input);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ArcUnpack,
                         ::testing::Values(unpack_case{1, 0}, unpack_case{1, 1}, unpack_case{1, 2},
                                           unpack_case{2, 0}, unpack_case{2, 1}, unpack_case{2, 2},
                                           unpack_case{2, 3}, unpack_case{2, 4}, unpack_case{2, 5}),
                         [](const auto& info) {
                             return "v" + std::to_string(info.param.version) + "_mode" +
                                    std::to_string(info.param.mode);
                         });

TEST(ArcUnpack, ReportsAChecksumThatTheBytesDoNotGive) {
    std::string entry = arc_entry({"NAME", 'P', "hello world", 0}, 2);
    entry[2] = static_cast<char>(entry[2] ^ 1);
    arc_unpacked unpacked = unpack_entry(entry);
    EXPECT_EQ(unpacked.bytes, "hello world");
    EXPECT_NE(unpacked.problem.find("checksum"), std::string::npos);
    EXPECT_NE(unpacked.problem.find("decoded bytes give"), std::string::npos);
}

TEST(ArcUnpack, ReportsPackedBytesThatAreNotValid) {
    std::string text = pattern_bytes(3000, 5);
    std::string lzw = arc_entry({"NAME", 'P', text, 3}, 2);
    std::optional<arc_header> header = parse_arc_header(lzw);
    ASSERT_TRUE(header);
    // A code far past the table: its first byte's top bits set.
    std::string bad = lzw;
    bad[header->length + 1] = '\xFF';
    bad[header->length + 2] = '\xFF';
    EXPECT_NE(unpack_entry(bad).problem, "");
    // Cut short, before the end code.
    EXPECT_NE(unpack_arc(*header, std::string_view(lzw).substr(header->length, 50), c64_file_limit)
                  .problem,
              "");
    // A Huffman table whose first length says 31.
    std::string huffman = arc_entry({"NAME", 'P', text, 2}, 2);
    header = parse_arc_header(huffman);
    huffman[header->length] = '\x1F';
    EXPECT_EQ(unpack_entry(huffman).problem, "a Huffman code length over 24");
}

TEST(ArcUnpack, OnePassLzwTakesItsSizeFromItsBytesAndStaysWithinTheLimit) {
    std::string text(200000, 'z');
    std::string entry = arc_entry({"NAME", 'P', text, 5}, 2);
    std::optional<arc_header> header = parse_arc_header(entry);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->size, 0); // the header's size is not valid in this mode
    std::string_view packed = std::string_view(entry).substr(header->length);
    EXPECT_EQ(unpack_arc(*header, packed, c64_file_limit).bytes.size(), text.size());
    arc_unpacked capped = unpack_arc(*header, packed, 1000);
    EXPECT_EQ(capped.bytes.size(), 1000u);
    EXPECT_NE(capped.problem.find("more than a C64 file holds"), std::string::npos);
}

TEST(ArcStart, FindsTheArchiveBehindAnSdaStub) {
    std::string sda = testing::arc_bytes({{"A", 'P', "x", 0}}, 2, true);
    std::optional<arc_start> start = find_arc_start(sda);
    ASSERT_TRUE(start);
    EXPECT_TRUE(start->self_dissolving);
    EXPECT_EQ(start->offset, 254);
    EXPECT_TRUE(parse_arc_header(std::string_view(sda).substr(254)));
    // The C128 kind: line 15, SYS 7...: one byte earlier.
    std::string c128("\x01\x1c\x0d\x1c\x0f\x00\x9e"
                     "7183",
                     11);
    EXPECT_EQ(find_arc_start(c128)->offset, 9 * 254 - 1);
}

TEST(ArcStart, APlainProgramIsNoArchive) {
    // A program at 0x0801 passes for a version 1 start, but its header does not hold.
    std::string program("\x01\x08\x0b\x08\x0a\x00\x99\x22HI\x22\0\0\0", 14);
    ASSERT_TRUE(find_arc_start(program));
    EXPECT_FALSE(parse_arc_header(program));
    EXPECT_FALSE(find_arc_start("DWB 1\r"));
}

} // namespace
} // namespace quarn
