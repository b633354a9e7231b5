/*
 * Makes a catalogue in which each download is a game and its files are the roms, with sizes and
 * checksums. downloads_named expands folders into a list of files; files_of_download runs the
 * container reader on one of them and collects a rom for each member through a callback;
 * catalogue_download turns the result into XML. That text is either said at once or left in the
 * planned library's string, and write_catalogue puts a beginning and an end around such games and
 * writes them as one file. Problems are reported on the console where they are met, so callers
 * only need the result.
 */
#include "run/catalogue.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "formats/charset.hpp"
#include "formats/checksums.hpp"
#include "formats/containers.hpp"
#include "formats/dat.hpp"
#include "formats/library_path.hpp"
#include "host/host.hpp"
#include "run/inspection.hpp"
#include "run/manifest_lines.hpp"
#include "run/output_file.hpp"
#include "run/packs.hpp"

namespace quarn {

namespace {

// A member's path through the containers it is inside: host names as they
// are, C64 names as the catalogue shows them, a C64 file with its type
// (intro.prg).
std::string rom_path(const member_record& record, charset names) {
    // The first host_names levels of the path are host names and are used unchanged; deeper ones
    // are C64 names and go through show_name. With levels "a" and "B" and host_names 1, only "B"
    // is converted. A null path means the member lies directly in the download.
    std::string path;
    if (record.path != nullptr)
        for (std::size_t level = 0; level < record.path->size(); ++level) {
            const std::string& name = (*record.path)[level];
            path += level < record.host_names ? name : show_name(name, names).text;
            path += '/';
        }
    const dir_entry& entry = *record.entry;
    if (is_host_file(entry.place))
        return path + entry.stored_name;
    path += show_name(entry.stored_name, names).text;
    path += '.';
    return path.append(entry.type);
}

dat_rom rom_of(std::string name, std::int64_t size, const checksums& sums) {
    return {std::move(name), size, sums.crc32, sums.md5, sums.sha1};
}

// The download as one file: its size and sums, read again from its start.
std::optional<dat_rom> download_rom(console& io, const std::string& path, sum_set sums) {
    file_result opened = open_download(path);
    std::optional<member_hasher> hasher = new_member_hasher(sums);
    // A hasher that could not be made has no error number of its own, so it is reported as out of
    // memory.
    if (opened.error != 0 || !hasher) {
        report_error(io, path, opened.error != 0 ? opened.error : ENOMEM);
        return std::nullopt;
    }
    std::array<char, 1 << 16> block;
    std::int64_t size = 0;
    for (std::size_t got;
         (got = std::fread(block.data(), 1, block.size(), opened.stream.get())) > 0;) {
        hash_bytes(*hasher, {block.data(), got});
        size += static_cast<std::int64_t>(got);
    }
    // fread returns 0 both at the end and on an error. Without this test a file that failed
    // half-way would be listed with the size and sums of its first part.
    if (std::ferror(opened.stream.get())) {
        report_error(io, path, errno);
        return std::nullopt;
    }
    std::string_view name = path;
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole name
    // stays. "in/games.zip" loses its first 3 characters.
    name.remove_prefix(std::min(name.size(), name.find_last_of(path_separators) + 1));
    return rom_of(std::string(name), size, finish_member(*hasher));
}

// Whether a container of this kind is a folder of host files (a zip),
// whose entries are the catalogue's roms as ROM managers list them.
bool lists_its_entries(std::string_view kind) {
    for (const container_row& row : container_rows())
        if (row.name == kind)
            return row.host_names;
    // A kind not in the table is treated as having no host names, so the download itself becomes a
    // rom.
    return false;
}

// Appends the files under `folder`, each folder's names in order.
void walk_folder(console& io, const std::string& folder, std::vector<std::string>& files) {
    names_result listed = list_directory(folder);
    if (listed.error != 0) {
        report_error(io, folder, listed.error);
        // Only this folder is given up; the walk goes on with its siblings.
        return;
    }
    // Sorted so that the catalogue's order does not depend on the order in which the system lists
    // a folder.
    std::sort(listed.names.begin(), listed.names.end());
    for (const std::string& name : listed.names) {
        std::string path = path_in(folder, name);
        entry_kind kind = entry_kind_of(path);
        // A link to a directory is neither followed nor listed, so links that point back up cannot
        // make the walk endless. Links to other things are taken as files, and remaining kinds are
        // passed over.
        if (kind == entry_kind::directory)
            walk_folder(io, path, files);
        else if (kind == entry_kind::regular || (kind == entry_kind::link && !is_directory(path)))
            files.push_back(std::move(path));
    }
}

} // namespace

std::vector<std::string> downloads_named(console& io, const std::vector<std::string>& arguments) {
    std::vector<std::string> files;
    // A folder named by the user is walked even through a link, unlike links met inside it. Other
    // arguments pass on without being opened here.
    for (const std::string& argument : arguments)
        if (is_directory(argument))
            walk_folder(io, argument, files);
        else
            files.push_back(argument);
    return one_argument_a_pack(files);
}

std::string catalogue_begin(std::string_view set_name) {
    // The system clock counts in UTC, so around midnight the date can differ from the local one.
    auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    std::chrono::year_month_day day{today};
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02u-%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return dat_begin({std::string(set_name), date, "quarn " QUARN_VERSION});
}

std::string catalogue_begin(const settings& chosen) {
    return catalogue_begin(chosen.dat_name.empty() ? "quarn" : chosen.dat_name);
}

std::string catalogue_end() {
    return dat_end();
}

bool write_catalogue_file(console& io, const std::string& path, bool force, std::string_view text) {
    output_rules rules;
    rules.existing = force ? existing_file::replace : existing_file::keep;
    whole_output written = write_output_file(path, rules, text);
    if (written.result == output_result::kept)
        report_kept(io, path);
    else if (written.result == output_result::not_regular)
        report_problem(io, path, "not a regular file; left alone, nothing written");
    else if (written.result == output_result::failed)
        report_error(io, path, written.error);
    // An unchanged file counts as success, as it already holds this text. Each other failure has
    // been reported above.
    return written.result == output_result::written || written.result == output_result::unchanged;
}

bool write_catalogue(console& io, const settings& chosen, const std::vector<std::string>& games) {
    // The text is complete before the file is touched, and the games appear in the order given.
    std::string text = catalogue_begin(chosen);
    for (const std::string& game : games)
        text += game;
    text += catalogue_end();
    return write_catalogue_file(io, chosen.dat_file, chosen.force, text);
}

// No value means there is no game to list, and the reason has been reported. A download that was
// opened but is damaged still gives its game, with whole set to false.
std::optional<download_files> files_of_download(console& io, const settings& chosen,
                                                const planned_library& planned, bool nested,
                                                sum_set sums) {
    if (planned.job.path == standard_input_name) {
        report_problem(io, planned.job.argument,
                       "a catalogue names files: standard input has no name to give its game");
        return std::nullopt;
    }
    std::optional<container_manifest> manifest =
        new_container_manifest(io, planned.job.argument, sums);
    if (!manifest)
        return std::nullopt;
    // An empty path doubles as the sign, tested after the run, that the download was never opened.
    manifest->path.clear(); // set once the download is opened
    // A catalogue names files as UTF-8 text: PETSCII as the C64 shows it
    // unless --charset says otherwise.
    charset names = chosen.names.value_or(charset::lower);
    if (names == charset::raw)
        names = charset::lower;
    std::vector<dat_rom> members;
    std::vector<bool> members_inside;
    // Called for each member while the container is read. Both vectors grow together, so an index
    // means the same member in each; the callback refers to these locals and must not outlive this
    // function.
    manifest->take_record = [&](const member_record& record) {
        members.push_back(rom_of(rom_path(record, names), record.bytes_read, record.sums));
        members_inside.push_back(record.path != nullptr && !record.path->empty());
    };
    container_job job = planned.job;
    job.manifest = &*manifest;
    job.any_file = true;
    download_files found;
    // The call has to come first, since it fills in manifest->kind. A plain file has no container
    // to be judged, so it counts as whole even when the call returns false.
    found.whole = manifest_container(io, chosen, job) || manifest->kind == plain_file_kind;
    if (manifest->path.empty()) // not opened at all, and said
        return std::nullopt;
    found.game.name = download_stem(job.path);
    // Where its files are said to be: as the download was named.
    std::string_view file_name = job.path;
    file_name.remove_prefix(
        std::min(file_name.size(), file_name.find_last_of(path_separators) + 1));
    const std::string& named = job.argument;
    // "in/games.lbr" gives "in/", and a name without a separator gives an empty string, again
    // because npos + 1 is 0.
    found.where = named.substr(0, named.find_last_of(path_separators) + 1);
    // Here the entries are the roms themselves and lie under the download's name, as in
    // "in/games.zip/". The download gets no rom of its own, and only members of containers within
    // it are marked as inside.
    if (lists_its_entries(manifest->kind)) {
        found.where = named + "/";
    } else {
        // The download's own files: itself, or a pack's parts.
        std::vector<std::string> files{job.path};
        if (job.pack)
            files = job.pack->parts;
        for (const std::string& file : files) {
            if (file.empty()) // a part the pack does without (a 35-track disk's fifth)
                continue;
            std::optional<dat_rom> itself = download_rom(io, file, sums);
            // One unreadable part gives up the whole game rather than listing it incomplete.
            if (!itself)
                return std::nullopt;
            found.game.roms.push_back(std::move(*itself));
            found.inside.push_back(false);
        }
        // Its files follow, by their path through it.
        std::string through(job.pack ? file_name : std::string_view(found.game.roms.front().name));
        for (std::size_t index = 0; index < members.size(); ++index) {
            members[index].name = through + "/" + members[index].name;
            // Everything in such a download is inside it: a member becomes "games.d64/intro.prg",
            // and is listed only when nested is set.
            members_inside[index] = true;
        }
    }
    // Roms and inside flags are appended in pairs, which keeps found.inside in step with
    // found.game.roms. Members are moved out, so the vector is not to be read afterwards.
    for (std::size_t index = 0; index < members.size(); ++index)
        if (nested || !members_inside[index]) {
            found.game.roms.push_back(std::move(members[index]));
            found.inside.push_back(members_inside[index]);
        }
    return found;
}

bool catalogue_download(console& io, const settings& chosen, const planned_library& planned) {
    std::optional<download_files> found = files_of_download(io, chosen, planned, chosen.nested);
    if (!found)
        return false;
    // With a string to fill, the caller decides when the game is written; otherwise it goes
    // straight to the console. Both happen before the result is returned, so a damaged download is
    // still listed.
    if (planned.catalogue != nullptr)
        *planned.catalogue = dat_game_xml(found->game);
    else
        say(io, dat_game_xml(found->game));
    return found->whole;
}

} // namespace quarn
