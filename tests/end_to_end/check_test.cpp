// Checking a collection against catalogues (--check): the catalogues come
// from Python (its zipfile, hashlib and zlib over the files the test put
// there) in both forms archivists publish, and from quarn's own --dat; the
// collection is then changed in known ways, each reported as what it is.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "arc_writer.hpp"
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

// Writes a catalogue of FOLDER as TOSEC sets are made: a game per download,
// named by it without its extension (and a .gz's); its roms a zip's
// entries, or the download itself. Logiqx XML to set.dat, ClrMamePro text
// to set.cmp.
const char* const catalogue_maker = R"(import hashlib, os, sys, zipfile, zlib
from xml.sax.saxutils import escape, quoteattr
folder, name = sys.argv[1], sys.argv[2]
games = []
for file in sorted(os.listdir(folder)):
    path = os.path.join(folder, file)
    stem = file[:-3] if file.endswith('.gz') else file
    stem = os.path.splitext(stem)[0]
    if file.endswith('.zip'):
        with zipfile.ZipFile(path) as archive:
            roms = [(entry.filename, archive.read(entry)) for entry in archive.infolist()]
    else:
        roms = [(file, open(path, 'rb').read())]
    games.append((stem, roms))
def sums(data):
    return (len(data), '%08x' % zlib.crc32(data), hashlib.md5(data).hexdigest(),
            hashlib.sha1(data).hexdigest())
with open('set.dat', 'w', encoding='utf-8') as xml:
    xml.write('<?xml version="1.0"?>\n<datafile>\n<header><name>%s</name></header>\n' % escape(name))
    for stem, roms in games:
        xml.write('<game name=%s>\n' % quoteattr(stem))
        for rom, data in roms:
            xml.write('<rom name=%s size="%d" crc="%s" md5="%s" sha1="%s"/>\n'
                      % ((quoteattr(rom),) + sums(data)))
        xml.write('</game>\n')
    xml.write('</datafile>\n')
with open('set.cmp', 'w', encoding='utf-8') as text:
    text.write('clrmamepro (\n\tname "%s"\n)\n' % name)
    for stem, roms in games:
        text.write('\ngame (\n\tname "%s"\n' % stem)
        for rom, data in roms:
            text.write('\trom ( name "%s" size %d crc %s md5 %s sha1 %s )\n' % ((rom,) + sums(data)))
        text.write(')\n')
)";

class Check : public ::testing::Test {
  protected:
    void make_catalogues(const std::string& name) {
        write_file(dir.path / "make.py", catalogue_maker);
        std::string command = "cd '" + dir.path.string() + "' && python3 make.py dl '" + name + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    // A disk image of the members, written by quarn from a library.
    std::string disk_of(const std::vector<testing::member>& members) {
        write_file(dir.path / "disk.lbr", testing::library_bytes(members));
        auto made = run_quarn({"-q", "-D", "disk.d64", "disk.lbr"}, dir.path);
        EXPECT_EQ(made.status, 0) << made.error;
        std::string disk = read_file(dir.path / "disk.d64");
        fs::remove(dir.path / "disk.lbr");
        fs::remove(dir.path / "disk.d64");
        fs::remove(dir.path / "disk.lst");
        return disk;
    }

    // A collection of every kind of download, `count` of them, named
    // g00.zip, g01.d64, ...; returns how many roms its catalogue holds.
    std::size_t make_collection(std::uint32_t seed, int count) {
        fs::create_directories(dir.path / "dl");
        std::mt19937 random(seed);
        std::size_t roms = 0;
        for (int index = 0; index < count; ++index) {
            char name[8];
            std::snprintf(name, sizeof name, "g%02d", index);
            auto members =
                testing::random_members(random(), 1 + static_cast<int>(random() % 4), 4000);
            fs::path base = dir.path / "dl" / name;
            switch (index % 7) {
            case 0:
                write_file(
                    base.string() + ".zip",
                    testing::zip_bytes({{"disk/" + std::string(name) + ".d64", disk_of(members)},
                                        {"readme.txt", pattern_bytes(random() % 300, random())}}));
                roms += 2;
                continue;
            case 1:
                write_file(base.string() + ".d64", disk_of(members));
                break;
            case 2: {
                write_file(base.string() + ".d64", disk_of(members));
                std::string gzip = "gzip -n '" + base.string() + ".d64'";
                EXPECT_EQ(std::system(gzip.c_str()), 0);
                break;
            }
            case 3:
                write_file(base.string() + ".lbr", testing::library_bytes(members));
                break;
            case 4: {
                std::vector<testing::c64_file> files;
                for (std::size_t at = 0; at < members.size(); ++at)
                    files.push_back({"file" + std::to_string(at), 'p', members[at].bytes});
                fs::create_directories(dir.path / "lynx" / name);
                fs::path lynx = testing::lynx_by_cbmconvert(dir.path / "lynx" / name, files,
                                                            std::string(name) + ".lnx");
                fs::rename(lynx, base.string() + ".lnx");
                break;
            }
            case 5: {
                std::vector<testing::arc_member_input> entries;
                for (std::size_t at = 0; at < members.size(); ++at)
                    entries.push_back({"FILE" + std::to_string(at), 'P', members[at].bytes});
                write_file(base.string() + ".arc", testing::arc_bytes(entries, 2));
                break;
            }
            case 6:
                write_file(base.string() + ".t64",
                           testing::t64_bytes({{"TAPED", 0x0801, members[0].bytes}}, true));
                break;
            }
            ++roms;
        }
        return roms;
    }

    // Every file of the folder and its bytes: what a check must leave as it was.
    std::map<std::string, std::string> files_in(const fs::path& folder) {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                files[entry.path().string()] = read_file(entry.path());
        return files;
    }

    scratch_directory dir;
};

// The collection is changed in every way a check tells apart; each change
// is said as what it is, the counts are the changes, both forms of the
// catalogue give the same report, and nothing is written but the fixdat.
TEST_F(Check, EachChangeIsReportedAsWhatItIs) {
    std::size_t roms = make_collection(7, 21);
    make_catalogues("Test Set");
    fs::path dl = dir.path / "dl";
    auto unchanged = run_quarn({"--check=set.dat", "dl"}, dir.path);
    EXPECT_EQ(unchanged.status, 0) << unchanged.error;
    EXPECT_TRUE(unchanged.output.ends_with("Test Set: " + std::to_string(roms) + " of " +
                                           std::to_string(roms) + " have\n"))
        << unchanged.output;

    fs::remove(dl / "g07.zip");               // two entries missing
    fs::rename(dl / "g08.d64", dl / "x.d64"); // a wrong name
    std::string library = read_file(dl / "g10.lbr");
    library[library.size() - 1] ^= 0x20; // bad: the right name and size, other bytes
    write_file(dl / "g10.lbr", library);
    write_file(dl / "new.prg", "\x01\x08new"); // unknown, as is the next
    write_file(dl / "notes.txt", "my notes\n");
    fs::copy_file(dl / "g13.t64", dl / "copy.t64"); // a duplicate
    std::map<std::string, std::string> before = files_in(dir.path);

    auto checked = run_quarn({"--check=set.dat", "--fixdat=fix.dat", "dl"}, dir.path);
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(checked.error, "");
    const std::string& report = checked.output;
    for (const std::string& line : {
             std::string("g07/disk/g07.d64: missing\n"),
             std::string("g07/readme.txt: missing\n"),
             std::string("g08/g08.d64: wrong name, its bytes are dl/x.d64\n"),
             std::string("g10/g10.lbr: bad, dl/g10.lbr holds other bytes\n"),
             std::string("dl/new.prg: unknown\n"),
             std::string("dl/notes.txt: unknown\n"),
             std::string("dl/copy.t64: duplicate of g13/g13.t64\n"),
             std::string("g00/disk/g00.d64: have, dl/g00.zip/disk/g00.d64\n"),
             std::string("g02/g02.d64.gz: have, dl/g02.d64.gz\n"),
         })
        EXPECT_NE(report.find(line), std::string::npos) << line << report;
    EXPECT_TRUE(report.ends_with("Test Set: " + std::to_string(roms - 4) + " of " +
                                 std::to_string(roms) +
                                 " have, 2 missing, 1 wrong name, 1 bad, 1 duplicate, 2 unknown\n"))
        << report;
    before["fix.dat"]; // the one file a check may write
    std::map<std::string, std::string> after = files_in(dir.path);
    after.erase((dir.path / "fix.dat").string());
    before.erase("fix.dat");
    EXPECT_EQ(after, before);

    // The same set as ClrMamePro text says the same.
    auto text_form = run_quarn({"--check=set.cmp", "dl"}, dir.path);
    EXPECT_EQ(text_form.output, report);

    // The fixdat names what is not had, and a check of it finds nothing of it
    // but the bytes under the wrong name.
    const char* const fix_reader = R"(import sys
import xml.etree.ElementTree as ET
for game in ET.parse(sys.argv[1]).getroot().iter('game'):
    for rom in game.iter('rom'):
        print(game.get('name') + '/' + rom.get('name'))
)";
    write_file(dir.path / "fix.py", fix_reader);
    std::string listing = "cd '" + dir.path.string() + "' && python3 fix.py fix.dat > fixed";
    ASSERT_EQ(std::system(listing.c_str()), 0);
    EXPECT_EQ(read_file(dir.path / "fixed"),
              "g07/disk/g07.d64\ng07/readme.txt\ng08/g08.d64\ng10/g10.lbr\n");
    auto fixed = run_quarn({"-q", "--check=fix.dat", "dl"}, dir.path);
    EXPECT_TRUE(
        fixed.output.starts_with("fix_Test Set: 0 of 4 have, 2 missing, 1 wrong name, 1 bad,"))
        << fixed.output;
    // A file of the user's is kept unless --force.
    write_file(dir.path / "mine.dat", "my own notes");
    auto kept = run_quarn({"--check=set.dat", "--fixdat=mine.dat", "-q", "dl"}, dir.path);
    EXPECT_NE(kept.error.find("mine.dat: File exists"), std::string::npos) << kept.error;
    EXPECT_EQ(read_file(dir.path / "mine.dat"), "my own notes");
}

// The catalogue quarn writes, read back over the same folder, is had
// whole: without -x as ROM managers list downloads, and with -x down to
// the files inside every container.
TEST_F(Check, OurOwnCatalogueIsHadWhole) {
    std::size_t roms = make_collection(3, 14);
    for (const std::vector<std::string>& written :
         {std::vector<std::string>{"--dat=own.dat", "dl"},
          std::vector<std::string>{"--dat=own.dat", "-f", "-x", "dl/"}}) {
        std::vector<std::string> arguments = written;
        if (arguments.back() == "dl") { // the downloads one by one
            arguments.pop_back();
            for (const auto& entry : fs::directory_iterator(dir.path / "dl"))
                arguments.push_back("dl/" + entry.path().filename().string());
        }
        auto made = run_quarn(arguments, dir.path);
        ASSERT_EQ(made.status, 0) << made.error;
        auto checked = run_quarn({"-q", "--check=own.dat", "dl"}, dir.path);
        EXPECT_EQ(checked.status, 0) << checked.error << checked.output;
        std::string summary = checked.output.substr(checked.output.find(": ") + 2);
        std::size_t had = std::stoul(summary);
        EXPECT_EQ(summary, std::to_string(had) + " of " + std::to_string(had) + " have\n");
        EXPECT_GE(had, roms);
    }
}

// A catalogue's marks are kept: a dump never made is no file to have, a
// known bad dump is had as such; --json gives each report a line.
TEST_F(Check, NodumpAndBaddumpEntriesAreSaidAsSuch) {
    fs::create_directories(dir.path / "dl");
    write_file(dir.path / "dl" / "a.prg", "\x01\x08"
                                          "abc");
    std::string crc = [] {
        char text[9];
        std::snprintf(text, sizeof text, "%08x",
                      testing::crc32_of("\x01\x08"
                                        "abc"));
        return std::string(text);
    }();
    write_file(dir.path / "set.dat",
               "<datafile><header><name>Marks</name></header><game name=\"a\">"
               "<rom name=\"a.prg\" size=\"5\" crc=\"" +
                   crc +
                   "\" status=\"baddump\"/>"
                   "<rom name=\"lost.prg\" size=\"100\" crc=\"00000000\" status=\"nodump\"/>"
                   "</game></datafile>");
    auto checked = run_quarn({"--check=set.dat", "dl"}, dir.path);
    EXPECT_EQ(checked.status, 0) << checked.error;
    EXPECT_EQ(checked.output, "a/a.prg: have (catalogued as a bad dump), dl/a.prg\n"
                              "a/lost.prg: nodump, never dumped\n"
                              "Marks: 1 of 1 have, 1 never dumped\n");
    auto json = run_quarn({"--check=set.dat", "--json", "dl"}, dir.path);
    EXPECT_EQ(json.output,
              "{\"report\":\"have\",\"dat\":\"Marks\",\"game\":\"a\",\"rom\":\"a.prg\","
              "\"where\":\"dl/a.prg\",\"baddump\":true}\n"
              "{\"report\":\"nodump\",\"dat\":\"Marks\",\"game\":\"a\",\"rom\":\"lost.prg\"}\n"
              "{\"summary\":\"Marks\",\"entries\":1,\"have\":1,\"missing\":0,\"wrong_name\":0,"
              "\"bad\":0,\"duplicate\":0,\"unknown\":0,\"nodump\":1}\n");
}

// 64 MiB in one attribute: refused a little past its first MiB, the rest
// never held. The file is written a MiB at a time, so that the test's own
// memory (which a child shares until it runs quarn) stays small too, and
// AddressSanitizer keeps no freed buffer in quarantine.
TEST_F(Check, AHugeTagIsRefusedInLittleMemory) {
    fs::create_directories(dir.path / "dl");
    {
        std::ofstream huge(dir.path / "huge.dat", std::ios::binary);
        huge << "<datafile><game name=\"";
        std::string mebibyte(1 << 20, 'a');
        for (int count = 0; count < 64; ++count)
            huge << mebibyte;
        huge << "\"/></datafile>";
    }
    auto huge = run_quarn({"--check=huge.dat", "dl"}, dir.path,
                          {.environment = {"ASAN_OPTIONS=abort_on_error=1:quarantine_size_mb=0"}});
    EXPECT_EQ(huge.status, 1);
    EXPECT_EQ(huge.error, "huge.dat: line 1: a tag longer than 1 MiB; not a catalogue\n");
    EXPECT_LT(huge.peak_kib, 48 * 1024) << "the catalogue is 64 MiB";
}

// Several catalogues are checked at once, each with its own summary; a
// file may be had for both.
TEST_F(Check, EachCatalogueHasItsSummary) {
    std::size_t roms = make_collection(11, 7);
    make_catalogues("Both");
    write_file(dir.path / "other.dat", "<datafile><header><name>Other</name></header>"
                                       "<game name=\"x\"><rom name=\"x.prg\" size=\"3\" "
                                       "crc=\"12345678\"/></game></datafile>");
    auto checked = run_quarn(
        {"-q", "--check=set.dat", "--check=other.dat", "--check=set.cmp", "dl"}, dir.path);
    EXPECT_EQ(checked.status, 1);
    std::string all = std::to_string(roms);
    EXPECT_EQ(checked.output, "Both: " + all + " of " + all + " have\n" +
                                  "Other: 0 of 1 have, 1 missing\n" + "Both: " + all + " of " +
                                  all + " have\n");
}

// A catalogue that cannot be read is said with its line, and nothing is
// checked; a DTD it names is never opened, and nothing is fetched.
TEST_F(Check, AnUnreadableCatalogueIsSaidAndNothingElseIsRead) {
    fs::create_directories(dir.path / "dl");
    write_file(dir.path / "dl" / "a.prg", "\x01\x08");
    write_file(dir.path / "set.dat", "<datafile>\n<game name=\"g\">\n"
                                     "<rom name=\"r\" size=\"1\" crc=\"nothex!!\"/>\n");
    auto refused = run_quarn({"--check=set.dat", "dl"}, dir.path);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output, "");
    EXPECT_EQ(refused.error, "set.dat: line 3: rom \"r\": crc \"nothex!!\" is not 8 hex digits\n");

    write_file(dir.path / "outside.dtd", "<!ENTITY secret \"from outside\">");
    write_file(
        dir.path / "named.dat",
        "<!DOCTYPE datafile SYSTEM \"outside.dtd\">\n<datafile><game name=\"a\">"
        "<rom name=\"a.prg\" size=\"2\" crc=\"" +
            [] {
                char text[9];
                std::snprintf(text, sizeof text, "%08x", testing::crc32_of("\x01\x08"));
                return std::string(text);
            }() +
            "\"/></game></datafile>\n");
    testing::run_options traced;
    traced.wrapper = testing::under_strace(
        {"-o", (dir.path / "trace").string(), "-e", "trace=open,openat,socket,connect"});
    auto checked = run_quarn({"--check=named.dat", "dl"}, dir.path, traced);
    EXPECT_EQ(checked.status, 0) << checked.error;
    std::string trace = read_file(dir.path / "trace");
    EXPECT_EQ(trace.find("outside.dtd"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("socket("), std::string::npos) << trace;
}

} // namespace
} // namespace quarn
