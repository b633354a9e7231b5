#include "run/driver.hpp"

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

#include "formats/disk_image.hpp"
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

namespace quarn {

namespace {

// The library stream's buffer: the directory and small members come in few
// system calls, while a large member's blocks are read past it, straight
// into the copy block (a larger buffer measured slower on large members).
constexpr std::size_t library_buffer_size = 64 * 1024;

struct planned_library {
    library_job job;
    std::string subject; // what a failed resolution is reported under
    int error = 0;
    std::string clash{}; // why it writes nothing: another library of the run would write there too
    bool folder = false; // the argument names a folder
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
    if (!argument.starts_with('/') && (here = current_directory()).error != 0)
        return {{{}, here.error}, "current directory"};
    return {resolve_library_path(argument, here.path, path_limit()), argument};
}
#endif

// A folder is no library: "." in a folder x, with ".lbr" added, would
// open ../x.lbr, and "downloads" would be reported as a missing
// downloads.lbr. A name that is a folder and also, with ".lbr", a library
// ("games" beside games/) is the library, as it always was. The original
// form keeps the original's reading.
bool names_a_folder(const std::string& argument, const resolved_path& resolved) {
    if (!is_directory(argument))
        return false;
    std::size_t separator = argument.find_last_of(path_separators);
    std::string_view last =
        std::string_view(argument).substr(separator == std::string::npos ? 0 : separator + 1);
    return last.empty() || last == "." || last == ".." || resolved.error != 0 ||
           !know_library(resolved.path);
}

planned_library plan_library(const settings& chosen, const std::string& argument) {
    resolution found = resolve_argument(argument);
    planned_library planned;
    planned.folder = !chosen.classic && names_a_folder(argument, found.resolved);
    planned.job.argument = argument;
    planned.job.path = found.resolved.path;
    planned.subject = found.subject;
    planned.error = found.resolved.error;
    return planned;
}

// An image target that ends in a separator or is a folder already is the
// folder of NAME.d64 images, whatever the number of libraries.
bool image_folder(const std::string& target) {
    return target.find_last_of(path_separators) == target.size() - 1 || is_directory(target);
}

// An image file whose name says no disk kind is written only when --disk
// says which: a .zip or .img name would otherwise hold a .d64 unasked.
std::string unnamed_disk_kind(const settings& chosen) {
    if (chosen.image.empty() || chosen.disk || chosen.libraries.size() > 1 || chosen.subfolders ||
        image_folder(chosen.image) || disk_kind_of_name(chosen.image))
        return "";
    return chosen.image + " is not named .d64, .d71 or .d81: --disk=KIND says which disk to write";
}

// Where one library's files go: a folder and, for --d64, the image in it.
void place_outputs(const settings& chosen, library_job& job, bool several) {
    bool own_folder = several || chosen.subfolders;
    if (chosen.image.empty()) {
        job.directory =
            own_folder ? path_in(chosen.directory, library_stem(job.path)) : chosen.directory;
        job.own_folder = own_folder;
    } else if (own_folder || image_folder(chosen.image)) {
        job.disk = chosen.disk.value_or(disk_kind::d64);
        job.directory = chosen.image;
        job.image_name = library_stem(job.path) + std::string(geometry_of(job.disk).extension);
    } else {
        std::size_t separator = chosen.image.find_last_of(path_separators);
        // The folder keeps a root's slash and a drive's colon.
        if (separator != std::string::npos)
            job.directory = chosen.image.substr(
                0, separator == 0 || chosen.image[separator] == ':' ? separator + 1 : separator);
        job.image_name = chosen.image.substr(separator + 1);
        job.disk = disk_kind_of_name(job.image_name).value_or(chosen.disk.value_or(disk_kind::d64));
    }
    if (!chosen.image.empty())
        job.disk_name = c64_name_of_host(chosen.disk_name.empty() ? library_stem(job.image_name)
                                                                  : chosen.disk_name);
}

// Each image's ID: the one asked for, or one drawn from its name. Images of
// one run never share one: they are given out in the order of their names,
// so the same libraries get the same IDs whatever order they are named in.
void assign_disk_ids(const settings& chosen, std::vector<planned_library>& plan) {
    std::vector<planned_library*> images;
    for (planned_library& planned : plan)
        if (planned.error == 0 && !planned.folder)
            images.push_back(&planned);
    std::sort(images.begin(), images.end(), [](const planned_library* a, const planned_library* b) {
        return std::tie(a->job.disk_name, a->job.image_name) <
               std::tie(b->job.disk_name, b->job.image_name);
    });
    std::vector<std::string> taken;
    for (planned_library* planned : images) {
        std::string& id = planned->job.disk_id;
        if (!chosen.disk_id.empty())
            id = c64_name_of_host(lowered_ascii(chosen.disk_id)); // letters as 0x41-0x5A
        else
            taken.push_back(id = disk_id_for(planned->job.disk_name, taken));
    }
}

// The places a library's run writes into: its own folder, or its images
// and their list file.
std::vector<std::string> places_of(const settings& chosen, const library_job& job) {
    if (chosen.image.empty())
        return {job.directory};
    std::vector<std::string> places;
    for (const std::string& name : image_files_of(chosen, job))
        places.push_back(path_in(job.directory, name));
    return places;
}

// Two libraries of a batch that would write one place (compared ignoring
// case, as output may go to a file system that ignores it) both write
// nothing, and say why; the rest of the batch runs. Found through an index
// of places, so that a batch of any size costs the same per library.
void refuse_clashes(const settings& chosen, std::vector<planned_library>& plan) {
    // Each place ignoring case, the first library to write it and its spelling.
    std::unordered_map<std::string, std::pair<std::size_t, std::string>> owner;
    auto refuse = [&plan](std::size_t one, const std::string& place, std::size_t another) {
        if (plan[one].clash.empty())
            plan[one].clash = "would write " + place + ", as " + plan[another].job.argument +
                              " would; nothing written";
    };
    for (std::size_t index = 0; index < plan.size(); ++index) {
        if (plan[index].error != 0 || plan[index].folder)
            continue;
        for (const std::string& place : places_of(chosen, plan[index].job)) {
            auto [found, fresh] = owner.try_emplace(lowered_ascii(place), index, place);
            auto& [other, other_place] = found->second;
            if (fresh || other == index)
                continue;
            refuse(index, place, other);
            refuse(other, other_place, index);
        }
    }
}

// Every library resolved and given its place; in a batch that writes, two
// that would write one place refuse each other.
void plan_libraries(const settings& chosen, std::vector<planned_library>& plan) {
    bool several = chosen.libraries.size() > 1;
    for (const std::string& argument : chosen.libraries) {
        plan.push_back(plan_library(chosen, argument));
        if (plan.back().error == 0 && !plan.back().folder && chosen.mode == run_mode::dissolve)
            place_outputs(chosen, plan.back().job, several);
    }
    if (!chosen.image.empty())
        assign_disk_ids(chosen, plan);
    if (several && chosen.mode == run_mode::dissolve)
        refuse_clashes(chosen, plan);
}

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
    switch (chosen.mode) {
    case run_mode::list:
    case run_mode::test:
        if (chosen.json)
            return manifest_library(io, chosen, planned.job);
        if (chosen.mode == run_mode::test)
            return test_library(io, chosen, planned.job);
        return list_library(io, chosen, planned.job);
    default:
        if (!chosen.image.empty())
            return image_library(io, chosen, planned.job);
        return dissolve_library(io, chosen, planned.job);
    }
}

// With --json every library ends in a line of its own, whatever became of
// it, holding the reports it made.
bool run_library(console& io, const settings& chosen, planned_library planned) {
    if (!chosen.json)
        return run_mode_on(io, chosen, planned);
    std::optional<library_manifest> manifest = new_library_manifest(io, planned.job.argument);
    if (!manifest)
        return false;
    if (planned.error == 0)
        manifest->path = planned.job.path;
    planned.job.manifest = &*manifest;
    io.keep_reports = true;
    io.reports.clear();
    bool ok = run_mode_on(io, chosen, planned);
    say(io, library_json({planned.job.argument, manifest->path, ok, manifest->members,
                          manifest->bytes, manifest->bytes_after, std::move(io.reports)}));
    io.reports.clear();
    return ok;
}

// Several libraries run side by side; their words come out in their order.
// When they write, each is told every library of the run, found before any
// of them writes, so that none writes over another.
std::size_t run_batch(console& io, const settings& chosen, std::vector<planned_library>& plan) {
    std::vector<known_file> libraries;
    for (const planned_library& planned : plan)
        if (chosen.mode == run_mode::dissolve && planned.error == 0 && !planned.folder)
            if (std::optional<known_file> found = know_library(planned.job.path))
                libraries.push_back(std::move(*found));
    file_index index = index_files(std::move(libraries));
    for (planned_library& planned : plan)
        planned.job.run_libraries = &index;
    bool sections = chosen.mode != run_mode::test && !chosen.quiet && !chosen.json;
    std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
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
    if (std::string problem = unnamed_disk_kind(chosen); !problem.empty())
        return usage_error(io, problem);
    std::vector<planned_library> plan;
    plan_libraries(chosen, plan);
    if (plan.size() > 1)
        return finish(io, run_batch(io, chosen, plan) == 0 ? exit_success : exit_failure);
    // Left unfilled, so that a small library touches only the pages it needs.
    auto buffer = std::make_unique_for_overwrite<char[]>(library_buffer_size);
    plan[0].job.read_buffer = {buffer.get(), library_buffer_size};
    return finish(io, run_library(io, chosen, plan[0]) ? exit_success : exit_failure);
}

} // namespace quarn
