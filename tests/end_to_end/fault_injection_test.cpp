// The system failing underneath a run: file-size and descriptor limits, a
// library that can only be read forward. Every member that could be written
// must be exact, and the library is never touched.
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "library_builder.hpp"
#include "process.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using testing::library_bytes;
using testing::member;
using testing::pattern_bytes;
using testing::read_file;
using testing::run_quarn;
using testing::scratch_directory;
using testing::write_file;

std::vector<member> small_members(int count) {
    std::vector<member> members;
    for (int number = 1; number <= count; ++number)
        members.push_back({"M" + std::to_string(number), number % 2 ? "P" : "S",
                           pattern_bytes(static_cast<std::size_t>(number * 7), number)});
    return members;
}

// Writes `bytes` into a named pipe on a thread of its own; a pipe size
// holds the reader to reads of at most that many bytes.
std::thread feed_pipe(const fs::path& pipe, const std::string& bytes, int pipe_size = 0) {
    return std::thread([pipe, &bytes, pipe_size] {
        int fd = open(pipe.c_str(), O_WRONLY);
        if (fd >= 0 && pipe_size > 0)
            fcntl(fd, F_SETPIPE_SZ, pipe_size);
        for (std::size_t done = 0; fd >= 0 && done < bytes.size();) {
            ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
            if (wrote <= 0)
                break;
            done += static_cast<std::size_t>(wrote);
        }
        close(fd);
    });
}

// strace fails the library's reads from the third on, held to the library's
// own reads by -P.
testing::run_options third_read_fails(const fs::path& library) {
    testing::run_options options;
    options.wrapper = testing::under_strace({"-o", "/dev/null", "-P", library.string(), "-e",
                                             "trace=read", "-e", "inject=read:error=EIO:when=3+"});
    return options;
}

void expect_members(const fs::path& where, const std::vector<member>& members) {
    for (std::size_t index = 0; index < members.size(); ++index)
        EXPECT_EQ(read_file(where / ("lbrfile." + std::to_string(index + 1))), members[index].bytes)
            << "member " << index + 1;
}

TEST(FaultInjection, AFileSizeLimitOnTheListFileLeavesEveryMemberExact) {
    scratch_directory scratch;
    std::vector<member> members = small_members(120); // a list of 6000 bytes, members under 900
    std::string library = library_bytes(members);
    write_file(scratch.path / "games.lbr", library);
    testing::run_result run = run_quarn({"games"}, scratch.path, {.file_size_limit = 2000});
    EXPECT_EQ(run.error, "lbrfile.lst: File too large\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(fs::file_size(scratch.path / "lbrfile.lst"), 2000u);
    expect_members(scratch.path, members);
    EXPECT_EQ(read_file(scratch.path / "games.lbr"), library);
}

TEST(FaultInjection, TooFewDescriptorsFailsEachOutputAndGoesOn) {
    scratch_directory scratch;
    std::vector<member> members = small_members(3);
    std::string library = library_bytes(members);
    write_file(scratch.path / "games.lbr", library);
    // Standard streams and the library take four descriptors: none is left.
    testing::run_result run = run_quarn({"games"}, scratch.path, {.open_file_limit = 4});
    EXPECT_EQ(run.error, "lbrfile.lst: Too many open files\n"
                         "lbrfile.1: Too many open files\n"
                         "lbrfile.2: Too many open files\n"
                         "lbrfile.3: Too many open files\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(testing::directory_names(scratch.path), std::vector<std::string>{"games.lbr"});
    EXPECT_EQ(read_file(scratch.path / "games.lbr"), library);

    // One more is all a run needs: one output file is open at a time.
    run = run_quarn({"games"}, scratch.path, {.open_file_limit = 5});
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.status, 0);
    expect_members(scratch.path, members);
}

TEST(FaultInjection, ALibraryFromANamedPipeIsReadStrictlyForward) {
    scratch_directory scratch;
    std::vector<member> members{{"BIG", "P", pattern_bytes(300000, 1)},
                                {"SKIPPED", "S", pattern_bytes(100000, 2)},
                                {"LAST", "P", pattern_bytes(9000, 3)}};
    std::string library = library_bytes(members);
    ASSERT_EQ(mkfifo((scratch.path / "pipe.lbr").c_str(), 0600), 0);
    fs::create_directory(scratch.path / "lbrfile.2"); // passing over must read, not seek
    std::thread writer = feed_pipe(scratch.path / "pipe.lbr", library);
    testing::run_result run = run_quarn({"pipe"}, scratch.path);
    writer.join();
    EXPECT_EQ(run.error, "lbrfile.2: Is a directory\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(scratch.path / "lbrfile.1"), members[0].bytes);
    EXPECT_EQ(read_file(scratch.path / "lbrfile.3"), members[2].bytes);
}

// A reader that quits early (`quarn big | head -1`) costs the listing, never
// a member: the run goes on to the last one and then says what was lost.
TEST(FaultInjection, AReaderOfTheListingThatQuitsEarlyLosesNoMember) {
    scratch_directory scratch;
    std::vector<member> members = small_members(500);
    write_file(scratch.path / "big.lbr", library_bytes(members));
    testing::run_result run = run_quarn({"big"}, scratch.path, {.output_reader_quits = true});
    EXPECT_EQ(run.error, "standard output: Broken pipe\n");
    EXPECT_EQ(run.status, 1);
    expect_members(scratch.path, members);
}

// `ulimit -f` in the shell: the signal that would end the run is left at
// its default here, and the member that crosses the limit is reported.
TEST(FaultInjection, AFileSizeLimitCutsOneMemberAndTheRestComeOutExact) {
    scratch_directory scratch;
    std::vector<member> members{{"SMALL", "P", pattern_bytes(100, 1)},
                                {"LARGE", "P", pattern_bytes(5000, 2)},
                                {"AFTER", "S", pattern_bytes(3000, 3)}};
    write_file(scratch.path / "games.lbr", library_bytes(members));
    testing::run_result run = run_quarn({"games"}, scratch.path, {.file_size_limit = 4096});
    EXPECT_EQ(run.error, "lbrfile.2: File too large\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(scratch.path / "lbrfile.1"), members[0].bytes);
    EXPECT_EQ(read_file(scratch.path / "lbrfile.2"), members[1].bytes.substr(0, 4096));
    EXPECT_EQ(read_file(scratch.path / "lbrfile.3"), members[2].bytes);
}

// Started with standard input and output closed (`<&- >&-`), the library and
// the member files must not take their descriptors: a report that flushes
// standard output would otherwise write listing text into a member.
TEST(FaultInjection, ClosedStandardStreamsLeaveMembersHoldingOnlyTheirBytes) {
    scratch_directory scratch;
    std::vector<member> members = small_members(4);
    write_file(scratch.path / "games.lbr", library_bytes(members));
    fs::create_directory(scratch.path / "lbrfile.2"); // a report midway
    testing::run_result run = run_quarn({"games"}, scratch.path, {.close_standard_streams = true});
    EXPECT_EQ(run.error, "lbrfile.2: Is a directory\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(scratch.path / "lbrfile.1"), members[0].bytes);
    EXPECT_EQ(read_file(scratch.path / "lbrfile.3"), members[2].bytes);
    EXPECT_EQ(read_file(scratch.path / "lbrfile.4"), members[3].bytes);
    EXPECT_EQ(read_file(scratch.path / "lbrfile.lst").find("files to dissolve"), std::string::npos);
}

// The third read of the library fails: the report names the member that was
// cut and those that were never written.
TEST(FaultInjection, AReadErrorMidMemberNamesTheCutMemberAndTheUnwrittenOnes) {
    if (!fs::exists("/usr/bin/strace"))
        GTEST_SKIP() << "strace is not installed";
    scratch_directory scratch;
    std::vector<member> members;
    for (int number = 1; number <= 9; ++number)
        members.push_back({"M" + std::to_string(number), "P", pattern_bytes(200000, number)});
    write_file(scratch.path / "games.lbr", library_bytes(members));
    testing::run_result run =
        run_quarn({"games"}, scratch.path, third_read_fails(scratch.path / "games.lbr"));
    EXPECT_EQ(run.status, 1);

    // Which member the third read falls in depends on the buffer sizes: the
    // report names it, and everything else follows from that.
    std::size_t at = run.error.find("lbrfile.");
    ASSERT_NE(at, std::string::npos) << run.error;
    int cut_member = std::stoi(run.error.substr(at + 8));
    ASSERT_TRUE(cut_member >= 1 && cut_member < 9) << run.error;
    std::string cut = read_file(scratch.path / ("lbrfile." + std::to_string(cut_member)));
    auto index = static_cast<std::size_t>(cut_member - 1);
    EXPECT_EQ(cut, members[index].bytes.substr(0, cut.size()));
    EXPECT_EQ(run.error, testing::physical_path(scratch.path) + "/games.lbr: Input/output error\n" +
                             "lbrfile." + std::to_string(cut_member) +
                             ": library unreadable after " + std::to_string(cut.size()) +
                             " of 200000 bytes\n" + "lbrfile." + std::to_string(cut_member + 1) +
                             " to lbrfile.9: not written\n");
    expect_members(scratch.path, std::vector<member>(members.begin(), members.begin() + index));
    EXPECT_FALSE(fs::exists(scratch.path / ("lbrfile." + std::to_string(cut_member + 1))));
}

// A library small enough for a disk comes in one read from a file; from a
// pipe of one page it comes a page at a time, and the third read fails.
TEST(FaultInjection, AReadErrorWhileBuildingAnImageNamesTheCutMemberAndTheUnwrittenOnes) {
    if (!fs::exists("/usr/bin/strace"))
        GTEST_SKIP() << "strace is not installed";
    scratch_directory scratch;
    std::vector<member> members;
    for (int number = 1; number <= 4; ++number)
        members.push_back({"M" + std::to_string(number), "P", pattern_bytes(30000, number)});
    std::string library = library_bytes(members);
    ASSERT_EQ(mkfifo((scratch.path / "games.lbr").c_str(), 0600), 0);
    std::signal(SIGPIPE, SIG_IGN); // quarn stops reading: the writer's last writes fail
    std::thread writer = feed_pipe(scratch.path / "games.lbr", library, 4096);
    testing::run_result run = run_quarn({"-q", "-D", "games.d64", "games"}, scratch.path,
                                        third_read_fails(scratch.path / "games.lbr"));
    writer.join();
    EXPECT_EQ(run.status, 1);
    std::string prefix = testing::physical_path(scratch.path) +
                         "/games.lbr: Input/output error\ngames.d64:M1: library unreadable after ";
    EXPECT_TRUE(run.error.starts_with(prefix)) << run.error;
    EXPECT_TRUE(run.error.ends_with(" of 30000 bytes\ngames.d64:M2 to games.d64:M4: not written\n"))
        << run.error;
    EXPECT_TRUE(fs::exists(scratch.path / "games.d64")); // what came before the error
    EXPECT_TRUE(fs::exists(scratch.path / "games.lst"));
}

// A disk image is read whole when it is opened: when that read fails, the
// error is said once, and nothing is made of the file's first bytes.
TEST(FaultInjection, ADiskImageThatCannotBeReadIsSaidOnce) {
    if (!fs::exists("/usr/bin/strace"))
        GTEST_SKIP() << "strace is not installed";
    scratch_directory scratch;
    write_file(scratch.path / "games.lbr", library_bytes(small_members(3)));
    ASSERT_EQ(run_quarn({"-q", "-D", "games.d64", "games.lbr"}, scratch.path).status, 0);
    testing::run_options options;
    options.wrapper =
        testing::under_strace({"-o", "/dev/null", "-P", (scratch.path / "games.d64").string(), "-e",
                               "trace=pread64", "-e", "inject=pread64:error=EIO:when=2+"});
    testing::run_result run =
        run_quarn({"-q", "-n", "-d", "out", "games.d64"}, scratch.path, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.error, testing::physical_path(scratch.path) + "/games.d64: Input/output error\n");
    EXPECT_FALSE(fs::exists(scratch.path / "out"));
}

} // namespace
} // namespace quarn
