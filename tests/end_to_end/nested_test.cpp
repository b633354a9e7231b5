// --nested: libraries and archives inside libraries and archives, opened
// level by level into folders, disks, listings, tests and manifests.
// Lynx archives come from cbmconvert, and the disks go back through it.
#include <filesystem>
#include <gtest/gtest.h>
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
using testing::c64_file;
using testing::library_bytes;
using testing::pattern_bytes;
using testing::read_file;
using testing::run_quarn;
using testing::scratch_directory;
using testing::write_file;

// Plain substring match with case and spacing kept, so the column padding inside an expected
// listing line is part of what is tested.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class Nested : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture object for each test, so no test sees another's files. The
    // relative names handed to quarn resolve here, because the tests pass this path with each run.
    scratch_directory dir;
};

// What a download looks like: a library of Lynx archives and a loader.
class LynxInALibrary : public Nested {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so nothing below is
        // reached without the archives it needs.
        if (!testing::have_cbmconvert())
            GTEST_SKIP() << "cbmconvert is not installed";
        fs::path one = testing::lynx_by_cbmconvert(dir.path, first, "part1.lnx");
        fs::path two = testing::lynx_by_cbmconvert(dir.path, second, "part2.lnx");
        // The archives go in as plain P members with no extension in their names, so nothing but
        // their contents marks them as Lynx. LOADER stands first and is no container, which lets
        // the tests check that ordinary members keep their place among opened ones.
        write_file(dir.path / "games.lbr", library_bytes({{"LOADER", "P", loader.bytes},
                                                          {"PART1", "P", read_file(one)},
                                                          {"PART2", "P", read_file(two)}}));
    }
    // These members are initialised when the fixture is constructed, before SetUp uses them. The
    // sizes fix the block counts expected later: at 254 bytes a block, 3000 bytes take 12 blocks
    // and 300 take 2.
    std::vector<c64_file> first{{"INTRO", 'p', pattern_bytes(3000, 1)},
                                {"README", 's', pattern_bytes(300, 2)}};
    std::vector<c64_file> second{{"GAME", 'p', pattern_bytes(9000, 3)},
                                 {"HISCORE", 'u', pattern_bytes(20, 4)}};
    // The two leading bytes are the load address $0801, low byte first. With them the file is 502
    // bytes long, which still fits 2 blocks.
    c64_file loader{"LOADER", 'p', "\x01\x08" + pattern_bytes(500, 5)};
};

TEST_F(LynxInALibrary, BecomesOneDiskOfTheFilesInside) {
    auto run = run_quarn({"-q", "-x", "-D", "all.d64", "games.lbr"}, dir.path);
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(run.error, "");
    // The comparison covers order as well as content: the files of an archive must stand where the
    // archive stood, and PART1 and PART2 themselves must not appear on the disk.
    std::vector<c64_file> expected{loader, first[0], first[1], second[0], second[1]};
    // The disk is read back by another program, so an error that quarn's writer and reader had in
    // common could not hide here.
    EXPECT_EQ(testing::read_with_cbmconvert({dir.path / "all.d64"}, 'd'), expected);
    // Without cc1541 just this check drops out; the rest of the test still runs.
    if (testing::have_cc1541()) {
        EXPECT_TRUE(testing::cc1541_validates(dir.path / "all.d64"));
    }
    std::string list = read_file(dir.path / "all.lst");
    EXPECT_TRUE(contains(list, "all.d64:INTRO   => intro            prg   3000 bytes  from "
                               "games.lbr/PART1/INTRO\n"))
        << list;
    EXPECT_TRUE(contains(list, "from games.lbr/LOADER\n")) << list;
    // Every member at every level has its line, once.
    auto json = run_quarn({"--json", "-x", "-D", "json.d64", "games.lbr"}, dir.path);
    EXPECT_EQ(json.status, 0) << json.error;
    // Seven of the lines belong to members: LOADER, PART1, PART2 and the four files in the
    // archives. The eighth is not a member's line.
    EXPECT_EQ(std::count(json.output.begin(), json.output.end(), '\n'), 8) << json.output;
    // The name is shown lowered, while name_hex keeps the stored bytes: 4c 4f 41 44 45 52 is
    // LOADER. A member of the outermost library has an empty path and depth 0.
    EXPECT_TRUE(contains(json.output, "\"name\":\"loader\",\"name_hex\":\"4c4f41444552\","
                                      "\"path\":[],\"path_hex\":[],\"depth\":0"))
        << json.output;
    // Run again over its own disk: nothing to say, nothing changed.
    auto again = run_quarn({"-x", "-D", "all.d64", "games.lbr"}, dir.path);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.error, "");
}

TEST_F(LynxInALibrary, GoesIntoAFolderBesideEachArchivesFile) {
    auto run = run_quarn({"-x", "-n", "-d", "out", "games.lbr"}, dir.path);
    EXPECT_EQ(run.status, 0) << run.error;
    fs::path out = dir.path / "out";
    // Opening an archive does not replace it here, unlike on a disk: its own file is written
    // unchanged, and its members go into a folder named after that file with ".d" added.
    EXPECT_EQ(read_file(out / "part1.prg"), read_file(dir.path / "part1.lnx"));
    EXPECT_EQ(read_file(out / "part1.prg.d" / "intro.prg"), first[0].bytes);
    EXPECT_EQ(read_file(out / "part1.prg.d" / "readme.seq"), first[1].bytes);
    EXPECT_EQ(read_file(out / "part2.prg.d" / "hiscore.usr"), second[1].bytes);
    // Each folder's list describes that folder.
    EXPECT_EQ(read_file(out / "part1.prg.d" / "lbrfile.lst"),
              "intro.prg   => intro            prg   3000 bytes\n"
              "readme.seq  => readme           seq    300 bytes\n");
    EXPECT_TRUE(contains(run.output, "part1.prg   => part1")) << run.output;
    // The leading newline pins the two spaces to the start of a line, so this proves the
    // indentation of a nested member and not just its presence.
    EXPECT_TRUE(contains(run.output, "\n  intro.prg   => intro")) << run.output;
    auto again = run_quarn({"-q", "-x", "-n", "-d", "out", "games.lbr"}, dir.path);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.error, "");
}

TEST_F(LynxInALibrary, IsListedAsATreeWithTheTotalOfTheFilesInside) {
    auto run = run_quarn({"-lv", "-x", "games.lbr"}, dir.path);
    EXPECT_EQ(run.status, 0) << run.error;
    // Without -n the files are numbered by position. PART1 is the second member, hence lbrfile.2,
    // and the count starts again at lbrfile.1 inside it.
    EXPECT_TRUE(contains(run.output, "lbrfile.2   => part1 ")) << run.output;
    // The match runs across the line break: the archive's line ends with its kind, and its first
    // file must follow directly below.
    EXPECT_TRUE(contains(run.output, "Lynx archive\n  lbrfile.1   => intro ")) << run.output;
    // Five files, the archives replaced by theirs: 12 + 2 + 2 + 36 + 1 blocks.
    EXPECT_TRUE(contains(run.output, "5 files, 53 blocks")) << run.output;
    auto without = run_quarn({"-lv", "games.lbr"}, dir.path);
    // Without -x an archive counts as one file, so the total is LOADER, PART1 and PART2.
    EXPECT_TRUE(contains(without.output, "3 files,")) << without.output;
}

// A library holding an ARC that holds a library that holds a T64: the
// tape's file is three containers down.
class ThreeLevels : public Nested {
  protected:
    void SetUp() override {
        // Built from the inside out, since the finished bytes of one container become a member of
        // the next. The tape takes the load address as a number of its own, apart from main_data.
        std::string tape = testing::t64_bytes({{"MAIN", 0x0801, main_data}}, true);
        std::string inner = library_bytes({{"DEEP", "P", deep}, {"TAPE", "P", tape}});
        std::string arc = testing::arc_bytes({{"INNER", 'S', inner, 3}}, 2);
        write_file(dir.path / "outer.lbr", library_bytes({{"BUNDLE.ARC", "P", arc}}));
    }
    std::string main_data = pattern_bytes(2000, 7);
    std::string deep = pattern_bytes(700, 8);
};

TEST_F(ThreeLevels, EveryLevelIsOpened) {
    auto run = run_quarn({"-q", "-x", "-n", "-d", "out", "outer.lbr"}, dir.path);
    EXPECT_EQ(run.status, 0) << run.error;
    // A folder takes the member's file name, type extension included. INNER is stored as a
    // sequential file, so it gives inner.seq.d and shows that a container need not be a program
    // file to be opened.
    fs::path inner = dir.path / "out" / "bundle.arc.prg.d" / "inner.seq.d";
    EXPECT_EQ(read_file(inner / "deep.prg"), deep);
    // The load address 0x0801 that was given to the tape apart from the data comes back as the
    // first two bytes of the program file, low byte first.
    EXPECT_EQ(read_file(inner / "tape.prg.d" / "main.prg"), "\x01\x08" + main_data);
    auto disk = run_quarn({"-q", "-x", "-D", "x.d64", "outer.lbr"}, dir.path);
    EXPECT_EQ(disk.status, 0) << disk.error;
    // Comparing with an empty vector, not testing for emptiness, makes a failure print the
    // problems found.
    EXPECT_EQ(testing::disk_problems(read_file(dir.path / "x.d64")), std::vector<std::string>{});
    EXPECT_TRUE(
        contains(read_file(dir.path / "x.lst"), "from outer.lbr/BUNDLE.ARC/INNER/TAPE/MAIN\n"));
}

TEST_F(ThreeLevels, IsTestedAndManifestedAtEveryLevel) {
    auto test = run_quarn({"-t", "-x", "outer.lbr"}, dir.path);
    EXPECT_EQ(test.status, 0) << test.error;
    // The count is of the outer library's own members, here just BUNDLE.ARC, even though -x tests
    // what lies below it.
    EXPECT_TRUE(contains(test.output, ": ok, 1 members,")) << test.output;
    // The first newline must also be the last character, which rules out a second line for a
    // nested container.
    EXPECT_EQ(test.output.find('\n'), test.output.size() - 1) << "one line per library";
    auto json = run_quarn({"-t", "--json", "-x", "outer.lbr"}, dir.path);
    EXPECT_EQ(json.status, 0) << json.error;
    std::size_t main_line = json.output.find("\"name\":\"main\"");
    // An assertion that ends the test, because substr below would throw if it were given npos as
    // its start.
    ASSERT_NE(main_line, std::string::npos) << json.output;
    // Cut down to MAIN's own line, so the path checked next cannot be matched in the line of
    // another member.
    std::string line = json.output.substr(main_line, json.output.find('\n', main_line) - main_line);
    // The path names the containers from the outside in, without the library file or the member
    // itself, so its three elements agree with depth 3. As with names, the text is lowered and the
    // hex is not: 54415045 is TAPE.
    EXPECT_TRUE(contains(line, "\"path\":[\"bundle.arc\",\"inner\",\"tape\"],"
                               "\"path_hex\":[\"42554e444c452e415243\",\"494e4e4552\","
                               "\"54415045\"],\"depth\":3"))
        << line;
    // Five members in all, each with its checksums; none without -x.
    EXPECT_EQ(std::count(json.output.begin(), json.output.end(), '\n'), 6);
    auto plain = run_quarn({"-t", "--json", "outer.lbr"}, dir.path);
    EXPECT_FALSE(contains(plain.output, "\"path\":[")) << plain.output;
}

TEST_F(Nested, TheNinthLevelIsKeptAsAFile) {
    std::string bytes = library_bytes({{"HELLO", "P", "\x01\x08hello"}});
    // Counting down wraps L9 first and L1 last, so L1 is the member of deep.lbr itself and the
    // number in a name is how many levels down that container lies.
    for (int level = 9; level >= 1; --level)
        bytes = library_bytes({{"L" + std::to_string(level), "S", bytes}});
    write_file(dir.path / "deep.lbr", bytes);
    auto run = run_quarn({"-x", "-n", "-d", "out", "deep.lbr"}, dir.path);
    EXPECT_EQ(run.status, 0) << run.error;
    // Reaching the limit is a note and not a failure: the status above is still 0, and L9 is kept
    // as an ordinary file.
    EXPECT_TRUE(contains(run.error, "member 1 \"L9\": a container 9 levels down, kept as a file "
                                    "(--nested opens 8)"))
        << run.error;
    fs::path eighth = dir.path / "out";
    for (int level = 1; level <= 8; ++level)
        eighth /= "l" + std::to_string(level) + ".seq.d";
    EXPECT_TRUE(fs::is_regular_file(eighth / "l9.seq"));
    EXPECT_FALSE(fs::exists(eighth / "l9.seq.d"));
}

TEST_F(Nested, DamageInsideIsReportedWithItsPathAndLosesNothing) {
    std::string good = pattern_bytes(400, 9);
    std::string arc = testing::arc_bytes({{"GOOD", 'P', good, 0}, {"BAD", 'P', "x", 1}}, 2);
    // The length of GOOD's entry is the offset at which BAD's begins. The arguments must stay the
    // same as in the archive above, or the flipped bit would land somewhere else.
    std::size_t bad = testing::arc_entry({"GOOD", 'P', good, 0}, 2).size();
    arc[bad + 2] = static_cast<char>(arc[bad + 2] ^ 1); // its checksum
    std::string first = pattern_bytes(50, 10);
    write_file(dir.path / "games.lbr",
               library_bytes({{"FIRST", "P", first}, {"PACK", "P", arc}, {"LAST", "S", "z"}}));
    auto run = run_quarn({"-q", "-x", "-n", "-d", "out", "games.lbr"}, dir.path);
    // The status reports the damage although the files are still written, as the checks below
    // show: the members around PACK, the damaged archive byte for byte, and the good file inside
    // it.
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.error, "games.lbr: PACK: member 2 \"BAD\": checksum ")) << run.error;
    fs::path out = dir.path / "out";
    EXPECT_EQ(read_file(out / "first.prg"), first);
    EXPECT_EQ(read_file(out / "pack.prg"), arc);
    EXPECT_EQ(read_file(out / "last.seq"), "z");
    EXPECT_EQ(read_file(out / "pack.prg.d" / "good.prg"), good);
    auto test = run_quarn({"-t", "-x", "games.lbr"}, dir.path);
    EXPECT_EQ(test.status, 1);
    EXPECT_TRUE(contains(test.output, "games.lbr: damaged")) << test.output;
    // Without -x the same library passes, because PACK is intact as a member; the bad checksum
    // belongs to an entry inside it.
    EXPECT_EQ(run_quarn({"-t", "games.lbr"}, dir.path).status, 0);
}

TEST_F(Nested, AContainerNoDiskHoldsIsOpenedAndItsMembersSpreadOverASet) {
    // Three members of 250 blocks: together 750, more than a 1541 disk's 664.
    std::string inner = library_bytes({{"ONE", "P", pattern_bytes(250 * 254, 12)},
                                       {"TWO", "P", pattern_bytes(250 * 254, 13)},
                                       {"THREE", "P", pattern_bytes(250 * 254, 14)}});
    write_file(dir.path / "big.lbr", library_bytes({{"BUNDLE", "S", inner}}));
    auto whole = run_quarn({"-q", "--split", "-D", "big.d64", "big.lbr"}, dir.path);
    // --split spreads members over disks but does not cut one in two, and BUNDLE holds more than
    // 750 blocks of data. Opened, it fits: ONE and TWO take 500 blocks, and THREE would make 750,
    // so it goes onto the second disk.
    EXPECT_EQ(whole.status, 1);
    EXPECT_TRUE(contains(whole.error, "member 1 (bundle) needs")) << whole.error;
    auto nested = run_quarn({"-q", "-x", "--split", "-D", "big.d64", "big.lbr"}, dir.path);
    EXPECT_EQ(nested.status, 0) << nested.error;
    EXPECT_EQ(nested.error, "");
    EXPECT_TRUE(fs::exists(dir.path / "big-1.d64"));
    EXPECT_TRUE(fs::exists(dir.path / "big-2.d64"));
    EXPECT_TRUE(contains(read_file(dir.path / "big.lst"), "from big.lbr/BUNDLE/THREE\n"));
}

// An ARC that unpacks to far more than it takes: the members past the
// bound (here 1 GiB) are not read, and that is said once, as damage.
TEST_F(Nested, WhatAContainerGivesStopsAtTheBound) {
    // One entry of 16,000,000 bytes packs to a few kilobytes; its copies
    // differ only in the name's digits.
    std::string entry = testing::arc_entry({"B00", 'P', std::string(16000000, 'A'), 3}, 2);
    std::string arc;
    for (int copy = 0; copy < 80; ++copy) {
        // The entry is packed once and then just two digits of its name are overwritten: copy 67
        // becomes B67. Its packed data and checksum stay valid for each copy.
        entry[12] = static_cast<char>('0' + copy / 10);
        entry[13] = static_cast<char>('0' + copy % 10);
        arc += entry;
    }
    write_file(dir.path / "bomb.lbr", library_bytes({{"PACKED", "P", arc}}));
    auto test = run_quarn({"-x", "-t", "bomb.lbr"}, dir.path);
    EXPECT_EQ(test.status, 1);
    EXPECT_EQ(test.output, "bomb.lbr: damaged\n");
    // 67 members of 16,000,000 bytes give 1,072,000,000, still under the bound of 1,073,741,824;
    // the next would reach 1,088,000,000. Names start at B00, so member 68 is B67, and 80 - 68
    // leaves 12 after it.
    EXPECT_TRUE(contains(test.error, "bomb.lbr: PACKED: member 68 \"B67\": it and the 12 members "
                                     "after it are not read"))
        << test.error;
    auto list = run_quarn({"-x", "-l", "bomb.lbr"}, dir.path);
    EXPECT_EQ(list.status, 1);
    EXPECT_FALSE(contains(list.output, "b67 ")) << list.output;
    // B66 is member 67, the last one within the bound, so the listing must reach exactly this far.
    EXPECT_TRUE(contains(list.output, "b66 ")) << list.output;
}

// A library with nothing nested gives the same images and list with -x as
// without it, so that either run finds the other's output as its own.
TEST_F(Nested, NothingNestedGivesTheSameImagesWithOrWithoutIt) {
    write_file(dir.path / "plain.lbr",
               library_bytes({{"ONE", "P", pattern_bytes(700, 1)}, {"TWO", "S", "text"}}));
    auto with = run_quarn({"-x", "-D", "a/plain.d64", "plain.lbr"}, dir.path);
    EXPECT_EQ(with.status, 0) << with.error;
    // The image has the same file name in another folder, so that the printed output and the list
    // files can be compared as they are.
    auto without = run_quarn({"-D", "b/plain.d64", "plain.lbr"}, dir.path);
    EXPECT_EQ(without.output, with.output);
    EXPECT_EQ(read_file(dir.path / "a/plain.lst"), read_file(dir.path / "b/plain.lst"));
    EXPECT_EQ(read_file(dir.path / "a/plain.d64"), read_file(dir.path / "b/plain.d64"));
    // The second -q changes nothing and stands in for "no -x". Both kinds of run thus go over
    // images made with -x, and those were just shown to equal the ones made without it.
    for (const char* nested : {"-x", "-q"}) {
        auto over = run_quarn({"-q", nested, "-D", "a/plain.d64", "plain.lbr"}, dir.path);
        EXPECT_EQ(over.error, "") << nested;
        EXPECT_EQ(over.status, 0);
    }
}

// Where a file came from is shown as its name is: graphics as the C64's
// characters, a control byte as {$0A}, on a UTF-8 terminal and in --json.
TEST_F(Nested, WhereFilesCameFromIsShownAsTheirNamesAre) {
    // The first name is split into two literals because a hex escape takes in all the hex digits
    // that follow: "\xAE1" would be read as one escape.
    std::string inner = library_bytes({{"\xB0\xAE"
                                        "1",
                                        "P", "ab"},
                                       {"\x0A"
                                        "X",
                                        "S", "cd"}});
    write_file(dir.path / "outer.lbr", library_bytes({{"INNER", "P", inner}}));
    testing::run_options terminal;
    terminal.output_to_terminal = true;
    terminal.environment = {"LC_ALL=C.UTF-8"};
    auto run = run_quarn({"-x", "-D", "d/o.d64", "outer.lbr"}, dir.path, terminal);
    EXPECT_EQ(run.status, 0) << run.error;
    auto json = run_quarn({"-x", "--json", "-D", "e/o.d64", "outer.lbr"}, dir.path);
    // A text field of the JSON line of the member inside, by its number.
    auto field = [&](const std::string& number, const std::string& key) {
        // Member numbers start again in each container, so number 1 is INNER as well as its first
        // file. The loop moves on until the line found also has depth 1.
        std::size_t line = json.output.find("\"number\":" + number + ",\"name\"");
        while (line != std::string::npos &&
               json.output.substr(line, json.output.find('\n', line) - line).find("\"depth\":1") ==
                   std::string::npos)
            line = json.output.find("\"number\":" + number + ",\"name\"", line + 1);
        EXPECT_NE(line, std::string::npos) << json.output;
        // The 4 covers the characters around the key: its two quotes, the colon and the quote that
        // opens the value. The value is then read up to the next quote, so it must not hold an
        // escaped one.
        std::size_t start = json.output.find("\"" + key + "\":\"", line) + key.size() + 4;
        return json.output.substr(start, json.output.find('"', start) - start);
    };
    for (const std::string number : {"1", "2"}) {
        std::string name = field(number, "name");
        // The name taken from the JSON is the expected text for the terminal, so the two outputs
        // are held to one spelling without writing the graphics out here.
        EXPECT_TRUE(contains(run.output, "=> " + name)) << run.output;
        EXPECT_TRUE(contains(run.output, "from outer.lbr/inner/" + name)) << run.output;
        EXPECT_EQ(field(number, "file"), "e/o.d64:" + name);
    }
    EXPECT_TRUE(contains(run.output, "from outer.lbr/inner/{$0A}x")) << run.output;
}

TEST_F(Nested, OnlyContainersAreOpened) {
    // A BASIC program that starts with SYS, as an SDA does, but is none.
    std::string program("\x01\x08\x0b\x08\x0a\x00\x9e"
                        "2061\0\0\0",
                        14);
    // The 14 bytes above are a load address and 12 bytes of BASIC. Loaded at $0801 they end at
    // $080C, so this data starts at $080D, which is 2061, the address the SYS names.
    program += pattern_bytes(3000, 11);
    write_file(dir.path / "plain.lbr", library_bytes({{"PROGRAM", "P", program}}));
    auto run = run_quarn({"-x", "-n", "-d", "out", "plain.lbr"}, dir.path);
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(run.error, "");
    // The exact list of names also proves that no program.prg.d folder was made.
    EXPECT_EQ(testing::directory_names(dir.path / "out"),
              (std::vector<std::string>{"lbrfile.lst", "program.prg"}));
}

// A zip's own entries may stand where a nested library's folder or the list
// file would: no two outputs claim one path. The later claim is numbered
// with a note, and a second run finds everything in place.
TEST_F(Nested, AZipsEntriesAndANestedFolderNeverShareAPath) {
    std::string inner = library_bytes({{"ONE", "P", pattern_bytes(700, 1)}});
    write_file(dir.path / "clash.zip", testing::zip_bytes({{"x.lbr.d/one.prg", "entry"},
                                                           {"x.lbr", inner},
                                                           {"x.lbr.d/lbrfile.lst", "list"},
                                                           {"lbrfile.lst", "my own list"}}));
    // The first round writes the folder and the second finds it there. Both must choose the same
    // numbered names and give the same note, or the second would add copies.
    for (int round = 0; round < 2; ++round) {
        auto run = run_quarn({"-x", "-n", "-d", "cl", "clash.zip"}, dir.path);
        EXPECT_EQ(run.status, 0) << run.error;
        EXPECT_EQ(run.error, "cl/x.lbr.d: taken by the download's own files; the members of "
                             "x.lbr go into cl/x.lbr~2.d\n");
        fs::path out = dir.path / "cl";
        EXPECT_EQ(read_file(out / "x.lbr.d" / "one.prg"), "entry");
        // This entry keeps its name because the nested members went to another folder, so no list
        // of theirs is written here.
        EXPECT_EQ(read_file(out / "x.lbr.d" / "lbrfile.lst"), "list");
        // At the top the run writes a list file of its own, so here it is the zip's entry that
        // gives way and takes the number.
        EXPECT_EQ(read_file(out / "lbrfile.lst~2"), "my own list");
        EXPECT_EQ(read_file(out / "x.lbr~2.d" / "one.prg"), pattern_bytes(700, 1));
        EXPECT_TRUE(contains(read_file(out / "x.lbr~2.d" / "lbrfile.lst"), "one.prg"));
        EXPECT_TRUE(contains(read_file(out / "lbrfile.lst"), "lbrfile.lst~2"));
    }
}

} // namespace
} // namespace quarn
