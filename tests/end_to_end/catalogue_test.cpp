// Catalogues (--dat): the DAT quarn writes is read back by Python's own XML
// reader, and every rom's size and sums equal what hashlib and zlib make
// of the bytes the test put there: a zip's entries, other downloads as
// themselves, and with -x the files inside by their path.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "archive_fixtures.hpp"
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

// Reads the DAT with Python's xml.etree and checks each rom against the
// bytes expected of it: "ok" when every rom is there with the right size
// and sums and nothing else is; what differs otherwise.
const char* const checker = R"(import hashlib, os, sys, zlib
import xml.etree.ElementTree as ET
dat, expected = sys.argv[1], sys.argv[2]
wanted = {}
for line in open(os.path.join(expected, 'list'), encoding='utf-8'):
    game, rom, index = line.rstrip('\n').split('\t')
    wanted[(game, rom)] = open(os.path.join(expected, index), 'rb').read()
root = ET.parse(dat).getroot()
assert root.tag == 'datafile', root.tag
assert root.find('header/name').text == sys.argv[3], root.find('header/name').text
found = set()
problems = []
for game in root.iter('game'):
    assert game.find('description').text == game.get('name')
    for rom in game.iter('rom'):
        key = (game.get('name'), rom.get('name'))
        found.add(key)
        if key not in wanted:
            problems.append('unexpected %r' % (key,))
            continue
        data = wanted[key]
        sums = (str(len(data)), '%08x' % zlib.crc32(data), hashlib.md5(data).hexdigest(),
                hashlib.sha1(data).hexdigest())
        given = (rom.get('size'), rom.get('crc'), rom.get('md5'), rom.get('sha1'))
        if sums != given:
            problems.append('%r: %r, not %r' % (key, given, sums))
for key in wanted:
    if key not in found:
        problems.append('missing %r' % (key,))
print('\n'.join(problems) if problems else 'ok')
)";

class Catalogue : public ::testing::Test {
  protected:
    // What each rom of the catalogue must hold.
    void expect(const std::string& game, const std::string& rom, const std::string& bytes) {
        fs::create_directories(dir.path / "expected");
        std::string index = std::to_string(expected.size());
        write_file(dir.path / "expected" / index, bytes);
        expected[game + "\t" + rom] = index;
    }

    std::string check(const std::vector<std::string>& options, const std::string& set = "quarn") {
        std::string list;
        for (const auto& [key, index] : expected)
            list += key + "\t" + index + "\n";
        write_file(dir.path / "expected" / "list", list);
        write_file(dir.path / "check.py", checker);
        auto run = run_quarn(options, dir.path);
        EXPECT_EQ(run.status, 0) << run.error;
        write_file(dir.path / "out.dat", run.output);
        std::string command = "cd '" + dir.path.string() +
                              "' && python3 check.py out.dat expected '" + set + "' > verdict 2>&1";
        std::system(command.c_str());
        return read_file(dir.path / "verdict");
    }

    scratch_directory dir;
    std::map<std::string, std::string> expected;
};

const std::vector<testing::member> members{{"HELLO", "P", "\x01\x08" + pattern_bytes(3000, 1)},
                                           {"NOTES", "S", pattern_bytes(700, 2)}};

// A library, a zip of a disk image and a text, a gzipped disk image and a
// T64: each a game; with -x the files inside each by their path.
TEST_F(Catalogue, EveryRomIsWhatItHolds) {
    std::string library = testing::library_bytes(members);
    write_file(dir.path / "games.lbr", library);
    ASSERT_EQ(run_quarn({"-q", "-D", "game.d64", "games.lbr"}, dir.path).status, 0);
    std::string disk = read_file(dir.path / "game.d64");
    std::string odd_name = "notes & <\"odd\"> 'names'.txt";
    write_file(dir.path / "dl.zip",
               testing::zip_bytes({{"disks/game.d64", disk}, {odd_name, "plain text\n"}}));
    ASSERT_EQ(std::system(("cd '" + dir.path.string() + "' && gzip -k game.d64").c_str()), 0);
    write_file(dir.path / "tape.t64",
               testing::t64_bytes({{"TAPED", 0x0801, pattern_bytes(500, 3)}}, true));
    std::vector<std::string> downloads{"games.lbr", "dl.zip", "game.d64.gz", "tape.t64"};

    expect("games", "games.lbr", library);
    expect("dl", "disks/game.d64", disk);
    expect("dl", odd_name, "plain text\n");
    expect("game", "game.d64.gz", read_file(dir.path / "game.d64.gz"));
    expect("tape", "tape.t64", read_file(dir.path / "tape.t64"));
    std::vector<std::string> plain{"--dat", "--dat-name", "C64 & co"};
    plain.insert(plain.end(), downloads.begin(), downloads.end());
    EXPECT_EQ(check(plain, "C64 & co"), "ok\n");

    struct inside {
        std::string game;
        std::string path; // of the container the members are in
    };
    for (const inside& container : {inside{"games", "games.lbr/"}, inside{"dl", "disks/game.d64/"},
                                    inside{"game", "game.d64.gz/"}}) {
        expect(container.game, container.path + "hello.prg", members[0].bytes);
        expect(container.game, container.path + "notes.seq", members[1].bytes);
    }
    // A tape's program is its load address and its data.
    expect("tape", "tape.t64/taped.prg", "\x01\x08" + pattern_bytes(500, 3));
    std::vector<std::string> nested{"--dat", "-x"};
    nested.insert(nested.end(), downloads.begin(), downloads.end());
    EXPECT_EQ(check(nested), "ok\n");
}

// A damaged download is still a game, of what it holds; the run says so.
TEST_F(Catalogue, ADamagedDownloadIsSaid) {
    std::string library = testing::library_bytes(members);
    write_file(dir.path / "cut.lbr", library.substr(0, library.size() - 100));
    auto run = run_quarn({"--dat", "cut.lbr"}, dir.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.error.find("cut.lbr"), std::string::npos) << run.error;
    EXPECT_NE(run.output.find("<rom name=\"cut.lbr\""), std::string::npos) << run.output;
    EXPECT_TRUE(run.output.ends_with("</datafile>\n"));
    // One that is not there is said once, and the catalogue still ends.
    auto missing = run_quarn({"--dat", "gone.lbr"}, dir.path);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.error, dir.path.string() + "/gone.lbr: No such file or directory\n");
    EXPECT_TRUE(missing.output.ends_with("</header>\n</datafile>\n")) << missing.output;
}

// --dat=FILE writes the catalogue whole into its file, the same as it
// prints; a file there already is kept unless --force.
TEST_F(Catalogue, ACatalogueFileIsWrittenWholeAndNeverOverASurprise) {
    write_file(dir.path / "games.lbr", testing::library_bytes(members));
    write_file(dir.path / "other.lbr", testing::library_bytes({members[1]}));
    auto printed = run_quarn({"--dat", "-x", "games.lbr", "other.lbr"}, dir.path);
    auto filed = run_quarn({"--dat=set.dat", "-x", "games.lbr", "other.lbr"}, dir.path);
    EXPECT_EQ(filed.status, 0) << filed.error;
    EXPECT_EQ(filed.output, "");
    EXPECT_EQ(read_file(dir.path / "set.dat"), printed.output);
    write_file(dir.path / "mine.dat", "my own notes");
    auto kept = run_quarn({"--dat=mine.dat", "games.lbr"}, dir.path);
    EXPECT_EQ(kept.status, 1);
    EXPECT_NE(kept.error.find("mine.dat: File exists"), std::string::npos) << kept.error;
    EXPECT_EQ(read_file(dir.path / "mine.dat"), "my own notes");
    auto forced = run_quarn({"--dat=mine.dat", "-f", "games.lbr", "other.lbr"}, dir.path);
    EXPECT_EQ(forced.status, 0) << forced.error;
    EXPECT_EQ(read_file(dir.path / "mine.dat"),
              run_quarn({"--dat", "games.lbr", "other.lbr"}, dir.path).output);
}

} // namespace
} // namespace quarn
