// --repair: libraries whose CRs a text-mode transfer turned into CR LF come
// back whole in every form; damage of any other kind is never "repaired".
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "c64_reader.hpp"
#include "library_builder.hpp"
#include "process.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using testing::c64_library_bytes;
using testing::directory_names;
using testing::member;
using testing::random_members;
using testing::read_file;
using testing::run_quarn;
using testing::scratch_directory;
using testing::with_crlf;
using testing::write_file;

std::string on_disk(const scratch_directory& scratch, const std::string& report) {
    return testing::physical_path(scratch.path) + "/" + report;
}

// Every file of a folder with its bytes, for comparing two runs' outputs.
std::vector<std::pair<std::string, std::string>> folder_contents(const fs::path& folder) {
    std::vector<std::pair<std::string, std::string>> contents;
    for (const std::string& name : directory_names(folder))
        contents.emplace_back(name, read_file(folder / name));
    return contents;
}

class RandomLibrary : public ::testing::TestWithParam<std::uint32_t> {};

// Dissolved repaired, in each naming, the files are those of the undamaged
// library; so are the listing and the test line.
TEST_P(RandomLibrary, RepairedGivesTheOriginalsMembers) {
    scratch_directory scratch;
    std::vector<member> members = random_members(GetParam(), 1 + GetParam() % 40, 3000);
    std::string original = c64_library_bytes(members);
    write_file(scratch.path / "original.lbr", original);
    write_file(scratch.path / "damaged.lbr", with_crlf(original));
    std::size_t feeds =
        static_cast<std::size_t>(std::count(original.begin(), original.end(), '\r'));
    std::string note = on_disk(scratch, "damaged.lbr: repaired: " + std::to_string(feeds) +
                                            " line feeds after carriage returns removed\n");

    for (std::vector<std::string> form : {std::vector<std::string>{}, {"-n"}, {"-p"}}) {
        std::vector<std::string> expected_run = form, repaired_run = form;
        expected_run.insert(expected_run.end(), {"-q", "-d", "expected", "original.lbr"});
        // Not quiet: the repair is a note, which -q would quiet.
        repaired_run.insert(repaired_run.end(), {"-r", "-d", "repaired", "damaged.lbr"});
        ASSERT_EQ(run_quarn(expected_run, scratch.path).status, 0);
        testing::run_result repaired = run_quarn(repaired_run, scratch.path);
        EXPECT_EQ(repaired.error, note);
        EXPECT_EQ(repaired.status, 0);
        EXPECT_EQ(folder_contents(scratch.path / "repaired"),
                  folder_contents(scratch.path / "expected"));
        fs::remove_all(scratch.path / "repaired");
        fs::remove_all(scratch.path / "expected");
    }

    EXPECT_EQ(run_quarn({"-l", "-r", "damaged.lbr"}, scratch.path).output,
              run_quarn({"-l", "original.lbr"}, scratch.path).output);
    std::size_t total = 0;
    for (const member& each : members)
        total += each.bytes.size();
    EXPECT_EQ(run_quarn({"-t", "-r", "damaged.lbr"}, scratch.path).output,
              "damaged.lbr: ok, repaired, " + std::to_string(members.size()) + " members, " +
                  std::to_string(total) + " bytes\n");

    // A disk image of the same name holds the same bytes.
    fs::create_directories(scratch.path / "a");
    fs::create_directories(scratch.path / "b");
    ASSERT_EQ(run_quarn({"-q", "-D", "a/x.d64", "original.lbr"}, scratch.path).status, 0);
    ASSERT_EQ(run_quarn({"-q", "-r", "-D", "b/x.d64", "damaged.lbr"}, scratch.path).status, 0);
    EXPECT_EQ(read_file(scratch.path / "b/x.d64"), read_file(scratch.path / "a/x.d64"));
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomLibrary, ::testing::Range<std::uint32_t>(1, 9));

// Damage of another kind, or mixed in: each is said, why the undo does not
// hold is said, and every output is what the run without --repair gives.
struct mixed_case {
    std::string what;
    std::string why; // the "not repaired" report's reason, up to its figures
};

class MixedDamage : public ::testing::TestWithParam<mixed_case> {};

// Where the members' bytes begin: after the count line and three lines a member.
std::size_t data_start(const std::string& library, std::size_t members) {
    std::size_t at = 0;
    for (std::size_t line = 0; line < 1 + 3 * members; ++line)
        at = library.find('\r', at) + 1;
    return at;
}

// The damaged copy of `original` that the case names.
std::string damage_of(const std::string& what, const std::string& original, std::size_t members,
                      std::mt19937& random) {
    std::string damaged = with_crlf(original);
    std::size_t data = with_crlf(original.substr(0, data_start(original, members))).size();
    auto pick = [&](auto accepts) {
        std::vector<std::size_t> places;
        for (std::size_t at = 0; at < damaged.size(); ++at)
            if (accepts(at))
                places.push_back(at);
        return places.at(random() % places.size());
    };
    if (what == "a CR left without its LF in the data")
        damaged.erase(pick([&](std::size_t at) {
                          // Not before an LF of the member's own, which would take its place.
                          return at >= data && damaged[at] == '\n' && damaged[at - 1] == '\r' &&
                                 (at + 1 == damaged.size() || damaged[at + 1] != '\n');
                      }),
                      1);
    else if (what == "an LF of a member's own removed")
        damaged.erase(pick([&](std::size_t at) {
                          return at >= data && damaged[at] == '\n' && damaged[at - 1] != '\r';
                      }),
                      1);
    else if (what == "a size line no number")
        damaged[damaged.find(" \r\n", damaged.find("\r\n", damaged.find("\r\n") + 2) + 2) - 1] =
            'x';
    else if (what == "a CR of the directory left without its LF")
        damaged.erase(
            pick([&](std::size_t at) { return at < data && damaged[at] == '\n' && at > 8; }), 1);
    return damaged;
}

TEST_P(MixedDamage, IsNeverRepaired) {
    scratch_directory scratch;
    std::mt19937 random(7);
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        std::vector<member> members = random_members(seed, 8, 2000);
        members[0].bytes += "\r\n\n"; // a CR LF and an LF of the member's own, at least
        std::string damaged =
            damage_of(GetParam().what, c64_library_bytes(members), members.size(), random);
        write_file(scratch.path / "damaged.lbr", damaged);

        testing::run_result tested = run_quarn({"-t", "-r", "damaged.lbr"}, scratch.path);
        EXPECT_EQ(tested.output, "damaged.lbr: damaged\n");
        EXPECT_EQ(tested.status, 1);
        std::string report = on_disk(scratch, "damaged.lbr: not repaired: " + GetParam().why);
        EXPECT_NE(tested.error.find(report), std::string::npos) << tested.error;

        testing::run_result plain = run_quarn({"-n", "-d", "plain", "damaged.lbr"}, scratch.path);
        testing::run_result asked =
            run_quarn({"-r", "-n", "-d", "asked", "damaged.lbr"}, scratch.path);
        EXPECT_EQ(asked.output, plain.output);
        EXPECT_EQ(asked.status, 1);
        // Neither writes files of the names and sizes the transfer made up.
        std::string refused =
            on_disk(scratch, "damaged.lbr: no member files are written from a directory a "
                             "transfer changed\n");
        EXPECT_TRUE(plain.error.ends_with(refused)) << plain.error;
        EXPECT_TRUE(asked.error.ends_with(refused)) << asked.error;
        EXPECT_FALSE(fs::exists(scratch.path / "asked"));
        EXPECT_FALSE(fs::exists(scratch.path / "plain"));
        fs::remove_all(scratch.path / "asked");
        fs::remove_all(scratch.path / "plain");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MixedDamage,
    ::testing::Values(mixed_case{"a CR left without its LF in the data",
                                 "a carriage return without a line feed at byte "},
                      mixed_case{"an LF of a member's own removed", "its members need "},
                      mixed_case{"a size line no number", "member 1, size line "},
                      mixed_case{"a CR of the directory left without its LF", "member "}));

// The undo is proven before anything is said or written, which takes every
// byte first: a pipe cannot be read twice, so it is not repaired.
// A disk image of what a transfer made of a directory helps nobody: none
// is written, the report says --repair can undo it, and the next day's -r
// run writes the image, with nothing of the first run in its way.
TEST(Repair, NoDiskImageIsMadeOfADirectoryATransferChanged) {
    scratch_directory scratch;
    std::vector<member> members = random_members(7, 5, 2000);
    std::string original = c64_library_bytes(members);
    write_file(scratch.path / "original.lbr", original);
    write_file(scratch.path / "damaged.lbr", with_crlf(original));
    testing::run_result first = run_quarn({"-q", "-D", "d/", "damaged.lbr"}, scratch.path);
    EXPECT_EQ(first.status, 1);
    EXPECT_NE(first.error.find("(--repair can undo this)"), std::string::npos) << first.error;
    EXPECT_NE(first.error.find("no disk image is written"), std::string::npos) << first.error;
    EXPECT_FALSE(fs::exists(scratch.path / "d" / "damaged.d64"));
    testing::run_result repaired = run_quarn({"-q", "-r", "-D", "d/", "damaged.lbr"}, scratch.path);
    EXPECT_EQ(repaired.error, "");
    EXPECT_EQ(repaired.status, 0);
    ASSERT_EQ(run_quarn({"-q", "-D", "e/damaged.d64", "original.lbr"}, scratch.path).status, 0);
    EXPECT_TRUE(read_file(scratch.path / "d" / "damaged.d64") ==
                read_file(scratch.path / "e" / "damaged.d64"));
}

TEST(Repair, APipeIsNotRepaired) {
    scratch_directory scratch;
    std::string damaged = with_crlf(c64_library_bytes({{"HELLO", "P", "a\rb"}}));
    write_file(scratch.path / "damaged.lbr", damaged);
    ASSERT_EQ(mkfifo((scratch.path / "pipe.lbr").c_str(), 0600), 0);
    ASSERT_EQ(std::system(("cat '" + (scratch.path / "damaged.lbr").string() + "' > '" +
                           (scratch.path / "pipe.lbr").string() + "' &")
                              .c_str()),
              0);
    testing::run_result run = run_quarn({"-t", "-r", "pipe.lbr"}, scratch.path);
    EXPECT_EQ(run.output, "pipe.lbr: damaged\n");
    EXPECT_EQ(run.error,
              on_disk(scratch, "pipe.lbr: lines end with CR LF: the file was changed by a "
                               "text-mode transfer\n") +
                  on_disk(scratch, "pipe.lbr: not repaired: a pipe can be read only once, and "
                                   "every byte must be checked first\n"));
}

} // namespace
} // namespace quarn
