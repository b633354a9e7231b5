// PC64 files and 1541 disk images, read back through cbmconvert and checked
// for the image's own bookkeeping.
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#include "c64_reader.hpp"
#include "library_builder.hpp"
#include "process.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using testing::c64_file;
using testing::directory_names;
using testing::library_bytes;
using testing::member;
using testing::pattern_bytes;
using testing::read_file;
using testing::run_quarn;
using testing::scratch_directory;
using testing::write_file;

struct library_case {
    std::string name;
    std::vector<member> members;
};

std::vector<member> numbered(int count, std::size_t size) {
    std::vector<member> members;
    for (int number = 1; number <= count; ++number)
        members.push_back({"F" + std::to_string(number), number % 3 ? "P" : "S",
                           pattern_bytes(size, static_cast<std::uint32_t>(number))});
    return members;
}

// What a C64 reader must find: the stored name cut to 16, the type and the bytes.
std::vector<c64_file> expected_files(const std::vector<member>& members) {
    std::vector<c64_file> files;
    for (const member& m : members)
        files.push_back({m.name.substr(0, 16),
                         m.type_line == "P"   ? 'p'
                         : m.type_line == "U" ? 'u'
                                              : 's',
                         m.bytes});
    return files;
}

std::vector<c64_file> sorted(std::vector<c64_file> files) {
    std::sort(files.begin(), files.end(), [](const c64_file& a, const c64_file& b) {
        return a.name != b.name ? a.name < b.name : a.bytes < b.bytes;
    });
    return files;
}

class EmulatorOutputs : public ::testing::TestWithParam<library_case> {
  protected:
    void SetUp() override {
        if (!testing::have_cbmconvert())
            GTEST_SKIP() << "cbmconvert is not installed";
    }
};

// On one disk a name already taken gets a number in its last characters.
std::vector<c64_file> renamed_on_disk(std::vector<c64_file> files) {
    std::vector<std::string> given;
    for (c64_file& file : files) {
        std::string name = file.name;
        for (int number = 2; std::find(given.begin(), given.end(), name) != given.end(); ++number)
            name = file.name.substr(0, 16 - std::to_string(number).size()) + std::to_string(number);
        given.push_back(file.name = name);
    }
    return files;
}

TEST_P(EmulatorOutputs, ComeBackThroughAnIndependentReader) {
    scratch_directory scratch;
    write_file(scratch.path / "games.lbr", library_bytes(GetParam().members));
    std::vector<c64_file> expected = expected_files(GetParam().members);
    std::vector<c64_file> on_disk = renamed_on_disk(expected);

    testing::run_result run = run_quarn({"-q", "-D", "games.d64", "games"}, scratch.path);
    ASSERT_EQ(run.error, ""); // -q: a renamed file is a note, and notes are quiet
    EXPECT_EQ(run.status, 0);
    std::string image = read_file(scratch.path / "games.d64");
    EXPECT_EQ(testing::disk_problems(image), std::vector<std::string>{});
    EXPECT_EQ(testing::read_with_cbmconvert({scratch.path / "games.d64"}, 'd'), on_disk);
    if (testing::have_cc1541()) {
        EXPECT_TRUE(testing::cc1541_validates(scratch.path / "games.d64"));
    }

    run = run_quarn({"-q", "-p", "-d", "pc64", "games"}, scratch.path);
    ASSERT_EQ(run.error, "");
    EXPECT_EQ(run.status, 0);
    std::vector<fs::path> written;
    for (const std::string& name : directory_names(scratch.path / "pc64"))
        if (name != "lbrfile.lst")
            written.push_back(scratch.path / "pc64" / name);
    EXPECT_EQ(sorted(testing::read_with_cbmconvert(written, 'p')), sorted(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, EmulatorOutputs,
    ::testing::Values(
        library_case{"one", {{"HELLO", "P", pattern_bytes(300, 1)}}},
        library_case{"sizes",
                     {{"EMPTY", "P", ""},
                      {"ONE", "S", "x"},
                      {"SECTOR", "U", pattern_bytes(254, 2)},
                      {"SECTOR+1", "P", pattern_bytes(255, 3)},
                      {"TWO SECTORS", "S", pattern_bytes(508, 4)},
                      {"BLOCK+1", "P", pattern_bytes(8193, 5)}}},
        library_case{"names",
                     {{"SIXTEEN CHARS AB", "P", "a"},
                      {"lower case name", "S", "b"},
                      {"MiXeD", "P", "c"},
                      {"\xC1\xE9z\x7F\xA0\xFF", "S", "d"},
                      {"A NAME LONGER THAN SIXTEEN", "P", "e"},
                      {"HELLO", "P", "same name"},
                      {"HELLO", "P", "same name again"}}},
        library_case{"files144", numbered(144, 1)},
        // 663 blocks and one more: a full disk.
        library_case{"blocks664", {{"BIG", "P", pattern_bytes(663 * 254, 6)}, {"LAST", "S", "z"}}}),
    [](const auto& info) { return info.param.name; });

struct refusal_case {
    std::string library;
    std::string needs;
};

// Members of the largest size a library can declare, and no data: a disk
// is planned for what the library holds, and the refusal comes before
// anything is read.
std::string huge_members(int count) {
    std::vector<std::string> lines;
    for (int number = 1; number <= count; ++number)
        lines.insert(lines.end(), {"M" + std::to_string(number), "P", "2147483647"});
    return library_bytes(std::to_string(count), lines, "");
}

class TooBigForADisk : public ::testing::TestWithParam<refusal_case> {};

TEST_P(TooBigForADisk, IsRefusedBeforeAnythingIsWritten) {
    scratch_directory scratch;
    write_file(scratch.path / "games.lbr", GetParam().library);
    testing::run_result run = run_quarn({"-q", "-D", "out/games.d64", "games"}, scratch.path);
    EXPECT_EQ(run.error, testing::physical_path(scratch.path) +
                             "/games.lbr: does not fit a 1541 disk: it needs " + GetParam().needs +
                             "; --split spreads it over a set of disks\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(directory_names(scratch.path), std::vector<std::string>{"games.lbr"});
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, TooBigForADisk,
    ::testing::Values(
        refusal_case{library_bytes({{"BIG", "P", pattern_bytes(664 * 254, 7)}, {"LAST", "S", ""}}),
                     "665 blocks and 2 files; a disk holds 664 blocks and 144 "
                     "files (a .d71 disk would hold it)"},
        refusal_case{library_bytes(numbered(145, 0)),
                     "145 blocks and 145 files; a disk holds 664 blocks and 144 "
                     "files (a .d81 disk would hold it)"},
        // 255 times 8454661 blocks is past what 32 bits hold.
        refusal_case{huge_members(255), "255 blocks and 255 files; a disk holds 664 blocks and "
                                        "144 files (a .d81 disk would hold it)"}));

TEST(DiskImage, ABatchBecomesAFolderOfImages) {
    scratch_directory scratch;
    write_file(scratch.path / "games.lbr", library_bytes(numbered(3, 600)));
    write_file(scratch.path / "TOOLS.LBR", library_bytes(numbered(2, 10)));
    testing::run_result run = run_quarn({"-q", "-D", "disks", "games", "TOOLS.LBR"}, scratch.path);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(directory_names(scratch.path / "disks"),
              (std::vector<std::string>{"TOOLS.d64", "TOOLS.lst", "games.d64", "games.lst"}));
    for (const char* image : {"disks/games.d64", "disks/TOOLS.d64"})
        EXPECT_EQ(testing::disk_problems(read_file(scratch.path / image)),
                  std::vector<std::string>{})
            << image;
    // Capitals on the host are the C64's capitals of its lower/upper set.
    std::string bam = read_file(scratch.path / "disks/TOOLS.d64").substr(0x16500, 256);
    EXPECT_EQ(bam.substr(144, 16), "\xD4\xCF\xCF\xCC\xD3" + std::string(11, '\xA0'));
    EXPECT_NE(bam.substr(162, 2),
              read_file(scratch.path / "disks/games.d64").substr(0x16500 + 162, 2));
    // The list file names the image and the entry of each member.
    EXPECT_EQ(read_file(scratch.path / "disks/TOOLS.lst"),
              "TOOLS.d64:F1 => f1               prg     10 bytes\n"
              "TOOLS.d64:F2 => f2               prg     10 bytes\n");
}

// The 1571 and 1581 from the same code: what does not fit a 1541 fits them,
// and each comes back through the checker and cbmconvert.
struct kind_case {
    std::string extension;
    int files;
    std::size_t size; // of each file
};

class BiggerDisks : public ::testing::TestWithParam<kind_case> {};

TEST_P(BiggerDisks, HoldWhatA1541CannotAndReadBack) {
    scratch_directory scratch;
    std::vector<member> members = numbered(GetParam().files, GetParam().size);
    write_file(scratch.path / "games.lbr", library_bytes(members));
    std::string image_name = "games" + GetParam().extension;
    testing::run_result run = run_quarn({"-q", "-D", image_name, "games"}, scratch.path);
    ASSERT_EQ(run.error, "");
    EXPECT_EQ(run.status, 0);
    std::string image = read_file(scratch.path / image_name);
    EXPECT_EQ(testing::disk_problems(image), std::vector<std::string>{});
    if (testing::have_cbmconvert()) {
        EXPECT_EQ(testing::read_with_cbmconvert({scratch.path / image_name}, 'd'),
                  expected_files(members));
    }
    run = run_quarn({"-q", "-D", "again" + GetParam().extension, "games"}, scratch.path);
    EXPECT_EQ(read_file(scratch.path / ("again" + GetParam().extension)).substr(0, 4096),
              image.substr(0, 4096)); // the same bytes for the same library
}

INSTANTIATE_TEST_SUITE_P(Kinds, BiggerDisks,
                         ::testing::Values(kind_case{".d71", 100, 12 * 254},
                                           kind_case{".D81", 250, 12 * 254}),
                         [](const auto& info) { return info.param.extension.substr(1); });

// A library of three disks' worth, spread in member order: each disk whole
// and valid, names and IDs their own, the list file naming each member's disk.
TEST(DiskSet, FillsDisksInMemberOrderEachValid) {
    scratch_directory scratch;
    std::vector<member> members = numbered(150, 10 * 254); // 1500 blocks, 144 at most a disk
    // A name is taken per disk: the second TWICE is alone on its disk, the third is not.
    members[10].name = members[100].name = members[101].name = "TWICE";
    write_file(scratch.path / "games.lbr", library_bytes(members));
    testing::run_result run =
        run_quarn({"-q", "--split", "-D", "games.d64", "games"}, scratch.path);
    EXPECT_EQ(run.error, ""); // the renamed TWICE is a note, which -q quiets
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(directory_names(scratch.path),
              (std::vector<std::string>{"games-1.d64", "games-2.d64", "games-3.d64", "games.lbr",
                                        "games.lst"}));
    std::vector<c64_file> all;
    std::set<std::string> ids;
    for (int disk = 1; disk <= 3; ++disk) {
        fs::path image = scratch.path / ("games-" + std::to_string(disk) + ".d64");
        std::string bytes = read_file(image);
        EXPECT_EQ(testing::disk_problems(bytes), std::vector<std::string>{}) << disk;
        EXPECT_EQ(bytes.substr(0x16500 + 144, 7), "GAMES-" + std::to_string(disk));
        ids.insert(bytes.substr(0x16500 + 162, 2));
        if (testing::have_cc1541()) {
            EXPECT_TRUE(testing::cc1541_validates(image)) << disk;
        }
        if (testing::have_cbmconvert())
            for (const c64_file& file : testing::read_with_cbmconvert({image}, 'd'))
                all.push_back(file);
    }
    EXPECT_EQ(ids.size(), 3u);
    // 66 files of 10 blocks fill 660 of a disk's 664 blocks.
    std::string list = read_file(scratch.path / "games.lst");
    EXPECT_NE(list.find("games-1.d64:F66 "), std::string::npos);
    EXPECT_NE(list.find("games-2.d64:F67 "), std::string::npos);
    EXPECT_NE(list.find("games-3.d64:F150 "), std::string::npos);
    EXPECT_NE(list.find("games-2.d64:TWICE2 "), std::string::npos);
    if (testing::have_cbmconvert()) {
        std::vector<c64_file> expected = expected_files(members);
        expected[101].name = "TWICE2";
        EXPECT_EQ(all, expected);
    }

    // A member bigger than a whole disk is refused before anything is written.
    write_file(scratch.path / "huge.lbr",
               library_bytes({{"HUGE", "P", pattern_bytes(665 * 254, 1)}}));
    run = run_quarn({"-q", "--split", "-D", "huge.d64", "huge"}, scratch.path);
    EXPECT_EQ(run.error, testing::physical_path(scratch.path) +
                             "/huge.lbr: member 1 (huge) needs 665 blocks, more than a whole 1541 "
                             "disk holds (664); a 1571 disk (--disk=d71) holds it\n");
    EXPECT_FALSE(fs::exists(scratch.path / "huge.lst"));
}

// A folder of images takes its kind from --disk; the name and ID can be given.
TEST(DiskImage, KindNameAndIdCanBeChosen) {
    scratch_directory scratch;
    write_file(scratch.path / "games.lbr", library_bytes(numbered(3, 100)));
    write_file(scratch.path / "\xC3\xA4rger.lbr", library_bytes(numbered(1, 10)));
    testing::run_result run =
        run_quarn({"-q", "-D", "disks/", "--disk=d81", "games", "\xC3\xA4rger"}, scratch.path);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(directory_names(scratch.path / "disks"),
              (std::vector<std::string>{"games.d81", "games.d81.lst", "\xC3\xA4rger.d81",
                                        "\xC3\xA4rger.d81.lst"}));
    std::string header = read_file(scratch.path / "disks/\xC3\xA4rger.d81").substr(0x61800, 32);
    EXPECT_EQ(header.substr(4, 16), "?RGER" + std::string(11, '\xA0'));
    EXPECT_EQ(testing::disk_problems(read_file(scratch.path / "disks/games.d81")),
              std::vector<std::string>{});

    run = run_quarn({"-q", "-D", "mine.d64", "--disk-name=My Disk", "--disk-id=x7", "games"},
                    scratch.path);
    EXPECT_EQ(run.error, "");
    std::string bam = read_file(scratch.path / "mine.d64").substr(0x16500, 256);
    EXPECT_EQ(bam.substr(144, 16), "\xCDY \xC4ISK" + std::string(9, '\xA0'));
    EXPECT_EQ(bam.substr(162, 2), "X7");

    run = run_quarn({"-q", "-D", "x.d64", "--disk=d81", "games"}, scratch.path);
    EXPECT_EQ(run.error, "quarn: --disk=d81 and the image name x.d64 ask for different disks "
                         "(see quarn --help)\n");
    EXPECT_EQ(run.status, 2);
}

TEST(DiskImage, AnExistingImageIsReplacedOnlyWhenForced) {
    scratch_directory scratch;
    write_file(scratch.path / "games.lbr", library_bytes(numbered(2, 100)));
    write_file(scratch.path / "games.d64", "mine");
    testing::run_result run = run_quarn({"-q", "-D", "games.d64", "games"}, scratch.path);
    EXPECT_EQ(run.error, "games.d64: File exists (--force replaces it)\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(scratch.path / "games.d64"), "mine");

    run = run_quarn({"-qf", "-D", "games.d64", "games"}, scratch.path);
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(testing::disk_problems(read_file(scratch.path / "games.d64")),
              std::vector<std::string>{});

    // The image's list file is kept the same way, and no image is written
    // that a list file beside it would not describe.
    fs::remove(scratch.path / "games.d64");
    write_file(scratch.path / "games.lst", "my notes");
    run = run_quarn({"-q", "-D", "games.d64", "games"}, scratch.path);
    EXPECT_EQ(run.error, "games.lst: File exists (--force replaces it)\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(scratch.path / "games.lst"), "my notes");
    EXPECT_FALSE(fs::exists(scratch.path / "games.d64"));
}

TEST(DiskImage, ANameAsLongAsTheSystemAllowsIsWrittenWithNoStrayFile) {
    scratch_directory scratch;
    write_file(scratch.path / "games.lbr", library_bytes(numbered(2, 100)));
    std::string stem(251, 'g');
    testing::run_result run = run_quarn({"-q", "-D", stem + ".d64", "games"}, scratch.path);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(directory_names(scratch.path),
              (std::vector<std::string>{"games.lbr", stem + ".d64", stem + ".lst"}));
}

// A target that is a folder, or ends in a separator, holds NAME.d64 for one
// library as for many.
TEST(DiskImage, AFolderTargetHoldsTheImageUnderTheLibrarysName) {
    scratch_directory scratch;
    write_file(scratch.path / "games.lbr", library_bytes(numbered(2, 100)));
    for (const char* target : {"./", "new/", "."}) {
        testing::run_result run = run_quarn({"-qf", "-D", target, "games"}, scratch.path);
        EXPECT_EQ(run.error, "") << target;
        EXPECT_EQ(run.status, 0) << target;
    }
    EXPECT_EQ(directory_names(scratch.path),
              (std::vector<std::string>{"games.d64", "games.lbr", "games.lst", "new"}));
    EXPECT_EQ(directory_names(scratch.path / "new"),
              (std::vector<std::string>{"games.d64", "games.lst"}));
    EXPECT_EQ(testing::disk_problems(read_file(scratch.path / "new/games.d64")),
              std::vector<std::string>{});
}

TEST(DiskImage, AWriteFailureLeavesNoImageBehind) {
    scratch_directory scratch;
    write_file(scratch.path / "games.lbr", library_bytes(numbered(2, 100)));
    testing::run_result run =
        run_quarn({"-q", "-D", "games.d64", "games"}, scratch.path, {.file_size_limit = 100000});
    EXPECT_EQ(run.error, "games.d64: File too large\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(directory_names(scratch.path), std::vector<std::string>{"games.lbr"});
}

TEST(DiskImage, ADamagedLibraryStillGivesAnImageOfWhatCouldBeRead) {
    scratch_directory scratch;
    write_file(
        scratch.path / "games.lbr",
        library_bytes("3", {"A", "P", "3", "B", "S", "300", "C", "P", "40"}, "abc0123456789"));
    testing::run_result run = run_quarn({"-q", "-D", "games.d64", "games"}, scratch.path);
    // A member of which nothing is there takes no place on the disk; the
    // list file says what is cut and what is missing.
    EXPECT_EQ(run.error, "games.d64:B: library ends early: 10 of 300 bytes\n" +
                             testing::physical_path(scratch.path) +
                             "/games.lbr: member 3 \"C\": missing, none of its 40 bytes is "
                             "there; no file written\n");
    EXPECT_EQ(run.status, 1);
    std::string image = read_file(scratch.path / "games.d64");
    EXPECT_EQ(testing::disk_problems(image), std::vector<std::string>{});
    EXPECT_EQ(read_file(scratch.path / "games.lst"),
              "games.d64:A => a                prg      3 bytes\n"
              "games.d64:B => b                seq    300 bytes  (cut short: its first 10 bytes)\n"
              "games.d64:C => c                prg     40 bytes  (missing: no file written)\n");
    if (testing::have_cbmconvert()) {
        EXPECT_EQ(testing::read_with_cbmconvert({scratch.path / "games.d64"}, 'd'),
                  (std::vector<c64_file>{{"A", 'p', "abc"}, {"B", 's', "0123456789"}}));
    }
}

TEST(Pc64, NamesCountUpAndExistingFilesAreKeptUnlessForced) {
    scratch_directory scratch;
    write_file(
        scratch.path / "games.lbr",
        library_bytes({{"HELLO", "P", "one"}, {"hello", "P", "two"}, {"NOTES", "U", "three"}}));
    testing::run_result run = run_quarn({"-p", "games"}, scratch.path);
    EXPECT_EQ(run.output, "3 files to dissolve\n"
                          "hello.p00   => hello            prg      3 bytes\n"
                          "hello.p01   => hello            prg      3 bytes\n"
                          "notes.u00   => notes            usr      5 bytes\n");
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(read_file(scratch.path / "hello.p01"),
              std::string("C64File\0hello", 13) + std::string(13, '\0') + "two");
    // Files that hold what they would receive are left alone; others are kept.
    write_file(scratch.path / "hello.p01", "changed");
    run = run_quarn({"-q", "-p", "games"}, scratch.path);
    // The list file would now leave hello.p01 out: it is kept too.
    EXPECT_EQ(run.error,
              "hello.p01: File exists (--force replaces it)\nlbrfile.lst: File exists\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(scratch.path / "hello.p01"), "changed");
}

TEST(VerboseList, ShowsTypeBlocksAndWhatEachMemberIs) {
    scratch_directory scratch;
    // 10 SYS2061, as a C64 stores it: link, line number, the SYS token, digits.
    const std::string basic("\x01\x08\x0B\x08\x0A\x00\x9E"
                            "2061\x00\x00\x00",
                            14);
    const std::string lynx = std::string("\x01\x08\x0B\x08\x0A\x00\x9E", 7) + "2061" +
                             std::string(3, '\0') + "\r 1  *LYNX XV  BY WILL CORLEY\r 3 \r";
    write_file(scratch.path / "games.lbr",
               library_bytes({{"GAME", "P", basic + pattern_bytes(300, 1)},
                              {"CODE", "P", std::string("\x00\xC0\xA9\x00", 4)},
                              {"EMPTY", "U", ""},
                              {"WORDY", "PRG", "x"},
                              {"NOTES", "S", "HELLO WORLD\rSECOND LINE\r"},
                              {"ARCHIVE", "S", std::string("PK\x03\x04rest", 8)},
                              {"PACKED", "P", std::string("\x1F\x8B\x08", 3)},
                              {"INNER", "S", "DWB 0\r"},
                              {"LYNX", "P", lynx}}));
    testing::run_result run = run_quarn({"-lv", "games"}, scratch.path);
    // The letter is the type an image or PC64 file gets: "PRG" is not "P".
    EXPECT_EQ(
        run.output,
        "9 files to dissolve\n"
        "lbrfile.1   => game             prg    314 bytes  P    2 blocks  $0801 BASIC SYS 2061\n"
        "lbrfile.2   => code             prg      4 bytes  P    1 blocks  $C000\n"
        "lbrfile.3   => empty            usr      0 bytes  U    1 blocks\n"
        "lbrfile.4   => wordy            seq      1 bytes  S    1 blocks\n"
        "lbrfile.5   => notes            seq     24 bytes  S    1 blocks  PETSCII text\n"
        "lbrfile.6   => archive          seq      8 bytes  S    1 blocks  zip\n"
        "lbrfile.7   => packed           prg      3 bytes  P    1 blocks  gzip\n"
        "lbrfile.8   => inner            seq      6 bytes  S    1 blocks  C64 library\n"
        "lbrfile.9   => lynx             prg     48 bytes  P    1 blocks  $0801 BASIC SYS "
        "2061  Lynx archive\n"
        "9 files, 10 blocks: fits one 1541 disk (654 blocks free)\n");
    EXPECT_EQ(run.status, 0);

    // What does not fit says what would hold it.
    std::vector<member> many = numbered(150, 10);
    write_file(scratch.path / "many.lbr", library_bytes(many));
    run = run_quarn({"-lv", "-q", "many"}, scratch.path);
    EXPECT_EQ(run.status, 0);
    run = run_quarn({"-lv", "many"}, scratch.path);
    EXPECT_TRUE(
        run.output.ends_with("150 files, 150 blocks: does not fit a 1541 disk; a disk holds "
                             "664 blocks and 144 files (a .d81 disk would hold it)\n"))
        << run.output;
}

} // namespace
} // namespace quarn
