// The zip directory: the end record behind a comment, zip64 fields, names
// in UTF-8 or CP437, local headers that disagree or overlap, and what
// Info-ZIP's zip writes (stored, deflated, encrypted, folders).
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "formats/zip.hpp"
#include "library_builder.hpp"
#include "process.hpp"
#include "zip_writer.hpp"

namespace quarn {
namespace {

using testing::zip_input;

// The whole directory as a reader sees it: the end record from the tail,
// the zip64 end record when there is one, then each entry's data offset.
struct read_zip {
    zip_directory directory;
    std::vector<std::uint64_t> data;
    std::vector<std::string> problems;
};

read_zip read_all(const std::string& file) {
    read_zip read;
    std::string_view bytes(file);
    std::size_t tail_start = bytes.size() > zip_tail_limit ? bytes.size() - zip_tail_limit : 0;
    std::optional<zip_end> end = find_zip_end(bytes.substr(tail_start));
    if (!end) {
        read.problems.push_back("no end record");
        return read;
    }
    if (end->zip64_end_offset) {
        EXPECT_TRUE(read_zip64_end(bytes.substr(*end->zip64_end_offset), *end));
    }
    read.directory =
        read_zip_directory(bytes.substr(end->directory_offset, end->directory_size), *end);
    for (const zip_entry& entry : read.directory.entries) {
        std::string problem;
        std::optional<std::uint64_t> at =
            zip_data_offset(bytes.substr(entry.header_offset, 300), entry, problem);
        read.data.push_back(at.value_or(entry.header_offset + zip_local_fixed));
        if (!problem.empty())
            read.problems.push_back(problem);
    }
    for (const std::string& overlap :
         zip_overlaps(read.directory.entries, read.data, end->directory_offset))
        read.problems.push_back(overlap);
    return read;
}

TEST(ZipDirectory, ReadsEntriesBehindACommentAndThroughZip64) {
    std::vector<zip_input> inputs{{"GAME.D64", testing::pattern_bytes(5000, 1)},
                                  {"notes/readme.txt", "hello", false, true},
                                  {"empty", ""}};
    for (const std::string& comment :
         {std::string(), std::string("PK\x05\x06", 4) + " a comment"}) {
        std::string file = testing::zip_bytes(inputs, comment);
        read_zip read = read_all(file);
        EXPECT_EQ(read.problems, std::vector<std::string>{});
        ASSERT_EQ(read.directory.entries.size(), 3u);
        for (std::size_t index = 0; index < inputs.size(); ++index) {
            const zip_entry& entry = read.directory.entries[index];
            EXPECT_EQ(entry.name, inputs[index].name);
            EXPECT_EQ(entry.size, inputs[index].bytes.size());
            EXPECT_EQ(entry.packed_size, inputs[index].bytes.size());
            EXPECT_EQ(entry.crc32, testing::crc32_of(inputs[index].bytes));
            EXPECT_EQ(file.substr(read.data[index], entry.size), inputs[index].bytes);
        }
    }
}

// Names are UTF-8 when flagged, or when Unix (or another system that is no
// DOS) wrote them and they are UTF-8; CP437 otherwise; Info-ZIP's Unicode
// path field wins while it names the entry it stands beside.
TEST(ZipDirectory, NamesAsUnzipReadsThem) {
    struct name_case {
        std::string stored;
        bool utf8;
        std::uint8_t made_on;
        std::string unicode_path; // the field's name; its CRC-32 is the stored name's
        std::string text;
    };
    const std::string u_umlaut = "\xC3\xBC";
    const std::vector<name_case> cases{
        {"\x81"
         "BER\xE1"
         "LLES.D64",
         false, 0, "",
         u_umlaut + "BER\xC3\x9F"
                    "LLES.D64"},                                // DOS: CP437
        {"\xB0\xFF", false, 11, "", "\xE2\x96\x91\xC2\xA0"},    // NTFS: CP437
        {u_umlaut + ".prg", true, 0, "", u_umlaut + ".prg"},    // flagged
        {u_umlaut + ".prg", false, 3, "", u_umlaut + ".prg"},   // Unix, UTF-8
        {"\x81.prg", false, 3, "", u_umlaut + ".prg"},          // Unix, no UTF-8
        {"\x81.prg", false, 0, "\xC3\xA9.prg", "\xC3\xA9.prg"}, // Unicode path
    };
    std::vector<zip_input> inputs;
    for (const name_case& named : cases) {
        zip_input input{named.stored, "x", named.utf8};
        input.made_on = named.made_on;
        input.unicode_path = named.unicode_path;
        inputs.push_back(input);
    }
    zip_input renamed{"\x82.prg", "x"}; // its Unicode path names another entry
    renamed.unicode_path = "\xC3\xB6.prg";
    renamed.unicode_crc_of = "\x81.prg";
    inputs.push_back(renamed);
    read_zip read = read_all(testing::zip_bytes(inputs));
    ASSERT_EQ(read.directory.entries.size(), cases.size() + 1);
    for (std::size_t index = 0; index < cases.size(); ++index)
        EXPECT_EQ(zip_name_text(read.directory.entries[index]), cases[index].text) << index;
    EXPECT_EQ(zip_name_text(read.directory.entries.back()), "\xC3\xA9.prg"); // CP437 0x82
    EXPECT_EQ(zip_method_name(6), "implode");
    EXPECT_EQ(zip_method_name(12), "bzip2");
}

TEST(ZipDirectory, LocalHeadersThatDisagreeOrOverlapAreDamage) {
    read_zip renamed =
        read_all(testing::zip_bytes({{"A", "aaaa"}, {"B", "bbbb", false, false, 0, "other"}}));
    EXPECT_EQ(renamed.problems,
              std::vector<std::string>{"its local header disagrees with the central directory"});

    // Both entries say they begin at the first local header: one set of
    // bytes counted twice.
    read_zip overlapping =
        read_all(testing::zip_bytes({{"A", "aaaa"}, {"A", "aaaa", false, false, 0, "", 0}}));
    ASSERT_EQ(overlapping.problems.size(), 1u);
    EXPECT_NE(overlapping.problems[0].find("its bytes overlap entry"), std::string::npos)
        << overlapping.problems[0];

    std::string file = testing::zip_bytes({{"A", "aaaa"}, {"B", "bbbb"}});
    std::string cut = file.substr(0, file.size() - 23); // the end record's last byte gone
    EXPECT_EQ(read_all(cut).problems, std::vector<std::string>{"no end record"});
}

// Info-ZIP's zip: a stored entry (-0), deflated ones in a folder, and an
// encrypted one (-P).
TEST(ZipDirectory, ReadsWhatInfoZipWrites) {
    if (std::system("command -v zip > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "zip is not installed";
    testing::scratch_directory dir;
    std::filesystem::create_directories(dir.path / "disks");
    testing::write_file(dir.path / "disks" / "game.d64", std::string(174848, '\0'));
    testing::write_file(dir.path / "plain.txt", "plain text");
    testing::write_file(dir.path / "secret.txt", "secret text, long enough to pack");
    std::string command = "cd '" + dir.path.string() +
                          "' && zip -q -0 a.zip plain.txt && zip -q -r a.zip disks &&"
                          " zip -q -P pw a.zip secret.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    read_zip read = read_all(testing::read_file(dir.path / "a.zip"));
    EXPECT_EQ(read.problems, std::vector<std::string>{});
    ASSERT_EQ(read.directory.entries.size(), 4u);
    const auto& entries = read.directory.entries;
    EXPECT_EQ(entries[0].name, "plain.txt");
    EXPECT_EQ(entries[0].method, zip_stored);
    EXPECT_EQ(entries[1].name, "disks/");
    EXPECT_EQ(entries[2].name, "disks/game.d64");
    EXPECT_EQ(entries[2].method, zip_deflated);
    EXPECT_EQ(entries[2].size, 174848u);
    EXPECT_LT(entries[2].packed_size, 1000u);
    EXPECT_EQ(entries[2].crc32, testing::crc32_of(std::string(174848, '\0')));
    EXPECT_TRUE(entries[3].encrypted);
}

} // namespace
} // namespace quarn
