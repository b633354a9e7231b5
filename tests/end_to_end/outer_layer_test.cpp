// The outer layer of downloads: a .gz read as what it holds (its members
// one stream), cut or damaged layers said with what came before kept, and
// the download itself never written over.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "library_builder.hpp"
#include "process.hpp"
#include "zip_writer.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using testing::library_bytes;
using testing::pattern_bytes;
using testing::read_file;
using testing::run_quarn;
using testing::scratch_directory;
using testing::write_file;

const std::vector<testing::member> members{{"HELLO", "P", "\x01\x08hello"},
                                           {"NOTES", "S", pattern_bytes(3000, 2)},
                                           {"BIG", "P", pattern_bytes(70000, 3)}};

void expect_members(const fs::path& folder) {
    EXPECT_EQ(read_file(folder / "hello.prg"), "\x01\x08hello");
    EXPECT_EQ(read_file(folder / "notes.seq"), members[1].bytes);
    EXPECT_EQ(read_file(folder / "big.prg"), members[2].bytes);
}

class OuterLayer : public ::testing::Test {
  protected:
    void SetUp() override {
        write_file(dir.path / "games.lbr", library_bytes(members));
        ASSERT_EQ(shell("gzip -9 -c games.lbr > games.lbr.gz"), 0);
    }
    int shell(const std::string& command) {
        return std::system(("cd '" + dir.path.string() + "' && " + command).c_str());
    }
    scratch_directory dir;
};

TEST_F(OuterLayer, AGzippedLibraryIsTheLibrary) {
    auto run = run_quarn({"-q", "-s", "-n", "-d", "out", "games.lbr.gz"}, dir.path);
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(run.error, "");
    expect_members(dir.path / "out" / "games");
    auto list = run_quarn({"-l", "games.lbr.gz"}, dir.path);
    EXPECT_EQ(list.output, run_quarn({"-l", "games.lbr"}, dir.path).output);
    auto test = run_quarn({"-t", "games.lbr.gz"}, dir.path);
    EXPECT_EQ(test.status, 0) << test.error;
    // Through a pipe too, and from a disk image in two gzip members.
    testing::run_options through_pipe;
    through_pipe.wrapper = {"/bin/sh", "-c",
                            "cd '" + dir.path.string() +
                                "' && cat games.lbr.gz | exec \"$0\" \"$@\" -"};
    auto piped = run_quarn({"-q", "-n", "-d", "piped"}, dir.path, through_pipe);
    EXPECT_EQ(piped.status, 0) << piped.error;
    expect_members(dir.path / "piped");
    ASSERT_EQ(run_quarn({"-q", "-D", "game.d64", "games.lbr"}, dir.path).status, 0);
    ASSERT_EQ(shell("head -c 100000 game.d64 | gzip -c > game.d64.gz &&"
                    " tail -c +100001 game.d64 | gzip -c >> game.d64.gz"),
              0);
    auto disk = run_quarn({"-q", "-n", "-d", "disk", "game.d64.gz"}, dir.path);
    EXPECT_EQ(disk.status, 0) << disk.error;
    expect_members(dir.path / "disk");
    // A last member of a disk image's size after others: all of it is read.
    ASSERT_EQ(shell("(gzip -c games.lbr; head -c 174848 /dev/zero | gzip -c) > padded.lbr.gz"), 0);
    auto padded = run_quarn({"-q", "-n", "-d", "padded", "padded.lbr.gz"}, dir.path);
    EXPECT_EQ(padded.status, 0) << padded.error;
    expect_members(dir.path / "padded");
}

// What comes on standard input is named "stdin" wherever a name is made of
// it, and -x onto a disk reads a library from a pipe as from a file.
TEST_F(OuterLayer, StandardInputIsNamedStdin) {
    auto piped = [&](const std::string& input) {
        testing::run_options options;
        options.wrapper = {"/bin/sh", "-c",
                           "cd '" + dir.path.string() + "' && cat " + input +
                               " | exec \"$0\" \"$@\" -"};
        return options;
    };
    auto folder = run_quarn({"-q", "-D", "out/"}, dir.path, piped("games.lbr"));
    EXPECT_EQ(folder.status, 0) << folder.error;
    EXPECT_EQ(testing::directory_names(dir.path / "out"),
              (std::vector<std::string>{"stdin.d64", "stdin.lst"}));
    write_file(dir.path / "dl.zip",
               testing::zip_bytes({{"README.PRG", "\x01\x08hi"},
                                   {"GAMES.LBR", read_file(dir.path / "games.lbr")}}));
    auto zip = run_quarn({"-x", "-D", "zip/"}, dir.path, piped("dl.zip"));
    EXPECT_EQ(zip.status, 0) << zip.error;
    EXPECT_NE(zip.output.find("from stdin/README.PRG"), std::string::npos) << zip.output;
    auto nested = run_quarn({"-x", "-D", "o.d64"}, dir.path, piped("games.lbr"));
    EXPECT_EQ(nested.status, 0) << nested.error;
    EXPECT_TRUE(nested.output.starts_with("3 files to dissolve\n")) << nested.output;
    auto back = run_quarn({"-q", "-n", "-d", "back", "o.d64"}, dir.path);
    EXPECT_EQ(back.status, 0) << back.error;
    expect_members(dir.path / "back");
}

// The classic form stays the library tool.
TEST_F(OuterLayer, TheOneArgumentFormSaysItIsNoLibrary) {
    auto run = run_quarn({"games.lbr.gz"}, dir.path);
    EXPECT_EQ(run.output, "This Is Not A C64 Library File");
    EXPECT_FALSE(fs::exists(dir.path / "lbrfile.1"));
}

TEST_F(OuterLayer, ACutOrDamagedLayerIsSaidAndWhatCameBeforeIsKept) {
    std::string packed = read_file(dir.path / "games.lbr.gz");
    write_file(dir.path / "cut.gz", packed.substr(0, packed.size() / 2));
    auto cut = run_quarn({"-q", "-n", "-d", "cut", "cut.gz"}, dir.path);
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.error.find("cut.gz: its gzip layer ends early, after "), std::string::npos)
        << cut.error;
    EXPECT_EQ(read_file(dir.path / "cut" / "hello.prg"), "\x01\x08hello");

    std::string wrong = packed;
    wrong[wrong.size() - 6] = static_cast<char>(wrong[wrong.size() - 6] ^ 1); // the CRC-32
    write_file(dir.path / "wrong.gz", wrong);
    auto damaged = run_quarn({"-q", "-n", "-d", "wrong", "wrong.gz"}, dir.path);
    EXPECT_EQ(damaged.status, 1);
    EXPECT_NE(damaged.error.find("wrong.gz: its gzip layer is damaged after "), std::string::npos)
        << damaged.error;
    expect_members(dir.path / "wrong");

    // Bytes after the last member are said in a note, as gzip says them.
    write_file(dir.path / "trailing.gz", packed + "padding");
    auto trailing = run_quarn({"-n", "-d", "trailing", "trailing.gz"}, dir.path);
    EXPECT_EQ(trailing.status, 0);
    EXPECT_NE(trailing.error.find("trailing.gz: 7 bytes after its gzip layer are not read"),
              std::string::npos)
        << trailing.error;
    expect_members(dir.path / "trailing");
}

// The download is never among its own outputs, though its stream is a
// scratch file once the layer is peeled.
TEST_F(OuterLayer, TheDownloadIsNeverWrittenOver) {
    std::string before = read_file(dir.path / "games.lbr.gz");
    auto run =
        run_quarn({"-q", "-f", "--disk=d64", "-D", "games.lbr.gz", "games.lbr.gz"}, dir.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.error.find("one of its own output files"), std::string::npos) << run.error;
    EXPECT_EQ(read_file(dir.path / "games.lbr.gz"), before);

    // Nor when it comes on standard input, of any kind and with or without
    // its layer: the file behind descriptor 0 is the download.
    ASSERT_EQ(run_quarn({"-q", "-D", "game.d64", "games.lbr"}, dir.path).status, 0);
    ASSERT_EQ(shell("gzip -k game.d64"), 0);
    for (std::string input : {"games.lbr", "games.lbr.gz", "game.d64", "game.d64.gz"}) {
        std::string held = read_file(dir.path / input);
        testing::run_options from_input;
        from_input.wrapper = {"/bin/sh", "-c",
                              "cd '" + dir.path.string() + "' && exec \"$0\" \"$@\" - < " + input};
        auto piped = run_quarn({"-q", "-f", "--disk=d64", "-D", input}, dir.path, from_input);
        EXPECT_EQ(piped.status, 1) << input;
        EXPECT_NE(piped.error.find("-: the library is one of its own output files"),
                  std::string::npos)
            << input << ": " << piped.error;
        EXPECT_TRUE(read_file(dir.path / input) == held) << input;
    }
}

// A disk image onto a disk of its own kind is the image itself, byte for
// byte, error bytes and loop entries included; the list file says so. A
// new name, or a disk of another kind, lays the files out anew.
TEST_F(OuterLayer, ADiskImageOntoItsOwnKindIsKeptWhole) {
    ASSERT_EQ(run_quarn({"-q", "-D", "made.d64", "games.lbr"}, dir.path).status, 0);
    std::string image = read_file(dir.path / "made.d64") + std::string(683, '\x01');
    image[174848 + 5] = '\x05'; // a sector no file uses, marked a data error
    write_file(dir.path / "game.d64", image);
    ASSERT_EQ(shell("gzip -k game.d64"), 0);
    // With -x too: an image download is kept as it is, as one in a zip is.
    for (const char* input : {"game.d64", "game.d64.gz", "-x game.d64", "-x game.d64.gz"}) {
        fs::remove_all(dir.path / "out");
        std::vector<std::string> arguments{"-D", "out/", input};
        if (std::string(input).starts_with("-x ")) {
            arguments = {"-x", "-D", "out/", std::string(input).substr(3)};
            input += 3;
        }
        auto run = run_quarn(arguments, dir.path);
        EXPECT_EQ(run.status, 0) << input << ": " << run.error;
        EXPECT_TRUE(read_file(dir.path / "out" / "game.d64") == image) << input;
        EXPECT_NE(run.output.find("game.d64:BIG"), std::string::npos) << run.output;
        std::string list = read_file(dir.path / "out" / "game.lst");
        EXPECT_NE(list.find("game.d64:HELLO => hello"), std::string::npos) << list;
        // Only bytes that were kept are said to be: a gzip layer's are not.
        std::string source = std::string(input).ends_with(".gz")
                                 ? "the gzip layer of " + std::string(input) + " gives it"
                                 : std::string(input) + " holds it";
        EXPECT_TRUE(list.ends_with("game.d64: kept whole, byte for byte as " + source + "\n"))
            << list;
        auto again = run_quarn({"-q", "-D", "out/", input}, dir.path);
        EXPECT_EQ(again.status, 0) << again.error;
        EXPECT_EQ(again.error, "");
    }
    auto json = run_quarn({"--json", "-D", "j.d64", "game.d64"}, dir.path);
    EXPECT_EQ(json.status, 0) << json.error;
    EXPECT_NE(json.output.find("\"file\":\"j.d64:hello\""), std::string::npos) << json.output;
    auto renamed =
        run_quarn({"-q", "--disk-name=other", "-D", "renamed.d64", "game.d64"}, dir.path);
    EXPECT_EQ(renamed.status, 0) << renamed.error;
    EXPECT_EQ(read_file(dir.path / "renamed.d64").size(), 174848u); // laid out anew
    auto other = run_quarn({"-q", "-n", "-d", "back", "renamed.d64"}, dir.path);
    EXPECT_EQ(other.status, 0) << other.error;
    expect_members(dir.path / "back");

    // In a folder of disks a 1571 or 1581 image keeps its kind; --disk
    // asks for another.
    for (const char* kind : {"d71", "d81"}) {
        ASSERT_EQ(
            run_quarn({"-q", "-D", std::string("side.") + kind, "games.lbr"}, dir.path).status, 0);
        std::string side = read_file(dir.path / (std::string("side.") + kind));
        auto kept = run_quarn({"-q", "-D", "folder/", std::string("side.") + kind}, dir.path);
        EXPECT_EQ(kept.status, 0) << kept.error;
        EXPECT_TRUE(read_file(dir.path / "folder" / (std::string("side.") + kind)) == side) << kind;
    }
    auto asked = run_quarn({"-q", "--disk=d64", "-D", "asked/", "side.d81"}, dir.path);
    EXPECT_EQ(asked.status, 0) << asked.error;
    EXPECT_EQ(testing::directory_names(dir.path / "asked"),
              (std::vector<std::string>{"side.d64", "side.lst"}));
}

// A zip made by Info-ZIP's zip, stored and deflated entries in folders:
// its entries are the members, written with their folders, each CRC-32
// proven; -x opens the library inside it.
TEST_F(OuterLayer, AZipsEntriesAreItsMembers) {
    if (shell("command -v zip > /dev/null") != 0)
        GTEST_SKIP() << "zip is not installed";
    fs::create_directories(dir.path / "dl" / "disks");
    fs::copy_file(dir.path / "games.lbr", dir.path / "dl" / "disks" / "games.lbr");
    write_file(dir.path / "dl" / "read me.txt", "hello\n");
    ASSERT_EQ(shell("cd dl && zip -q -r ../dl.zip disks && zip -q -0 ../dl.zip 'read me.txt'"), 0);
    auto list = run_quarn({"-l", "dl.zip"}, dir.path);
    EXPECT_EQ(list.status, 0) << list.error;
    EXPECT_NE(list.output.find("disks/games.lbr"), std::string::npos) << list.output;
    auto test = run_quarn({"-t", "dl.zip"}, dir.path);
    EXPECT_EQ(test.output, "dl.zip: ok, 2 members, " +
                               std::to_string(fs::file_size(dir.path / "games.lbr") + 6) +
                               " bytes\n");
    auto run = run_quarn({"-q", "-n", "-d", "out", "dl.zip"}, dir.path);
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(read_file(dir.path / "out" / "disks" / "games.lbr"),
              read_file(dir.path / "games.lbr"));
    EXPECT_EQ(read_file(dir.path / "out" / "read me.txt"), "hello\n");
    auto nested = run_quarn({"-q", "-x", "-n", "-d", "nested", "dl.zip"}, dir.path);
    EXPECT_EQ(nested.status, 0) << nested.error;
    expect_members(dir.path / "nested" / "disks" / "games.lbr.d");
    auto json = run_quarn({"-t", "--json", "dl.zip"}, dir.path);
    EXPECT_NE(json.output.find("\"kind\":\"zip\""), std::string::npos) << json.output;
    // A library made of its entries names each as a disk would.
    auto made = run_quarn({"-q", "-c", "made.lbr", "--members-of=dl.zip"}, dir.path);
    EXPECT_EQ(made.status, 0) << made.error;
    auto listed = run_quarn({"-l", "made.lbr"}, dir.path);
    EXPECT_NE(listed.output.find("=> games.lbr "), std::string::npos) << listed.output;
    EXPECT_EQ(listed.output.find("disks/"), std::string::npos) << listed.output;
    // A text entry is a sequential file on a disk, as --create stores one.
    EXPECT_NE(listed.output.find("=> read me.txt      seq      6 bytes"), std::string::npos)
        << listed.output;
    ASSERT_EQ(run_quarn({"-q", "-D", "dl.d64", "dl.zip"}, dir.path).status, 0);
    auto disk = run_quarn({"-l", "dl.d64"}, dir.path);
    EXPECT_NE(disk.output.find("=> read me.txt      seq      6 bytes"), std::string::npos)
        << disk.output;
}

// A zip that holds a disk image that holds a library: -x opens each in
// turn.
TEST_F(OuterLayer, AZipOfADiskImageOfALibraryIsOpenedLevelByLevel) {
    if (shell("command -v zip > /dev/null") != 0)
        GTEST_SKIP() << "zip is not installed";
    write_file(dir.path / "outer.lbr",
               library_bytes({{"GAMES", "P", read_file(dir.path / "games.lbr")}}));
    ASSERT_EQ(run_quarn({"-q", "-D", "game.d64", "outer.lbr"}, dir.path).status, 0);
    ASSERT_EQ(shell("zip -q dl.zip game.d64"), 0);
    auto run = run_quarn({"-q", "-x", "-n", "-d", "out", "dl.zip"}, dir.path);
    EXPECT_EQ(run.status, 0) << run.error;
    expect_members(dir.path / "out" / "game.d64.d" / "games.prg.d");
    auto test = run_quarn({"-x", "-t", "dl.zip"}, dir.path);
    EXPECT_EQ(test.status, 0) << test.error;
}

// With -x -D, disk images met inside containers become images of the
// output byte for byte, named after their own names (numbered on a clash);
// the other files go onto the container's own disk, and the list file says
// which images were kept whole.
TEST_F(OuterLayer, DiskImagesInsideContainersAreKeptWhole) {
    ASSERT_EQ(run_quarn({"-q", "-D", "made.d64", "games.lbr"}, dir.path).status, 0);
    ASSERT_EQ(run_quarn({"-q", "-D", "side.d71", "games.lbr"}, dir.path).status, 0);
    std::string image = read_file(dir.path / "made.d64") + std::string(683, '\x01');
    image[174848 + 5] = '\x05'; // a sector no file uses, marked a data error
    std::string side = read_file(dir.path / "side.d71");
    write_file(dir.path / "dl.zip", testing::zip_bytes({{"a/game.d64", image},
                                                        {"b/GAME.D64", side.substr(0, 174848)},
                                                        {"side.d71", side},
                                                        {"readme.prg", "\x01\x08hi"}}));
    // -lv and --json name them as -x opens them.
    auto look = run_quarn({"-lv", "dl.zip"}, dir.path);
    EXPECT_NE(look.output.find("a/game.d64       seq 175531 bytes  S  692 blocks  d64 disk image"),
              std::string::npos)
        << look.output;
    EXPECT_NE(look.output.find("d71 disk image"), std::string::npos) << look.output;
    auto kinds = run_quarn({"-l", "--json", "dl.zip"}, dir.path);
    EXPECT_NE(kinds.output.find("\"load_address\":null,\"basic\":false,\"sys\":null,\"kind\":\"d64 "
                                "disk image\""),
              std::string::npos)
        << kinds.output;
    auto run = run_quarn({"-x", "-D", "out/", "dl.zip"}, dir.path);
    EXPECT_EQ(run.status, 0) << run.error;
    // Each is named after its download and itself, numbered within it.
    EXPECT_TRUE(read_file(dir.path / "out" / "dl-game.d64") == image);
    EXPECT_TRUE(read_file(dir.path / "out" / "dl-GAME~2.D64") == side.substr(0, 174848));
    EXPECT_TRUE(read_file(dir.path / "out" / "dl-side.d71") == side);
    EXPECT_NE(run.output.find("dl-side.d71:BIG"), std::string::npos) << run.output;
    auto back = run_quarn({"-q", "-n", "-d", "back", "out/dl.d64"}, dir.path);
    EXPECT_EQ(back.status, 0) << back.error;
    EXPECT_EQ(read_file(dir.path / "back" / "readme.prg"), "\x01\x08hi");
    EXPECT_FALSE(fs::exists(dir.path / "back" / "hello.prg")); // not laid out anew
    std::string list = read_file(dir.path / "out" / "dl.lst");
    EXPECT_NE(list.find("dl-side.d71:NOTES"), std::string::npos) << list;
    EXPECT_TRUE(
        list.ends_with("dl-game.d64: kept whole, byte for byte as dl.zip/a/game.d64 holds it\n"
                       "dl-GAME~2.D64: kept whole, byte for byte as dl.zip/b/GAME.D64 holds "
                       "it\ndl-side.d71: kept whole, byte for byte as dl.zip/side.d71 "
                       "holds it\n"))
        << list;
    auto again = run_quarn({"-q", "-x", "-D", "out/", "dl.zip"}, dir.path);
    EXPECT_EQ(again.status, 0) << again.error;
    EXPECT_EQ(again.error, "");
    auto json = run_quarn({"--json", "-x", "-D", "j/", "dl.zip"}, dir.path);
    EXPECT_EQ(json.status, 0) << json.error;
    EXPECT_NE(json.output.find("\"name\":\"a/game.d64\""), std::string::npos) << json.output;
    // A zip's path stays as the zip gives it, where a C64 name shows lowered.
    EXPECT_NE(json.output.find("\"path\":[\"b/GAME.D64\"]"), std::string::npos) << json.output;
    EXPECT_NE(json.output.find("\"file\":\"j/dl-game.d64\""), std::string::npos) << json.output;
    EXPECT_NE(json.output.find("\"file\":\"j/dl-game.d64:big\""), std::string::npos) << json.output;

    // A library's member that is an image, and nothing else: the image is
    // all the output holds, beside its list file.
    write_file(dir.path / "one.lbr", library_bytes({{"GAME", "P", image}}));
    auto one = run_quarn({"-q", "-x", "-D", "one/", "one.lbr"}, dir.path);
    EXPECT_EQ(one.status, 0) << one.error;
    EXPECT_TRUE(read_file(dir.path / "one" / "one-game.d64") == image);
    EXPECT_TRUE(fs::exists(dir.path / "one" / "one.lst"));
    EXPECT_FALSE(fs::exists(dir.path / "one" / "one.d64"));

    // In a batch each keeps the name its download alone gives it.
    auto batch = run_quarn({"-q", "-x", "-D", "batch/", "dl.zip", "one.lbr"}, dir.path);
    EXPECT_EQ(batch.status, 0) << batch.error;
    EXPECT_TRUE(read_file(dir.path / "batch" / "dl-game.d64") == image);
    EXPECT_TRUE(read_file(dir.path / "batch" / "one-game.d64") == image);
    EXPECT_NE(read_file(dir.path / "batch" / "one.lst").find("one-game.d64: kept whole"),
              std::string::npos);
}

// The same folder of disks, the next day, with downloads added before and
// after: every earlier output stays where it is, under the name it had,
// and the new ones come beside it, with nothing said and nothing forced.
TEST_F(OuterLayer, DownloadsAddedToAFolderOfDisksMoveNoEarlierImage) {
    ASSERT_EQ(run_quarn({"-q", "-D", "made.d64", "games.lbr"}, dir.path).status, 0);
    std::string image = read_file(dir.path / "made.d64");
    write_file(dir.path / "dl01.zip",
               testing::zip_bytes({{"GAME.D64", image}, {"readme.prg", "\x01\x08hi"}}));
    write_file(dir.path / "GAME.zip", testing::zip_bytes({{"GAME.D64", image}}));
    write_file(dir.path / "tools.zip", testing::zip_bytes({{"disk/GAME.D64", image}}));
    std::vector<std::vector<std::string>> runs{
        {"dl01.zip"}, {"GAME.zip", "dl01.zip"}, {"dl01.zip", "tools.zip", "GAME.zip", "games.lbr"}};
    std::map<std::string, std::string> before;
    for (const std::vector<std::string>& downloads : runs) {
        std::vector<std::string> arguments{"-q", "-x", "-D", "disks/"};
        arguments.insert(arguments.end(), downloads.begin(), downloads.end());
        auto run = run_quarn(arguments, dir.path);
        EXPECT_EQ(run.status, 0) << downloads.size() << ": " << run.error;
        EXPECT_EQ(run.error, "");
        for (const auto& [name, bytes] : before)
            EXPECT_TRUE(read_file(dir.path / "disks" / name) == bytes) << name;
        for (const std::string& name : testing::directory_names(dir.path / "disks"))
            before[name] = read_file(dir.path / "disks" / name);
    }
    EXPECT_EQ(
        testing::directory_names(dir.path / "disks"),
        (std::vector<std::string>{"GAME.D64", "GAME.lst", "dl01-GAME.D64", "dl01.d64", "dl01.lst",
                                  "games.d64", "games.lst", "tools-GAME.D64", "tools.lst"}));
    EXPECT_TRUE(before["GAME.D64"] == image);
    EXPECT_TRUE(before["dl01-GAME.D64"] == image);
}

// A set of disks whose second disk the library's members share with a
// plain file: the first try, made before the library is opened, would lay
// the second disk out otherwise, and must not be taken for a clash with
// the disks already there.
TEST_F(OuterLayer, ASetOfDisksFromAZipIsFoundInPlaceTheNextDay) {
    write_file(
        dir.path / "dl.zip",
        testing::zip_bytes({{"P1.PRG", pattern_bytes(100000, 1)},
                            {"P2.PRG", pattern_bytes(100000, 2)},
                            {"MID.LBR", library_bytes({{"N1", "P", pattern_bytes(25000, 3)},
                                                       {"N2", "P", pattern_bytes(25000, 4)},
                                                       {"N3", "P", pattern_bytes(25000, 5)}})}}));
    auto first = run_quarn({"-q", "-x", "--split", "-D", "o/", "dl.zip"}, dir.path);
    ASSERT_EQ(first.status, 0) << first.error;
    EXPECT_EQ(testing::directory_names(dir.path / "o"),
              (std::vector<std::string>{"dl-1.d64", "dl-2.d64", "dl-3.d64", "dl.lst"}));
    auto again = run_quarn({"-q", "-x", "--split", "-D", "o/", "dl.zip"}, dir.path);
    EXPECT_EQ(again.status, 0) << again.error;
    EXPECT_EQ(again.error, "");
}

// Loose files that need --split keep no image of the download from being
// kept whole: it is written, the rest is said, and the run with --split
// writes the set and the list file beside it.
TEST_F(OuterLayer, ImagesAreKeptWholeWhenTheRestNeedsSplit) {
    ASSERT_EQ(run_quarn({"-q", "-D", "made.d64", "games.lbr"}, dir.path).status, 0);
    std::string image = read_file(dir.path / "made.d64");
    write_file(dir.path / "dl.zip", testing::zip_bytes({{"P1.PRG", pattern_bytes(100000, 1)},
                                                        {"P2.PRG", pattern_bytes(100000, 2)},
                                                        {"GAME.D64", image}}));
    auto alone = run_quarn({"-q", "-x", "-D", "o/", "dl.zip"}, dir.path);
    EXPECT_EQ(alone.status, 1);
    EXPECT_NE(alone.error.find("dl.zip: does not fit a 1541 disk"), std::string::npos)
        << alone.error;
    EXPECT_EQ(testing::directory_names(dir.path / "o"), std::vector<std::string>{"dl-GAME.D64"});
    EXPECT_TRUE(read_file(dir.path / "o" / "dl-GAME.D64") == image);
    for (int round = 0; round < 2; ++round) {
        auto split = run_quarn({"-q", "-x", "--split", "-D", "o/", "dl.zip"}, dir.path);
        EXPECT_EQ(split.status, 0) << split.error;
        EXPECT_EQ(split.error, "");
    }
    EXPECT_EQ(testing::directory_names(dir.path / "o"),
              (std::vector<std::string>{"dl-1.d64", "dl-2.d64", "dl-GAME.D64", "dl.lst"}));
}

// What cannot be read is said by name and given no file; a CRC-32 that
// fails, entries that overlap and a lying local header are damage.
TEST_F(OuterLayer, ZipEntriesThatCannotBeReadOrAreDamaged) {
    using testing::zip_input;
    std::string good = pattern_bytes(500, 7);
    write_file(dir.path / "odd.zip",
               testing::zip_bytes({{"GOOD.PRG", good}, {"OLD.PRG", "xxxx", false, false, 6}}));
    auto odd = run_quarn({"-q", "-n", "-d", "odd", "odd.zip"}, dir.path);
    EXPECT_EQ(odd.status, 1);
    EXPECT_NE(odd.error.find("\"OLD.PRG\": packed with implode, which quarn does not unpack"),
              std::string::npos)
        << odd.error;
    EXPECT_EQ(read_file(dir.path / "odd" / "GOOD.PRG"), good);
    EXPECT_FALSE(fs::exists(dir.path / "odd" / "OLD.PRG"));
    // -t says what it is: not damage, but what quarn cannot unpack.
    auto tested = run_quarn({"-t", "odd.zip"}, dir.path);
    EXPECT_EQ(tested.status, 1);
    EXPECT_EQ(tested.output, "odd.zip: 1 of 2 members not read: quarn cannot unpack them\n");

    std::string file = testing::zip_bytes({{"A", "aaaa"}, {"B", "bbbb"}});
    file[file.find("bbbb")] = 'x';
    write_file(dir.path / "crc.zip", file);
    auto crc = run_quarn({"-t", "crc.zip"}, dir.path);
    EXPECT_EQ(crc.status, 1);
    EXPECT_NE(crc.error.find("\"B\": its CRC-32 is not the one the zip gives"), std::string::npos)
        << crc.error;

    write_file(dir.path / "overlap.zip",
               testing::zip_bytes({{"A", "aaaa"}, {"A2", "aaaa", false, false, 0, "A", 0}}));
    auto overlap = run_quarn({"-t", "overlap.zip"}, dir.path);
    EXPECT_EQ(overlap.status, 1);
    EXPECT_NE(overlap.error.find("its local header disagrees with the central directory"),
              std::string::npos)
        << overlap.error;
    EXPECT_NE(overlap.error.find("its bytes overlap entry 2"), std::string::npos) << overlap.error;

    // An entry whose directory gives more bytes than it holds: said as
    // what it is, and its file named cut short in the list file.
    write_file(dir.path / "short.zip", testing::zip_bytes({{"A.PRG", pattern_bytes(1000, 1), false,
                                                            false, 0, "", -1, 5000}}));
    auto cut_entry = run_quarn({"-q", "-n", "-d", "short", "short.zip"}, dir.path);
    EXPECT_EQ(cut_entry.status, 1);
    EXPECT_NE(cut_entry.error.find("short/A.PRG: the zip entry holds 1000 of 5000 bytes its "
                                   "directory gives"),
              std::string::npos)
        << cut_entry.error;
    EXPECT_NE(
        read_file(dir.path / "short" / "lbrfile.lst").find("(cut short: its first 1000 bytes)"),
        std::string::npos);
    // -t names the entry, as every container's member is named.
    auto cut_test = run_quarn({"-t", "short.zip"}, dir.path);
    EXPECT_NE(cut_test.error.find("short.zip: member 1 \"A.PRG\": the zip entry holds 1000 of 5000 "
                                  "bytes its directory gives"),
              std::string::npos)
        << cut_test.error;

    // A directory of more entries than quarn holds in memory is said, not read.
    std::string huge = testing::zip_bytes({{"A.PRG", "a", false, true}});
    std::size_t record = huge.rfind(std::string("PK\x06\x06", 4));
    ASSERT_NE(record, std::string::npos);
    for (std::size_t field : {24u, 32u})
        huge.replace(record + field, 4, std::string("\xe0\x93\x04\x00", 4)); // 300,000
    write_file(dir.path / "huge.zip", huge);
    auto many = run_quarn({"-t", "huge.zip"}, dir.path);
    EXPECT_EQ(many.status, 1);
    EXPECT_NE(many.error.find("huge.zip: its directory lists 300000 entries, more than the 262144 "
                              "quarn reads of one zip: not read"),
              std::string::npos)
        << many.error;
    EXPECT_EQ(run_quarn({"-q", "-n", "-d", "huge", "huge.zip"}, dir.path).status, 1);
    EXPECT_FALSE(fs::exists(dir.path / "huge"));

    // A zip cut before its directory: nothing is known of what it holds,
    // and nothing is written for it in any form.
    std::string whole = testing::zip_bytes({{"A.PRG", pattern_bytes(4000, 1)}, {"B", "bbbb"}});
    write_file(dir.path / "cutdir.zip", whole.substr(0, 2000));
    for (std::vector<std::string> form : {std::vector<std::string>{"-n", "-d", "cut"},
                                          {"-d", "cut"},
                                          {"-D", "cut/"},
                                          {"-x", "-D", "cut/"},
                                          {"-x", "-n", "-d", "cut"}}) {
        form.insert(form.begin(), "-q");
        form.push_back("cutdir.zip");
        auto cut = run_quarn(form, dir.path);
        EXPECT_EQ(cut.status, 1) << form[1];
        EXPECT_TRUE(cut.error.ends_with("cutdir.zip: its zip directory cannot be read\n"))
            << cut.error;
        EXPECT_FALSE(fs::exists(dir.path / "cut")) << form[1] << " " << form[2];
        fs::remove_all(dir.path / "cut");
    }
}

// Hostile paths stay inside the output folder, said in a note; a folder
// there that is a link is not followed.
TEST_F(OuterLayer, ZipPathsStayInsideTheOutputFolder) {
    write_file(dir.path / "evil.zip", testing::zip_bytes({{"../up.txt", "1"},
                                                          {"/abs/x.txt", "2"},
                                                          {"C:\\win.txt", "3"},
                                                          {"a/../../deep.txt", "4"},
                                                          {"big.bin", "5", false, true}}));
    fs::create_directories(dir.path / "work");
    auto run = run_quarn({"-n", "-d", "out", "../evil.zip"}, dir.path / "work");
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(read_file(dir.path / "work" / "out" / "up.txt"), "1");
    EXPECT_EQ(read_file(dir.path / "work" / "out" / "abs" / "x.txt"), "2");
    EXPECT_EQ(read_file(dir.path / "work" / "out" / "win.txt"), "3");
    EXPECT_EQ(read_file(dir.path / "work" / "out" / "a" / "deep.txt"), "4");
    EXPECT_EQ(read_file(dir.path / "work" / "out" / "big.bin"), "5"); // zip64 fields
    EXPECT_FALSE(fs::exists(dir.path / "up.txt"));
    EXPECT_FALSE(fs::exists(dir.path / "deep.txt"));
    EXPECT_NE(run.error.find("entry 1 \"../up.txt\": written as up.txt, inside the output folder"),
              std::string::npos)
        << run.error;

    // Names in UTF-8 show as they are through a character set.
    write_file(dir.path / "names.zip", testing::zip_bytes({{"\xC3\xBC"
                                                            "ber.prg",
                                                            "x", true},
                                                           {"\x81"
                                                            "ber.seq",
                                                            "y"}}));
    auto shown = run_quarn({"--charset=lower", "-l", "names.zip"}, dir.path);
    EXPECT_NE(shown.output.find("\xC3\xBC"
                                "ber.prg"),
              std::string::npos)
        << shown.output;
    EXPECT_NE(shown.output.find("\xC3\xBC"
                                "ber.seq"),
              std::string::npos)
        << shown.output; // CP437

    // An entry that would bring what a zip gives past its bound is not read.
    testing::zip_input huge{"HUGE", "b", false, true};
    huge.declared_size = 1'500'000'000;
    write_file(dir.path / "bomb.zip", testing::zip_bytes({{"A", "a"}, huge}));
    auto bomb = run_quarn({"-q", "-n", "-d", "bomb", "bomb.zip"}, dir.path);
    EXPECT_EQ(bomb.status, 1);
    EXPECT_NE(bomb.error.find("entry 2 \"HUGE\": it would bring what the zip gives past "
                              "1073741824 bytes: not read"),
              std::string::npos)
        << bomb.error;
    EXPECT_EQ(read_file(dir.path / "bomb" / "A"), "a");
    EXPECT_FALSE(fs::exists(dir.path / "bomb" / "HUGE"));
    fs::create_directories(dir.path / "elsewhere");
    fs::create_directories(dir.path / "linked");
    fs::create_directory_symlink(dir.path / "elsewhere", dir.path / "linked" / "a");
    auto linked = run_quarn({"-q", "-n", "-d", "linked", "evil.zip"}, dir.path);
    EXPECT_NE(linked.status, 0);
    EXPECT_TRUE(fs::is_empty(dir.path / "elsewhere"));
}

// Random zips, stored and deflated by Info-ZIP's zip (with empty files,
// folders and a name in UTF-8) or written with zip64 fields by the tests:
// what quarn writes of them is what unzip writes, path for path and byte
// for byte, and -t finds nothing wrong.
std::map<std::string, std::string> files_below(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).generic_string()] = read_file(entry.path());
    return files;
}

class RandomZips : public ::testing::TestWithParam<std::uint32_t> {
  protected:
    void SetUp() override {
        if (std::system("command -v zip > /dev/null && command -v unzip > /dev/null") != 0)
            GTEST_SKIP() << "zip and unzip are not installed";
    }
    int shell(const std::string& command) {
        return std::system(("cd '" + dir.path.string() + "' && " + command).c_str());
    }
    scratch_directory dir;
};

TEST_P(RandomZips, EntriesEqualWhatUnzipWrites) {
    std::mt19937 random(GetParam());
    auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    const char* folders[] = {"", "disks/", "disks/side b/", "docs/"};
    std::vector<testing::zip_input> ours;
    std::string stored = "zip -q -0 ../dl.zip", deflated = "zip -q -9 ../dl.zip";
    int count = pick(3, 12);
    for (int index = 0; index < count; ++index) {
        std::string name = folders[pick(0, 3)] + std::string(index == 1 ? "\xC3\xBC" : "") + "f" +
                           std::to_string(index) + (pick(0, 1) ? ".prg" : ".seq");
        std::size_t size = index + 1 == count && GetParam() % 2 == 0 ? 0
                           : pick(0, 4) == 0 ? static_cast<std::size_t>(pick(40000, 200000))
                                             : static_cast<std::size_t>(pick(1, 3000));
        std::string bytes = pick(0, 1) ? pattern_bytes(size, GetParam() * 100 + index)
                                       : std::string(size, static_cast<char>(index));
        fs::create_directories((dir.path / "in" / name).parent_path());
        write_file(dir.path / "in" / name, bytes);
        (pick(0, 2) == 0 ? stored : deflated) += " '" + name + "'";
        // A name in UTF-8 says so. (unzip reads CP437 names from DOS into
        // Latin-1, where quarn gives UTF-8: the unit tests prove those.)
        testing::zip_input entry{name, bytes, index == 1, pick(0, 1) == 1};
        entry.made_on = 3;
        ours.push_back(entry);
    }
    ASSERT_EQ(shell("cd in && " + stored + " && " + deflated), 0);
    write_file(dir.path / "ours.zip", testing::zip_bytes(ours));
    for (const char* zip : {"dl.zip", "ours.zip"}) {
        fs::remove_all(dir.path / "ref");
        fs::remove_all(dir.path / "out");
        ASSERT_EQ(shell(std::string("unzip -q -d ref ") + zip), 0) << zip;
        auto run = run_quarn({"-q", "-n", "-d", "out", zip}, dir.path);
        EXPECT_EQ(run.status, 0) << zip << ": " << run.error;
        std::map<std::string, std::string> written = files_below(dir.path / "out");
        EXPECT_EQ(written.erase("lbrfile.lst"), 1u); // what the run wrote, with the names
        EXPECT_TRUE(written == files_below(dir.path / "ref")) << zip;
        for (const auto& [name, bytes] : written)
            EXPECT_TRUE(fs::exists(dir.path / "ref" / name)) << name;
        EXPECT_EQ(files_below(dir.path / "ref").size(), static_cast<std::size_t>(count)) << zip;
        auto test = run_quarn({"-t", zip}, dir.path);
        EXPECT_EQ(test.status, 0) << zip << ": " << test.error;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomZips, ::testing::Range<std::uint32_t>(1, 7));

} // namespace
} // namespace quarn
