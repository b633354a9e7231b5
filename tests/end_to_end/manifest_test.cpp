// --json: lines that jq accepts, whose checksums are those that coreutils
// and gzip find in the written files, and a line for every library.
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "library_builder.hpp"
#include "process.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using testing::library_bytes;
using testing::member;
using testing::pattern_bytes;
using testing::read_file;
using testing::run_quarn;
using testing::scratch_directory;
using testing::write_file;

using namespace std::string_literals;

// What a shell command prints; the test fails when it fails.
std::string shell(const fs::path& where, const std::string& command) {
    // The command runs inside the given folder, so it can use relative names. The folder stands in
    // single quotes, which copes with spaces but not with a single quote in the path.
    std::string full = "cd '" + where.string() + "' && " + command;
    // Only standard output comes through the pipe; what the command says on standard error is not
    // part of the result.
    std::FILE* pipe = ::popen(full.c_str(), "r");
    std::string output;
    char chunk[4096];
    // Appending by length keeps zero bytes and chunks that are not full. The loop ends when fread
    // returns 0.
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        output.append(chunk, got);
    // pclose waits for the command and gives its status, which for a pipeline is that of the last
    // command. EXPECT is used because ASSERT returns without a value, which a function returning a
    // string cannot do.
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return output;
}

// The line end after the last line adds no empty entry, so the number of entries is the number of
// lines; empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');)
        fields.push_back(field);
    // getline stops at the end of the text and reports nothing after a final tab. "a<tab>b<tab>"
    // would give two fields, not three, and a row whose last value is null would fail the count of
    // ten.
    if (line.ends_with('\t'))
        fields.emplace_back(); // an empty last field
    return fields;
}

// A BASIC line 10 SYS 2061, an empty member, one that spans more than one
// copy block, text.
const std::vector<member> members{
    {"HELLO", "P", "\x01\x08\x0C\x08\x0A\x00\x9E 2061\x00\x00\x00"s + pattern_bytes(200, 1)},
    {"EMPTY", "S", ""},
    {"BIG", "P", pattern_bytes(1536 * 1024 + 7, 2)},
    {"NOTES", "S", "DEAR USER,\rTHIS IS TEXT.\r"},
};

// Here 215 + 0 + 1572871 + 25 = 1573111 bytes: the members' contents alone, without the library's
// directory.
std::size_t total_size(const std::vector<member>& list) {
    std::size_t total = 0;
    for (const member& each : list)
        total += each.bytes.size();
    return total;
}

// Each value in a member's line is checked against something outside quarn: the bytes that went
// in, their place in the library, and the checksums of other tools.
TEST(Json, ChecksumsAreThoseOfTheWrittenFiles) {
    scratch_directory scratch;
    // Kept in memory so that the offsets in the output can be checked against it.
    std::string library = library_bytes(members);
    write_file(scratch.path / "games.lbr", library);
    auto result = run_quarn({"--json", "-n", "-d", "out", "games.lbr"}, scratch.path);
    ASSERT_EQ(result.status, 0) << result.error;
    EXPECT_EQ(result.error, "");
    write_file(scratch.path / "lines.json", result.output);

    // Every line is JSON; the members' lines name their files.
    EXPECT_EQ(lines_of(shell(scratch.path, "jq -c . lines.json")).size(), 5u);
    // The order of this list fixes the row indexes used below: 0 file, 1 offset, 2 size, 3 CRC32,
    // 4 MD5, 5 SHA-1. @tsv writes null as an empty field.
    std::vector<std::string> rows = lines_of(shell(
        scratch.path, "jq -r 'select(.record == \"member\") | [.file, .offset, .size, .crc32, "
                      ".md5, .sha1, .load_address, .basic, .sys, .kind] | @tsv' lines.json"));
    // ASSERT, since the loop and the checks after it index members and rows by the same number.
    ASSERT_EQ(rows.size(), members.size());
    for (std::size_t index = 0; index < rows.size(); ++index) {
        std::vector<std::string> row = fields_of(rows[index]);
        ASSERT_EQ(row.size(), 10u) << rows[index];
        const std::string& file = row[0];
        std::string bytes = read_file(scratch.path / file);
        EXPECT_EQ(bytes, members[index].bytes) << file;
        // Offset and size must cut the member's exact bytes out of the library file. For the empty
        // member that is a cut of length 0.
        EXPECT_EQ(library.substr(std::stoull(row[1]), std::stoull(row[2])), bytes) << file;
        // gzip's trailer holds the CRC32, little-endian, which od reads back on this host.
        EXPECT_EQ(shell(scratch.path, "gzip -c '" + file + "' | tail -c 8 | od -An -tx4 -N4"),
                  " " + row[3] + "\n");
        // Reading from standard input makes md5sum print "-" for the name, so the file's path does
        // not enter the comparison.
        EXPECT_EQ(shell(scratch.path, "md5sum < '" + file + "'"), row[4] + "  -\n");
        EXPECT_EQ(shell(scratch.path, "sha1sum < '" + file + "'"), row[5] + "  -\n");
    }
    // The member starts with the bytes 01 08, low byte first: 0x0801 is 2049. The text after the
    // SYS token gives 2061. The closing tab means that the last field, the kind, is empty for this
    // member.
    EXPECT_EQ(rows[0].substr(rows[0].find("\t2049")), "\t2049\ttrue\t2061\t");
    EXPECT_TRUE(rows[3].ends_with("\tPETSCII text")) << rows[3];
    EXPECT_EQ(shell(scratch.path, "jq -c 'select(.record == \"library\") | "
                                  "[.library, .ok, .members, .bytes, .problems]' lines.json"),
              "[\"games.lbr\",true,4," + std::to_string(total_size(members)) + ",[]]\n");
}

// -l and -t read every member for its line and give the same lines as a
// dissolve, without the files.
TEST(Json, ListAndTestGiveTheDissolvesLinesWithoutFiles) {
    scratch_directory scratch;
    write_file(scratch.path / "games.lbr", library_bytes(members) + "tail");
    auto dissolved = run_quarn({"--json", "-d", "out", "games.lbr"}, scratch.path);
    auto listed = run_quarn({"-l", "--json", "games.lbr"}, scratch.path);
    auto tested = run_quarn({"--test", "--json", "games.lbr"}, scratch.path);
    ASSERT_EQ(dissolved.status, 0);
    ASSERT_EQ(listed.status, 0);
    // Lists and tests must agree in the whole output, library line included, so only the listing
    // is compared further.
    ASSERT_EQ(tested.output, listed.output);
    write_file(scratch.path / "dissolved.json", dissolved.output);
    write_file(scratch.path / "listed.json", listed.output);
    // Only a dissolve has files to name, so that one key is removed before comparing.
    std::string members_only = "jq -c 'select(.record == \"member\") | del(.file)' ";
    EXPECT_EQ(shell(scratch.path, members_only + "listed.json"),
              shell(scratch.path, members_only + "dissolved.json"));
    // select(.file) passes only lines where the key is present and not null, so the library's line
    // drops out and the four members remain in order.
    EXPECT_EQ(shell(scratch.path, "jq -r 'select(.file) | .file' dissolved.json"),
              "out/lbrfile.1\nout/lbrfile.2\nout/lbrfile.3\nout/lbrfile.4\n");
    EXPECT_EQ(shell(scratch.path, "jq -c 'select(.record == \"library\") | .bytes_after' "
                                  "listed.json"),
              "4\n");
}

// Every library gets its line, a failed one with the reports that standard
// error shows for it; batches print no headings.
TEST(Json, ALibraryThatFailsStillGetsItsLine) {
    scratch_directory scratch;
    write_file(scratch.path / "good.lbr", library_bytes({{"A", "P", "xy"}}));
    // Three bytes for members of 5 and 10: A gets 3 of 5 and B 0 of 10. Both are reported, not
    // just the first to run short.
    write_file(scratch.path / "short.lbr",
               library_bytes("2", {"A", "P", "5", "B", "S", "10"}, "abc"));
    write_file(scratch.path / "other.lbr", "not a library at all");
    auto result = run_quarn({"-t", "--json", "good.lbr", "missing.lbr", "short.lbr", "other.lbr"},
                            scratch.path);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output.find("==>"), std::string::npos);
    write_file(scratch.path / "lines.json", result.output);
    std::string here = testing::physical_path(scratch.path);
    // A library that could not be opened, or is none, has 0 members, while the short one counts
    // both that its directory names. The problems carry the text of the reports, physical path
    // included, but "library" stays as typed.
    EXPECT_EQ(shell(scratch.path, "jq -c 'select(.record == \"library\") | "
                                  "[.library, .ok, .members, .problems]' lines.json"),
              "[\"good.lbr\",true,1,[]]\n"
              "[\"missing.lbr\",false,0,[\"" +
                  here + "/missing.lbr: No such file or directory\"]]\n" +
                  "[\"short.lbr\",false,2,[\"" + here +
                  "/short.lbr: member 1: library ends early: 3 of 5 bytes\",\"" + here +
                  "/short.lbr: member 2: library ends early: 0 of 10 bytes\"]]\n" +
                  "[\"other.lbr\",false,0,[\"" + here + "/other.lbr: not a C64 library\"]]\n");
    // The library's line has the key "library" too; asking for .number leaves only member lines.
    // The checksums cover the bytes that were there: "abc" for the first member and nothing at all
    // for the second.
    EXPECT_EQ(shell(scratch.path, "jq -c 'select(.library == \"short.lbr\" and .number) | "
                                  "[.complete, .md5]' lines.json"),
              "[false,\"900150983cd24fb0d6963f7d28e17f72\"]\n"
              "[false,\"d41d8cd98f00b204e9800998ecf8427e\"]\n");
}

// The entry part of "file" is shown as "name" is: its bytes are PETSCII,
// graphics included, never a replacement character.
TEST(Json, DiskImageMembersNameTheirEntries) {
    scratch_directory scratch;
    // Two equal names test how entries are told apart. The third name is split into two literals
    // because a hex escape takes in every hex digit after it, and "\xAE1" would be read as one
    // number.
    write_file(scratch.path / "games.lbr", library_bytes({{"SAME", "P", "one"},
                                                          {"SAME", "P", "two"},
                                                          {"\xB0\xAE"
                                                           "1",
                                                           "P", "3"}}));
    auto result = run_quarn({"--json", "-D", "games.d64", "games.lbr"}, scratch.path);
    ASSERT_EQ(result.status, 0) << result.error;
    write_file(scratch.path / "lines.json", result.output);
    // The second SAME becomes same2 on the disk. The third name is taken from the output itself,
    // so the check is that both keys agree; jq's own line end closes the expected text.
    EXPECT_EQ(shell(scratch.path, "jq -r 'select(.file) | .file' lines.json"),
              "games.d64:same\ngames.d64:same2\ngames.d64:" +
                  shell(scratch.path, "jq -r 'select(.number == 3) | .name' lines.json"));
    // grep -c prints 0 when nothing matches but also exits with 1. "|| true" keeps that wanted
    // result from counting as a failed command in the helper.
    EXPECT_EQ(shell(scratch.path,
                    "jq -r '.file // empty' lines.json | grep -c $'\\xEF\\xBF\\xBD' || true"),
              "0\n");
}

} // namespace
} // namespace quarn
