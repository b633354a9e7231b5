// quarn.exe under wine: DOS paths with drive letters, CR LF line ends on the
// console and in the list file, members written in binary.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "arc_writer.hpp"
#include "c64_reader.hpp"
#include "library_builder.hpp"
#include "process.hpp"
#include "zip_writer.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// Every run goes through wine, quietly, in a prefix of the build's own.
const bool wine_ready = [] {
    // The initialiser runs before main, so the variables are set before a test body can start
    // quarn. The 1 replaces a value that is already there: these tests must not run another binary
    // by accident.
    setenv("QUARN_BINARY", QUARN_WINDOWS_EXE, 1);
    setenv("QUARN_RUNNER", QUARN_WINE, 1);
    // From here on the 0 keeps a value the caller has exported, so a run with WINEDEBUG set by
    // hand still shows wine's messages.
    setenv("WINEPREFIX", QUARN_WINE_PREFIX, 0);
    setenv("WINEDEBUG", "-all", 0);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 0); // no Mono or Gecko prompts
    return true;
}();
using testing::library_bytes;
using testing::member;
using testing::pattern_bytes;
using testing::read_file;
using testing::run_quarn;
using testing::scratch_directory;
using testing::write_file;

// Wine shows the Linux root as drive Z:.
std::string dos_path(const fs::path& path) {
    // canonical throws for a path that does not exist and resolves symbolic links, so /tmp/run
    // becomes Z:\tmp\run. Callers pass the scratch directory, which exists, and append the file
    // name themselves, since that file may be missing.
    std::string text = "Z:" + fs::canonical(path).string();
    for (char& byte : text)
        if (byte == '/')
            byte = '\\';
    return text;
}

// Chosen to show up a text-mode write: Notes holds a bare LF and a CR LF, 9 + 10 = 19 bytes, and
// would grow if line ends were translated. BLOCK is one byte longer than 8 KiB. The tests below
// rely on the order and on the total, 300 + 19 + 8193 = 8512.
const std::vector<member> members{{"HELLO", "P", pattern_bytes(300, 1)},
                                  {"Notes", "S", "line one\nline two\r\n"},
                                  {"BLOCK", "P", pattern_bytes(8193, 2)}};

// The text for members when outputs are numbered: names in lower case, sizes aligned on the right.
// It must be changed together with members.
const std::string listing = "lbrfile.1   => hello            prg    300 bytes\r\n"
                            "lbrfile.2   => notes            seq     19 bytes\r\n"
                            "lbrfile.3   => block            prg   8193 bytes\r\n";

// With no argument the syntax goes to standard output, and the status is 2 rather than the 1 of a
// run that failed.
TEST(Windows, UsageEndsItsLinesWithCrLf) {
    scratch_directory scratch;
    testing::run_result run = run_quarn({}, scratch.path);
    EXPECT_EQ(run.output, "Syntax: QUARN [path]filename[.lbr]\r\n  by Morvath\r\n");
    EXPECT_EQ(run.status, 2);
}

// The name is given without its extension, so the message also shows that .lbr was added. The
// empty directory proves that no list file was started before the library was opened.
TEST(Windows, AMissingLibraryIsReportedUnderItsDrivePath) {
    scratch_directory scratch;
    testing::run_result run = run_quarn({"missing"}, scratch.path);
    EXPECT_EQ(run.error, dos_path(scratch.path) + "\\missing.lbr: No such file or directory\r\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(testing::directory_names(scratch.path).empty());
}

// Two bytes that cannot start a library. The message goes to standard output and is expected
// without a line end, unlike the other messages here.
TEST(Windows, NotALibrary) {
    scratch_directory scratch;
    write_file(scratch.path / "x.lbr", "MZ");
    testing::run_result run = run_quarn({"x"}, scratch.path);
    EXPECT_EQ(run.output, "This Is Not A C64 Library File");
    EXPECT_EQ(run.status, 1);
}

// The library lies one level above the working directory, so the outputs landing in work shows
// that they follow the current directory and not the library's own.
TEST(Windows, DissolvesWithCrLfListingsAndBinaryMembers) {
    scratch_directory scratch;
    fs::create_directory(scratch.path / "work");
    write_file(scratch.path / "games.lbr", library_bytes(members));
    // Backslashes, '..' and a relative path on the current drive.
    testing::run_result run = run_quarn({"..\\games"}, scratch.path / "work");
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.status, 0);
    // Console and list file share the same lines; only the count line is missing from the file.
    EXPECT_EQ(run.output, "3 files to dissolve\r\n" + listing);
    EXPECT_EQ(read_file(scratch.path / "work/lbrfile.lst"), listing);
    // Outputs are numbered from 1 and the vector from 0, hence index + 1. The comparison is of raw
    // bytes, so an added CR in Notes would fail here.
    for (std::size_t index = 0; index < members.size(); ++index)
        EXPECT_EQ(read_file(scratch.path / "work" / ("lbrfile." + std::to_string(index + 1))),
                  members[index].bytes);
}

// Turns the backslashes of dos_path back into slashes, giving an argument like Z:/tmp/run/./games.
// The drive letter, the slashes and the '.' step must still lead to the file, with .lbr added.
TEST(Windows, ADrivePathWithSlashesOpensTheSameLibrary) {
    scratch_directory scratch;
    write_file(scratch.path / "games.lbr", library_bytes(members));
    std::string argument = dos_path(scratch.path) + "/./games";
    for (char& byte : argument)
        if (byte == '\\')
            byte = '/';
    testing::run_result run = run_quarn({argument}, scratch.path);
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(read_file(scratch.path / "lbrfile.3"), members[2].bytes);
}

// Two kinds of failure in one run: an output that cannot be opened and data that runs out. Neither
// stops the run, so the later members are still listed and reported.
TEST(Windows, FailuresAreReportedInTheirPlace) {
    scratch_directory scratch;
    // The directory promises 100 + 300 + 50 = 450 bytes but only 220 follow. A takes the first
    // 100, B gets the 120 that remain, and C gets 0.
    write_file(scratch.path / "games.lbr",
               library_bytes("3", {"A", "P", "100", "B", "S", "300", "C", "P", "50"},
                             pattern_bytes(220, 3)));
    // A folder under the first output's name makes opening that file fail, which Windows reports
    // as a permission error.
    fs::create_directory(scratch.path / "lbrfile.1");
    // Errors are merged into the output so that one comparison also checks their order: a message
    // must come right after the line of the member it belongs to.
    testing::run_result run = run_quarn({"games"}, scratch.path, {.merge_error_into_output = true});
    EXPECT_EQ(run.output, "3 files to dissolve\r\n"
                          "lbrfile.1   => a                prg    100 bytes\r\n"
                          "lbrfile.1: Permission denied\r\n"
                          "lbrfile.2   => b                seq    300 bytes\r\n"
                          "lbrfile.2: library ends early: 120 of 300 bytes\r\n"
                          "lbrfile.3   => c                prg     50 bytes\r\n"
                          "lbrfile.3: library ends early: 0 of 50 bytes\r\n");
    EXPECT_EQ(run.status, 1);
    // B starts at byte 100 even though A could not be written, so A's data has to be passed over
    // in the input. The 120 bytes that B did get stay on disk.
    EXPECT_EQ(read_file(scratch.path / "lbrfile.2"), pattern_bytes(220, 3).substr(100));
}

// Three members would go to lbrfile.1 to lbrfile.3, and the second of these is the library being
// read.
TEST(Windows, ALibraryAmongItsOwnOutputsIsLeftAlone) {
    scratch_directory scratch;
    std::string library = library_bytes(members);
    write_file(scratch.path / "lbrfile.2", library);
    testing::run_result run = run_quarn({"lbrfile.2"}, scratch.path);
    EXPECT_EQ(run.error, dos_path(scratch.path) +
                             "\\lbrfile.2: the library is one of its own output files; rename it "
                             "or run in another directory\r\n");
    EXPECT_EQ(run.status, 1);
    // Finding no lbrfile.1 and no list file shows that the clash is noticed before the first
    // write, not when the second member's turn comes.
    EXPECT_EQ(testing::directory_names(scratch.path), std::vector<std::string>{"lbrfile.2"});
}

// With two libraries and -d out, games goes to out\games, where its first output would land on the
// second library named on the command line.
TEST(Windows, ABatchNeverWritesOverAnotherOfItsLibraries) {
    scratch_directory scratch;
    std::string other = library_bytes({{"TOOL", "P", "x"}});
    fs::create_directories(scratch.path / "out/games");
    write_file(scratch.path / "games.lbr", library_bytes(members));
    // The file is stored in upper case and named in lower case below, so the clash is found only
    // if names are compared without regard to case.
    write_file(scratch.path / "out/games/LBRFILE.1", other);
    testing::run_result run =
        run_quarn({"-q", "-d", "out", "games", "out\\games\\lbrfile.1"}, scratch.path);
    // Only games fails, hence 1 of 2. The message gives the other library as it was typed, and the
    // library at fault by its full path.
    EXPECT_EQ(run.error, dos_path(scratch.path) +
                             "\\games.lbr: out\\games\\lbrfile.1, one of its output files, is "
                             "another library of this run; nothing written\r\n"
                             "quarn: 1 of 2 libraries failed\r\n");
    EXPECT_EQ(read_file(scratch.path / "out/games/LBRFILE.1"), other);
}

// Windows ignores case in names: LBRFILE.2 is lbrfile.2 there.
TEST(Windows, ALibraryNamedInOtherCaseIsStillAmongItsOwnOutputs) {
    scratch_directory scratch;
    std::string library = library_bytes(members);
    write_file(scratch.path / "lbrfile.2", library);
    testing::run_result run = run_quarn({"LBRFILE.2"}, scratch.path);
    // The report keeps the spelling of the argument, although the file on disk is lbrfile.2.
    // Folding case is for the comparison and must not leak into the message.
    EXPECT_EQ(run.error, dos_path(scratch.path) +
                             "\\LBRFILE.2: the library is one of its own output files; rename it "
                             "or run in another directory\r\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(scratch.path / "lbrfile.2"), library);
}

// One scratch directory goes through a test run, a batch, a repeat, a refusal and a forced
// replacement. The steps depend on the files left by those before them, so their order matters.
TEST(Windows, OptionsListTestAndABatchWithRealNames) {
    scratch_directory scratch;
    write_file(scratch.path / "games.lbr", library_bytes(members));
    // CON is a device on Windows, with or without an extension, so a member of that name needs
    // another file name; con_.seq is expected below.
    write_file(scratch.path / "TOOLS.LBR", library_bytes({{"CON", "S", "device name"}}));

    // The argument tools has to find TOOLS.LBR, again through names that ignore case.
    testing::run_result run = run_quarn({"-t", "games", "tools"}, scratch.path);
    EXPECT_EQ(run.output, "games: ok, 3 members, 8512 bytes\r\ntools: ok, 1 members, 11 bytes\r\n");
    EXPECT_EQ(run.status, 0);
    // Testing reads the libraries in full but must leave the directory as it was, without list
    // files.
    EXPECT_EQ(testing::directory_names(scratch.path),
              (std::vector<std::string>{"TOOLS.LBR", "games.lbr"}));

    // The folder out does not exist yet. Since two libraries are named, each gets a folder of its
    // own below it.
    run = run_quarn({"-q", "-n", "-d", "out", "games", "tools"}, scratch.path);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(scratch.path / "out/games/hello.prg"), members[0].bytes);
    EXPECT_EQ(read_file(scratch.path / "out/games/block.prg"), members[2].bytes);
    EXPECT_EQ(read_file(scratch.path / "out/tools/con_.seq"), "device name");
    // With -n the first column holds the real file names, and the second still shows the names
    // from the library.
    EXPECT_EQ(read_file(scratch.path / "out/games/lbrfile.lst"),
              "hello.prg   => hello            prg    300 bytes\r\n"
              "notes.seq   => notes            seq     19 bytes\r\n"
              "block.prg   => block            prg   8193 bytes\r\n");

    // One library goes into the folder itself; over its own output it writes
    // nothing and succeeds.
    run = run_quarn({"-q", "-n", "-d", "out\\tools", "tools"}, scratch.path);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.status, 0);

    // A file of the same size with other bytes is kept, or replaced when forced.
    write_file(scratch.path / "out/tools/con_.seq", "changed it!");
    // Both texts are 11 bytes long, so a check of the size alone would take the changed file for
    // the member and report success.
    run = run_quarn({"-q", "-n", "-d", "out\\tools", "tools"}, scratch.path);
    // The member's line offers --force and the list file's does not. Output paths are shown
    // relative, as given to -d, whereas a library is reported by its full drive path.
    EXPECT_EQ(run.error, "out\\tools\\con_.seq: File exists (--force replaces it)\r\n"
                         "out\\tools\\lbrfile.lst: File exists\r\n");
    EXPECT_EQ(run.status, 1);
    // Short options can be joined: -qf is -q and -f, and -f is the short form of --force.
    run = run_quarn({"-qf", "-n", "-d", "out\\tools", "tools"}, scratch.path);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(read_file(scratch.path / "out/tools/con_.seq"), "device name");
    // The folder must hold these two names and nothing else, so a replacement may not leave a
    // temporary or backup file behind.
    EXPECT_EQ(testing::directory_names(scratch.path / "out/tools"),
              (std::vector<std::string>{"con_.seq", "lbrfile.lst"}));
}

// The image is built the same way on Windows: one write, checked like any other.
TEST(Windows, WritesADiskImageTheCheckerAccepts) {
    scratch_directory scratch;
    write_file(scratch.path / "games.lbr", library_bytes(members));
    // The folder disks is not there yet; the run has to create it on the way to the image.
    testing::run_result run = run_quarn({"-q", "-D", "disks\\games.d64", "games"}, scratch.path);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.status, 0);
    std::string image = read_file(scratch.path / "disks/games.d64");
    EXPECT_EQ(testing::disk_problems(image), std::vector<std::string>{});
    // The list file takes the image's stem, games.d64 giving games.lst in the same folder. Its
    // first column keeps the case of the names in the library, HELLO and Notes, while the second
    // shows them in lower case.
    EXPECT_EQ(read_file(scratch.path / "disks/games.lst"),
              "games.d64:HELLO => hello            prg    300 bytes\r\n"
              "games.d64:Notes => notes            seq     19 bytes\r\n"
              "games.d64:BLOCK => block            prg   8193 bytes\r\n");
    // A second opinion from an independent reader. Where cbmconvert is not installed the checks
    // above and below still run.
    if (testing::have_cbmconvert()) {
        std::vector<testing::c64_file> files =
            testing::read_with_cbmconvert({scratch.path / "disks/games.d64"}, 'd');
        // An ASSERT and not an EXPECT, because files[2] is read next and would be out of range in
        // a shorter vector.
        ASSERT_EQ(files.size(), 3u);
        EXPECT_EQ(files[2], (testing::c64_file{"BLOCK", 'p', members[2].bytes}));
    }

    // A target ending in a backslash is a folder, for one library as for many;
    // over its own output the run writes nothing and succeeds.
    for (int round = 0; round < 2; ++round) {
        // The second round meets the image of the first. It succeeds only because building the
        // image again gives the same bytes; if the contents depended on the time, say, the file
        // would count as a different one.
        run = run_quarn({"-q", "-D", "more\\", "games"}, scratch.path);
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.status, 0);
    }
    // The name games.d64 comes from the library here and was typed in full above; both ways must
    // give the same image.
    EXPECT_EQ(read_file(scratch.path / "more/games.d64"), image);
}

// The 1571 and 1581 images come from the same code on Windows.
TEST(Windows, WritesA1571AndA1581Image) {
    scratch_directory scratch;
    write_file(scratch.path / "games.lbr", library_bytes(members));
    for (const char* image : {"games.d71", "games.d81"}) {
        // Skips the 6 characters of "games.", so games.d71 gives d71, which serves as a folder
        // name and keeps the two images apart.
        std::string stem = std::string(image).substr(6);
        testing::run_result run =
            run_quarn({"-q", "-D", "out\\" + stem + "\\" + image, "games"}, scratch.path);
        EXPECT_EQ(run.error, "") << image;
        EXPECT_EQ(run.status, 0) << image;
        // The same place as in the argument above, written as a Linux path because the test itself
        // does not run under wine.
        fs::path written = scratch.path / "out" / stem / image;
        EXPECT_EQ(testing::disk_problems(read_file(written)), std::vector<std::string>{}) << image;
        if (testing::have_cbmconvert()) {
            std::vector<testing::c64_file> files = testing::read_with_cbmconvert({written}, 'd');
            ASSERT_EQ(files.size(), 3u) << image;
            EXPECT_EQ(files[2], (testing::c64_file{"BLOCK", 'p', members[2].bytes})) << image;
        }
    }
}

// A console gets names as the C64 shows them, through WriteConsoleW; wine
// hands the console's text to its terminal as UTF-8, with escapes that hide
// and show the cursor. A pipe gets the bytes.
TEST(Windows, TheConsoleShowsC64NamesInUnicode) {
    scratch_directory scratch;
    // The first literal is split after \xD3 because a hex escape takes in as many hex digits as
    // follow, and the C of CORE is one. The name is eight bytes: C8, I, D3, CORE and 5C.
    write_file(scratch.path / "pet.lbr", library_bytes({{"\xC8I\xD3"
                                                         "CORE\x5C",
                                                         "P", "abc"},
                                                        {"JSON", "S", "{}"}}));
    // A terminal makes quarn take its console path, and the UTF-8 locale lets wine pass on
    // characters outside ASCII.
    testing::run_result shown =
        run_quarn({"-l", "pet"}, scratch.path,
                  {.output_to_terminal = true, .environment = {"LC_ALL=C.UTF-8"}});
    std::string text = shown.output;
    // Removes both escapes wherever they occur, searching from the start again after each removal,
    // so that only quarn's own text is compared.
    for (std::string escape : {"\x1B[?25l", "\x1B[?25h"})
        for (std::size_t at; (at = text.find(escape)) != std::string::npos;)
            text.erase(at, escape.size());
    EXPECT_EQ(text, "2 files to dissolve\r\n"
                    "lbrfile.1   => HiScore\xC2\xA3         prg      3 bytes\r\n"
                    "lbrfile.2   => json             seq      2 bytes\r\n");
    EXPECT_EQ(shown.status, 0);

    // The same command through a pipe: C8, D3 and 5C come out as they are stored, and only the
    // plain letters turn to lower case. Scripts that read the list depend on getting these bytes.
    testing::run_result piped = run_quarn({"-l", "pet"}, scratch.path);
    EXPECT_EQ(piped.output, "2 files to dissolve\r\n"
                            "lbrfile.1   => \xC8i\xD3"
                            "core\\         prg      3 bytes\r\n"
                            "lbrfile.2   => json             seq      2 bytes\r\n");

    // libgcrypt's sums in the Windows build too.
    testing::run_result json = run_quarn({"-t", "--json", "pet"}, scratch.path);
    // The first member is the text abc, whose SHA-1 is the well-known test value of the standard.
    EXPECT_NE(json.output.find("\"sha1\":\"a9993e364706816aba3e25717850c26c9cd0d89d\""),
              std::string::npos)
        << json.output;
    EXPECT_EQ(json.status, 0);
}

// A library created from files, and one a text-mode transfer damaged read
// repaired, into a copy that is the original again.
TEST(Windows, CreatesAndRepairsLibraries) {
    scratch_directory scratch;
    // Bytes that text mode would spoil: a CR LF pair, a bare CR, and 1A, which Windows takes as
    // the end of a text file. A read or write that is not binary changes the library or cuts it
    // short.
    std::vector<member> stored{{"HELLO", "P", "\x01\x08\r\n\x1A"}, {"NOTES", "S", "a\rb"}};
    std::string original = testing::c64_library_bytes(stored);
    write_file(scratch.path / "hello.prg", stored[0].bytes);
    write_file(scratch.path / "notes.SEQ", stored[1].bytes);
    // The type of a member comes from the file's extension in either case: notes.SEQ becomes a
    // sequential file, and the stored names are in upper case.
    testing::run_result created =
        run_quarn({"-q", "-c", "new.lbr", "hello.prg", "notes.SEQ"}, scratch.path);
    EXPECT_EQ(created.status, 0) << created.error;
    EXPECT_EQ(read_file(scratch.path / "new.lbr"), original);

    // HELLO has a CR LF of its own, so a repair that only dropped LFs after CRs would spoil it.
    // The 8 bytes reported are 5 + 3, the sizes before the damage.
    write_file(scratch.path / "damaged.lbr", testing::with_crlf(original));
    testing::run_result tested = run_quarn({"-t", "-r", "damaged"}, scratch.path);
    EXPECT_EQ(tested.output, "damaged: ok, repaired, 2 members, 8 bytes\r\n");
    // Here the members come out of the damaged library instead of from files. Comparing the whole
    // result with the original covers the directory as well as the data.
    testing::run_result fixed =
        run_quarn({"-q", "-r", "-c", "fixed.lbr", "--members-of=damaged"}, scratch.path);
    EXPECT_EQ(fixed.status, 0) << fixed.error;
    EXPECT_EQ(read_file(scratch.path / "fixed.lbr"), original);
}

// A Lynx archive, a T64 and an SDA, read from their places in the file (seeks on
// a stream that Windows opens in binary).
TEST(Windows, ReadsLynxT64AndSdaArchives) {
    scratch_directory scratch;
    std::string first = pattern_bytes(300, 3);
    std::string second = pattern_bytes(40, 4);
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes, at which a plain literal would end. The literal is split
    // after \x9e because the digits of 2061 would be read as part of the escape.
    std::string lynx = "\x01\x08\x0b\x08\x0a\x00\x9e"s + "2061\0\0\0\r 1  *LYNX XV*\r 2 \r"s +
                       "ONE\xA0\r 2 \rP\r 47 \rTWO\r 1 \rS\r 41 \r"s;
    // Data starts at a multiple of 254 bytes. The header fills one such block, and the 300 bytes
    // of ONE are padded to two, 508, so TWO starts at 254 + 508 = 762. The last file needs no
    // padding.
    lynx.resize(254, '\0');
    lynx += first + std::string(508 - 300, '\0') + second;
    write_file(scratch.path / "game.lnx", lynx);
    // Lengths are given wherever a piece holds zero bytes. The pieces before the entry make 19 +
    // 13 + 8 + 24 = 64 bytes, and the entry with its name another 32, so the data starts at 96,
    // the 0x60 in the entry.
    std::string tape = std::string("C64 tape image file", 19) + std::string(13, '\0') +
                       std::string("\x00\x01\x01\x00\x01\x00\x00\x00", 8) +
                       "TAPE                    " +
                       std::string("\x01\x82\x01\x08\xc6\xc3\x00\x00\x60\x00\x00\x00\x00"
                                   "\x00\x00\x00",
                                   16) +
                       "MAIN            " + second;
    write_file(scratch.path / "tape.t64", tape);
    write_file(scratch.path / "packed.sda",
               testing::arc_bytes({{"LZW", 'P', first, 3}, {"ONCE", 'S', second, 5}}, 2, true));
    // Three formats in one batch: each is recognised on its own, and its files go to a folder
    // named after the archive without its extension.
    testing::run_result run =
        run_quarn({"-q", "-n", "-d", "out", "game.lnx", "tape.t64", "packed.sda"}, scratch.path);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(scratch.path / "out/game/one.prg"), first);
    EXPECT_EQ(read_file(scratch.path / "out/game/two.seq"), second);
    // The tape's data does not include the load address. It stands in the entry as 01 08 and has
    // to be put in front for a .prg file.
    EXPECT_EQ(read_file(scratch.path / "out/tape/main.prg"), "\x01\x08" + second);
    EXPECT_EQ(read_file(scratch.path / "out/packed/lzw.prg"), first);
    EXPECT_EQ(read_file(scratch.path / "out/packed/once.seq"), second);
}

// A disk image of each kind, written by cbmconvert, a relative file on the
// 1541's and the 1571's: read whole and taken apart as on Linux.
TEST(Windows, ReadsADiskImageOfEachKind) {
    if (!testing::have_cbmconvert())
        GTEST_SKIP() << "cbmconvert is not installed";
    scratch_directory scratch;
    // Builds a PC64 file: 8 bytes of signature, the name padded with zeros to 17, one byte of
    // record length, then the data. A name longer than 17 would make the padding count wrap round.
    // The length stays 0 except for relative files.
    auto pc64 = [](const std::string& name, const std::string& bytes, char record_length = 0) {
        return std::string("C64File\0", 8) + name + std::string(17 - name.size(), '\0') +
               std::string(1, record_length) + bytes;
    };
    std::string program = "\x01\x08" + pattern_bytes(3000, 6);
    std::string text = pattern_bytes(300, 7);
    // 30 records of 40 bytes. The 40 must agree with the '\x28' passed to pc64 below.
    std::string records = pattern_bytes(40 * 30, 8);
    write_file(scratch.path / "game.p00", pc64("GAME", program));
    write_file(scratch.path / "notes.s00", pc64("NOTES", text));
    write_file(scratch.path / "data.r00", pc64("DATA", records, '\x28'));
    // The 1581 image gets no relative file, which is why the check of data.rel further down leaves
    // out the disk three.
    std::string command = "cd '" + scratch.path.string() +
                          "' && cbmconvert -v0 -p -D4 one.d64 game.p00 notes.s00 data.r00"
                          " && cbmconvert -v0 -p -D7 two.d71 game.p00 notes.s00 data.r00"
                          " && cbmconvert -v0 -p -D8 three.d81 game.p00 notes.s00"
                          " > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    testing::run_result run =
        run_quarn({"-q", "-n", "-d", "out", "one.d64", "two.d71", "three.d81"}, scratch.path);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.status, 0);
    for (const char* disk : {"one", "two", "three"}) {
        fs::path out = scratch.path / "out" / disk;
        EXPECT_EQ(read_file(out / "game.prg"), program) << disk;
        EXPECT_EQ(read_file(out / "notes.seq"), text) << disk;
        if (std::string(disk) != "three") {
            EXPECT_EQ(read_file(out / "data.rel"), records) << disk;
        }
    }
    // With -p the members are written as PC64 files again. Equality with the input, header
    // included, shows that the record length was read from the disk and not lost.
    testing::run_result pc64_run = run_quarn({"-q", "-p", "-d", "p", "two.d71"}, scratch.path);
    EXPECT_EQ(pc64_run.status, 0) << pc64_run.error;
    EXPECT_EQ(read_file(scratch.path / "p/data.r00"), pc64("DATA", records, '\x28'));
    testing::run_result list = run_quarn({"-l", "three.d81"}, scratch.path);
    EXPECT_EQ(list.status, 0) << list.error;
    // Only the opening 'disk "' is compared, so the test does not depend on the name that
    // cbmconvert gives the disk.
    EXPECT_EQ(list.output.substr(0, 6), "disk \"") << list.output;
    EXPECT_NE(list.output.find("\r\n2 files to dissolve\r\n"), std::string::npos) << list.output;
}

// A gzipped disk image, unpacked by the zlib the Windows build links.
TEST(Windows, ReadsAGzippedDiskImage) {
    scratch_directory scratch;
    write_file(scratch.path / "games.lbr", library_bytes(members));
    ASSERT_EQ(run_quarn({"-q", "-D", "game.d64", "games"}, scratch.path).status, 0);
    // gzip replaces game.d64 with game.d64.gz, so the run below cannot succeed by finding the
    // unpacked image.
    std::string command = "cd '" + scratch.path.string() + "' && gzip -9 game.d64";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Without -s a single library would go straight into out. With it the folder out/game appears,
    // named after the file without either extension, .gz or .d64.
    testing::run_result run =
        run_quarn({"-q", "-s", "-n", "-d", "out", "game.d64.gz"}, scratch.path);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(scratch.path / "out/game/hello.prg"), members[0].bytes);
    EXPECT_EQ(read_file(scratch.path / "out/game/block.prg"), members[2].bytes);
}

// A G64 cc1541 writes and a ZipCode pack disk2zip writes: each read as the
// disk it carries, the pack's parts found beside the one named.
TEST(Windows, ReadsAG64AndAZipCodePack) {
    // The tools write the input files, so without them there is nothing to read and the test is
    // skipped rather than failed.
    if (!testing::have_cc1541() || std::system("command -v disk2zip > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "cc1541 and cbmconvert's disk2zip are needed";
    scratch_directory scratch;
    write_file(scratch.path / "games.lbr", library_bytes(members));
    ASSERT_EQ(run_quarn({"-q", "-D", "game.d64", "games"}, scratch.path).status, 0);
    // cc1541 is handed a copy, so game.d64 stays as quarn wrote it and can serve as the reference
    // in the last comparison.
    std::string command = "cd '" + scratch.path.string() +
                          "' && cp game.d64 copy.d64 && cc1541 -g game.g64 copy.d64 > /dev/null "
                          "2>&1 && mkdir pack && disk2zip game.d64 pack/game > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The pack is named by its third part here and by its first below; either has to lead to the
    // whole disk.
    for (const char* download : {"game.g64", "pack\\3!game"}) {
        testing::run_result run = run_quarn({"-q", "-n", "-d", "out", download}, scratch.path);
        EXPECT_EQ(run.error, "") << download;
        EXPECT_EQ(run.status, 0) << download;
        EXPECT_EQ(read_file(scratch.path / "out/hello.prg"), members[0].bytes) << download;
        EXPECT_EQ(read_file(scratch.path / "out/block.prg"), members[2].bytes) << download;
        // Both rounds write the same names into out. Clearing it keeps the second from passing on
        // the files of the first.
        fs::remove_all(scratch.path / "out");
    }
    // The disk put together from the pack must match the image it was made from in every byte, not
    // only in its files.
    testing::run_result made = run_quarn({"-q", "-D", "back.d64", "pack\\1!game"}, scratch.path);
    EXPECT_EQ(made.status, 0) << made.error;
    EXPECT_EQ(read_file(scratch.path / "back.d64"), read_file(scratch.path / "game.d64"));
}

// A catalogue written to its file, its rom's sum the library's own.
TEST(Windows, WritesACatalogue) {
    scratch_directory scratch;
    std::string library = library_bytes(members);
    write_file(scratch.path / "games.lbr", library);
    // With -x the catalogue also covers what is inside, so the members get entries of their own
    // under the library's name.
    testing::run_result run = run_quarn({"--dat=set.dat", "-x", "games.lbr"}, scratch.path);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.status, 0);
    // Eight hex digits and the terminating zero. %08x keeps leading zeros, without which some sums
    // would come out shorter.
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", testing::crc32_of(library));
    std::string dat = read_file(scratch.path / "set.dat");
    // The search ends at the quote after the sum, so attributes that follow it do not matter to
    // this test.
    EXPECT_NE(dat.find("<rom name=\"games.lbr\" size=\"" + std::to_string(library.size()) +
                       "\" crc=\"" + crc + "\""),
              std::string::npos)
        << dat;
    EXPECT_NE(dat.find("<rom name=\"games.lbr/hello.prg\""), std::string::npos) << dat;
}

// The catalogue it writes, read back by its own XML reader (the Windows
// build has no expat), says every entry is had; a file changed is bad.
TEST(Windows, ChecksAFolderAgainstACatalogue) {
    scratch_directory scratch;
    std::filesystem::create_directories(scratch.path / "dl");
    // The & has to be escaped when the catalogue is written and turned back when it is read, or
    // the entry would not match the file. The spaces test the path handling.
    write_file(scratch.path / "dl" / "games & co.lbr", library_bytes(members));
    ASSERT_EQ(run_quarn({"--dat=set.dat", "-x", "dl\\"}, scratch.path).status, 0);
    testing::run_result run = run_quarn({"--check=set.dat", "dl"}, scratch.path);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("games & co/games & co.lbr: have, dl\\games & co.lbr"),
              std::string::npos)
        << run.output;
    // One library and its three members make four entries.
    EXPECT_NE(run.output.find("quarn: 4 of 4 have"), std::string::npos) << run.output;
    std::string changed = library_bytes(members);
    // Flips one bit of the last byte. The size stays the same, so only the checksums can tell.
    changed.back() ^= 1;
    write_file(scratch.path / "dl" / "games & co.lbr", changed);
    run = run_quarn({"-q", "--check=set.dat", "dl"}, scratch.path);
    EXPECT_EQ(run.status, 1);
    // The changed byte spoils two entries, the library as a whole and the one member that holds
    // it. The other two members still match, so they count as had although their library is bad.
    EXPECT_NE(run.output.find("quarn: 2 of 4 have, 2 bad"), std::string::npos) << run.output;
}

// A zip holding a .d64 holding a library: opened level by level, the
// zip's folder kept under the output folder.
TEST(Windows, OpensAZipOfADiskImageOfALibrary) {
    if (std::system("command -v zip > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "zip is not installed";
    scratch_directory scratch;
    write_file(scratch.path / "games.lbr", library_bytes(members));
    ASSERT_EQ(run_quarn({"-q", "-D", "disks\\game.d64", "games"}, scratch.path).status, 0);
    // zip stores the name with its folder, disks/game.d64, and that folder is expected again below
    // out.
    std::string command = "cd '" + scratch.path.string() + "' && zip -q dl.zip disks/game.d64";
    ASSERT_EQ(std::system(command.c_str()), 0);
    testing::run_result run = run_quarn({"-q", "-x", "-n", "-d", "out", "dl.zip"}, scratch.path);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.status, 0);
    // The image is kept as a file in its own right, and what it holds goes into a folder beside it
    // named after the file plus .d.
    EXPECT_EQ(read_file(scratch.path / "out/disks/game.d64"),
              read_file(scratch.path / "disks/game.d64"));
    EXPECT_EQ(read_file(scratch.path / "out/disks/game.d64.d/hello.prg"), members[0].bytes);
    EXPECT_EQ(read_file(scratch.path / "out/disks/game.d64.d/block.prg"), members[2].bytes);
}

// An archive packed inside a library is written out as a member and also opened, while the plain
// text beside it is only written. The second run puts the same contents on a disk image.
TEST(Windows, OpensWhatIsNested) {
    scratch_directory scratch;
    std::string inner = pattern_bytes(700, 5);
    std::string sda = testing::arc_bytes({{"INNER", 'P', inner, 3}}, 2, true);
    write_file(scratch.path / "games.lbr",
               library_bytes({{"PACKED", "P", sda}, {"PLAIN", "S", "text"}}));
    testing::run_result run = run_quarn({"-q", "-x", "-n", "-d", "out", "games.lbr"}, scratch.path);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(scratch.path / "out/packed.prg"), sda);
    EXPECT_EQ(read_file(scratch.path / "out/packed.prg.d/inner.prg"), inner);
    // The nested folder has a list file of its own, covering only the files of that level.
    EXPECT_EQ(read_file(scratch.path / "out/packed.prg.d/lbrfile.lst"),
              "inner.prg   => inner            prg    700 bytes\r\n");
    // With -D there are no folders to show where a file came from, so the list names the path
    // through the containers, using the names stored in them: games.lbr, then PACKED, then INNER.
    testing::run_result disk = run_quarn({"-q", "-x", "-D", "all.d64", "games.lbr"}, scratch.path);
    EXPECT_EQ(disk.status, 0) << disk.error;
    EXPECT_NE(read_file(scratch.path / "all.lst").find("from games.lbr/PACKED/INNER\r\n"),
              std::string::npos);
}

} // namespace
} // namespace quarn
