/*
 * Checks the PC64 header's exact bytes and the host file names given to members, including how
 * clashing names are numbered.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "formats/file_names.hpp"
#include "formats/pc64.hpp"

namespace quarn {
namespace {

using namespace std::string_literals;

// The header is 8 bytes of signature, 16 of name and 2 zeros. A 12-byte name thus ends in 4 + 2
// zeros, and a 19-letter one is cut after P.
TEST(Pc64Header, KeepsTheStoredNameFilledWithZeroBytes) {
    EXPECT_EQ(pc64_header("HELLO World\xC1"), "C64File\0HELLO World\xC1\0\0\0\0\0\0"s);
    EXPECT_EQ(pc64_header("ABCDEFGHIJKLMNOPQRS"), "C64File\0ABCDEFGHIJKLMNOP\0\0"s);
    EXPECT_EQ(pc64_header("").size(), pc64_header_size);
}

dir_entry typed(std::string name, std::string type_line) {
    dir_entry entry;
    entry.name = std::move(name);
    entry.type = type_line == "P" ? "prg" : "seq";
    entry.type_line = std::move(type_line);
    return entry;
}

// "hello" and "HELLO" clash despite their case, but "S" counts from 00 by itself. The letter
// follows type_line: "U" gives .u00 although typed() made it "seq", and a lower-case "p" does not
// count as "P".
TEST(Pc64Names, TypeLetterAndNumbersCountingUpOnClashes) {
    std::vector<dir_entry> entries{typed("hello", "P"), typed("HELLO", "P"), typed("hello", "S"),
                                   typed("notes", "U"), typed("con", "p")};
    EXPECT_EQ(
        member_file_names(entries, naming::pc64),
        (std::vector<std::string>{"hello.p00", "HELLO.p01", "hello.s00", "notes.u00", "con_.s00"}));
}

} // namespace
} // namespace quarn
