/*
 * Checks what is needed to build a library: the text of its directory, and the member name, type
 * and data offset derived from a host file. A valid PC64 header decides the name; otherwise the
 * host file name is converted.
 */
#include <gtest/gtest.h>
#include <string>

#include "formats/library_writer.hpp"
#include "formats/pc64.hpp"

namespace quarn {
namespace {

using namespace std::string_literals;

// Each number stands between two spaces, and the first is where a minus sign would go.
TEST(LibraryDirectoryText, IsTheFormACommodoreProgramWrites) {
    EXPECT_EQ(library_directory_text({{"HELLO", "P", 300}, {"NOTES", "S", 0}}),
              "DWB 2 \rHELLO\rP\r 300 \rNOTES\rS\r 0 \r");
    EXPECT_EQ(library_directory_text({}), "DWB 0 \r");
}

struct host_case {
    std::string file_name;
    std::string first_bytes;
    host_member member;
};

class MemberOfHostFile : public ::testing::TestWithParam<host_case> {};

TEST_P(MemberOfHostFile, GivesNameAndType) {
    host_member member = member_of_host_file(GetParam().file_name, GetParam().first_bytes);
    EXPECT_EQ(member.name, GetParam().member.name);
    EXPECT_EQ(member.type_line, GetParam().member.type_line);
    EXPECT_EQ(member.data_offset, GetParam().member.data_offset);
    EXPECT_EQ(member.cut, GetParam().member.cut);
}

// Small letters become unshifted codes and capitals get the high bit, so 'H' (0x48) turns into
// 0xC8. A letter of two UTF-8 bytes becomes a single '?'. Extensions that name no type stay in the
// name. The offset 26 skips the PC64 header. The literals are split after \xD3 because the 'C'
// would be read as a further hex digit.
INSTANTIATE_TEST_SUITE_P(
    Files, MemberOfHostFile,
    ::testing::Values(
        // The PC64 header's name and the extension's type, whatever the host name.
        host_case{"whatever.p00",
                  pc64_header("HI\xD3"
                              "CORE"),
                  {"HI\xD3"
                   "CORE",
                   "P", 26}},
        host_case{"NOTES.S01", pc64_header("NOTES"), {"NOTES", "S", 26}},
        host_case{"tool.u00", pc64_header("TOOL") + "data", {"TOOL", "U", 26}},
        // Without its header it is another file.
        host_case{"fake.p00", "not a PC64 file at all....", {"FAKE.P00", "S"}},
        host_case{"Hello.prg",
                  "\x01\x08",
                  {"\xC8"
                   "ELLO",
                   "P"}},
        host_case{"notes.SEQ", "", {"NOTES", "S"}}, host_case{"x.usr", "", {"X", "U"}},
        host_case{"readme.txt", "", {"README.TXT", "S"}},
        host_case{"\xC3\xA4rger.prg", "", {"?RGER", "P"}},
        host_case{"a name longer than sixteen.prg", "", {"A NAME LONGER TH", "P", 0, true}},
        host_case{"exactly sixteen!.prg", "", {"EXACTLY SIXTEEN!", "P", 0, false}}));

} // namespace
} // namespace quarn
