// The outer layer of downloads: a .gz read as what it holds (its members
// one stream), cut or damaged layers said with what came before kept, and
// the download itself never written over.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "library_builder.hpp"
#include "process.hpp"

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
}

} // namespace
} // namespace quarn
