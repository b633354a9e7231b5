#include "run/planning.hpp"
#include "run/own_output.hpp"
#include "run/packs.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "formats/disk_layout.hpp"
#include "formats/file_names.hpp"
#include "formats/library_path.hpp"
#include "host/host.hpp"
#include "run/batch.hpp"
#include "run/images.hpp"

namespace quarn {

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

namespace {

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
           !know_download(resolved.path);
}

// The option forms open a name that is there as it is given ("/dev/stdin",
// "<(...)", a file named without an extension) before adding ".lbr", and
// read "-" as standard input.
void prefer_name_as_given(const std::string& argument, resolution& found) {
    if (argument == standard_input_name) {
        found.resolved = {argument, 0};
        return;
    }
    std::string& path = found.resolved.path;
    bool added =
        path.ends_with(default_extension) && !lowered_ascii(argument).ends_with(default_extension);
    if (found.resolved.error == 0 && added && !is_directory(argument) && know_path(argument))
        path.resize(path.size() - default_extension.size());
}

} // namespace

planned_library plan_library(const settings& chosen, const std::string& argument) {
    resolution found = resolve_argument(argument);
    if (!chosen.classic)
        prefer_name_as_given(argument, found);
    planned_library planned;
    planned.folder = !chosen.classic && names_a_folder(argument, found.resolved);
    planned.job.argument = argument;
    planned.job.path = found.resolved.path;
    planned.subject = found.subject;
    planned.error = found.resolved.error;
    if (std::optional<pack_found> pack =
            chosen.classic ? std::nullopt : pack_of_argument(argument)) {
        planned.job.argument = planned.job.path = planned.subject = pack->path;
        planned.job.layer_by_name = pack->layer;
        planned.job.pack = std::move(*pack);
        planned.error = 0;
        planned.folder = false;
    }
    return planned;
}

namespace {

// An image target that ends in a separator or is a folder already is the
// folder of NAME.d64 images, whatever the number of libraries.
bool image_folder(const std::string& target) {
    return target.find_last_of(path_separators) == target.size() - 1 || is_directory(target);
}

// An image file whose name says no disk kind is written only when --disk
// says which: a .zip or .img name would otherwise hold a .d64 unasked.
} // namespace

std::string unnamed_disk_kind(const settings& chosen) {
    if (chosen.image.empty() || chosen.disk || chosen.libraries.size() > 1 || chosen.subfolders ||
        image_folder(chosen.image) || disk_kind_of_name(chosen.image))
        return "";
    return chosen.image + " is not named .d64, .d71 or .d81: --disk=KIND says which disk to write";
}

namespace {

// Where one library's files go: a folder and, for --d64, the image in it;
// both named after `stem`, the library's file name without its extension.
void place_outputs(const settings& chosen, container_job& job, bool several,
                   const std::string& stem) {
    bool own_folder = several || chosen.subfolders;
    if (chosen.image.empty()) {
        job.directory = own_folder ? path_in(chosen.directory, stem) : chosen.directory;
        job.own_folder = own_folder;
    } else if (own_folder || image_folder(chosen.image)) {
        job.disk = chosen.disk.value_or(disk_kind::d64);
        job.directory = chosen.image;
        job.image_name = stem + std::string(geometry_of(job.disk).extension);
        job.folder_of_disks = true;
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

// Each image's ID: the one asked for, or one drawn from the image's own
// name, so that it is the same whatever else a run writes: a folder of
// images run again the next day with more downloads, or one download
// alone, gives every image the ID it had. The disk name is the image's
// unless one was given for all; then the image's file name counts too.
void assign_disk_ids(const settings& chosen, std::vector<planned_library>& plan) {
    for (planned_library& planned : plan) {
        if (planned.error != 0 || planned.folder)
            continue;
        std::string& id = planned.job.disk_id;
        if (!chosen.disk_id.empty())
            id = c64_name_of_host(lowered_ascii(chosen.disk_id)); // letters as 0x41-0x5A
        else if (chosen.disk_name.empty())
            id = disk_id_for(planned.job.disk_name);
        else
            id = disk_id_for(planned.job.disk_name + "/" + planned.job.image_name);
    }
}

// The places a library's run writes into: its own folder, or its images
// and their list file.
std::vector<std::string> places_of(const settings& chosen, const container_job& job) {
    if (chosen.image.empty())
        return {job.directory};
    std::vector<std::string> places;
    for (const std::string& name : image_files_of(chosen, job))
        places.push_back(path_in(job.directory, name));
    return places;
}

// Libraries of a batch whose own folders or images would take one name
// (GAMES.LBR and games.lbr, which a file system that ignores case cannot
// tell apart, or games.lbr from two folders): the one whose place is there
// already under its own name, as an earlier run left it, keeps it; else
// the one whose name sorts first, whatever else the run holds. Each other
// takes its name and ~2, ~3, ... as clashing member names do, said in a
// note. The same file named twice is no twin: it is refused below.
void rename_twins(const settings& chosen, std::vector<planned_library>& plan) {
    std::unordered_map<std::string, std::vector<std::size_t>> by_stem;
    for (std::size_t index = 0; index < plan.size(); ++index)
        if (plan[index].error == 0 && !plan[index].folder)
            by_stem[lowered_ascii(download_stem(plan[index].job.path))].push_back(index);
    name_book stems; // every stem the run names, and those given out
    for (const auto& [stem, twins] : by_stem)
        stems.taken.insert(stem);
    for (auto& [stem, twins] : by_stem) {
        if (twins.size() < 2)
            continue;
        std::sort(twins.begin(), twins.end(), [&](std::size_t a, std::size_t b) {
            return std::tie(plan[a].job.path, a) < std::tie(plan[b].job.path, b);
        });
        auto place_of = [&](std::size_t index) {
            const container_job& job = plan[index].job;
            return chosen.image.empty() ? job.directory : path_in(job.directory, job.image_name);
        };
        std::vector<std::size_t> there;
        for (std::size_t twin : twins)
            if (entry_kind_of(place_of(twin)) != entry_kind::missing)
                there.push_back(twin);
        if (there.size() == 1) // told apart by case: what is there keeps its name
            std::rotate(twins.begin(), std::find(twins.begin(), twins.end(), there.front()),
                        std::find(twins.begin(), twins.end(), there.front()) + 1);
        const container_job& keeper = plan[twins.front()].job;
        for (std::size_t at = 1; at < twins.size(); ++at) {
            container_job& job = plan[twins[at]].job;
            if (job.path == keeper.path)
                continue;
            place_outputs(chosen, job, true, stems.claim(download_stem(job.path), ""));
            std::string place = place_of(twins[at]);
            plan[twins[at]].renamed = "writes " + place + ", as " + keeper.argument +
                                      " takes the name " + download_stem(keeper.path) +
                                      " (names that differ only in case are one name on many "
                                      "file systems)";
        }
    }
}

// Two libraries of a batch that would write one place (compared ignoring
// case, as output may go to a file system that ignores it) both write
// nothing, and say why; the rest of the batch runs. Found through an index
// of places, so that a batch of any size costs the same per library.
void refuse_clashes(std::vector<planned_library>& plan,
                    const std::vector<std::vector<std::string>>& places) {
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
        for (const std::string& place : places[index]) {
            auto [found, fresh] = owner.try_emplace(lowered_ascii(place), index, place);
            auto& [other, other_place] = found->second;
            if (fresh || other == index)
                continue;
            refuse(index, place, other);
            refuse(other, other_place, index);
        }
    }
}

// -x -D in a batch: a disk image kept whole is named after its own name,
// which two libraries' images may share (many downloads hold a
// "disk1.d64") or another library's disk may take. Each takes the first
// of name, name~2, ... that no library's disk or list file and no earlier
// library's kept image takes, in the batch's order, so that a run again
// names each the same.
void settle_kept_names(const settings& chosen, std::vector<planned_library>& plan,
                       const std::vector<std::vector<std::string>>& places) {
    auto writes = [&plan](std::size_t index) {
        return plan[index].error == 0 && !plan[index].folder && plan[index].clash.empty();
    };
    std::vector<kept_plan> wanted(plan.size());
    for_each_side_by_side(plan.size(), [&](std::size_t index) {
        if (writes(index))
            wanted[index] = kept_images_of(chosen, plan[index].job);
    });
    // A library whose images are all it holds writes its list file alone.
    name_book book;
    for (std::size_t index = 0; index < plan.size(); ++index)
        if (writes(index) && !places[index].empty())
            for (std::size_t place = wanted[index].own_disks ? 0 : places[index].size() - 1;
                 place < places[index].size(); ++place)
                book.claim(places[index][place], "");
    for (std::size_t index = 0; index < plan.size(); ++index) {
        container_job& job = plan[index].job;
        for (const kept_image& image : wanted[index].images) {
            std::string base = kept_image_base(job.image_name, image);
            std::string place = path_in(job.directory, base);
            std::size_t folder = place.size() - base.size();
            job.kept_names.push_back(book.claim(place, image.suffix).substr(folder));
        }
    }
}

} // namespace

// Every library resolved and given its place, side by side, as a batch of
// thousands would otherwise wait on their look-ups one after another; in a
// batch that writes, two that would write one place refuse each other.
std::vector<planned_library> plan_libraries(const settings& chosen) {
    bool several = chosen.libraries.size() > 1;
    std::vector<planned_library> plan(chosen.libraries.size());
    for_each_side_by_side(plan.size(), [&](std::size_t index) {
        plan[index] = plan_library(chosen, chosen.libraries[index]);
        if (plan[index].error == 0 && !plan[index].folder && chosen.mode == run_mode::dissolve)
            place_outputs(chosen, plan[index].job, several, download_stem(plan[index].job.path));
    });
    if (several && chosen.mode == run_mode::dissolve)
        rename_twins(chosen, plan);
    if (!chosen.image.empty())
        assign_disk_ids(chosen, plan);
    if (!several || chosen.mode != run_mode::dissolve)
        return plan;
    // Each library's places, found once (a set's size reads its library).
    std::vector<std::vector<std::string>> places(plan.size());
    for_each_side_by_side(plan.size(), [&](std::size_t index) {
        if (plan[index].error == 0 && !plan[index].folder)
            places[index] = places_of(chosen, plan[index].job);
    });
    refuse_clashes(plan, places);
    if (chosen.nested && !chosen.image.empty())
        settle_kept_names(chosen, plan, places);
    return plan;
}

file_index index_run_libraries(const std::vector<planned_library>& plan) {
    std::vector<std::optional<known_file>> found(plan.size());
    for_each_side_by_side(plan.size(), [&](std::size_t index) {
        if (plan[index].error == 0 && !plan[index].folder)
            found[index] = know_download(plan[index].job.path);
    });
    std::vector<known_file> libraries;
    for (std::optional<known_file>& library : found)
        if (library)
            libraries.push_back(std::move(*library));
    return index_files(std::move(libraries));
}

} // namespace quarn
