// Disks kept in other forms: G64 and NIB images (GCR tracks) and ZipCode
// packs (four or five files), read as the disks they carry by every form,
// checked against cc1541's and cbmconvert's own images and zip2disk.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "archive_fixtures.hpp"
#include "c64_reader.hpp"
#include "gcr_writer.hpp"
#include "library_builder.hpp"
#include "process.hpp"
#include "zip_writer.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using testing::by_name;
using testing::c64_file;
using testing::pattern_bytes;
using testing::pc64_files_in;
using testing::read_file;
using testing::read_with_cbmconvert;
using testing::run_quarn;
using testing::scratch_directory;
using testing::write_file;

void shell(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class DiskForms : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::have_cbmconvert() || !testing::have_cc1541())
            GTEST_SKIP() << "cbmconvert and cc1541 are needed";
    }

    // A disk cc1541 writes of random files of the types it writes whole
    // (its relative files have no record length), a DEL file with data
    // between others, a loop entry and a one-byte last file; with `g64`,
    // the .g64 beside it.
    void random_disk(std::uint32_t seed, const std::string& image, bool forty = false,
                     const std::string& g64 = "") {
        std::mt19937 random(seed);
        std::string command = "cd '" + dir.path.string() + "' && cc1541 -n disk" +
                              std::to_string(seed) + " -i " + std::to_string(seed % 90 + 10) +
                              (forty ? " -4" : "");
        const char* types[] = {"PRG", "SEQ", "USR", "DEL", "PRG"};
        for (int file = 0; file < 6; ++file) {
            std::size_t size = file == 5 ? 1 : random() % (forty ? 30000 : 20000) + 1;
            std::string name = "f" + std::to_string(file);
            write_file(dir.path / name,
                       pattern_bytes(size, seed * 10 + static_cast<std::uint32_t>(file)));
            command += std::string(" -T ") + types[file % 5] + " -f " + name + " -w " + name;
        }
        command += " -f loop -l f0";
        if (!g64.empty())
            command += " -g " + g64;
        shell(command + " " + image + " > /dev/null 2>&1");
    }

    std::vector<c64_file> files_of(const std::vector<std::string>& arguments,
                                   const std::string& out) {
        std::vector<std::string> options{"-q", "-p", "-d", out};
        options.insert(options.end(), arguments.begin(), arguments.end());
        auto run = run_quarn(options, dir.path);
        EXPECT_EQ(run.status, 0) << run.error;
        return by_name(pc64_files_in(dir.path / out));
    }

    scratch_directory dir;
};

// cc1541 writes a .g64 beside its .d64: every file QUARN reads from the
// one equals what it reads from the other, and what cbmconvert reads from
// the .d64. cc1541 writes no 40-track .g64: ours is made from its .d64.
TEST_F(DiskForms, AG64GivesTheFilesOfItsD64) {
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        random_disk(seed, "x.d64", false, "x.g64");
        std::vector<c64_file> from_d64 = files_of({"x.d64"}, "d" + std::to_string(seed));
        EXPECT_EQ(by_name(read_with_cbmconvert({dir.path / "x.d64"}, 'd')), from_d64) << seed;
        EXPECT_EQ(files_of({"x.g64"}, "g" + std::to_string(seed)), from_d64) << seed;
        auto made =
            run_quarn({"-q", "-D", "back" + std::to_string(seed) + ".d64", "x.g64"}, dir.path);
        EXPECT_EQ(made.status, 0) << made.error;
        EXPECT_TRUE(read_file(dir.path / ("back" + std::to_string(seed) + ".d64")) ==
                    read_file(dir.path / "x.d64"));
    }
    random_disk(4, "x40.d64", true);
    write_file(dir.path / "x40.g64", testing::g64_of(read_file(dir.path / "x40.d64")).bytes);
    write_file(dir.path / "x40.nib",
               testing::nib_of(testing::g64_of(read_file(dir.path / "x40.d64")), 4));
    std::vector<c64_file> forty = files_of({"x40.d64"}, "d40");
    EXPECT_EQ(forty.size(), 7u);
    EXPECT_EQ(files_of({"x40.g64"}, "g40"), forty);
    EXPECT_EQ(files_of({"x40.nib"}, "n40"), forty);
}

// Every form reads a G64 as the disk it carries: listed with its layer,
// through gzip and a pipe, inside a zip, and kept whole as itself.
TEST_F(DiskForms, EveryFormReadsAG64) {
    random_disk(5, "game.d64", false, "game.g64");
    shell("cd '" + dir.path.string() + "' && gzip -k game.g64 && zip -q games.zip game.g64");
    auto listed = run_quarn({"-lv", "game.g64"}, dir.path);
    EXPECT_EQ(listed.status, 0) << listed.error;
    EXPECT_EQ(listed.output, run_quarn({"-lv", "game.d64"}, dir.path).output);
    auto json = run_quarn({"--json", "-l", "game.g64.gz"}, dir.path);
    EXPECT_NE(json.output.find("\"kind\":\"d64\",\"layers\":[\"gzip\",\"g64\"]"), std::string::npos)
        << json.output;
    shell("cd '" + dir.path.string() + "' && cat game.g64 | '" + testing::quarn_binary() +
          "' -t - > piped.txt 2>&1");
    EXPECT_NE(read_file(dir.path / "piped.txt").find(": ok, 7 members"), std::string::npos);
    auto inside = run_quarn({"-lv", "games.zip"}, dir.path);
    EXPECT_NE(inside.output.find("G64 disk image"), std::string::npos) << inside.output;
    std::vector<c64_file> files = files_of({"game.d64"}, "plain");
    auto nested = run_quarn({"-q", "-x", "-p", "-d", "nested", "games.zip"}, dir.path);
    EXPECT_EQ(nested.status, 0) << nested.error;
    EXPECT_EQ(by_name(pc64_files_in(dir.path / "nested" / "game.g64.s00.d")), files);
    // A folder of disks keeps the .g64 as it is; a .d64 asked for is decoded.
    auto kept = run_quarn({"-q", "-D", "disks/", "game.g64.gz"}, dir.path);
    EXPECT_EQ(kept.status, 0) << kept.error;
    EXPECT_TRUE(read_file(dir.path / "disks" / "game.g64") == read_file(dir.path / "game.g64"));
    EXPECT_NE(read_file(dir.path / "disks" / "game.g64.lst")
                  .find("game.g64: kept whole, byte for byte as the gzip layer of game.g64.gz "
                        "gives it"),
              std::string::npos);
    auto zipped = run_quarn({"-q", "-x", "-D", "fromzip/", "games.zip"}, dir.path);
    EXPECT_EQ(zipped.status, 0) << zipped.error;
    EXPECT_TRUE(read_file(dir.path / "fromzip" / "games-game.g64") ==
                read_file(dir.path / "game.g64"));
}

// In a batch each form is one download, side by side: the pack's four
// parts one of them, named after the pack; a G64 onto another kind of disk
// is laid out anew.
TEST_F(DiskForms, ABatchTakesEachFormAsOneDownload) {
    random_disk(8, "x.d64", false, "a.g64");
    write_file(dir.path / "b.nib",
               testing::nib_of(testing::g64_of(read_file(dir.path / "x.d64")), 8));
    shell("cd '" + dir.path.string() + "' && disk2zip x.d64 c > /dev/null 2>&1");
    std::vector<c64_file> files = files_of({"x.d64"}, "plain");
    auto batch = run_quarn(
        {"-q", "-s", "-p", "-d", "out", "a.g64", "b.nib", "1!c", "2!c", "3!c", "4!c"}, dir.path);
    EXPECT_EQ(batch.status, 0) << batch.error;
    for (const char* download : {"a", "b", "c"})
        EXPECT_EQ(by_name(pc64_files_in(dir.path / "out" / download)), files) << download;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path / "out"), fs::directory_iterator()), 3);
    auto other = run_quarn({"-q", "-D", "a.d81", "a.g64"}, dir.path);
    EXPECT_EQ(other.status, 0) << other.error;
    EXPECT_EQ(by_name(read_with_cbmconvert({dir.path / "a.d81"}, 'd')), files);
}

// A bit flipped in a data block: the sector's error byte says 23, the
// file over it is named, the others are written, and the list file and
// --json say the sector.
TEST_F(DiskForms, ADamagedSectorNamesTheFileOverIt) {
    std::string first = "\x01\x08" + pattern_bytes(2000, 1);
    std::string second = pattern_bytes(3000, 2);
    write_file(dir.path / "a.prg", first);
    write_file(dir.path / "b.prg", second);
    shell("cd '" + dir.path.string() +
          "' && cc1541 -n damage -f first -w a.prg -f second -w b.prg d.d64 > /dev/null 2>&1");
    std::string d64 = read_file(dir.path / "d.d64");
    auto index_of = [](int track, int sector) { return testing::d64_offset(track, sector) / 256; };
    // The first file's first sector, from its directory entry at 18/1.
    std::size_t entry = index_of(18, 1) * 256 + 2;
    int track = static_cast<unsigned char>(d64[entry + 1]);
    int sector = static_cast<unsigned char>(d64[entry + 2]);
    testing::g64_image g64 = testing::g64_of(d64);
    std::string block =
        testing::data_block(std::string_view(d64).substr(index_of(track, sector) * 256, 256));
    block[257] = static_cast<char>(block[257] ^ 0x01); // the checksum, one bit flipped
    std::string coded = testing::gcr_of(block);
    g64.bytes.replace(g64.data_at.at({track, sector}), coded.size(), coded);
    write_file(dir.path / "d.g64", g64.bytes);
    std::string place = std::to_string(track) + "/" + std::to_string(sector);

    auto run = run_quarn({"-q", "-n", "-d", "out", "d.g64"}, dir.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.error.find("\"FIRST\""), std::string::npos) << run.error;
    EXPECT_NE(run.error.find("sector " + place + " is marked unreadable (DOS error 23)"),
              std::string::npos)
        << run.error;
    EXPECT_EQ(read_file(dir.path / "out" / "second.prg"), second);
    auto tested = run_quarn({"-t", "d.g64"}, dir.path);
    EXPECT_NE(
        tested.error.find("d.g64: sector " + place + ": its data checksum is wrong (DOS error 23)"),
        std::string::npos)
        << tested.error;
    run_quarn({"-q", "-D", "e.d64", "d.g64"}, dir.path);
    std::string decoded = read_file(dir.path / "e.d64");
    ASSERT_EQ(decoded.size(), 175531u);
    EXPECT_EQ(decoded[683 * 256 + index_of(track, sector)], '\x05');
    EXPECT_NE(read_file(dir.path / "e.lst")
                  .find("e.d64: decoded sector by sector from the g64 layer of d.g64"),
              std::string::npos);
    auto json = run_quarn({"--json", "-l", "d.g64"}, dir.path);
    EXPECT_NE(json.output.find("\"undecoded\":[\"sector " + place), std::string::npos)
        << json.output;
}

// cbmconvert's disk2zip packs a disk: the disk QUARN reads from the pack
// is zip2disk's byte for byte, given as files, in a zip, in a Lynx archive
// and in a library alike.
TEST_F(DiskForms, AZipCodePackIsTheDiskZip2diskMakes) {
    random_disk(6, "x.d64");
    shell("cd '" + dir.path.string() + "' && disk2zip x.d64 game > /dev/null 2>&1 && " +
          "zip2disk game unpacked.d64 > /dev/null 2>&1");
    std::vector<std::string> parts{"1!game", "2!game", "3!game", "4!game"};
    auto made =
        run_quarn({"-q", "-D", "packed.d64", "1!game", "2!game", "3!game", "4!game"}, dir.path);
    EXPECT_EQ(made.status, 0) << made.error;
    EXPECT_TRUE(read_file(dir.path / "packed.d64") == read_file(dir.path / "unpacked.d64"));
    std::vector<c64_file> files = files_of({"unpacked.d64"}, "plain");
    EXPECT_EQ(files_of({"3!game"}, "one"), files); // the others found beside it

    std::vector<testing::zip_input> zipped;
    std::vector<c64_file> as_c64;
    std::vector<testing::member> in_library;
    for (const std::string& part : parts) {
        zipped.push_back({"disks/" + part, read_file(dir.path / part)});
        std::string upper = part;
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        as_c64.push_back({upper, 'p', read_file(dir.path / part)});
        in_library.push_back({upper, "P", read_file(dir.path / part)});
    }
    std::reverse(zipped.begin(), zipped.end()); // parts come in any order
    write_file(dir.path / "pack.zip", testing::zip_bytes(zipped));
    testing::lynx_by_cbmconvert(dir.path, as_c64, "pack.lnx");
    write_file(dir.path / "pack.lbr", testing::library_bytes(in_library));
    for (const char* container : {"pack.zip", "pack.lnx", "pack.lbr"}) {
        fs::path out = dir.path / (std::string("x-") + container);
        auto run = run_quarn({"-q", "-x", "-p", "-d", out.string(), container}, dir.path);
        EXPECT_EQ(run.status, 0) << container << ": " << run.error;
        fs::path folder;
        for (const auto& found : fs::recursive_directory_iterator(out))
            if (found.is_directory() && found.path().extension() == ".d")
                folder = found.path();
        EXPECT_EQ(by_name(pc64_files_in(folder)), files) << container;
        auto kept = run_quarn({"-q", "-x", "-D", (out.string() + "-disks/"), container}, dir.path);
        EXPECT_EQ(kept.status, 0) << container << ": " << kept.error;
        EXPECT_TRUE(read_file(out.string() + "-disks/pack-game.d64") ==
                    read_file(dir.path / "unpacked.d64"))
            << container;
    }
}

// A pack that lacks a part is said by name and not guessed into a disk;
// a part cut short is damage, and the files over what it lost are named.
TEST_F(DiskForms, APackMissingOrCutIsSaid) {
    random_disk(7, "x.d64");
    shell("cd '" + dir.path.string() + "' && mkdir cut missing && disk2zip x.d64 cut/game > " +
          "/dev/null 2>&1 && cp cut/1!game cut/2!game cut/4!game missing/");
    auto missing = run_quarn({"-l", "missing/1!game"}, dir.path);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.error.find("missing/game: ZipCode part 3!game is missing"), std::string::npos)
        << missing.error;
    std::string second = read_file(dir.path / "cut" / "2!game");
    write_file(dir.path / "cut" / "2!game", second.substr(0, second.size() / 2));
    auto cut = run_quarn({"-q", "-n", "-d", "out", "cut/1!game"}, dir.path);
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.error.find("cut/game: ZipCode part 2: ends early"), std::string::npos)
        << cut.error;
    write_file(dir.path / "some.zip",
               testing::zip_bytes({{"1!game", read_file(dir.path / "cut" / "1!game")},
                                   {"4!game", read_file(dir.path / "cut" / "4!game")}}));
    auto inside = run_quarn({"-x", "-t", "some.zip"}, dir.path);
    EXPECT_NE(inside.error.find("some.zip: game: ZipCode part 2!game is missing"),
              std::string::npos)
        << inside.error;
}

} // namespace
} // namespace quarn
