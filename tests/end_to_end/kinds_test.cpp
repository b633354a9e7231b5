// Every kind of container through every form: the same three members, byte
// for byte, under the same names and types, and the kind named alike
// everywhere. Each kind also comes gzipped and through a pipe. A new kind
// is one more row.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#include "arc_writer.hpp"
#include "archive_fixtures.hpp"
#include "c64_reader.hpp"
#include "library_builder.hpp"
#include "process.hpp"
#include "zip_writer.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using testing::pattern_bytes;
using testing::read_file;
using testing::run_quarn;
using testing::scratch_directory;
using testing::write_file;

// Each begins with two bytes a tape takes as its load address.
struct member {
    std::string name;  // as a C64 holds it
    char type;         // P, S or U
    std::string bytes; // as every kind gives them back
};
// Each string that starts with a zero byte is built with an explicit length, because a plain
// literal would end at that byte and the address would be lost.
const std::vector<member> members{
    {"HELLO", 'P', "\x01\x08" + pattern_bytes(3000, 1)},
    {"NOTES", 'S', std::string("\x00\x10", 2) + pattern_bytes(500, 2)},
    {"TOOL", 'U', std::string("\x00\xC0", 2) + pattern_bytes(40, 3)}};

// The cast to unsigned char matters because tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string lower(std::string text) {
    for (char& letter : text)
        letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    return text;
}

// Expects an upper-case type letter: whatever is not P or S comes out as "usr", a lower-case 'p'
// included.
std::string suffix_of(char type) {
    return type == 'P' ? "prg" : type == 'S' ? "seq" : "usr";
}

// The kind does three jobs: it picks the branch that builds the download in SetUp, it is the text
// looked for in --json, and it names the test.
struct kind_row {
    std::string kind;  // as --json names it
    std::string file;  // the download
    bool host_names;   // its members are host files: a zip's paths
    std::string words; // what -lv and a member's --json line call one held in a container
};

// GoogleTest makes a new fixture for each test of each row, so a test starts with its own
// directory and freshly built downloads. The ways run inside one test do share that directory.
class Kinds : public ::testing::TestWithParam<kind_row> {
  protected:
    // Builds the row's download under row.file from the shared members, then a gzipped copy beside
    // it. A skip or a failed ASSERT in here keeps the test body from running.
    void SetUp() override {
        const kind_row& row = GetParam();
        if ((row.kind == "lynx" || row.kind.starts_with("d")) && !testing::have_cbmconvert())
            GTEST_SKIP() << "cbmconvert is not installed";
        // The library is written for each row that is not skipped: the library row uses it as its
        // download, and the disk rows are made from it further down.
        std::vector<testing::member> library;
        for (const member& file : members)
            library.push_back({file.name, std::string(1, file.type), file.bytes});
        write_file(dir.path / "games.lbr", testing::library_bytes(library));
        if (row.kind == "lynx") {
            std::vector<testing::c64_file> files;
            for (const member& file : members)
                files.push_back(
                    {file.name, static_cast<char>(std::tolower(file.type)), file.bytes});
            fs::rename(testing::lynx_by_cbmconvert(dir.path, files), dir.path / row.file);
        } else if (row.kind == "arc" || row.kind == "sda") {
            std::vector<testing::arc_member_input> inputs;
            for (std::size_t index = 0; index < members.size(); ++index)
                inputs.push_back({members[index].name, members[index].type, members[index].bytes,
                                  static_cast<int>(index)});
            // Both ARC kinds come from the same writer and the same inputs; only the last argument
            // tells them apart.
            write_file(dir.path / row.file, testing::arc_bytes(inputs, 2, row.kind == "sda"));
        } else if (row.kind == "t64") {
            // A tape entry holds the load address apart from the data, so the first two bytes are
            // taken off and joined low byte first: HELLO's 01 08 becomes 0x0801 with 3000 bytes
            // left. Without the unsigned casts, TOOL's 0xC0 could be sign-extended.
            std::vector<testing::tape_entry> tape;
            for (const member& file : members)
                tape.push_back(
                    {file.name,
                     static_cast<std::uint16_t>(static_cast<unsigned char>(file.bytes[0]) |
                                                static_cast<unsigned char>(file.bytes[1]) << 8),
                     file.bytes.substr(2),
                     file.type == 'P'   ? '\x82'
                     : file.type == 'S' ? '\x81'
                                        : '\x83'});
            write_file(dir.path / row.file, testing::t64_bytes(tape, true));
        } else if (row.kind == "zip") {
            std::vector<testing::zip_input> entries;
            // A zip entry has no field for a C64 type, so the type travels as the extension: HELLO
            // of type P goes in as hello.prg.
            for (const member& file : members)
                entries.push_back({lower(file.name) + "." + suffix_of(file.type), file.bytes});
            write_file(dir.path / row.file, testing::zip_bytes(entries));
        } else if (row.kind != "library") {
            // Only the disk rows get here. The run makes the image from games.lbr, so these rows
            // test the writing of an image as well as the reading.
            ASSERT_EQ(run_quarn({"-q", "-D", row.file, "games.lbr"}, dir.path).status, 0);
        }
        // With -c the packed bytes go to standard output and the original stays, which the plain
        // and pipe ways still need.
        ASSERT_EQ(std::system(("cd '" + dir.path.string() + "' && gzip -k -c '" + row.file +
                               "' > '" + row.file + ".gz'")
                                  .c_str()),
                  0);
    }

    // A member's file under real names: a zip's entry is named so already.
    std::string real_name(const member& file) const {
        return lower(file.name) + "." + suffix_of(file.type);
    }

    // The run of `options` on the download as plain file, gzipped, or
    // through a pipe.
    testing::run_result run(std::vector<std::string> options, const std::string& how) {
        // The wrapper goes ahead of the command, so the shell sees the program as $0 and its
        // options as "$@"; the closing "-" stands where the file name would be. The pipeline's
        // status is that of its last command, so run.status is still the program's own.
        const std::string& file = GetParam().file;
        if (how == "pipe") {
            testing::run_options piped;
            piped.wrapper = {"/bin/sh", "-c",
                             "cd '" + dir.path.string() + "' && cat '" + file +
                                 "' | exec \"$0\" \"$@\" -"};
            return run_quarn(options, dir.path, piped);
        }
        // The options were passed by value, so adding the file name leaves the caller's list as it
        // was; the loop over forms below relies on that.
        options.push_back(how == "gzip" ? file + ".gz" : file);
        return run_quarn(options, dir.path);
    }

    scratch_directory dir;
};

// run() compares against "gzip" and "pipe"; any other word, such as "plain", means the file as it
// is.
const char* const ways[] = {"plain", "gzip", "pipe"};

// Each PC64 file of a folder: its type letter, and its bytes after the header.
std::multiset<std::pair<char, std::string>> pc64_files(const fs::path& folder) {
    // A multiset makes the comparison free of directory order and file names, while two equal
    // files would still count twice. The letter is the one after the dot, 'p' for .p00, and the
    // listing is left out because it is no member.
    std::multiset<std::pair<char, std::string>> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() != ".lst")
            files.insert(
                {entry.path().extension().string()[1], read_file(entry.path()).substr(26)});
    return files;
}

std::multiset<std::pair<char, std::string>> expected_pc64() {
    // The letters are lowered to match those that pc64_files takes from the extensions.
    std::multiset<std::pair<char, std::string>> files;
    for (const member& file : members)
        files.insert({static_cast<char>(std::tolower(file.type)), file.bytes});
    return files;
}

std::string crc32_text(const std::string& bytes) {
    // Eight digits and the terminating zero. The format pads with zeros, so a checksum of 0x1a2b
    // reads 00001a2b.
    char text[9];
    std::snprintf(text, sizeof text, "%08x", testing::crc32_of(bytes));
    return text;
}

TEST_P(Kinds, EveryFormGivesTheSameMembers) {
    for (const std::string how : ways) {
        SCOPED_TRACE(how);
        // Output left by the way before would satisfy the checks below even if this run wrote
        // nothing.
        fs::remove_all(dir.path / "out");
        auto numbered = run({"-q", "-d", "out/numbered"}, how);
        EXPECT_EQ(numbered.status, 0) << numbered.error;
        // Numbered files follow the order of the members, so this checks the order too.
        // EXPECT_TRUE on a comparison keeps thousands of binary bytes out of a failure message.
        for (std::size_t index = 0; index < members.size(); ++index)
            EXPECT_TRUE(
                read_file(dir.path / "out/numbered" / ("lbrfile." + std::to_string(index + 1))) ==
                members[index].bytes);
        // The folder has to stay the last word of each form, since form.back() is used to find the
        // output. With -x the members must land in the same place as without it, as none of them
        // is a container to open.
        for (const std::vector<std::string>& form :
             {std::vector<std::string>{"-q", "-n", "-d", "out/real"},
              std::vector<std::string>{"-q", "-x", "-n", "-d", "out/nested"}}) {
            auto real = run(form, how);
            EXPECT_EQ(real.status, 0) << real.error;
            for (const member& file : members)
                EXPECT_TRUE(read_file(dir.path / form.back() / real_name(file)) == file.bytes)
                    << form.back() << "/" << real_name(file);
        }
        auto pc64 = run({"-q", "-p", "-d", "out/pc64"}, how);
        EXPECT_EQ(pc64.status, 0) << pc64.error;
        EXPECT_EQ(pc64_files(dir.path / "out/pc64"), expected_pc64());
        // Onto a disk and back: the disk holds the same files.
        auto disk = run({"-q", "-D", "out/disk.d81"}, how);
        EXPECT_EQ(disk.status, 0) << disk.error;
        // Reads the new image directly and not through run(), which would open the row's download
        // again.
        auto back = run_quarn({"-q", "-p", "-d", "out/back", "out/disk.d81"}, dir.path);
        EXPECT_EQ(back.status, 0) << back.error;
        EXPECT_EQ(pc64_files(dir.path / "out/back"), expected_pc64());
    }
}

TEST_P(Kinds, EveryLookNamesTheSameMembersAndKind) {
    for (const std::string how : ways) {
        SCOPED_TRACE(how);
        auto list = run({"-lv"}, how);
        EXPECT_EQ(list.status, 0) << list.error;
        EXPECT_NE(list.output.find("3 files to dissolve\n"), std::string::npos) << list.output;
        for (const member& file : members) {
            // A zip shows the entry's whole name, hello.prg, where the other kinds show hello and
            // give the type apart.
            std::string shown = GetParam().host_names ? real_name(file) : lower(file.name);
            EXPECT_NE(list.output.find("=> " + shown), std::string::npos) << list.output;
        }
        EXPECT_NE(list.output.find("  P "), std::string::npos) << list.output;
        EXPECT_NE(list.output.find("  S "), std::string::npos) << list.output;
        EXPECT_NE(list.output.find("  U "), std::string::npos) << list.output;
        auto test = run({"-t"}, how);
        EXPECT_EQ(test.status, 0) << test.error;
        // The total is 3002 + 502 + 42 = 3546 bytes, load addresses included; it must be changed
        // along with the members.
        EXPECT_NE(test.output.find(": ok, 3 members, 3546 bytes"), std::string::npos)
            << test.output;
        auto json = run({"-t", "--json"}, how);
        EXPECT_EQ(json.status, 0) << json.error;
        // The layers it came in are said beside its kind.
        std::string kind = "\"kind\":\"" + GetParam().kind + "\"";
        // The text right after the kind is part of the match: for the plain and pipe ways "ok"
        // must follow at once, so a layer reported there by mistake fails the test.
        kind += how == "gzip" ? ",\"layers\":[\"gzip\"]," : ",\"ok\"";
        EXPECT_NE(json.output.find(kind), std::string::npos) << json.output;
        for (const member& file : members)
            EXPECT_NE(json.output.find("\"crc32\":\"" + crc32_text(file.bytes) + "\""),
                      std::string::npos)
                << json.output;
    }
    // Makes a library out of the download's members and unpacks it again. For the zip row,
    // hello.prg must be split into name and type on the way in, or it would not come back under
    // the same name.
    auto made = run_quarn({"-q", "-c", "made.lbr", "--members-of=" + GetParam().file}, dir.path);
    EXPECT_EQ(made.status, 0) << made.error;
    auto back = run_quarn({"-q", "-n", "-d", "made", "made.lbr"}, dir.path);
    EXPECT_EQ(back.status, 0) << back.error;
    for (const member& file : members)
        EXPECT_TRUE(read_file(dir.path / "made" / lower(file.name + "." + suffix_of(file.type))) ==
                    file.bytes)
            << file.name;
}

// Held in a zip, the download is named in every look as -x opens it, and
// -x finds its members.
TEST_P(Kinds, InsideAZipItIsNamedAsItIsOpened) {
    const kind_row& row = GetParam();
    write_file(dir.path / "outer.zip",
               testing::zip_bytes({{row.file, read_file(dir.path / row.file)}}));
    auto list = run_quarn({"-lv", "outer.zip"}, dir.path);
    EXPECT_EQ(list.status, 0) << list.error;
    // The two spaces before and the line end after hold the match to the whole last column, which
    // matters for a word as short as "zip".
    EXPECT_NE(list.output.find("  " + row.words + "\n"), std::string::npos) << list.output;
    auto json = run_quarn({"-t", "--json", "outer.zip"}, dir.path);
    // A member's line carries row.words, not the short row.kind used for the container itself, and
    // the brace requires it to be the last field.
    EXPECT_NE(json.output.find("\"kind\":\"" + row.words + "\"}"), std::string::npos)
        << json.output;
    // Members of a nested container go into a folder named after it with ".d" added, such as
    // inside/games.arc.d/hello.prg.
    auto nested = run_quarn({"-q", "-x", "-n", "-d", "inside", "outer.zip"}, dir.path);
    EXPECT_EQ(nested.status, 0) << nested.error;
    for (const member& file : members)
        EXPECT_TRUE(read_file(dir.path / "inside" / (row.file + ".d") / real_name(file)) ==
                    file.bytes)
            << real_name(file);
}

INSTANTIATE_TEST_SUITE_P(Rows, Kinds,
                         ::testing::Values(kind_row{"library", "games.lbr", false, "C64 library"},
                                           kind_row{"lynx", "games.lnx", false, "Lynx archive"},
                                           kind_row{"arc", "games.arc", false, "ARC archive"},
                                           kind_row{"sda", "games.sda", false, "SDA archive"},
                                           kind_row{"t64", "games.t64", false, "T64 archive"},
                                           kind_row{"zip", "games.zip", true, "zip"},
                                           kind_row{"d64", "games.d64", false, "d64 disk image"},
                                           kind_row{"d71", "games.d71", false, "d71 disk image"},
                                           kind_row{"d81", "games.d81", false, "d81 disk image"}),
                         [](const ::testing::TestParamInfo<kind_row>& info) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // wants each name once, so a new row's kind must keep to that.
                             return info.param.kind;
                         });

} // namespace
} // namespace quarn
