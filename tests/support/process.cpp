/*
 * Forks a child that becomes quarn, behind a wrapper if one is given, and collects its output,
 * exit status and peak memory. run_quarn sets up two pipes, or a pseudo-terminal in place of one,
 * lets command_for build the argument and environment arrays, and forks; exec_child then wires up
 * descriptors and limits and execs. The parent drops its write ends, reads until both streams end
 * and only then reaps the child, while an optional thread watches a file's size and sends a
 * signal. The remaining functions prepare and inspect the files a test works with.
 */
#include "process.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace quarn::testing {

namespace {

void set_limit(int resource, long value) {
    // The hard limit is lowered along with the soft one, so an unprivileged child cannot raise it
    // again.
    rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
    setrlimit(resource, &limit);
}

// The terminal side of a pseudo-terminal, in raw mode: no line-end
// translation, so the bytes arrive as written.
int open_terminal(const char* name) {
    // A new session has no controlling terminal, which detaches the child from the one the tests
    // were started on.
    setsid();
    int terminal = open(name, O_RDWR);
    termios mode{};
    tcgetattr(terminal, &mode);
    cfmakeraw(&mode);
    tcsetattr(terminal, TCSANOW, &mode);
    return terminal;
}

// The master side of a new pseudo-terminal.
int open_master() {
    // O_NOCTTY keeps the new terminal from becoming the test process's own controlling terminal.
    // The other side can be opened only after grantpt and unlockpt.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        throw std::runtime_error("no pseudo-terminal");
    return master;
}

// What the child runs, made before the fork: the child of a process with
// threads (a test's pipe writer) may only make calls that take no lock,
// for a lock such as the allocator's may be held by a thread that is not
// there in the child. AddressSanitizer's spins forever.
struct child_command {
    std::vector<std::string> arguments;
    // Points into the strings of `arguments`, as envp does into `settings`. Moving the struct
    // keeps these pointers good, because a moved vector hands over its array; copying it, or
    // adding a string later, would leave them dangling.
    std::vector<char*> argv;
    std::vector<std::string> settings; // the environment
    std::vector<char*> envp;
    std::string output_terminal{}, error_terminal{};
};

child_command command_for(const std::vector<std::string>& arguments, const run_options& options,
                          int output_fd, int error_fd) {
    child_command command;
    command.arguments = options.wrapper;
    // A program that runs quarn, such as wine for quarn.exe.
    if (const char* runner = std::getenv("QUARN_RUNNER"))
        command.arguments.insert(command.arguments.begin(), runner);
    command.arguments.push_back(quarn_binary());
    command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
    // Pointers are taken only once the list is complete: growing the vector moves its strings, and
    // short ones hold their characters inside themselves.
    for (std::string& argument : command.arguments)
        command.argv.push_back(argument.data());
    command.argv.push_back(nullptr);
    for (char** setting = environ; *setting != nullptr; ++setting) {
        std::string_view text(*setting);
        bool replaced = std::any_of(
            options.environment.begin(), options.environment.end(), [&](const std::string& own) {
                // The names are compared with their "=" included, so LC_ALL=C.UTF-8 replaces an
                // inherited LC_ALL=C but leaves LC_ALLOW=1 alone.
                return own.substr(0, own.find('=') + 1) == text.substr(0, text.find('=') + 1);
            });
        if (!replaced)
            command.settings.emplace_back(text);
    }
    command.settings.insert(command.settings.end(), options.environment.begin(),
                            options.environment.end());
    for (std::string& setting : command.settings)
        command.envp.push_back(setting.data());
    command.envp.push_back(nullptr);
    // For a terminal the descriptor passed in is the master side. ptsname returns a shared buffer,
    // so its name is copied here, before the fork.
    if (options.output_to_terminal)
        command.output_terminal = ptsname(output_fd);
    if (options.error_to_terminal)
        command.error_terminal = ptsname(error_fd);
    return command;
}

[[noreturn]] void exec_child(child_command& command, const std::filesystem::path& where,
                             const run_options& options, int output_fd, int error_fd) {
    if (options.output_to_terminal)
        output_fd = open_terminal(command.output_terminal.c_str());
    if (options.error_to_terminal)
        error_fd = open_terminal(command.error_terminal.c_str());
    // Both duplicates must be made before the loop below closes the originals. With merging,
    // descriptors 1 and 2 share one open pipe or terminal, so the output keeps the order in which
    // it was written.
    dup2(output_fd, STDOUT_FILENO);
    dup2(options.merge_error_into_output ? output_fd : error_fd, STDERR_FILENO);
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, STDIN_FILENO);
    if (chdir(where.c_str()) != 0)
        _exit(127);
    // As a shell leaves them: a write past the limit or into a closed pipe
    // kills a process that does not see to it itself.
    signal(SIGXFSZ, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    if (options.file_size_limit)
        set_limit(RLIMIT_FSIZE, *options.file_size_limit);
    // Close every inherited descriptor above 2 so that the child starts clean.
    for (int fd = 3; fd < 1024; ++fd)
        close(fd);
    // Set after the opens and dup2 calls above, which a low limit could make fail.
    if (options.open_file_limit)
        set_limit(RLIMIT_NOFILE, *options.open_file_limit);
    if (options.close_standard_streams) {
        close(STDIN_FILENO);
        close(STDOUT_FILENO);
    }
    execvpe(command.argv[0], command.argv.data(), command.envp.data());
    // Reached only if the exec failed; the caller sees status 127, as it does for a failed chdir.
    // _exit skips the exit handlers and stdio buffers inherited from the test process, which would
    // otherwise run or be flushed twice.
    _exit(127);
}

// Drains both pipes together so that neither can fill up and stall the child.
void drain(int output_fd, int error_fd, std::string& output, std::string& error) {
    // Takes over both descriptors and closes each at its end, so the caller must not close them
    // again. A pipe ends only when no process holds its write end, which is why run_quarn closes
    // its own copies first. A descriptor given as -1 is not counted, and its string stays as it
    // was.
    pollfd fds[2] = {{output_fd, POLLIN, 0}, {error_fd, POLLIN, 0}};
    std::string* sinks[2] = {&output, &error};
    int open_count = (output_fd >= 0 ? 1 : 0) + (error_fd >= 0 ? 1 : 0);
    char buffer[65536];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0 && errno != EINTR) // closed ones (-1) are passed over
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                // An error other than EINTR ends the stream like an end of file. On Linux a master
                // side reports EIO once the child's side is closed, so this is how terminal output
                // normally finishes.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

} // namespace

std::string quarn_binary() {
    // The variable is read on each call and wins over the path built in, even when it is set but
    // empty.
    if (const char* override_path = std::getenv("QUARN_BINARY"))
        return override_path;
    return QUARN_BINARY;
}

std::vector<std::string> under_strace(const std::vector<std::string>& strace_options) {
    // env sets the variable last, so it replaces the whole ASAN_OPTIONS, even one given in
    // run_options::environment. Without -o among the options, strace writes its trace to standard
    // error, where it mixes with quarn's.
    std::vector<std::string> wrapper{"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0",
                                     "/usr/bin/strace", "-f", "-qq"};
    wrapper.insert(wrapper.end(), strace_options.begin(), strace_options.end());
    return wrapper;
}

std::vector<std::string> as_unprivileged_user() {
    if (geteuid() != 0)
        return {};
    // Changing the user and group alone would leave root's supplementary groups, and the access
    // they give, in place.
    return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

run_result run_quarn(const std::vector<std::string>& arguments, const std::filesystem::path& where,
                     const run_options& options) {
    int output_pipe[2];
    int error_pipe[2];
    if (pipe(output_pipe) != 0 || pipe(error_pipe) != 0)
        throw std::runtime_error("pipe failed");
    // The child opens the terminal side; the parent reads the master side.
    for (auto [wanted, ends] : {std::pair{options.output_to_terminal, output_pipe},
                                std::pair{options.error_to_terminal, error_pipe}})
        if (wanted) {
            close(ends[0]);
            close(ends[1]);
            // `ends` is a pointer to output_pipe or error_pipe itself, as std::pair deduces one
            // from an array, so this changes the caller's arrays. Both entries then name the one
            // master, which must be closed only once.
            ends[0] = ends[1] = open_master();
        }
    child_command command = command_for(arguments, options, output_pipe[1], error_pipe[1]);
    pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0)
        exec_child(command, where, options, output_pipe[1], error_pipe[1]);
    // A master side stays open until the child is done.
    if (!options.output_to_terminal)
        close(output_pipe[1]);
    // The child closes its copy of the read end in exec_child. With both copies gone no reader is
    // left, and a write to standard output raises SIGPIPE.
    if (options.output_reader_quits) {
        close(output_pipe[0]);
        output_pipe[0] = -1;
    }
    if (!options.error_to_terminal)
        close(error_pipe[1]);
    run_result result;
    std::atomic<bool> ended{false};
    std::thread interrupter;
    if (options.interrupt)
        interrupter = std::thread([&] {
            std::filesystem::path file = where / options.interrupt->file;
            // Looks about once a millisecond, 60000 times at most. If the size is not reached by
            // then no signal is sent, and run_quarn goes on waiting for the child. The lambda
            // refers to locals of run_quarn, so the thread has to be joined before that returns.
            for (int wait = 0; wait < 60000 && !ended; ++wait) {
                std::error_code ignored;
                std::uintmax_t size = 0;
                if (options.interrupt->temporary_in_folder) {
                    for (const auto& entry : std::filesystem::directory_iterator(file, ignored))
                        if (entry.path().filename().string().starts_with(".quarn"))
                            size = std::max(size, entry.file_size(ignored));
                    ignored.clear();
                } else {
                    size = std::filesystem::file_size(file, ignored);
                }
                // file_size returns the largest possible value when it fails, so without the error
                // check a file not yet created would pass as big enough.
                if (size >= options.interrupt->at_least && !ignored) {
                    kill(child, options.interrupt->signal);
                    return;
                }
                usleep(1000);
            }
        });
    // Reading comes before waiting: a child blocked on a full pipe would never exit, and wait4
    // would never return.
    drain(output_pipe[0], error_pipe[0], result.output, result.error);
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    ended = true;
    if (interrupter.joinable())
        interrupter.join();
    // A child ended by SIGTERM gives status -1 and signal 15; one that exits with 2 gives status 2
    // and signal 0.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.peak_kib = usage.ru_maxrss;
    return result;
}

scratch_directory::scratch_directory() {
    // mkdtemp fills in the X's in place, so the string holds the real name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "quarn-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

scratch_directory::~scratch_directory() {
    std::error_code ignored;
    // A test may have taken away its own right to write here, which would stop the removal. Only
    // the top directory gets its rights back. The error codes keep the destructor from throwing.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!stream)
        throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        throw std::runtime_error("cannot read " + path.string());
    // Stream buffer iterators take the bytes as they are, where formatted reading would skip white
    // space. An empty file gives an empty string.
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

std::string physical_path(const std::filesystem::path& path) {
    // canonical throws when the path does not exist, so create the file or directory first.
    return std::filesystem::canonical(path).string();
}

std::vector<std::string> directory_names(const std::filesystem::path& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives names in no set order; sorting lets a test compare them with a
    // fixed list. Subdirectories are listed but not entered.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace quarn::testing
