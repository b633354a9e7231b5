// Runs that go wrong part way: a full disk, a file-size limit, a signal, a
// kill. What they leave is either whole or nothing, never blocks the next
// run, and the next run finishes the job. Also what must never hang a run
// or send it through a link, hostile sizes, and disk images planned whole
// before anything is written.
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "arc_writer.hpp"
#include "archive_fixtures.hpp"
#include "library_builder.hpp"
#include "process.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using testing::directory_names;
using testing::library_bytes;
using testing::member;
using testing::pattern_bytes;
using testing::read_file;
using testing::run_quarn;
using testing::scratch_directory;
using testing::write_file;

std::vector<member> members_of_size(int count, std::size_t size) {
    std::vector<member> members;
    for (int number = 1; number <= count; ++number)
        members.push_back({"M" + std::to_string(number), "P",
                           pattern_bytes(size, static_cast<std::uint32_t>(number))});
    return members;
}

// The files -n writes for members_of_size, and their list.
void expect_real_names(const fs::path& folder, const std::vector<member>& members) {
    for (std::size_t index = 0; index < members.size(); ++index)
        EXPECT_EQ(read_file(folder / ("m" + std::to_string(index + 1) + ".prg")),
                  members[index].bytes)
            << index + 1;
    std::string list = read_file(folder / "lbrfile.lst");
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), static_cast<long>(members.size()));
}

std::string on_disk(const scratch_directory& scratch, const std::string& name) {
    return testing::physical_path(scratch.path) + "/" + name;
}

struct stat_result {
    ino_t inode = 0;
    timespec modified{};
};

stat_result stat_of(const fs::path& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return {status.st_ino, status.st_mtim};
}

bool same_file_and_time(const stat_result& one, const stat_result& other) {
    return one.inode == other.inode && one.modified.tv_sec == other.modified.tv_sec &&
           one.modified.tv_nsec == other.modified.tv_nsec;
}

// Names of quarn's temporaries in a folder.
std::vector<std::string> temporaries(const fs::path& folder) {
    std::vector<std::string> found;
    for (const std::string& name : directory_names(folder))
        if (name.starts_with(".quarn"))
            found.push_back(name);
    return found;
}

// Bytes fed through a named pipe. Held, the pipe stays open after them, as
// if more were to come, so quarn waits there until the test lets it go.
struct held_pipe {
    std::promise<void> release;
    std::thread writer;

    held_pipe(const fs::path& pipe, std::string bytes, bool held = true) {
        mkfifo(pipe.c_str(), 0600);
        if (!held)
            release.set_value();
        writer = std::thread([pipe, bytes = std::move(bytes), done = release.get_future()] {
            int fd = open(pipe.c_str(), O_WRONLY);
            for (std::size_t at = 0; fd >= 0 && at < bytes.size();) {
                ssize_t wrote = write(fd, bytes.data() + at, bytes.size() - at);
                if (wrote <= 0)
                    break;
                at += static_cast<std::size_t>(wrote);
            }
            done.wait();
            close(fd);
        });
    }
    held_pipe(const held_pipe&) = delete;
    held_pipe& operator=(const held_pipe&) = delete;
    ~held_pipe() {
        if (writer.joinable() && done_waiting())
            writer.join();
    }
    bool done_waiting() {
        try {
            release.set_value();
        } catch (const std::future_error&) { // let go already
        }
        return true;
    }
};

// Member 2 is 3 MiB; quarn is stopped once it holds its first MiB.
struct interrupted_case {
    const char* name;
    int signal;
};

class Interrupted : public ::testing::TestWithParam<interrupted_case> {};

TEST_P(Interrupted, LeavesNoPartOfTheMemberItWasWritingAndTheNextRunFinishes) {
    std::signal(SIGPIPE, SIG_IGN);
    scratch_directory scratch;
    std::vector<member> members{{"M1", "P", pattern_bytes(1000, 1)},
                                {"M2", "P", pattern_bytes(3 << 20, 2)},
                                {"M3", "P", pattern_bytes(1000, 3)}};
    std::string library = library_bytes(members);
    write_file(scratch.path / "games.lbr", library);
    {
        held_pipe pipe(scratch.path / "pipe.lbr", library.substr(0, library.size() - (2 << 20)));
        testing::run_result run =
            run_quarn({"-q", "-n", "-d", "o", "pipe.lbr"}, scratch.path,
                      {.interrupt = testing::interruption{"o/m2.prg", 1 << 20, GetParam().signal}});
        EXPECT_EQ(run.signal, GetParam().signal);
    }
    EXPECT_EQ(directory_names(scratch.path / "o"), std::vector<std::string>{"m1.prg"});

    testing::run_result again = run_quarn({"-q", "-n", "-d", "o", "games"}, scratch.path);
    EXPECT_EQ(again.error, "");
    EXPECT_EQ(again.status, 0);
    expect_real_names(scratch.path / "o", members);
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         ::testing::Values(interrupted_case{"term", SIGTERM},
                                           interrupted_case{"int", SIGINT},
                                           interrupted_case{"hup", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// A kill no run can see leaves the first part of a member: the next run
// completes that file in place, without --force. A file that holds other
// bytes is kept, as ever.
TEST(Killed, LeavesAFirstPartThatTheNextRunCompletesInPlace) {
    std::signal(SIGPIPE, SIG_IGN);
    scratch_directory scratch;
    std::vector<member> members{{"M1", "P", pattern_bytes(1000, 1)},
                                {"M2", "P", pattern_bytes(3 << 20, 2)}};
    std::string library = library_bytes(members);
    write_file(scratch.path / "games.lbr", library);
    {
        held_pipe pipe(scratch.path / "pipe.lbr", library.substr(0, library.size() - (1 << 20)));
        testing::run_result run =
            run_quarn({"-q", "-n", "-d", "o", "pipe.lbr"}, scratch.path,
                      {.interrupt = testing::interruption{"o/m2.prg", 1 << 20, SIGKILL}});
        EXPECT_EQ(run.signal, SIGKILL);
    }
    std::string part = read_file(scratch.path / "o/m2.prg");
    ASSERT_GE(part.size(), 1u << 20);
    ASSERT_LT(part.size(), members[1].bytes.size());
    EXPECT_EQ(part, members[1].bytes.substr(0, part.size()));
    stat_result before = stat_of(scratch.path / "o/m2.prg");

    testing::run_result again = run_quarn({"-n", "-d", "o", "games"}, scratch.path);
    EXPECT_EQ(again.error, "");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.output, "2 files to dissolve\n"
                            "m1.prg      => m1               prg   1000 bytes\n"
                            "m2.prg      => m2               prg 3145728 bytes\n");
    expect_real_names(scratch.path / "o", members);
    EXPECT_EQ(stat_of(scratch.path / "o/m2.prg").inode, before.inode);

    // One byte of the first part differs: not what a killed run leaves.
    std::string other = part;
    other[100] ^= 1;
    write_file(scratch.path / "o/m2.prg", other);
    testing::run_result kept = run_quarn({"-q", "-n", "-d", "o", "games"}, scratch.path);
    EXPECT_EQ(kept.error,
              "o/m2.prg: File exists (--force replaces it)\no/lbrfile.lst: File exists\n");
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(read_file(scratch.path / "o/m2.prg"), other);
}

// A signal while a retry completes a killed run's file: the file is cut
// back to the first part it had, never left with later bytes after it,
// whatever the writer was doing when the signal came. Tried several times,
// as the signal lands at another point of the writing each time.
TEST(Interruption, WhileCompletingAFileLeavesItsFirstPartAsItWas) {
    std::signal(SIGPIPE, SIG_IGN);
    scratch_directory scratch;
    std::vector<member> members{{"H", "P", pattern_bytes(48 << 20, 7)}};
    std::string library = library_bytes(members);
    write_file(scratch.path / "games.lbr", library);
    {
        held_pipe pipe(scratch.path / "pipe.lbr", library.substr(0, library.size() - (40 << 20)));
        testing::run_result run =
            run_quarn({"-q", "-n", "-d", "o", "pipe.lbr"}, scratch.path,
                      {.interrupt = testing::interruption{"o/h.prg", 4 << 20, SIGKILL}});
        ASSERT_EQ(run.signal, SIGKILL);
    }
    std::string part = read_file(scratch.path / "o/h.prg");
    ASSERT_LT(part.size(), members[0].bytes.size());
    ASSERT_EQ(part, members[0].bytes.substr(0, part.size()));
    // On a loaded machine the signal may come only once the file is whole
    // (or not at all), which leaves nothing to take back: the part is put
    // back for the next trial, and at least one must be stopped half way.
    int stopped_half_way = 0;
    for (int trial = 0; trial < 12 && stopped_half_way < 5; ++trial) {
        testing::run_result run = run_quarn(
            {"-q", "-n", "-d", "o", "games.lbr"}, scratch.path,
            {.interrupt = testing::interruption{"o/h.prg", part.size() + (3 << 20), SIGTERM}});
        std::string left = read_file(scratch.path / "o/h.prg");
        if (left.size() == members[0].bytes.size()) {
            EXPECT_TRUE(left == members[0].bytes) << "trial " << trial;
            write_file(scratch.path / "o/h.prg", part);
            continue;
        }
        ++stopped_half_way;
        EXPECT_EQ(run.signal, SIGTERM) << trial;
        EXPECT_TRUE(left == part) << "trial " << trial << ": " << left.size() << " bytes, not the "
                                  << part.size() << " of the first part";
    }
    EXPECT_GT(stopped_half_way, 0);
    testing::run_result again = run_quarn({"-q", "-n", "-d", "o", "games.lbr"}, scratch.path);
    EXPECT_EQ(again.error, "");
    EXPECT_EQ(again.status, 0);
    EXPECT_TRUE(read_file(scratch.path / "o/h.prg") == members[0].bytes);
}

// A batch writes on several threads: a signal leaves every member file and
// list file whole or absent, and no temporary.
TEST(Interruption, ABatchLeavesEveryFileWholeOrAbsent) {
    scratch_directory scratch;
    std::vector<std::vector<member>> libraries;
    std::vector<std::string> arguments{"-q", "-n", "-d", "out"};
    for (int number = 0; number < 24; ++number) {
        std::vector<member> members;
        for (int index = 1; index <= 12; ++index)
            members.push_back({"F" + std::to_string(index), "S",
                               pattern_bytes(150000 + 1000 * static_cast<std::size_t>(index),
                                             static_cast<std::uint32_t>(number * 100 + index))});
        std::string name = "lib" + std::to_string(10 + number) + ".lbr";
        write_file(scratch.path / name, library_bytes(members));
        arguments.push_back(name);
        libraries.push_back(std::move(members));
    }
    // A machine that lets the whole batch finish before the signal lands
    // leaves every file whole, which is right: the trials go on until three
    // were stopped half way.
    int stopped = 0;
    for (int trial = 0; trial < 12 && stopped < 3; ++trial) {
        fs::remove_all(scratch.path / "out");
        testing::run_result run =
            run_quarn(arguments, scratch.path,
                      {.interrupt = testing::interruption{"out/lib12/f6.seq", 1, SIGTERM}});
        if (run.signal == 0)
            EXPECT_EQ(run.status, 0) << run.error;
        else
            EXPECT_EQ(run.signal, SIGTERM) << run.error;
        stopped += run.signal == SIGTERM;
        EXPECT_EQ(run.error, "");
        for (std::size_t number = 0; number < libraries.size(); ++number) {
            fs::path folder = scratch.path / "out" / ("lib" + std::to_string(10 + number));
            if (!fs::exists(folder))
                continue;
            EXPECT_EQ(temporaries(folder), std::vector<std::string>{}) << folder;
            for (std::size_t index = 0; index < libraries[number].size(); ++index) {
                fs::path file = folder / ("f" + std::to_string(index + 1) + ".seq");
                if (fs::exists(file)) {
                    EXPECT_TRUE(read_file(file) == libraries[number][index].bytes) << file;
                }
            }
            if (fs::exists(folder / "lbrfile.lst")) {
                std::string list = read_file(folder / "lbrfile.lst");
                EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 12) << folder;
            }
        }
        testing::run_result again = run_quarn(arguments, scratch.path);
        EXPECT_EQ(again.error, "") << trial;
        EXPECT_EQ(again.status, 0);
    }
    EXPECT_GT(stopped, 0);
}

// Disk images are staged with no name until they all take theirs: a batch
// of sets stopped by a signal, or killed, leaves no temporary anywhere, and
// the next run finishes silently.
TEST(Interruption, ABatchOfDiskSetsLeavesNoTemporary) {
    scratch_directory scratch;
    std::vector<std::string> arguments{"-q", "--split", "-D", "out/"};
    // More libraries than workers: the batch is still busy when the first
    // library's images take their names, whatever the machine's speed.
    for (int number = 10; number < 30; ++number) {
        std::string name = "s" + std::to_string(number) + ".lbr";
        write_file(scratch.path / name,
                   library_bytes(members_of_size(40, 30000 + static_cast<std::size_t>(number))));
        arguments.push_back(name);
    }
    for (int signal : {SIGTERM, SIGKILL, SIGTERM}) {
        fs::remove_all(scratch.path / "out");
        testing::run_result run =
            run_quarn(arguments, scratch.path,
                      {.interrupt = testing::interruption{"out/s10-1.d64", 1, signal}});
        EXPECT_EQ(run.signal, signal);
        EXPECT_EQ(run.error, "") << signal;
        EXPECT_EQ(temporaries(scratch.path / "out"), std::vector<std::string>{}) << signal;
        testing::run_result again = run_quarn(arguments, scratch.path);
        EXPECT_EQ(again.error, "") << signal;
        EXPECT_EQ(again.status, 0);
    }
}

// A temporary a killed run left (a file system without unnamed files, or
// an earlier release) is cleared by the next run that writes its folder;
// one whose process still runs is not.
TEST(Temporaries, OfRunsThatAreGoneAreCleared) {
    scratch_directory scratch;
    write_file(scratch.path / "games.lbr", library_bytes(members_of_size(2, 100)));
    pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    waitpid(gone, nullptr, 0);
    std::string stale = ".quarn-" + std::to_string(gone) + "-0123456789abcdef.part";
    std::string live = ".quarn-" + std::to_string(getpid()) + "-0123456789abcdef.part";
    for (const char* folder : {"d", "n"}) {
        fs::create_directory(scratch.path / folder);
        write_file(scratch.path / folder / stale, "left");
        write_file(scratch.path / folder / live, "ours");
    }
    EXPECT_EQ(run_quarn({"-q", "-D", "d/", "games.lbr"}, scratch.path).status, 0);
    EXPECT_EQ(run_quarn({"-q", "-n", "-d", "n", "games.lbr"}, scratch.path).status, 0);
    for (const char* folder : {"d", "n"})
        EXPECT_EQ(temporaries(scratch.path / folder), std::vector<std::string>{live}) << folder;
}

// A full disk is said once for the library, with its cost; the member it
// cut is removed and no list is written. The next run, with room, finishes.
TEST(FullDisk, IsSaidOnceAndLeavesOnlyWholeMembers) {
    if (!fs::exists("/usr/bin/strace"))
        GTEST_SKIP() << "strace is not installed";
    scratch_directory scratch;
    std::vector<member> members = members_of_size(60, 3000);
    write_file(scratch.path / "sixty.lbr", library_bytes(members));
    testing::run_options full;
    std::string cut = testing::physical_path(scratch.path) + "/o/m11.prg";
    full.wrapper = testing::under_strace(
        {"-o", "/dev/null", "-P", cut, "-e", "trace=write", "-e", "inject=write:error=ENOSPC"});
    testing::run_result run = run_quarn({"-q", "-n", "-d", "o", "sixty"}, scratch.path, full);
    EXPECT_EQ(run.error, "o: No space left on device; 50 members and lbrfile.lst not written\n");
    EXPECT_EQ(run.status, 1);
    std::vector<std::string> whole;
    for (int number = 1; number <= 10; ++number)
        whole.push_back("m" + std::to_string(number) + ".prg");
    std::sort(whole.begin(), whole.end());
    EXPECT_EQ(directory_names(scratch.path / "o"), whole);

    testing::run_result again = run_quarn({"-q", "-n", "-d", "o", "sixty"}, scratch.path);
    EXPECT_EQ(again.error, "");
    EXPECT_EQ(again.status, 0);
    expect_real_names(scratch.path / "o", members);
}

// The same on a real file system that fills up: a small tmpfs (root only).
TEST(FullDisk, OnASmallFileSystemLeavesOnlyWholeMembers) {
    scratch_directory scratch;
    fs::create_directory(scratch.path / "small");
    if (mount("tmpfs", (scratch.path / "small").c_str(), "tmpfs", 0, "size=40k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    std::vector<member> members = members_of_size(60, 3000);
    write_file(scratch.path / "sixty.lbr", library_bytes(members));
    testing::run_result run = run_quarn({"-q", "-n", "-d", "small/o", "sixty"}, scratch.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.error.starts_with("small/o: No space left on device; ")) << run.error;
    EXPECT_FALSE(fs::exists(scratch.path / "small/o/lbrfile.lst"));
    for (const std::string& name : directory_names(scratch.path / "small/o"))
        EXPECT_EQ(fs::file_size(scratch.path / "small/o" / name), 3000u) << name;
    umount((scratch.path / "small").c_str());
}

// `ulimit -f`: the member over the limit is reported and removed, the list
// names the others; the retry completes everything and replaces the list.
TEST(FileSizeLimit, RemovesTheMemberItCutAndTheRetryFinishes) {
    scratch_directory scratch;
    std::vector<member> members{{"M1", "P", pattern_bytes(100, 1)},
                                {"M2", "P", pattern_bytes(5000, 2)},
                                {"M3", "P", pattern_bytes(3000, 3)}};
    write_file(scratch.path / "games.lbr", library_bytes(members));
    testing::run_result run =
        run_quarn({"-q", "-n", "-d", "o", "games"}, scratch.path, {.file_size_limit = 4096});
    EXPECT_EQ(run.error, "o/m2.prg: File too large\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(directory_names(scratch.path / "o"),
              (std::vector<std::string>{"lbrfile.lst", "m1.prg", "m3.prg"}));

    testing::run_result again = run_quarn({"-q", "-n", "-d", "o", "games"}, scratch.path);
    EXPECT_EQ(again.error, "");
    EXPECT_EQ(again.status, 0);
    expect_real_names(scratch.path / "o", members);
}

// Temporaries of other runs, killed or still running, are never taken,
// never removed and never in the way.
TEST(Temporaries, OfOtherRunsNeverBlockAndAreLeftAlone) {
    scratch_directory scratch;
    write_file(scratch.path / "g.lbr", library_bytes(members_of_size(3, 100)));
    write_file(scratch.path / "big.lbr", library_bytes(members_of_size(150, 100)));
    std::vector<std::string> others;
    for (int number = 0; number < 100; ++number)
        others.push_back(".quarn" + std::to_string(number) + ".part");
    others.push_back(".quarn-1-0123456789abcdef.part");
    for (const std::string& name : others)
        write_file(scratch.path / name, "another run's");
    std::sort(others.begin(), others.end());

    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-q", "-D", "g.d64", "g"},
          std::vector<std::string>{"-q", "--split", "-D", "x.d64", "big"},
          std::vector<std::string>{"-c", "new.lbr", "--members-of=g"},
          std::vector<std::string>{"-q", "-f", "-n", "-d", ".", "g"}}) {
        testing::run_result run = run_quarn(arguments, scratch.path);
        EXPECT_EQ(run.error, "") << arguments[1];
        EXPECT_EQ(run.status, 0) << arguments[1];
    }
    EXPECT_EQ(temporaries(scratch.path), others);
    EXPECT_TRUE(fs::exists(scratch.path / "x-2.d64"));
    EXPECT_TRUE(fs::exists(scratch.path / "x.lst"));
}

// A library cut short: the second run says what the first said, reports
// the damage again and changes nothing.
TEST(ShortLibrary, ReRunSaysTheSameAndChangesNothing) {
    scratch_directory scratch;
    std::string library = library_bytes(members_of_size(3, 3000));
    write_file(scratch.path / "short.lbr", library.substr(0, 5000));
    testing::run_result first = run_quarn({"-n", "-d", "ss", "short"}, scratch.path);
    EXPECT_EQ(first.status, 1);
    EXPECT_NE(first.error.find("library ends early"), std::string::npos) << first.error;
    std::vector<stat_result> before;
    for (const std::string& name : directory_names(scratch.path / "ss"))
        before.push_back(stat_of(scratch.path / "ss" / name));

    testing::run_result second = run_quarn({"-n", "-d", "ss", "short"}, scratch.path);
    EXPECT_EQ(second.output, first.output);
    EXPECT_EQ(second.error, first.error);
    EXPECT_EQ(second.status, 1);
    std::vector<std::string> names = directory_names(scratch.path / "ss");
    ASSERT_EQ(names.size(), before.size());
    for (std::size_t index = 0; index < names.size(); ++index)
        EXPECT_TRUE(same_file_and_time(stat_of(scratch.path / "ss" / names[index]), before[index]))
            << names[index];
}

// --create over a library that holds exactly what it would write.
TEST(Create, OverTheSameLibraryIsASilentSuccessAndOverAnotherARefusal) {
    scratch_directory scratch;
    write_file(scratch.path / "a.prg", pattern_bytes(500, 1));
    write_file(scratch.path / "b.prg", pattern_bytes(700, 2));
    testing::run_result first = run_quarn({"-c", "new.lbr", "a.prg", "b.prg"}, scratch.path);
    ASSERT_EQ(first.status, 0) << first.error;
    stat_result before = stat_of(scratch.path / "new.lbr");

    testing::run_result again = run_quarn({"-c", "new.lbr", "a.prg", "b.prg"}, scratch.path);
    EXPECT_EQ(again.error, "");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.output, first.output);
    EXPECT_TRUE(same_file_and_time(stat_of(scratch.path / "new.lbr"), before));

    std::string held = read_file(scratch.path / "new.lbr");
    testing::run_result other = run_quarn({"-c", "new.lbr", "b.prg", "a.prg"}, scratch.path);
    EXPECT_EQ(other.error, "new.lbr: already exists (--force replaces it); nothing written\n");
    EXPECT_EQ(other.status, 1);
    EXPECT_EQ(read_file(scratch.path / "new.lbr"), held);
    EXPECT_EQ(temporaries(scratch.path), std::vector<std::string>{});
}

// A FIFO, socket or device under an output name is never opened: opening a
// FIFO waits for a writer forever.
struct not_regular_case {
    const char* name;
    std::vector<std::string> arguments;
    std::string fifo; // in the folder "o"
    std::string error;
};

class NotRegular : public ::testing::TestWithParam<not_regular_case> {};

TEST_P(NotRegular, UnderAnOutputNameIsReportedAndLeftAlone) {
    scratch_directory scratch;
    fs::create_directory(scratch.path / "o");
    write_file(scratch.path / "o/g.lbr", library_bytes(members_of_size(3, 100)));
    ASSERT_EQ(mkfifo((scratch.path / "o" / GetParam().fifo).c_str(), 0600), 0);
    testing::run_options guarded;
    guarded.wrapper = {"/usr/bin/timeout", "-s", "KILL", "60"};
    testing::run_result run = run_quarn(GetParam().arguments, scratch.path / "o", guarded);
    EXPECT_EQ(run.error, GetParam().error);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(fs::is_fifo(scratch.path / "o" / GetParam().fifo));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, NotRegular,
    ::testing::Values(
        not_regular_case{"classic", {"g"}, "lbrfile.2", "lbrfile.2: not a regular file\n"},
        not_regular_case{"classic_list", {"g"}, "lbrfile.lst", "lbrfile.lst: not a regular file\n"},
        not_regular_case{
            "names", {"-q", "-n", "-d", ".", "g"}, "m2.prg", "./m2.prg: not a regular file\n"},
        not_regular_case{
            "list", {"-q", "-d", ".", "g"}, "lbrfile.lst", "./lbrfile.lst: not a regular file\n"},
        not_regular_case{"forced",
                         {"-q", "-f", "-n", "-d", ".", "g"},
                         "m1.prg",
                         "./m1.prg: not a regular file\n"},
        not_regular_case{
            "image", {"-q", "-D", "g.d64", "g"}, "g.d64", "g.d64: not a regular file\n"},
        not_regular_case{"image_forced",
                         {"-q", "-f", "-D", "g.d64", "g"},
                         "g.lst",
                         "g.lst: not a regular file\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// With -s, a folder named after the library that is a link, dangling or
// not, is reported as what it is and nothing is written through it.
TEST(Subfolder, ThatIsALinkIsNeverFollowed) {
    scratch_directory scratch;
    write_file(scratch.path / "games.lbr", library_bytes(members_of_size(2, 100)));
    fs::create_directories(scratch.path / "out");
    fs::create_directories(scratch.path / "elsewhere");
    for (const char* target : {"../elsewhere", "../nowhere"}) {
        fs::remove(scratch.path / "out/games");
        fs::create_directory_symlink(target, scratch.path / "out/games");
        testing::run_result run = run_quarn({"-q", "-s", "-d", "out", "games"}, scratch.path);
        EXPECT_EQ(run.error, "out/games: a symbolic link, not a folder; not followed, nothing "
                             "written\n")
            << target;
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(fs::is_empty(scratch.path / "elsewhere"));
        EXPECT_FALSE(fs::exists(scratch.path / "nowhere"));
    }
}

// Sizes and counts that wrap: damage said as such, never a member silently
// given the next one's bytes.
struct hostile_line_case {
    const char* name;
    std::string library;
    std::string error;
};

class HostileLines : public ::testing::TestWithParam<hostile_line_case> {};

TEST_P(HostileLines, AreReportedAsDamage) {
    scratch_directory scratch;
    write_file(scratch.path / "h.lbr", GetParam().library);
    testing::run_result run = run_quarn({"h"}, scratch.path);
    EXPECT_EQ(run.error, on_disk(scratch, "h.lbr: ") + GetParam().error + "\n");
    EXPECT_EQ(run.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, HostileLines,
    ::testing::Values(
        hostile_line_case{
            "wrapped_size",
            library_bytes("2", {"A", "P", " 4294967396 ", "B", "P", "100"}, std::string(200, 'x')),
            "member 1, size line \" 4294967396 \": 2 GiB or more, which no member "
            "holds (read as 100)"},
        hostile_line_case{"negative_count", library_bytes("-65535", {"A", "P", "1"}, "x"),
                          "count line \"-65535\": a negative count (read as 1)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Room is asked for a member's file only up to what the library holds:
// members that each declare 2 GiB in a small file reserve nothing near it.
TEST(HostileSizes, ReserveNoMoreRoomThanTheLibraryHolds) {
    if (!fs::exists("/usr/bin/strace"))
        GTEST_SKIP() << "strace is not installed";
    scratch_directory scratch;
    std::vector<std::string> lines;
    for (int number = 1; number <= 50; ++number)
        lines.insert(lines.end(), {"M" + std::to_string(number), "P", "2147483647"});
    write_file(scratch.path / "h.lbr", library_bytes("50", lines, std::string(3 << 20, 'x')));
    testing::run_options traced;
    traced.wrapper = testing::under_strace({"-o", "calls.txt", "-e", "trace=fallocate"});
    testing::run_result run = run_quarn({"h"}, scratch.path, traced);
    EXPECT_EQ(run.status, 1);
    std::string calls = read_file(scratch.path / "calls.txt");
    EXPECT_EQ(calls.find("2147483647"), std::string::npos) << calls;
    EXPECT_NE(calls.find("fallocate"), std::string::npos) << calls; // the first member's
}

// A set of disks is built one disk at a time: a library that declares a
// hundred disks' worth through a pipe never holds them all in memory.
TEST(HostileSizes, ASetOfDisksTakesTheMemoryOfOne) {
    std::signal(SIGPIPE, SIG_IGN);
    scratch_directory scratch;
    std::vector<std::string> lines;
    for (int number = 1; number <= 100; ++number)
        lines.insert(lines.end(), {"M" + std::to_string(number), "P", "800000"});
    std::string library = library_bytes("100", lines, std::string(33000, 'x'));
    held_pipe pipe(scratch.path / "h.lbr", library, false);
    // AddressSanitizer would keep freed disks in quarantine.
    testing::run_result run =
        run_quarn({"-q", "--split", "-D", "h.d81", "h.lbr"}, scratch.path,
                  {.environment = {"ASAN_OPTIONS=abort_on_error=1:quarantine_size_mb=0"}});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(fs::exists(scratch.path / "h-100.d81"));
    EXPECT_LT(run.peak_kib, 60 * 1024) << "100 disks of 800 KiB are 78 MiB";
}

// Every image and list file of a batch is planned before anything is
// written: a set that would take another library's image name refuses both.
TEST(ImageBatch, ASetThatWouldTakeAnotherLibrarysImageRefusesBoth) {
    scratch_directory scratch;
    write_file(scratch.path / "a.lbr", library_bytes(members_of_size(2, 100000))); // two disks
    write_file(scratch.path / "a-1.lbr", library_bytes(members_of_size(1, 100)));
    write_file(scratch.path / "c.lbr", library_bytes(members_of_size(1, 100)));
    testing::run_result run =
        run_quarn({"-f", "-q", "--split", "-D", "out/", "a", "a-1", "c"}, scratch.path);
    EXPECT_EQ(run.error, on_disk(scratch, "a.lbr: would write out/a-1.d64, as a-1 would; nothing "
                                          "written\n") +
                             on_disk(scratch, "a-1.lbr: would write out/a-1.d64, as a would; "
                                              "nothing written\n") +
                             "quarn: 2 of 3 libraries failed\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(directory_names(scratch.path / "out"), (std::vector<std::string>{"c.d64", "c.lst"}));
}

// A d64 image's ID at its BAM (track 18, sector 0).
std::string disk_id_of(const std::string& image) {
    return image.substr(0x16500 + 0xA2, 2);
}

// The names in a d64 image's first directory sector, 0xA0 filling taken off.
std::vector<std::string> names_in(const std::string& image) {
    std::vector<std::string> names;
    for (std::size_t entry = 0; entry < 8; ++entry) {
        std::size_t at = 0x16600 + entry * 32;
        if (image[at + 2] == 0)
            continue;
        std::string name = image.substr(at + 5, 16);
        names.push_back(name.substr(0, name.find_last_not_of('\xA0') + 1));
    }
    return names;
}

TEST(DiskImages, OfASetNeverShareAnIdEvenWhenOneIsGiven) {
    scratch_directory scratch;
    write_file(scratch.path / "a.lbr", library_bytes(members_of_size(3, 100000)));
    testing::run_result run =
        run_quarn({"-q", "--split", "--disk-id=AB", "-D", "a.d64", "a"}, scratch.path);
    ASSERT_EQ(run.status, 0) << run.error;
    std::vector<std::string> ids;
    for (int disk = 1; disk <= 3; ++disk)
        ids.push_back(disk_id_of(read_file(scratch.path / ("a-" + std::to_string(disk) + ".d64"))));
    EXPECT_EQ(ids[0], "AB");
    EXPECT_NE(ids[1], ids[0]);
    EXPECT_NE(ids[2], ids[0]);
    EXPECT_NE(ids[2], ids[1]);
}

// A folder of images grows day by day: each image's ID is its own, so a
// run with more downloads, or one alone, finds every image as it left it.
// GAMES and LIB282 draw the same ID from their names.
TEST(DiskImages, KeepTheirIdsWhateverElseARunWrites) {
    scratch_directory scratch;
    for (const char* name : {"games.lbr", "lib282.lbr", "new.lbr"})
        write_file(scratch.path / name, library_bytes(members_of_size(2, 3000)));
    testing::run_result first =
        run_quarn({"-q", "-D", "d/", "games.lbr", "lib282.lbr"}, scratch.path);
    ASSERT_EQ(first.status, 0) << first.error;
    EXPECT_EQ(disk_id_of(read_file(scratch.path / "d/games.d64")),
              disk_id_of(read_file(scratch.path / "d/lib282.d64")));
    for (const std::vector<std::string>& again :
         {std::vector<std::string>{"-q", "-D", "d/", "games.lbr", "lib282.lbr", "new.lbr"},
          std::vector<std::string>{"-q", "-D", "d/", "lib282.lbr"},
          std::vector<std::string>{"-q", "-D", "d/", "new.lbr", "lib282.lbr"}}) {
        testing::run_result run = run_quarn(again, scratch.path);
        EXPECT_EQ(run.error, "") << again.back();
        EXPECT_EQ(run.status, 0);
    }
}

// Case twins in a batch: the name that sorts first keeps it, the other
// takes its name and ~2, said in a note; every run after that is silent,
// in any order.
TEST(Batch, CaseTwinsEachGetOutputsOfTheirOwn) {
    scratch_directory scratch;
    std::vector<member> upper = members_of_size(2, 1000);
    std::vector<member> lower = members_of_size(3, 500);
    write_file(scratch.path / "GAMES.LBR", library_bytes(upper));
    write_file(scratch.path / "games.lbr", library_bytes(lower));
    testing::run_result images = run_quarn({"-D", "d/", "games.lbr", "GAMES.LBR"}, scratch.path);
    EXPECT_EQ(images.status, 0) << images.error;
    EXPECT_TRUE(images.error.ends_with(
        "games.lbr: writes d/games~2.d64, as GAMES.LBR takes the name GAMES (names that differ "
        "only in case are one name on many file systems)\n"))
        << images.error;
    EXPECT_EQ(directory_names(scratch.path / "d"),
              (std::vector<std::string>{"GAMES.d64", "GAMES.lst", "games~2.d64", "games~2.lst"}));
    testing::run_result folders =
        run_quarn({"-q", "-n", "-d", "o", "GAMES.LBR", "games.lbr"}, scratch.path);
    EXPECT_EQ(folders.status, 0) << folders.error;
    expect_real_names(scratch.path / "o" / "GAMES", upper);
    expect_real_names(scratch.path / "o" / "games~2", lower);
    for (const std::vector<std::string>& again :
         {std::vector<std::string>{"-q", "-D", "d/", "GAMES.LBR", "games.lbr"},
          std::vector<std::string>{"-q", "-n", "-d", "o", "games.lbr", "GAMES.LBR"}}) {
        testing::run_result run = run_quarn(again, scratch.path);
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.status, 0);
    }
}

// The same job every day: a folder of images from 100 downloads of three
// kinds, run again with 40 more, then with one of them alone: every run
// after the first is silent and changes nothing it wrote.
TEST(DiskImages, AFolderOfImagesGrowsDayByDay) {
    scratch_directory scratch;
    std::vector<std::string> names;
    for (int number = 0; number < 140; ++number) {
        std::string bytes = pattern_bytes(300 + static_cast<std::size_t>(number) * 7,
                                          static_cast<std::uint32_t>(number));
        std::string name = "dl" + std::to_string(number);
        if (number % 3 == 0) {
            name += ".lbr";
            write_file(scratch.path / name, library_bytes({{"PROGRAM", "P", bytes}}));
        } else if (number % 3 == 1) {
            name += ".t64";
            write_file(scratch.path / name, testing::t64_bytes({{"PROGRAM", 0x0801, bytes}}, true));
        } else {
            name += ".arc";
            write_file(scratch.path / name, testing::arc_bytes({{"PROGRAM", 'P', bytes, 1}}, 2));
        }
        names.push_back(name);
    }
    auto run_on = [&](std::size_t from, std::size_t to) {
        std::vector<std::string> arguments{"-q", "-D", "d/"};
        arguments.insert(arguments.end(), names.begin() + static_cast<std::ptrdiff_t>(from),
                         names.begin() + static_cast<std::ptrdiff_t>(to));
        return run_quarn(arguments, scratch.path);
    };
    testing::run_result first = run_on(0, 100);
    ASSERT_EQ(first.status, 0) << first.error;
    stat_result before = stat_of(scratch.path / "d/dl7.d64");
    for (auto [from, to] : {std::pair<std::size_t, std::size_t>{0, 140}, {57, 58}, {100, 140}}) {
        testing::run_result again = run_on(from, to);
        EXPECT_EQ(again.error, "") << from << " to " << to;
        EXPECT_EQ(again.status, 0);
    }
    EXPECT_TRUE(same_file_and_time(stat_of(scratch.path / "d/dl7.d64"), before));
    EXPECT_EQ(temporaries(scratch.path / "d"), std::vector<std::string>{});
}

// Names the drive reads as one, and a name it cannot load.
TEST(DiskImages, NamesThatLoadAsOneAreMadeDistinctAndAnEmptyNameLoads) {
    scratch_directory scratch;
    write_file(
        scratch.path / "n.lbr",
        library_bytes(
            {{"AB", "P", "1"}, {"AB\xA0", "P", "2"}, {"", "P", "3"}, {"\xA0\xA0", "P", "4"}}));
    // One note for the library, pointing to the list that names each file;
    // -q quiets it, as it quiets every note.
    testing::run_result run = run_quarn({"-D", "n.d64", "n"}, scratch.path);
    EXPECT_EQ(run.error, "n.d64: 3 names changed so that each loads; see n.lst\n");
    EXPECT_NE(read_file(scratch.path / "n.lst").find("n.d64:NONAME2 "), std::string::npos);
    testing::run_result quiet = run_quarn({"-q", "-D", "n.d64", "n"}, scratch.path);
    EXPECT_EQ(quiet.error, "");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(names_in(read_file(scratch.path / "n.d64")),
              (std::vector<std::string>{"AB", "AB2", "NONAME", "NONAME2"}));
}

// Each image's list file is its own: beside g.d64 g.lst, beside g.d81
// g.d81.lst; and an image name that says no disk kind needs --disk.
TEST(DiskImages, OfTwoKindsInOneFolderEachHaveTheirOwnList) {
    scratch_directory scratch;
    write_file(scratch.path / "L.lbr", library_bytes(members_of_size(2, 100)));
    EXPECT_EQ(run_quarn({"-q", "-D", "g.d64", "L"}, scratch.path).status, 0);
    testing::run_result d81 = run_quarn({"-q", "-D", "g.d81", "L"}, scratch.path);
    EXPECT_EQ(d81.error, "");
    EXPECT_EQ(d81.status, 0);
    EXPECT_EQ(read_file(scratch.path / "g.lst").substr(0, 6), "g.d64:");
    EXPECT_EQ(read_file(scratch.path / "g.d81.lst").substr(0, 6), "g.d81:");

    testing::run_result unnamed = run_quarn({"-q", "-D", "g.lst", "L"}, scratch.path);
    EXPECT_EQ(unnamed.error, "quarn: g.lst is not named .d64, .d71 or .d81: --disk=KIND says "
                             "which disk to write (see quarn --help)\n");
    EXPECT_EQ(unnamed.status, 2);
    testing::run_result named = run_quarn({"-q", "--disk=d64", "-D", "img.zip", "L"}, scratch.path);
    EXPECT_EQ(named.status, 0) << named.error;
    EXPECT_TRUE(fs::exists(scratch.path / "img.zip.lst"));
}

// A member bigger than a whole disk: --split is no help, and the disk that
// would hold it is named.
TEST(DiskImages, AMemberNoDiskHoldsIsToldWhichKindWould) {
    scratch_directory scratch;
    write_file(scratch.path / "big.lbr",
               library_bytes({{"BIG", "P", pattern_bytes(700 * 254, 1)}}));
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-q", "-D", "big.d64", "big"},
          std::vector<std::string>{"-q", "--split", "-D", "big.d64", "big"}}) {
        testing::run_result run = run_quarn(arguments, scratch.path);
        EXPECT_EQ(run.error, on_disk(scratch, "big.lbr: member 1 (big) needs 700 blocks, more than "
                                              "a whole 1541 disk holds (664); a 1571 disk "
                                              "(--disk=d71) holds it\n"));
        EXPECT_EQ(run.status, 1);
    }
    EXPECT_EQ(directory_names(scratch.path), std::vector<std::string>{"big.lbr"});
}

} // namespace
} // namespace quarn
