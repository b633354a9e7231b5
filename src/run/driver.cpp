#include "run/driver.hpp"
#include "run/catalogue.hpp"
#include "run/check.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "formats/disk_layout.hpp"
#include "formats/library_path.hpp"
#include "formats/library_reader.hpp"
#include "host/host.hpp"
#include "run/batch.hpp"
#include "run/console.hpp"
#include "run/create.hpp"
#include "run/dissolving.hpp"
#include "run/images.hpp"
#include "run/inspection.hpp"
#include "run/opening.hpp"
#include "run/options.hpp"
#include "run/planning.hpp"

namespace quarn {

namespace {

// The library stream's buffer: the directory and small members come in few
// system calls, while a large member's blocks are read past it, straight
// into the copy block (a larger buffer measured slower on large members).
constexpr std::size_t library_buffer_size = 64 * 1024;

// Standard output lost on a full disk or a closed pipe is a failure too.
int finish(console& io, int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        report_error(io, "standard output", errno);
        return exit_failure;
    }
    return status;
}

int usage_error(console& io, const std::string& problem) {
    report_problem(io, "quarn", problem + " (see quarn --help)");
    return exit_usage;
}

bool run_mode_on(console& io, const settings& chosen, const planned_library& planned) {
    if (planned.error != 0) {
        report_error(io, planned.subject, planned.error);
        return false;
    }
    if (planned.folder) {
        report_problem(io, planned.job.argument, "a folder, not a library");
        if (chosen.mode == run_mode::test)
            say(io, shown(io, planned.job.argument) + ": not a library: a folder\n");
        return false;
    }
    if (!planned.clash.empty()) {
        report_problem(io, planned.job.path, planned.clash);
        return false;
    }
    if (!planned.renamed.empty())
        note(io, planned.job.path, planned.renamed);
    switch (chosen.mode) {
    case run_mode::list:
    case run_mode::test:
        if (chosen.json)
            return manifest_container(io, chosen, planned.job);
        if (chosen.mode == run_mode::test)
            return test_container(io, chosen, planned.job);
        return list_container(io, chosen, planned.job);
    default:
        if (!chosen.image.empty())
            return image_library(io, chosen, planned.job);
        return dissolve_container(io, chosen, planned.job);
    }
}

// With --json every library ends in a line of its own, whatever became of
// it, holding the reports it made.
bool run_library(console& io, const settings& chosen, planned_library planned) {
    if (chosen.dat && planned.error == 0 && !planned.folder)
        return catalogue_download(io, chosen, planned);
    if (!chosen.json)
        return run_mode_on(io, chosen, planned);
    std::optional<container_manifest> manifest = new_container_manifest(io, planned.job.argument);
    if (!manifest)
        return false;
    if (planned.error == 0)
        manifest->path = planned.job.path;
    planned.job.manifest = &*manifest;
    io.keep_reports = true;
    io.reports.clear();
    bool ok = run_mode_on(io, chosen, planned);
    say(io, library_json({planned.job.argument, manifest->path, ok, manifest->members,
                          manifest->bytes, manifest->bytes_after, std::move(io.reports),
                          manifest->kind, manifest->layers, manifest->undecoded}));
    io.reports.clear();
    return ok;
}

// Several libraries run side by side; their words come out in their order.
// When they write, each is told every library of the run, found before any
// of them writes, so that none writes over another.
std::size_t run_batch(console& io, const settings& chosen, std::vector<planned_library>& plan) {
    file_index index = chosen.mode == run_mode::dissolve ? index_run_libraries(plan) : file_index{};
    for (planned_library& planned : plan)
        planned.job.run_libraries = &index;
    bool sections = chosen.mode != run_mode::test && !chosen.quiet && !chosen.json && !chosen.dat;
    std::size_t workers = batch_workers();
    std::size_t failed = run_in_order(
        io, plan.size(), std::min(workers, plan.size()), library_buffer_size,
        [&](std::size_t index, console& kept, std::span<char> buffer) {
            plan[index].job.read_buffer = buffer;
            return run_library(kept, chosen, plan[index]);
        },
        [&](std::size_t index) {
            if (sections)
                say(io, (index > 0 ? "\n==> " : "==> ") + shown(io, plan[index].job.argument) +
                            " <==\n");
        });
    if (failed > 0)
        report_problem(io, "quarn",
                       std::to_string(failed) + " of " + std::to_string(plan.size()) +
                           " libraries failed");
    return failed;
}

// --members-of names libraries as any library argument does.
bool create_from(console& io, settings chosen) {
    for (create_input& input : chosen.inputs)
        if (input.members_of) {
            resolution found = resolve_argument(input.path);
            if (found.resolved.error != 0) {
                report_error(io, found.subject, found.resolved.error);
                report_problem(io, chosen.created, "nothing written");
                return false;
            }
            input.resolved = found.resolved.path;
        }
    return create_library(io, chosen);
}

} // namespace

int run(std::span<const char* const> arguments) {
    prepare_process();
    settings chosen = parse_command_line(arguments);
    console io{false, is_terminal(stdout), is_terminal(stderr), terminal_shows_unicode(stderr)};
    std::atomic<bool> told_force{false};
    io.told_force = &told_force;
    switch (chosen.mode) {
    case run_mode::help:
        say(io, help_text);
        return finish(io, exit_success);
    case run_mode::version:
        say(io, "quarn " QUARN_VERSION "\n");
        return finish(io, exit_success);
    case run_mode::classic_usage:
        say(io, usage_text);
        report_problem(io, "", "Try 'quarn --help' for the options.");
        return finish(io, exit_usage);
    case run_mode::usage_error:
        return usage_error(io, chosen.problem);
    default:
        break;
    }
    io.quiet = chosen.quiet;
    // Scripts and files see the bytes they always saw; a UTF-8 terminal
    // shows names as the C64 does.
    io.names =
        chosen.names.value_or(terminal_shows_unicode(stdout) ? charset::lower : charset::raw);
    if (terminal_shows_unicode(stdout))
        io.write_output = write_to_console;
    // An interrupted run takes back the file it was writing; the
    // one-argument form leaves it as the original did.
    std::optional<interruption_watch> watch;
    if (!chosen.classic && (chosen.mode == run_mode::create || chosen.mode == run_mode::dissolve))
        watch.emplace();
    if (chosen.mode == run_mode::create)
        return finish(io, create_from(io, chosen) ? exit_success : exit_failure);
    if (!chosen.check_dats.empty())
        return finish(io, check_collection(io, chosen) ? exit_success : exit_failure);
    if (std::string problem = unnamed_disk_kind(chosen); !problem.empty())
        return usage_error(io, problem);
    if (chosen.dat)
        chosen.libraries = downloads_named(io, chosen.libraries);
    std::vector<planned_library> plan = plan_libraries(chosen);
    // A catalogue goes to standard output as each download is read, or to
    // its file once all are.
    std::vector<std::string> games(chosen.dat_file.empty() ? 0 : plan.size());
    for (std::size_t index = 0; index < games.size(); ++index)
        plan[index].catalogue = &games[index];
    if (chosen.dat && games.empty())
        say(io, catalogue_begin(chosen));
    bool whole = plan.empty(); // a catalogue of an empty folder
    if (plan.size() > 1) {
        whole = run_batch(io, chosen, plan) == 0;
    } else if (!plan.empty()) {
        // Left unfilled, so that a small library touches only the pages it needs.
        std::unique_ptr<char[]> buffer(new char[library_buffer_size]);
        plan[0].job.read_buffer = {buffer.get(), library_buffer_size};
        whole = run_library(io, chosen, plan[0]);
    }
    if (chosen.dat && games.empty())
        say(io, catalogue_end());
    if (!games.empty())
        whole = write_catalogue(io, chosen, games) && whole;
    return finish(io, whole ? exit_success : exit_failure);
}

} // namespace quarn
