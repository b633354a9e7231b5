// Whatever a library holds, a run creates or writes only "lbrfile.lst" and
// "lbrfile.N" in the current directory.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "library_builder.hpp"
#include "process.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using testing::library_bytes;
using testing::read_file;
using testing::run_quarn;
using testing::scratch_directory;
using testing::write_file;

const std::vector<testing::member> hostile_members{
    {"../x", "P", "1"},
    {"/etc/passwd", "S", "2"},
    {"../../../../../../tmp/quarn-escaped", "P", "3"},
    {std::string(80, 'N'), "S", "4"},
    {"\x1b]0;title\x07\x1b[2J\r\n", "P", "5"},
    {"\x80\x9b\xc3\xa9\xff\xfe", "S", "6"},
    {"lbrfile.lst", "P", "7"},
    {"", "S", "8"},
    {".", "P", "9"},
    {"~/.profile", "S", "10"},
};

// The 80-byte name is damage: reported, and the run goes on.
const std::string name_too_long = "hostile.lbr: member 4, name line: 80 bytes without a line end";

// Every path under a tree with its bytes, links as their targets.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string key = fs::relative(entry.path(), root).string();
        if (entry.is_symlink())
            contents[key] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            contents[key] = read_file(entry.path());
        else
            contents[key] = "(directory)";
    }
    return contents;
}

TEST(Confinement, HostileNamesWriteNothingOutsideTheOutputNames) {
    scratch_directory scratch;
    fs::path watched = scratch.path / "watched";
    fs::create_directories(watched / "work");
    fs::create_directories(watched / "lib");
    write_file(watched / "lib/hostile.lbr", library_bytes(hostile_members));
    write_file(watched / "x", "already here");
    std::string passwd = read_file("/etc/passwd");
    std::map<std::string, std::string> before = snapshot(watched);

    testing::run_result run = run_quarn({"../lib/hostile"}, watched / "work");
    ASSERT_EQ(run.status, 1) << run.error;
    EXPECT_NE(run.error.find(name_too_long), std::string::npos) << run.error;

    // The outputs hold whatever the library says; everything else is as it was.
    std::map<std::string, std::string> after = snapshot(watched);
    std::vector<std::string> outputs{"work/lbrfile.lst"};
    for (std::size_t number = 1; number <= hostile_members.size(); ++number)
        outputs.push_back("work/lbrfile." + std::to_string(number));
    for (const std::string& output : outputs)
        EXPECT_EQ(after.erase(output), 1u) << output;
    EXPECT_EQ(after, before);
    EXPECT_EQ(read_file("/etc/passwd"), passwd);
    EXPECT_FALSE(fs::exists("/tmp/quarn-escaped"));
}

// Real names come from the member names, so hostile ones are where they
// could escape: every file lands in the output folder under a safe name.
TEST(Confinement, RealNamesOfHostileMembersStayInTheOutputFolder) {
    scratch_directory scratch;
    fs::path watched = scratch.path / "watched";
    fs::create_directories(watched / "lib");
    write_file(watched / "lib/hostile.lbr", library_bytes(hostile_members));
    std::map<std::string, std::string> before = snapshot(watched);

    testing::run_result run = run_quarn({"-n", "-d", "out", "lib/hostile"}, watched);
    EXPECT_EQ(run.status, 1) << run.error; // the 80-byte name
    std::map<std::string, std::string> after = snapshot(watched);
    EXPECT_EQ(after.erase("out"), 1u);
    std::vector<std::string> written;
    for (const auto& [path, bytes] : std::map(after))
        if (path.starts_with("out/")) {
            written.push_back(path.substr(4));
            after.erase(path);
        }
    EXPECT_EQ(after, before);
    // The long name and the carriage return inside a name misalign the
    // directory after them, which the names show.
    EXPECT_EQ(written,
              (std::vector<std::string>{"1.seq", "_._.._.._.._.._.prg", "_._x.prg",
                                        "_etc_passwd.seq", "lbrfile.lst", "nnnnnnnnnnnnnnnn.seq",
                                        "p.seq", "p~2.seq", "p~3.seq", "s.seq", "s~2.seq"}));
    EXPECT_FALSE(fs::exists("/tmp/quarn-escaped"));
}

// "lbrfile.lst" or "lbrfile.N", with no directory in front.
bool is_output_name(const std::string& name) {
    if (name == "lbrfile.lst")
        return true;
    std::string number = name.starts_with("lbrfile.") ? name.substr(8) : "";
    return !number.empty() && number[0] != '0' &&
           number.find_first_not_of("0123456789") == std::string::npos;
}

std::string first_quoted(const std::string& line) {
    std::size_t open = line.find('"');
    std::size_t close = line.find('"', open + 1);
    return open == std::string::npos ? "" : line.substr(open + 1, close - open - 1);
}

// A traced call, "PID name(args) = result", that creates, writes or renames.
bool writes_a_name(const std::string& line) {
    static const std::set<std::string> changes_names{
        "creat",  "truncate", "unlink",    "unlinkat", "rename",  "renameat", "renameat2", "link",
        "linkat", "symlink",  "symlinkat", "mkdir",    "mkdirat", "chmod",    "fchmodat"};
    std::size_t start = line.find_first_not_of("0123456789 ");
    std::size_t paren = line.find('(', start);
    if (start == std::string::npos || paren == std::string::npos)
        return false;
    std::string call = line.substr(start, paren - start);
    if (call == "open" || call == "openat")
        return line.find("O_WRONLY") != std::string::npos ||
               line.find("O_RDWR") != std::string::npos ||
               line.find("O_CREAT") != std::string::npos;
    return changes_names.contains(call);
}

// A system-call trace shows every path the run asked to create, write,
// remove, rename or link.
TEST(Confinement, TheOnlyPathsWrittenAreTheOutputNames) {
    if (!fs::exists("/usr/bin/strace"))
        GTEST_SKIP() << "strace is not installed";
    scratch_directory scratch;
    fs::create_directory(scratch.path / "work");
    write_file(scratch.path / "hostile.lbr", library_bytes(hostile_members));
    fs::path trace = scratch.path / "trace";
    testing::run_options options;
    options.wrapper = testing::under_strace(
        {"-o", trace.string(), "-e",
         "trace=open,openat,creat,truncate,unlink,unlinkat,rename,renameat,"
         "renameat2,link,linkat,symlink,symlinkat,mkdir,mkdirat,chmod,fchmodat"});
    testing::run_result run = run_quarn({"../hostile"}, scratch.path / "work", options);
    ASSERT_EQ(run.status, 1) << run.error;
    EXPECT_NE(run.error.find(name_too_long), std::string::npos) << run.error;

    std::ifstream lines(trace);
    int writes = 0;
    for (std::string line; std::getline(lines, line);) {
        if (!writes_a_name(line))
            continue;
        ++writes;
        EXPECT_TRUE(is_output_name(first_quoted(line))) << line;
    }
    // In a fresh folder each output name is created once, and nothing is removed.
    EXPECT_EQ(writes, static_cast<int>(hostile_members.size() + 1));
}

} // namespace
} // namespace quarn
