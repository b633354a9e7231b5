// Lynx, ARC, SDA and T64 archives through every output, checked against
// cbmconvert, a reader of them (and writer of Lynx) that we did not write.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "arc_writer.hpp"
#include "archive_fixtures.hpp"
#include "c64_reader.hpp"
#include "library_builder.hpp"
#include "process.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using testing::by_name;
using testing::c64_file;
using testing::lynx_by_cbmconvert;
using testing::pattern_bytes;
using testing::pc64_files_in;
using testing::read_file;
using testing::read_with_cbmconvert;
using testing::run_quarn;
using testing::scratch_directory;
using testing::t64_bytes;
using testing::tape_entry;
using testing::write_file;

// Members of every type and of sizes around the 254-byte block.
const std::vector<c64_file> members{{"GAME", 'p', pattern_bytes(5000, 1)},
                                    {"NOTES", 's', pattern_bytes(300, 2)},
                                    {"HI SCORES", 'u', pattern_bytes(5, 3)},
                                    {"EXACT", 'p', pattern_bytes(254, 4)},
                                    {"TWO BLOCKS", 'p', pattern_bytes(508, 5)}};

class Archives : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::have_cbmconvert())
            GTEST_SKIP() << "cbmconvert is not installed";
    }
    scratch_directory dir;
};

TEST_F(Archives, LynxMembersEqualThoseCbmconvertReads) {
    fs::path archive = lynx_by_cbmconvert(dir.path, members);
    ASSERT_EQ(read_with_cbmconvert({archive}, 'l'), members);
    auto run = run_quarn({"-q", "-p", "-d", "out", archive.string()}, dir.path);
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(by_name(pc64_files_in(dir.path / "out")), by_name(members));
    // Again, over its own output: nothing to say, nothing changed.
    auto again = run_quarn({"-q", "-p", "-d", "out", archive.string()}, dir.path);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.error, "");
}

TEST_F(Archives, LynxGoesOntoADiskImageThatCbmconvertReadsBack) {
    fs::path archive = lynx_by_cbmconvert(dir.path, members);
    auto run = run_quarn({"-q", "-D", "game.d64", archive.string()}, dir.path);
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(read_with_cbmconvert({dir.path / "game.d64"}, 'd'), members);
    if (testing::have_cc1541()) {
        EXPECT_TRUE(testing::cc1541_validates(dir.path / "game.d64"));
    }
}

TEST_F(Archives, LynxIsListedTestedAndRepackedAsALibrary) {
    fs::path archive = lynx_by_cbmconvert(dir.path, members);
    auto list = run_quarn({"-lv", archive.string()}, dir.path);
    EXPECT_EQ(list.status, 0);
    EXPECT_TRUE(list.output.starts_with("5 files to dissolve\n")) << list.output;
    EXPECT_NE(list.output.find("=> hi scores        usr      5 bytes  U"), std::string::npos)
        << list.output;
    auto test = run_quarn({"-t", archive.string()}, dir.path);
    EXPECT_EQ(test.output, archive.string() + ": ok, 5 members, 6067 bytes\n");
    auto json = run_quarn({"-l", "--json", archive.string()}, dir.path);
    EXPECT_NE(json.output.find("\"kind\":\"lynx\""), std::string::npos);
    // The first member's offset is where its bytes are in the archive.
    std::size_t field = json.output.find("\"offset\":");
    ASSERT_NE(field, std::string::npos);
    std::size_t offset = std::stoul(json.output.substr(field + 9));
    EXPECT_EQ(read_file(archive).substr(offset, members[0].bytes.size()), members[0].bytes);
    auto made = run_quarn({"-c", "new.lbr", "--members-of=" + archive.string()}, dir.path);
    EXPECT_EQ(made.status, 0) << made.error;
    auto back = run_quarn({"-q", "-p", "-d", "back", "new.lbr"}, dir.path);
    EXPECT_EQ(by_name(pc64_files_in(dir.path / "back")), by_name(members));
    // The one-argument form stays the library tool it is.
    auto classic = run_quarn({archive.string()}, dir.path);
    EXPECT_EQ(classic.output, "This Is Not A C64 Library File");
    EXPECT_EQ(classic.status, 1);
}

TEST_F(Archives, ALynxArchiveCutShortKeepsTheWholeMembers) {
    fs::path archive = lynx_by_cbmconvert(dir.path, members);
    std::string bytes = read_file(archive);
    write_file(dir.path / "cut.lnx", bytes.substr(0, bytes.size() - 100));
    auto run = run_quarn({"-q", "-n", "-d", "out", "cut.lnx"}, dir.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.error.find("member 5 \"TWO BLOCKS\": the archive ends early"), std::string::npos)
        << run.error;
    EXPECT_EQ(read_file(dir.path / "out" / "game.prg"), members[0].bytes);
    EXPECT_EQ(read_file(dir.path / "out" / "exact.prg"), members[3].bytes);
}

TEST_F(Archives, RelativeFilesKeepTheirRecordLength) {
    // cbmconvert takes a relative file from a PC64 .r00 file and lays out its side sectors.
    std::string records = pattern_bytes(40 * 300, 9);
    write_file(dir.path / "data.r00", std::string("C64File\0DATA", 12) + std::string(13, '\0') +
                                          std::string(1, '\x28') + records);
    std::string command =
        "cd '" + dir.path.string() + "' && cbmconvert -v0 -p -L rel.lnx data.r00 > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto run = run_quarn({"-q", "-p", "-d", "p", "rel.lnx"}, dir.path);
    EXPECT_EQ(run.status, 0) << run.error;
    std::string pc64 = read_file(dir.path / "p" / "data.r00");
    EXPECT_EQ(pc64[25], '\x28');
    EXPECT_EQ(pc64.substr(26), records);
    run_quarn({"-q", "-n", "-d", "n", "rel.lnx"}, dir.path);
    EXPECT_EQ(read_file(dir.path / "n" / "data.rel"), records);
    // On a disk it is laid out with its side sectors, as cbmconvert reads it.
    for (const char* image : {"rel.d64", "rel.d81"}) {
        auto disk = run_quarn({"-q", "-D", image, "rel.lnx"}, dir.path);
        EXPECT_EQ(disk.status, 0) << disk.error;
        EXPECT_EQ(testing::disk_problems(read_file(dir.path / image)), std::vector<std::string>{});
        auto back = run_quarn({"-q", "-p", "-d", std::string("back-") + image, image}, dir.path);
        EXPECT_EQ(back.status, 0) << back.error;
        EXPECT_EQ(read_file(dir.path / (std::string("back-") + image) / "data.r00"), pc64);
    }
    std::vector<testing::c64_file> read = read_with_cbmconvert({dir.path / "rel.d64"}, 'd');
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].type, 'r');
    EXPECT_EQ(read[0].bytes, records);
}

TEST_F(Archives, LynxSeparatorsStayDelEntries) {
    // cbmconvert writes the separator as an empty sequential file; a Lynx
    // archive's DEL entry differs only in its type letter.
    std::string header("C64File\0", 8);
    auto pc64 = [&](const std::string& name, const std::string& bytes) {
        return header + name + std::string(18 - name.size(), '\0') + bytes;
    };
    write_file(dir.path / "a.p00", pc64("A", "\x01\x08hello"));
    write_file(dir.path / "line.s00", pc64("----------", ""));
    write_file(dir.path / "b.s00", pc64("B", "text"));
    std::string command = "cd '" + dir.path.string() +
                          "' && cbmconvert -v0 -p -L del.lnx a.p00 line.s00 b.s00 > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string bytes = read_file(dir.path / "del.lnx");
    std::size_t type = bytes.find("\rS\r", bytes.find("----------"));
    ASSERT_NE(type, std::string::npos);
    bytes[type + 1] = 'D';
    write_file(dir.path / "del.lnx", bytes);

    auto list = run_quarn({"-lv", "del.lnx"}, dir.path);
    EXPECT_EQ(list.status, 0) << list.error;
    EXPECT_NE(list.output.find("=> ----------       del      0 bytes  D    0 blocks"),
              std::string::npos)
        << list.output;
    auto disk = run_quarn({"-q", "-D", "del.d64", "del.lnx"}, dir.path);
    EXPECT_EQ(disk.status, 0) << disk.error;
    std::string image = read_file(dir.path / "del.d64");
    // The second entry of 18/1: a closed DEL file with no chain and no blocks.
    std::string entry = image.substr(358 * 256 + 32, 32);
    EXPECT_EQ(entry.substr(2, 3), std::string("\x80\0\0", 3));
    EXPECT_EQ(entry.substr(30, 2), std::string("\0\0", 2));
    EXPECT_EQ(read_with_cbmconvert({dir.path / "del.d64"}, 'd'),
              (std::vector<c64_file>{
                  {"A", 'p', "\x01\x08hello"}, {"----------", 'd', ""}, {"B", 's', "text"}}));
    if (testing::have_cc1541()) {
        EXPECT_TRUE(testing::cc1541_validates(dir.path / "del.d64"));
    }
    run_quarn({"-q", "-n", "-d", "n", "del.lnx"}, dir.path);
    EXPECT_EQ(read_file(dir.path / "n" / "----------.del"), "");
    run_quarn({"-q", "-p", "-d", "p", "del.lnx"}, dir.path);
    EXPECT_TRUE(fs::exists(dir.path / "p" / "----------.d00"));
}

TEST_F(Archives, TapeLengthsAndTypesAsTheC64LoadsThem) {
    // The converter's end address $C3C6 below a 50,000-byte program: the
    // program runs to the end of the tape, said in a note.
    std::string program = pattern_bytes(50000, 21);
    std::vector<tape_entry> files{{"BIG", 0x1000, program, '\x01'}};
    write_file(dir.path / "big.t64", t64_bytes(files, false));
    auto run = run_quarn({"-D", "big.d64", "big.t64"}, dir.path);
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_NE(run.error.find("big.t64: entry 1 \"BIG\": its end address $C3C6"), std::string::npos)
        << run.error;
    // Type 1 is the tape's own program type: a PRG on the disk.
    EXPECT_EQ(read_with_cbmconvert({dir.path / "big.d64"}, 'd'),
              (std::vector<c64_file>{{"BIG", 'p', std::string("\x00\x10", 2) + program}}));
    // A tape cut inside its last file is damage.
    std::string tape = t64_bytes(files, true);
    write_file(dir.path / "cut.t64", tape.substr(0, tape.size() - 1000));
    auto test = run_quarn({"-t", "cut.t64"}, dir.path);
    EXPECT_EQ(test.status, 1);
    EXPECT_NE(test.error.find("the tape ends early: 49000 of 50000 bytes"), std::string::npos)
        << test.error;
}

TEST_F(Archives, TapeFilesCarryTheirLoadAddressWhateverTheirEndAddressSays) {
    std::vector<tape_entry> files{{"INTRO", 0x0801, pattern_bytes(700, 11)},
                                  {"MAIN", 0x1000, pattern_bytes(3000, 12)},
                                  {"NOTES", 0x2000, pattern_bytes(90, 13), '\x81'}};
    // A sequential file's bytes begin with its start address too, as it is loaded.
    std::vector<c64_file> expected{{"INTRO", 'p', std::string("\x01\x08", 2) + files[0].data},
                                   {"MAIN", 'p', std::string("\x00\x10", 2) + files[1].data},
                                   {"NOTES", 's', std::string("\x00\x20", 2) + files[2].data}};
    write_file(dir.path / "right.t64", t64_bytes(files, true));
    EXPECT_EQ(read_with_cbmconvert({dir.path / "right.t64"}, 't'), expected);
    // cbmconvert reads into the next file when the end address is wrong: proven here instead.
    write_file(dir.path / "wrong.t64", t64_bytes(files, false));
    for (const std::string tape : {"right.t64", "wrong.t64"}) {
        fs::remove_all(dir.path / "out");
        auto run = run_quarn({"-q", "-p", "-d", "out", tape}, dir.path);
        EXPECT_EQ(run.status, 0) << run.error;
        EXPECT_EQ(by_name(pc64_files_in(dir.path / "out")), expected) << tape;
    }
    auto json = run_quarn({"-l", "--json", "wrong.t64"}, dir.path);
    EXPECT_NE(json.output.find("\"kind\":\"t64\""), std::string::npos);
    EXPECT_NE(json.output.find("\"offset\":null"), std::string::npos) << json.output;
}

// Standard input and pipes: "-", /dev/stdin and a FIFO, for a library and
// for archives, which are kept in a scratch file to be read.
TEST_F(Archives, ComeThroughStandardInputAndPipes) {
    fs::path lynx = lynx_by_cbmconvert(dir.path, members);
    std::vector<tape_entry> files{{"INTRO", 0x0801, pattern_bytes(700, 11)}};
    write_file(dir.path / "tape.t64", t64_bytes(files, true));
    write_file(dir.path / "games.lbr",
               testing::library_bytes({{"ONE", "P", "\x01\x08one"}, {"TWO", "S", "two"}}));
    struct piped_case {
        std::string file;
        std::string verdict; // after the name
    };
    for (const piped_case& given :
         {piped_case{"games.lbr", ": ok, 2 members, 8 bytes\n"},
          piped_case{lynx.filename().string(), ": ok, 5 members, 6067 bytes\n"},
          piped_case{"tape.t64", ": ok, 1 members, 702 bytes\n"}}) {
        for (const std::string& shell : {"cat '" + given.file + "' | exec \"$0\" \"$@\" -",
                                         "exec \"$0\" \"$@\" /dev/stdin < '" + given.file + "'",
                                         "rm -f fifo && mkfifo fifo && (cat '" + given.file +
                                             "' > fifo &) && exec \"$0\" \"$@\" fifo"}) {
            testing::run_options options;
            options.wrapper = {"/bin/sh", "-c", "cd '" + dir.path.string() + "' && " + shell};
            auto run = run_quarn({"-t"}, dir.path, options);
            EXPECT_EQ(run.status, 0) << shell << "\n" << run.error;
            std::string name = shell.ends_with(" -")     ? "-"
                               : shell.ends_with("fifo") ? "fifo"
                                                         : "/dev/stdin";
            EXPECT_EQ(run.output, name + given.verdict) << shell;
        }
    }
    // Dissolved from a pipe, the archive's members are its own.
    testing::run_options options;
    options.wrapper = {"/bin/sh", "-c",
                       "cd '" + dir.path.string() + "' && cat game.lnx | exec \"$0\" \"$@\" -"};
    auto run = run_quarn({"-q", "-p", "-d", "out"}, dir.path, options);
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(by_name(pc64_files_in(dir.path / "out")), by_name(members));
}

// Disk images as inputs: every kind our writer makes and an image cc1541
// makes (a loop entry: two entries, one chain) give what cbmconvert reads
// from them. cbmconvert reads no 40-track image; the unit tests read one.
TEST_F(Archives, DiskImagesGiveWhatCbmconvertReads) {
    write_file(dir.path / "games.lbr",
               testing::library_bytes({{"HELLO", "P", "\x01\x08hello"},
                                       {"NOTES", "S", pattern_bytes(700, 3)},
                                       {"EMPTY", "U", ""},
                                       {"BIG", "P", pattern_bytes(30000, 4)}}));
    std::vector<std::string> images;
    for (const char* kind : {"d64", "d71", "d81"}) {
        std::string image = std::string("games.") + kind;
        ASSERT_EQ(run_quarn({"-q", "-D", image, "games.lbr"}, dir.path).status, 0);
        images.push_back(image);
    }
    if (testing::have_cc1541()) {
        write_file(dir.path / "a.prg", "\x01\x08hi");
        std::string command = "cd '" + dir.path.string() +
                              "' && cc1541 -f a -w a.prg -f loop -l a cc.d64 > /dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        images.push_back("cc.d64");
    }
    for (const std::string& image : images) {
        fs::remove_all(dir.path / "out");
        auto run = run_quarn({"-q", "-p", "-d", "out", image}, dir.path);
        EXPECT_EQ(run.status, 0) << image << ": " << run.error;
        EXPECT_EQ(by_name(pc64_files_in(dir.path / "out")),
                  by_name(read_with_cbmconvert({dir.path / image}, 'd')))
            << image;
        // Run again over its own output: nothing to do, nothing said.
        auto again = run_quarn({"-q", "-p", "-d", "out", image}, dir.path);
        EXPECT_EQ(again.status, 0) << image;
        EXPECT_EQ(again.error, "") << image;
        auto test = run_quarn({"-t", image}, dir.path);
        EXPECT_EQ(test.status, 0) << image;
    }
    // One kind into another: the files are laid out anew.
    auto converted = run_quarn({"-q", "-D", "again.d81", "games.d64"}, dir.path);
    EXPECT_EQ(converted.status, 0) << converted.error;
    EXPECT_EQ(read_with_cbmconvert({dir.path / "again.d81"}, 'd'),
              read_with_cbmconvert({dir.path / "games.d64"}, 'd'));
    auto json = run_quarn({"-l", "--json", "games.d71"}, dir.path);
    EXPECT_NE(json.output.find("\"kind\":\"d71\""), std::string::npos) << json.output;
}

TEST_F(Archives, ADiskImageWhoseChainLoopsKeepsWhatCameBefore) {
    std::string big = pattern_bytes(2000, 5);
    write_file(dir.path / "games.lbr",
               testing::library_bytes({{"BIG", "P", big}, {"SMALL", "P", "\x01\x08small"}}));
    ASSERT_EQ(run_quarn({"-q", "-D", "games.d64", "games.lbr"}, dir.path).status, 0);
    std::string image = read_file(dir.path / "games.d64");
    // The first file's second sector links back to its first.
    std::size_t entry = 358 * 256;
    auto offset = [](int track, int sector) {
        std::size_t before = 0;
        for (int below = 1; below < track; ++below)
            before += below <= 17 ? 21 : below <= 24 ? 19 : below <= 30 ? 18 : 17;
        return 256 * (before + static_cast<std::size_t>(sector));
    };
    int track = static_cast<unsigned char>(image[entry + 3]);
    int sector = static_cast<unsigned char>(image[entry + 4]);
    std::size_t first = offset(track, sector);
    std::size_t second = offset(static_cast<unsigned char>(image[first]),
                                static_cast<unsigned char>(image[first + 1]));
    image[second] = static_cast<char>(track);
    image[second + 1] = static_cast<char>(sector);
    write_file(dir.path / "loop.d64", image);
    auto run = run_quarn({"-q", "-n", "-d", "out", "loop.d64"}, dir.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.error.find("loop.d64: file 1 \"BIG\": its chain loops back to " +
                             std::to_string(track) + "/" + std::to_string(sector) +
                             " after 2 blocks"),
              std::string::npos)
        << run.error;
    EXPECT_TRUE(read_file(dir.path / "out" / "big.prg") == big.substr(0, 508));
    EXPECT_EQ(read_file(dir.path / "out" / "small.prg"), "\x01\x08small");

    // With error bytes that mark the second sector a data error (DOS 23):
    // reported with its place, and the file written as the image holds it.
    std::string marked = read_file(dir.path / "games.d64") + std::string(683, '\x01');
    marked[174848 + second / 256] = '\x05';
    write_file(dir.path / "marked.d64", marked);
    auto errors = run_quarn({"-q", "-n", "-d", "marked", "marked.d64"}, dir.path);
    EXPECT_EQ(errors.status, 1);
    EXPECT_NE(errors.error.find("marked.d64: file 1 \"BIG\": sector " +
                                std::to_string(static_cast<unsigned char>(marked[first])) + "/" +
                                std::to_string(static_cast<unsigned char>(marked[first + 1])) +
                                " is marked unreadable (DOS error 23)"),
              std::string::npos)
        << errors.error;
    EXPECT_TRUE(read_file(dir.path / "marked" / "big.prg") == big);
    EXPECT_EQ(read_file(dir.path / "marked" / "small.prg"), "\x01\x08small");
}

// What real images hold on purpose: a loop entry (a second entry on one
// chain) and a block count that lies. The loop entry gives the whole file
// and is said by -t only; the lie is damage, and the file is still whole.
TEST_F(Archives, LoopEntriesAndBlockCountsOfRealImages) {
    if (!testing::have_cc1541())
        GTEST_SKIP() << "cc1541 is not installed";
    std::string game = "\x01\x08" + pattern_bytes(1000, 6);
    write_file(dir.path / "game.prg", game);
    std::string command = "cd '" + dir.path.string() +
                          "' && cc1541 -n demo -i 42 -f game -w game.prg -f again -l game "
                          "-f art -B 0 -w game.prg demo.d64 > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto list = run_quarn({"-l", "demo.d64"}, dir.path);
    EXPECT_EQ(list.output.substr(0, list.output.find('\n')), "disk \"demo\" 42") << list.output;
    // A block count set by hand over a sound chain is a note of -t and
    // -lv, not damage: the file is read by its chain.
    auto run = run_quarn({"-q", "-n", "-d", "out", "demo.d64"}, dir.path);
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(run.error, "");
    for (const char* name : {"game.prg", "again.prg", "art.prg"})
        EXPECT_EQ(read_file(dir.path / "out" / name), game) << name;
    std::string cosmetic = "demo.d64: file 3 \"ART\": its entry says 0 blocks, its chain has 4";
    auto verbose = run_quarn({"-lv", "demo.d64"}, dir.path);
    EXPECT_EQ(verbose.status, 0);
    EXPECT_NE(verbose.error.find(cosmetic), std::string::npos) << verbose.error;
    auto test = run_quarn({"-t", "demo.d64"}, dir.path);
    EXPECT_EQ(test.status, 0);
    EXPECT_NE(test.error.find(cosmetic), std::string::npos) << test.error;
    EXPECT_NE(test.error.find("file 2 \"AGAIN\": it shares its chain with file 1 \"GAME\": a loop "
                              "entry"),
              std::string::npos)
        << test.error;
    // A BAM that calls a file's sector free is a note, never a refusal.
    std::string image = read_file(dir.path / "demo.d64");
    std::size_t bam = 357 * 256;
    for (int track = 1; track <= 35; ++track)
        if (track != 18)
            image.replace(bam + 4 + 4 * static_cast<std::size_t>(track - 1) + 1, 3, "\xFF\xFF\xFF");
    write_file(dir.path / "bam.d64", image);
    auto wrong = run_quarn({"-t", "bam.d64"}, dir.path);
    EXPECT_NE(wrong.error.find("sectors free that files use"), std::string::npos) << wrong.error;
    auto dissolved = run_quarn({"-q", "-n", "-d", "bam", "bam.d64"}, dir.path);
    EXPECT_EQ(dissolved.error.find("BAM"), std::string::npos) << dissolved.error;
    EXPECT_EQ(read_file(dir.path / "bam" / "game.prg"), game);
}

// cc1541 -T REL writes a relative file of record length 0 and no side
// sectors: -t says so, and a new disk takes its bytes as a sequential file
// rather than records no drive could use, which cbmconvert reads back.
TEST_F(Archives, ARelativeFileWithoutRecordsIsSaidAndLaidOutAsBytes) {
    if (!testing::have_cc1541())
        GTEST_SKIP() << "cc1541 is not installed";
    std::string records = pattern_bytes(3000, 4);
    write_file(dir.path / "records.bin", records);
    std::string command = "cd '" + dir.path.string() +
                          "' && cc1541 -n rel -i 42 -T REL -f recs -w records.bin rel.d64 "
                          "> /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string said =
        "rel.d64: file 1 \"RECS\": a relative file of record length 0 (records are 1 to 254 "
        "bytes long)";
    auto test = run_quarn({"-t", "rel.d64"}, dir.path);
    EXPECT_EQ(test.status, 1);
    EXPECT_EQ(test.output, "rel.d64: damaged\n");
    EXPECT_NE(test.error.find(said), std::string::npos) << test.error;
    auto laid = run_quarn({"-q", "-D", "new.d81", "rel.d64"}, dir.path);
    EXPECT_EQ(laid.status, 1);
    EXPECT_NE(laid.error.find(said), std::string::npos) << laid.error;
    if (testing::have_cbmconvert()) {
        EXPECT_EQ(testing::read_with_cbmconvert({dir.path / "new.d81"}, 'd'),
                  (std::vector<c64_file>{{"RECS", 's', records}}));
    }
}

// Images cc1541 writes of every kind, a DEL file with data, a one-byte
// user file and a loop entry on each: what cbmconvert reads from them, and
// from the 40-track one (which cbmconvert does not read) the files given.
TEST_F(Archives, ImagesCc1541WritesOfEveryKind) {
    if (!testing::have_cc1541())
        GTEST_SKIP() << "cc1541 is not installed";
    std::string game = "\x01\x08" + pattern_bytes(3000, 8);
    std::string notes = pattern_bytes(500, 9);
    write_file(dir.path / "game.prg", game);
    write_file(dir.path / "notes.seq", notes);
    write_file(dir.path / "line.bin", "del data");
    write_file(dir.path / "one.bin", "x");
    std::string files = " -n games -i ab -f game -w game.prg -T SEQ -f notes -w notes.seq -T DEL "
                        "-f ---- -w line.bin -T USR -f tiny -w one.bin -f again -l game ";
    for (const char* image : {"x.d64", "x40.d64", "x.d71", "x.d81"}) {
        std::string forty = std::string(image) == "x40.d64" ? " -4" : "";
        std::string command = "cd '" + dir.path.string() + "' && cc1541" + forty + files + image +
                              " > /dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << image;
        fs::remove_all(dir.path / "out");
        auto run = run_quarn({"-q", "-p", "-d", "out", image}, dir.path);
        EXPECT_EQ(run.status, 0) << image << ": " << run.error;
        std::vector<c64_file> expected{{"GAME", 'p', game},
                                       {"NOTES", 's', notes},
                                       {"----", 'd', "del data"},
                                       {"TINY", 'u', "x"},
                                       {"AGAIN", 'p', game}};
        if (forty.empty()) {
            EXPECT_EQ(read_with_cbmconvert({dir.path / image}, 'd'), expected) << image;
        }
        EXPECT_EQ(by_name(pc64_files_in(dir.path / "out")), by_name(expected)) << image;
        auto test = run_quarn({"-t", image}, dir.path);
        EXPECT_EQ(test.status, 0) << image << ": " << test.error;
    }
}

// A disk image's files become a library's members with --members-of.
TEST_F(Archives, ADiskImagesFilesMakeALibrary) {
    std::vector<testing::member> members{{"HELLO", "P", "\x01\x08hello"},
                                         {"NOTES", "S", pattern_bytes(3000, 4)},
                                         {"EMPTY", "U", ""}};
    write_file(dir.path / "games.lbr", testing::library_bytes(members));
    ASSERT_EQ(run_quarn({"-q", "-D", "games.d81", "games.lbr"}, dir.path).status, 0);
    auto made = run_quarn({"-q", "-c", "back.lbr", "--members-of=games.d81"}, dir.path);
    EXPECT_EQ(made.status, 0) << made.error;
    auto run = run_quarn({"-q", "-n", "-d", "out", "back.lbr"}, dir.path);
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(read_file(dir.path / "out" / "hello.prg"), members[0].bytes);
    EXPECT_EQ(read_file(dir.path / "out" / "notes.seq"), members[1].bytes);
    EXPECT_EQ(read_file(dir.path / "out" / "empty.usr"), "");
}

// A library stored as a file on a disk image is opened in turn by -x.
TEST_F(Archives, ALibraryOnADiskImageIsOpenedInTurn) {
    std::string inner = testing::library_bytes(
        {{"HELLO", "P", "\x01\x08hello"}, {"NOTES", "S", pattern_bytes(300, 2)}});
    write_file(dir.path / "outer.lbr", testing::library_bytes({{"INNER", "P", inner}}));
    ASSERT_EQ(run_quarn({"-q", "-D", "disk.d64", "outer.lbr"}, dir.path).status, 0);
    auto run = run_quarn({"-q", "-x", "-n", "-d", "out", "disk.d64"}, dir.path);
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(read_file(dir.path / "out" / "inner.prg"), inner);
    EXPECT_EQ(read_file(dir.path / "out" / "inner.prg.d" / "hello.prg"), "\x01\x08hello");
    EXPECT_EQ(read_file(dir.path / "out" / "inner.prg.d" / "notes.seq"), pattern_bytes(300, 2));
}

// GEOS files: cbmconvert lays a Convert file out as GEOS keeps it and gives
// it back in the same form; we read its image into the same bytes, and
// lay them out again on a 1581 that it reads back alike.
TEST_F(Archives, GeosFilesTravelInTheConvertForm) {
    auto entry = [](const std::string& name, int structure, int blocks) {
        std::string bytes(30, '\0');
        bytes[0] = '\x83';
        bytes.replace(3, 16, name + std::string(16 - name.size(), '\xA0'));
        bytes[21] = static_cast<char>(structure);
        bytes[22] = 6; // an application
        bytes.replace(23, 5, "\x58\x07\x04\x0C\x1E");
        bytes[28] = static_cast<char>(blocks);
        return bytes;
    };
    auto info = [](int structure) {
        std::string bytes(254, '\0');
        bytes.replace(0, 3, "\x03\x15\xBF");
        bytes[0x42] = '\x83';
        bytes[0x43] = 6;
        bytes[0x44] = static_cast<char>(structure);
        return bytes;
    };
    auto head = [](std::string bytes) {
        bytes += "PRG formatted GEOS file V1.0";
        bytes.resize(254, '\0');
        return bytes;
    };
    std::string data = pattern_bytes(700, 7);
    std::string sequential = head(entry("SEQFILE", 0, 4)) + info(0) + data;
    // Records 0 and 2 of 300 and 700 bytes; record 1 is empty.
    std::string first = pattern_bytes(300, 8), third = pattern_bytes(700, 9);
    std::string table(254, '\0');
    table.replace(0, 6, std::string{'\x02', '\x2F', '\0', '\xFF', '\x03', '\xC1'});
    std::string vlir = head(entry("VLIRFILE", 1, 7)) + info(1) + table + first +
                       std::string(508 - 300, '\0') + third;
    write_file(dir.path / "seq.cvt", sequential);
    write_file(dir.path / "vlir.cvt", vlir);
    std::string command = "cd '" + dir.path.string() +
                          "' && cbmconvert -v0 -D4 geos.d64 -n seq.cvt vlir.cvt > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto list = run_quarn({"-lv", "geos.d64"}, dir.path);
    EXPECT_NE(list.output.find("GEOS application, VLIR"), std::string::npos) << list.output;
    auto run = run_quarn({"-q", "-n", "-d", "out", "geos.d64"}, dir.path);
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(read_file(dir.path / "out" / "seqfile.cvt"), sequential);
    EXPECT_EQ(read_file(dir.path / "out" / "vlirfile.cvt"), vlir);
    std::vector<c64_file> theirs = read_with_cbmconvert({dir.path / "geos.d64"}, 'd');
    ASSERT_EQ(theirs.size(), 2u);
    EXPECT_EQ(theirs[0].bytes, sequential);
    EXPECT_EQ(theirs[1].bytes, vlir);
    auto disk = run_quarn({"-q", "-D", "geos.d81", "geos.d64"}, dir.path);
    EXPECT_EQ(disk.status, 0) << disk.error;
    EXPECT_EQ(run_quarn({"-t", "geos.d81"}, dir.path).error, "");
    EXPECT_EQ(read_with_cbmconvert({dir.path / "geos.d81"}, 'd'), theirs);
    // An info block off the disk leaves only the Convert file's head: it is
    // damage, and the head still goes onto a disk, as a plain file.
    std::string image = read_file(dir.path / "geos.d64");
    image[358 * 256 + 21] = 99; // the first entry's info block track
    write_file(dir.path / "broken.d64", image);
    auto broken = run_quarn({"-q", "-D", "broken.d81", "broken.d64"}, dir.path);
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.error.find("file 1 \"SEQFILE\": its info block is off the disk, at 99/"),
              std::string::npos)
        << broken.error;
    std::vector<c64_file> kept = read_with_cbmconvert({dir.path / "broken.d81"}, 'd');
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].bytes, sequential.substr(0, 254));
    EXPECT_EQ(kept[1].bytes, vlir);
}

// A handful of byte values, so that cbmconvert 2.1.5 decodes every
// Huffman table of them (it crashes on some with many values).
std::string few_values(std::size_t size, int step) {
    std::string bytes;
    for (std::size_t at = 0; at < size; ++at)
        bytes += "AB\xFE\0CD"[(at * static_cast<std::size_t>(step) + at / 13) % 6];
    return bytes;
}

// Random archives of every kind of member: a relative file between others,
// an empty last file, and now and then more than a 1541 disk holds.
struct random_member {
    c64_file file;
    std::uint8_t record_length = 0; // a relative file's
};

std::vector<random_member> random_archive_members(std::uint32_t seed) {
    std::mt19937 random(seed);
    auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    std::vector<random_member> chosen(static_cast<std::size_t>(pick(3, 12)));
    for (std::size_t index = 0; index < chosen.size(); ++index) {
        random_member& member = chosen[index];
        member.file.name = "F" + std::to_string(index);
        member.file.type = "psur"[pick(0, 3)];
        std::size_t size = pick(0, 5) == 0 ? static_cast<std::size_t>(pick(0, 3)) * 254 + pick(0, 2)
                                           : static_cast<std::size_t>(pick(1, 3000));
        if (seed % 3 == 0 && index < 4)
            size = static_cast<std::size_t>(pick(45000, 60000)); // past one disk in all
        if (index == 1)
            member.file.type = 'r';
        if (member.file.type == 'r') {
            member.record_length = static_cast<std::uint8_t>(pick(1, 254));
            size = std::max<std::size_t>(size / member.record_length, 1) * member.record_length;
        }
        if (index + 1 == chosen.size() && seed % 2 == 0) {
            member.file.type = 'p';
            size = 0;
        }
        member.file.bytes = pattern_bytes(size, seed * 100 + static_cast<std::uint32_t>(index));
    }
    return chosen;
}

std::vector<c64_file> files_of(const std::vector<random_member>& chosen) {
    std::vector<c64_file> files;
    for (const random_member& member : chosen)
        files.push_back(member.file);
    return files;
}

// Each member as a PC64 file, which keeps a relative file's record length.
std::vector<std::string> pc64_inputs(const fs::path& where,
                                     const std::vector<random_member>& chosen) {
    std::vector<std::string> names;
    for (std::size_t index = 0; index < chosen.size(); ++index) {
        const random_member& member = chosen[index];
        std::string name = "in" + std::to_string(index) + "." + member.file.type + "00";
        std::string header("C64File\0", 8);
        header += member.file.name + std::string(16 - member.file.name.size(), '\0');
        header += std::string(1, '\0') + std::string(1, static_cast<char>(member.record_length));
        write_file(where / name, header + member.file.bytes);
        names.push_back(name);
    }
    return names;
}

class RandomArchives : public ::testing::TestWithParam<std::uint32_t> {
  protected:
    void SetUp() override {
        if (!testing::have_cbmconvert())
            GTEST_SKIP() << "cbmconvert is not installed";
    }
    scratch_directory dir;

    // Dissolved into PC64 files, then onto a set of disks: what cbmconvert
    // reads back is `expected`, relative files included.
    void check(const std::string& archive, const std::vector<c64_file>& expected) {
        auto run = run_quarn({"-q", "-p", "-d", "out", archive}, dir.path);
        EXPECT_EQ(run.status, 0) << run.error;
        EXPECT_EQ(by_name(pc64_files_in(dir.path / "out")), by_name(expected)) << archive;
        auto disks = run_quarn({"-q", "--split", "-D", "disks/set.d64", archive}, dir.path);
        const std::vector<c64_file>& on_disks = expected;
        EXPECT_EQ(disks.status, 0) << disks.error;
        std::vector<fs::path> images;
        for (const auto& entry : fs::directory_iterator(dir.path / "disks"))
            if (entry.path().extension() == ".d64")
                images.push_back(entry.path());
        std::sort(images.begin(), images.end());
        ASSERT_FALSE(images.empty()) << disks.error;
        EXPECT_EQ(read_with_cbmconvert(images, 'd'), on_disks) << archive;
        for (const fs::path& image : images)
            EXPECT_EQ(testing::disk_problems(read_file(image)), std::vector<std::string>{})
                << image;
        fs::remove_all(dir.path / "out");
        fs::remove_all(dir.path / "disks");
    }
};

TEST_P(RandomArchives, LynxMembersEqualThoseCbmconvertReads) {
    std::vector<random_member> chosen = random_archive_members(GetParam());
    std::string command = "cd '" + dir.path.string() + "' && cbmconvert -v0 -p -L random.lnx";
    for (const std::string& name : pc64_inputs(dir.path, chosen))
        command += " " + name;
    ASSERT_EQ(std::system((command + " > /dev/null 2>&1").c_str()), 0);
    std::vector<c64_file> expected = files_of(chosen);
    ASSERT_EQ(read_with_cbmconvert({dir.path / "random.lnx"}, 'l'), expected);
    check("random.lnx", expected);
}

TEST_P(RandomArchives, ArcMembersEqualThoseCbmconvertReads) {
    std::vector<random_member> chosen = random_archive_members(GetParam());
    std::vector<testing::arc_member_input> inputs;
    std::vector<c64_file> expected;
    for (std::size_t index = 0; index < chosen.size(); ++index) {
        c64_file file = chosen[index].file;
        // Few byte values, which cbmconvert's Huffman decoding survives.
        file.bytes = few_values(file.bytes.size(), static_cast<int>(index) + 3);
        inputs.push_back({file.name, static_cast<char>(std::toupper(file.type)), file.bytes,
                          static_cast<int>((GetParam() + index) % 6), chosen[index].record_length});
        expected.push_back(file);
    }
    write_file(dir.path / "random.arc", testing::arc_bytes(inputs, 2));
    ASSERT_EQ(read_with_cbmconvert({dir.path / "random.arc"}, 'a'), expected);
    check("random.arc", expected);
}

TEST_P(RandomArchives, TapeFilesEqualThoseCbmconvertReads) {
    std::vector<random_member> chosen = random_archive_members(GetParam());
    std::vector<tape_entry> files;
    std::vector<c64_file> expected;
    for (const random_member& member : chosen) {
        char type = member.file.type == 's' ? '\x81' : member.file.type == 'u' ? '\x83' : '\x82';
        std::string data = member.file.bytes.substr(0, 60000);
        files.push_back({member.file.name, 0x0801, data, type});
        char read_as = type == '\x81' ? 's' : type == '\x83' ? 'u' : 'p';
        expected.push_back({member.file.name, read_as, std::string("\x01\x08", 2) + data});
    }
    write_file(dir.path / "random.t64", t64_bytes(files, true));
    ASSERT_EQ(read_with_cbmconvert({dir.path / "random.t64"}, 't'), expected);
    check("random.t64", expected);
}

// The same members on an image of each kind that cbmconvert writes (a
// relative file on a 1541 or 1571 only: it cannot lay one out on a 1581),
// filled as far as it goes when they do not all fit: whatever cbmconvert
// reads back from the image, quarn gives alike, name, type and bytes.
TEST_P(RandomArchives, ImagesCbmconvertWritesGiveWhatItReads) {
    std::vector<random_member> chosen = random_archive_members(GetParam());
    std::vector<std::string> inputs = pc64_inputs(dir.path, chosen);
    const std::pair<std::string, std::string> kinds[] = {
        {"-D4", "random.d64"}, {"-D7", "random.d71"}, {"-D8", "random.d81"}};
    for (const auto& [flag, image] : kinds) {
        std::string command =
            "cd '" + dir.path.string() + "' && cbmconvert -v0 -p " + flag + " " + image;
        for (std::size_t index = 0; index < chosen.size(); ++index)
            if (flag != "-D8" || chosen[index].file.type != 'r')
                command += " " + inputs[index];
        [[maybe_unused]] int full = std::system((command + " > /dev/null 2>&1").c_str());
        ASSERT_TRUE(fs::exists(dir.path / image)) << image;
        std::vector<c64_file> expected = read_with_cbmconvert({dir.path / image}, 'd');
        EXPECT_FALSE(expected.empty()) << image;
        auto run = run_quarn({"-q", "-p", "-d", "out", image}, dir.path);
        EXPECT_EQ(run.status, 0) << image << ": " << run.error;
        EXPECT_EQ(by_name(pc64_files_in(dir.path / "out")), by_name(expected)) << image;
        fs::remove_all(dir.path / "out");
        auto test = run_quarn({"-t", image}, dir.path);
        EXPECT_EQ(test.status, 0) << image << ": " << test.error;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomArchives, ::testing::Range<std::uint32_t>(1, 7));

// A 1581 image whose directory runs through 800 sectors that are also one
// file's chain, every entry of them that file: 6,408 loop entries of 203,200
// bytes, 1.3 GB from 819,200. What a download gives is bounded (1 GiB, or
// 1,000 times its size) whatever kind it is, the outermost too.
TEST(DiskImages, LoopEntriesGiveNoMoreThanTheBound) {
    scratch_directory dir;
    std::string image(819200, '\0');
    auto sector = [&](int track, int number) {
        return static_cast<std::size_t>(((track - 1) * 40 + number) * 256);
    };
    image[sector(40, 0) + 2] = 'D';
    std::vector<std::pair<int, int>> chain{{40, 3}};
    for (int index = 0; index < 800; ++index)
        chain.emplace_back(1 + index / 40, index % 40);
    for (std::size_t at = 0; at < chain.size(); ++at) {
        std::size_t bytes = sector(chain[at].first, chain[at].second);
        for (std::size_t slot = 0; slot < 8; ++slot) {
            std::size_t entry = bytes + slot * 32;
            image[entry + 2] = '\x82';
            image[entry + 3] = 1;
            image[entry + 4] = 0;
            image.replace(entry + 5, 16, "LOOP" + std::string(12, '\xA0'));
            image[entry + 30] = static_cast<char>(800 % 256);
            image[entry + 31] = static_cast<char>(800 / 256);
        }
        bool last = at + 1 == chain.size();
        image[bytes] = static_cast<char>(last ? 0 : chain[at + 1].first);
        image[bytes + 1] = static_cast<char>(last ? 0xFF : chain[at + 1].second);
    }
    write_file(dir.path / "loops.d81", image);
    auto run = run_quarn({"-l", "loops.d81"}, dir.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.error.find("loops.d81: member 5285 \"LOOP\": it and the 1123 members after it "
                             "are not read: they would take what the download gives past "
                             "1073741824 bytes"),
              std::string::npos)
        << run.error.substr(0, 2000);
    EXPECT_NE(run.output.find("5284 files to dissolve"), std::string::npos);
}

// cbmconvert writes an empty file as an entry of 0 blocks pointing at a
// sector it leaves free, which the next file then takes: the empty file is
// empty, said in a note, and every other file is its own.
TEST(DiskImages, AnEmptyFileWhoseSectorTheNextFileTookIsEmpty) {
    if (!testing::have_cbmconvert())
        GTEST_SKIP() << "cbmconvert is not installed";
    scratch_directory dir;
    std::vector<c64_file> files{{"FIRST", 'p', pattern_bytes(700, 1)},
                                {"EMPTY", 'p', ""},
                                {"NEXT", 's', pattern_bytes(500, 2)},
                                {"LAST", 'p', ""}};
    std::vector<random_member> members;
    for (const c64_file& file : files)
        members.push_back({file});
    std::string command = "cd '" + dir.path.string() + "' && cbmconvert -v0 -p -D4 e.d64";
    for (const std::string& name : pc64_inputs(dir.path, members))
        command += " " + name;
    ASSERT_EQ(std::system((command + " > /dev/null 2>&1").c_str()), 0);
    auto run = run_quarn({"-p", "-d", "out", "e.d64"}, dir.path);
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_NE(run.error.find("file 2 \"EMPTY"), std::string::npos) << run.error;
    EXPECT_NE(run.error.find(
                  "its entry says 0 blocks and its first sector, 19/11, belongs to file 3 \"NEXT"),
              std::string::npos)
        << run.error;
    EXPECT_EQ(by_name(pc64_files_in(dir.path / "out")), by_name(files));
    EXPECT_EQ(run_quarn({"-t", "e.d64"}, dir.path).status, 0);
}

struct arc_case {
    int version;
    int mode;
    bool sda;
};

class ArcArchives : public ::testing::TestWithParam<arc_case> {
  protected:
    void SetUp() override {
        if (!testing::have_cbmconvert())
            GTEST_SKIP() << "cbmconvert is not installed";
    }
    scratch_directory dir;
};

TEST_P(ArcArchives, MembersEqualThoseCbmconvertReads) {
    const arc_case& given = GetParam();
    std::vector<c64_file> expected{
        {"FIRST", 'p', few_values(3000, 7)},
        {"RUNS", 's', std::string(600, 'x') + "hi" + std::string(300, '\xFE')},
        {"TINY", 'u', "z"}};
    std::vector<testing::arc_member_input> inputs;
    for (const c64_file& file : expected)
        inputs.push_back(
            {file.name, static_cast<char>(std::toupper(file.type)), file.bytes, given.mode});
    std::string name = given.sda ? "game.sda" : "game.arc";
    write_file(dir.path / name, testing::arc_bytes(inputs, given.version, given.sda));
    ASSERT_EQ(read_with_cbmconvert({dir.path / name}, 'a'), expected);
    auto run = run_quarn({"-q", "-p", "-d", "out", name}, dir.path);
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(by_name(pc64_files_in(dir.path / "out")), by_name(expected));
    auto json = run_quarn({"-t", "--json", name}, dir.path);
    EXPECT_NE(json.output.find(given.sda ? "\"kind\":\"sda\"" : "\"kind\":\"arc\""),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Modes, ArcArchives,
                         ::testing::Values(arc_case{1, 0, false}, arc_case{1, 1, false},
                                           arc_case{1, 2, true}, arc_case{2, 0, true},
                                           arc_case{2, 1, false}, arc_case{2, 2, false},
                                           arc_case{2, 3, false}, arc_case{2, 4, true},
                                           arc_case{2, 5, false}, arc_case{2, 5, true}),
                         [](const auto& info) {
                             return "v" + std::to_string(info.param.version) + "_mode" +
                                    std::to_string(info.param.mode) +
                                    (info.param.sda ? "_sda" : "");
                         });

TEST(ArcDamage, AChecksumThatDoesNotMatchIsReportedAndTheOthersWritten) {
    scratch_directory dir;
    std::string first = testing::arc_entry({"GOOD", 'P', "good bytes", 0}, 2);
    std::string second = testing::arc_entry({"BAD", 'S', std::string(500, 'q') + "tail", 3}, 2);
    second[2] = static_cast<char>(second[2] ^ 0x10);
    write_file(dir.path / "damaged.arc", first + second);
    auto run = run_quarn({"-q", "-n", "-d", "out", "damaged.arc"}, dir.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.error.find("damaged.arc: member 2 \"BAD\": checksum "), std::string::npos)
        << run.error;
    EXPECT_EQ(read_file(dir.path / "out" / "good.prg"), "good bytes");
    auto test = run_quarn({"-t", "damaged.arc"}, dir.path);
    EXPECT_EQ(test.output, "damaged.arc: damaged\n");
    // The manifest does not call the wrong bytes complete.
    auto json = run_quarn({"-t", "--json", "damaged.arc"}, dir.path);
    EXPECT_NE(
        json.output.find("\"name\":\"good\",\"name_hex\":\"474f4f44\",\"type\":\"P\",\"size\":10,"
                         "\"offset\":18,\"complete\":true"),
        std::string::npos)
        << json.output;
    EXPECT_NE(json.output.find("\"complete\":false"), std::string::npos) << json.output;
}

// Packed members take their unpacked size on a disk: three of 60,000
// bytes need two disks however small the archive is.
TEST(ArcOnDisks, IsPlannedByItsUnpackedSizes) {
    scratch_directory dir;
    std::vector<testing::arc_member_input> inputs;
    std::vector<c64_file> expected;
    for (int index = 0; index < 3; ++index) {
        std::string bytes(60000, static_cast<char>('a' + index));
        inputs.push_back({"BIG" + std::to_string(index), 'P', bytes, 1});
        expected.push_back({"BIG" + std::to_string(index), 'p', bytes});
    }
    write_file(dir.path / "z.arc", testing::arc_bytes(inputs, 2));
    auto refused = run_quarn({"-q", "-D", "z.d64", "z.arc"}, dir.path);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.error.find("does not fit a 1541 disk: it needs 711 blocks"),
              std::string::npos)
        << refused.error;
    EXPECT_FALSE(fs::exists(dir.path / "z.d64"));
    auto split = run_quarn({"-q", "--split", "-D", "z.d64", "z.arc"}, dir.path);
    EXPECT_EQ(split.status, 0) << split.error;
    std::vector<fs::path> images{dir.path / "z-1.d64", dir.path / "z-2.d64"};
    for (const fs::path& image : images)
        EXPECT_EQ(testing::disk_problems(read_file(image)), std::vector<std::string>{}) << image;
    if (testing::have_cbmconvert()) {
        EXPECT_EQ(read_with_cbmconvert(images, 'd'), expected);
    }
}

// -lv names an SDA as what -x would open, not only as the BASIC stub it
// begins with; a plain program with such a stub stays a program.
TEST(ArcInALibrary, IsNamedAnSdaByTheVerboseListing) {
    scratch_directory dir;
    std::string sda = testing::arc_bytes({{"INSIDE", 'P', "bytes", 0}}, 2, true);
    std::string stub_only = sda.substr(0, 254) + std::string(2000, '\0');
    write_file(dir.path / "held.lbr",
               testing::library_bytes({{"SELF", "P", sda}, {"PLAIN", "P", stub_only}}));
    auto list = run_quarn({"-lv", "held.lbr"}, dir.path);
    EXPECT_EQ(list.status, 0) << list.error;
    std::size_t self = list.output.find("=> self ");
    std::size_t plain = list.output.find("=> plain ");
    ASSERT_NE(self, std::string::npos) << list.output;
    ASSERT_NE(plain, std::string::npos) << list.output;
    EXPECT_NE(list.output.substr(self, list.output.find('\n', self) - self).find("SDA archive"),
              std::string::npos)
        << list.output;
    EXPECT_EQ(list.output.substr(plain, list.output.find('\n', plain) - plain).find("archive"),
              std::string::npos)
        << list.output;
    auto json = run_quarn({"-l", "--json", "held.lbr"}, dir.path);
    EXPECT_NE(json.output.find("\"kind\":\"SDA archive\""), std::string::npos) << json.output;
    EXPECT_EQ(json.output.find("\"kind\":\"SDA archive\""),
              json.output.rfind("\"kind\":\"SDA archive\""));
}

TEST(ArcDamage, AOnePassEntryCutShortKeepsWhatItsCodesGive) {
    scratch_directory dir;
    std::string bytes = pattern_bytes(20000, 31);
    std::string whole = testing::arc_bytes({{"FIRST", 'P', "first", 0}, {"CUT", 'S', bytes, 5}}, 2);
    write_file(dir.path / "cut.arc", whole.substr(0, whole.size() - 4000));
    auto list = run_quarn({"-l", "cut.arc"}, dir.path);
    EXPECT_EQ(list.status, 0) << list.error;
    std::size_t line = list.output.find("=> cut ");
    ASSERT_NE(line, std::string::npos) << list.output;
    auto test = run_quarn({"-t", "cut.arc"}, dir.path);
    EXPECT_EQ(test.status, 1);
    EXPECT_NE(test.error.find("member 2 \"CUT\": the archive ends early"), std::string::npos)
        << test.error;
    auto run = run_quarn({"-q", "-n", "-d", "out", "cut.arc"}, dir.path);
    EXPECT_EQ(run.status, 1);
    std::string kept = read_file(dir.path / "out" / "cut.seq");
    EXPECT_GT(kept.size(), 0u);
    EXPECT_LT(kept.size(), bytes.size());
    EXPECT_EQ(kept, bytes.substr(0, kept.size()));
    EXPECT_NE(list.output.substr(line).find(" " + std::to_string(kept.size()) + " bytes"),
              std::string::npos)
        << list.output;
}

} // namespace
} // namespace quarn
