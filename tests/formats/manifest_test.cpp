/*
 * Checks the JSON records for members and libraries, each a single line ending in a line feed.
 * Both kinds need their texts escaped as json_string does it, since names and paths may hold any
 * bytes.
 */
#include <gtest/gtest.h>
#include <string>

#include "formats/manifest.hpp"

namespace quarn {
namespace {

using namespace std::string_literals;

struct string_case {
    std::string text;
    std::string json;
};

class JsonString : public ::testing::TestWithParam<string_case> {};

// Quotes, backslashes and control bytes, 0x7F included, are escaped, and valid UTF-8 passes
// unchanged. Every byte of an invalid sequence becomes its own U+FFFD (EF BF BD), so the three
// bytes of a surrogate give three of them.
TEST_P(JsonString, IsValidJsonForAnyBytes) {
    EXPECT_EQ(json_string(GetParam().text), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonString,
    ::testing::Values(string_case{"games.lbr", "\"games.lbr\""},
                      string_case{"a\"b\\c", "\"a\\\"b\\\\c\""},
                      string_case{"\r\n\x1B\x7F"s, "\"\\u000d\\u000a\\u001b\\u007f\""},
                      string_case{"\0x"s, "\"\\u0000x\""},
                      string_case{"\xC3\xA4rger \xF0\x9F\xAF\xB0",
                                  "\"\xC3\xA4rger \xF0\x9F\xAF\xB0\""},
                      // A lone byte, a cut sequence, an overlong form, a surrogate.
                      string_case{"\xC1\xDA", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
                      string_case{"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
                      string_case{"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
                      string_case{"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}));

// The field names and their order are what scripts rely on.
TEST(MemberJson, NamesEveryFieldInOneLine) {
    dir_entry entry;
    entry.name = "hiscore";
    // The JSON name comes from these stored bytes, not from entry.name: 0xD3 is a shifted 'S' and
    // gives "hiScore", where entry.name has lost the capital. "name_hex" keeps the exact bytes.
    entry.stored_name = "HI\xD3"
                        "CORE\"";
    entry.type_line = "P";
    entry.size = 300;
    // The record only points to the entry, which must outlive it. "complete" is true because the
    // 300 bytes read match entry.size.
    member_record record{"games.lbr", 2, &entry, 88, 300, {"352441c2", "m", "s"}};
    record.look.load_address = 2049;
    record.look.basic = true;
    record.look.sys_address = 2061;
    EXPECT_EQ(member_json(record),
              "{\"record\":\"member\",\"library\":\"games.lbr\",\"number\":2,"
              "\"name\":\"hiScore\\\"\",\"name_hex\":\"4849d3434f524522\",\"type\":\"P\","
              "\"size\":300,\"offset\":88,\"complete\":true,\"crc32\":\"352441c2\","
              "\"md5\":\"m\",\"sha1\":\"s\",\"load_address\":2049,\"basic\":true,\"sys\":2061,"
              "\"kind\":null}\n");

    record.offset.reset(); // read from a pipe
    // 120 of 300 bytes makes the member incomplete.
    record.bytes_read = 120;
    record.look = {};
    record.look.kind = "zip";
    // Only now does the "file" field appear, as null until a file is set; the first record above
    // ends at "kind".
    record.dissolving = true;
    std::string line = member_json(record);
    EXPECT_NE(line.find("\"offset\":null,\"complete\":false,"), std::string::npos) << line;
    EXPECT_NE(line.find("\"load_address\":null,\"basic\":false,\"sys\":null,\"kind\":\"zip\","
                        "\"file\":null}"),
              std::string::npos)
        << line;
    record.file = "out/hiscore.prg";
    EXPECT_TRUE(member_json(record).ends_with(",\"file\":\"out/hiscore.prg\"}\n"));
}

TEST(LibraryJson, CarriesTheReports) {
    // The empty optional leaves "bytes_after" out altogether, unlike a member's unknown offset,
    // which is written as null. The second record sets it to 12 and gets the field.
    library_record record{"x",
                          "/tmp/x.lbr",
                          false,
                          1,
                          3,
                          std::nullopt,
                          {"/tmp/x.lbr: member 1: library ends early: 3 of 5 bytes"}};
    EXPECT_EQ(library_json(record),
              "{\"record\":\"library\",\"library\":\"x\",\"path\":\"/tmp/x.lbr\",\"ok\":false,"
              "\"members\":1,\"bytes\":3,\"problems\":[\"/tmp/x.lbr: member 1: library ends "
              "early: 3 of 5 bytes\"]}\n");
    record = {"y", "/y.lbr", true, 0, 0, 12, {}};
    EXPECT_EQ(library_json(record),
              "{\"record\":\"library\",\"library\":\"y\",\"path\":\"/y.lbr\",\"ok\":true,"
              "\"members\":0,\"bytes\":0,\"bytes_after\":12,\"problems\":[]}\n");
}

} // namespace
} // namespace quarn
