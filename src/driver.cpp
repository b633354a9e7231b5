/*
 * Carries out one run: the command line becomes settings, and the modes that need no library print
 * their text and end. Otherwise every library argument is first resolved to a path and, when
 * dissolving, given its output place; two libraries with the same place end the run before any of
 * them is worked on. The planned libraries then run one after another, and a failure in one does
 * not stop the next. Except for usage errors, the exit status passes through finish, so that lost
 * output turns success into failure.
 */
#include "driver.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host.hpp"
#include "library_modes.hpp"
#include "library_path.hpp"
#include "options.hpp"

namespace quarn {

namespace {

// The library stream's buffer: members are read in few, large system calls.
constexpr std::size_t library_buffer_size = 256 * 1024;

// A library with a nonzero error stays in the plan, so that its failure is reported in its turn;
// its job is then not run.
struct planned_library {
    library_job job;
    std::string subject; // what a failed resolution is reported under
    int error = 0;
};

// The library path, or what its failure is reported under.
struct resolution {
    resolved_path resolved;
    std::string subject;
};

#ifdef _WIN32
// DOS rules: drive letters, each drive's current directory, 259 characters.
resolution resolve_argument(const std::string& argument) {
    dos_drives drives{current_drive(), {}};
    // A result of 0 means that no other drive's directory has to be looked up; otherwise just that
    // one is asked for, and kept under its drive number for the resolver.
    if (int drive = dos_drive_needed(argument, drives.current_drive); drive != 0) {
        directory_result here = drive_current_directory(drive);
        if (here.error != 0)
            return {{{}, here.error}, "current directory"};
        drives.current_directories[drive] = here.path;
    }
    return {resolve_dos_library_path(argument, drives), argument};
}
#else
resolution resolve_argument(const std::string& argument) {
    directory_result here;
    // An absolute path leaves `here` empty with error 0, so it resolves even when the current
    // directory cannot be read.
    if (!argument.starts_with('/') && (here = current_directory()).error != 0)
        return {{{}, here.error}, "current directory"};
    return {resolve_library_path(argument, here.path, path_limit()), argument};
}
#endif

planned_library plan_library(const std::string& argument) {
    resolution found = resolve_argument(argument);
    planned_library planned;
    planned.job.argument = argument;
    planned.job.path = found.resolved.path;
    planned.subject = found.subject;
    planned.error = found.resolved.error;
    return planned;
}

// Where one library's files go: a folder and, for --d64, the image in it.
void place_outputs(const settings& chosen, library_job& job, bool several) {
    if (chosen.image.empty()) {
        job.directory =
            several ? path_in(chosen.directory, library_stem(job.path)) : chosen.directory;
    } else if (several) {
        // With several libraries the image argument names a folder, and each library gets an image
        // of its own in it.
        job.directory = chosen.image;
        job.image_name = library_stem(job.path) + ".d64";
    } else {
        std::size_t separator = chosen.image.find_last_of(path_separators);
        // The folder keeps a root's slash and a drive's colon.
        if (separator != std::string::npos)
            job.directory = chosen.image.substr(
                0, separator == 0 || chosen.image[separator] == ':' ? separator + 1 : separator);
        // Without a separator, npos + 1 wraps to 0 and the whole argument is the name, with the
        // directory left as it was. For "out/disk.d64" the separator is at 3, which gives "out"
        // and "disk.d64".
        job.image_name = chosen.image.substr(separator + 1);
    }
}

std::string destination(const library_job& job) {
    return job.image_name.empty() ? job.directory : path_in(job.directory, job.image_name);
}

// Every library resolved and given its place; "" unless two would share one.
std::string plan_libraries(const settings& chosen, std::vector<planned_library>& plan) {
    bool several = chosen.libraries.size() > 1;
    for (const std::string& argument : chosen.libraries) {
        plan.push_back(plan_library(argument));
        if (plan.back().error == 0 && chosen.mode == run_mode::dissolve)
            place_outputs(chosen, plan.back().job, several);
    }
    // Each pair is compared once and case is ignored, so that "Games" and "games" clash too.
    // Libraries that failed to resolve were given no place and are skipped.
    for (std::size_t index = 0; several && index < plan.size(); ++index)
        for (std::size_t earlier = 0; earlier < index; ++earlier)
            if (chosen.mode == run_mode::dissolve && plan[index].error == 0 &&
                plan[earlier].error == 0 &&
                same_ignoring_case(destination(plan[earlier].job), destination(plan[index].job)))
                return plan[earlier].job.argument + " and " + plan[index].job.argument +
                       " would both go into " + destination(plan[index].job);
    return "";
}

// Standard output lost on a full disk or a closed pipe is a failure too.
int finish(int status) {
    // ferror catches a write that failed earlier even when this last flush succeeds; either one
    // overrides the given status.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        report_error("standard output", errno);
        return exit_failure;
    }
    return status;
}

int usage_error(const std::string& problem) {
    report_problem("quarn", problem + " (see quarn --help)");
    return exit_usage;
}

bool run_library(const settings& chosen, const planned_library& planned) {
    if (planned.error != 0) {
        report_error(planned.subject, planned.error);
        return false;
    }
    switch (chosen.mode) {
    case run_mode::list:
        return list_library(chosen, planned.job);
    case run_mode::test:
        return test_library(planned.job);
    // Dissolving ends up here, since run has already returned for the help, version and usage
    // modes.
    default:
        if (!chosen.image.empty())
            return image_library(chosen, planned.job);
        return dissolve_library(chosen, planned.job);
    }
}

} // namespace

int run(std::span<const char* const> arguments) {
    prepare_process();
    settings chosen = parse_command_line(arguments);
    switch (chosen.mode) {
    case run_mode::help:
        std::fputs(help_text, stdout);
        return finish(exit_success);
    case run_mode::version:
        std::fputs("quarn " QUARN_VERSION "\n", stdout);
        return finish(exit_success);
    case run_mode::classic_usage:
        std::fputs(usage_text, stdout);
        return finish(exit_usage);
    case run_mode::usage_error:
        return usage_error(chosen.problem);
    default:
        break;
    }
    std::vector<planned_library> plan;
    if (std::string clash = plan_libraries(chosen, plan); !clash.empty())
        return usage_error(clash);
    // Declared before the streams that use it; left unfilled, so a small
    // library touches only the pages it needs.
    auto buffer = std::make_unique_for_overwrite<char[]>(library_buffer_size);
    // Headings tell the output of several libraries apart; test mode and quiet runs go without
    // them.
    bool sections = plan.size() > 1 && chosen.mode != run_mode::test && !chosen.quiet;
    std::size_t failed = 0;
    for (std::size_t index = 0; index < plan.size(); ++index) {
        if (sections)
            std::printf("%s==> %s <==\n", index > 0 ? "\n" : "", plan[index].job.argument.c_str());
        // One buffer can serve the whole plan because each library is done before the next begins.
        plan[index].job.read_buffer = {buffer.get(), library_buffer_size};
        failed += run_library(chosen, plan[index]) ? 0 : 1;
    }
    if (plan.size() > 1 && failed > 0)
        report_problem("quarn", std::to_string(failed) + " of " + std::to_string(plan.size()) +
                                    " libraries failed");
    // One failed library is enough for a failing status, however many others succeeded.
    return finish(failed == 0 ? exit_success : exit_failure);
}

} // namespace quarn
