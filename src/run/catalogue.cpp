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

namespace quarn {

namespace {

// A member's path through the containers it is inside: host names as they
// are, C64 names as the catalogue shows them, a C64 file with its type
// (intro.prg).
std::string rom_path(const member_record& record, charset names) {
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
std::optional<dat_rom> download_rom(console& io, const std::string& path) {
    file_result opened = open_download(path);
    std::optional<member_hasher> hasher = new_member_hasher();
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
    if (std::ferror(opened.stream.get())) {
        report_error(io, path, errno);
        return std::nullopt;
    }
    std::string_view name = path;
    name.remove_prefix(std::min(name.size(), name.find_last_of(path_separators) + 1));
    return rom_of(std::string(name), size, finish_member(*hasher));
}

// Whether a container of this kind is a folder of host files (a zip),
// whose entries are the catalogue's roms as ROM managers list them.
bool lists_its_entries(std::string_view kind) {
    for (const container_row& row : container_rows())
        if (row.name == kind)
            return row.host_names;
    return false;
}

} // namespace

std::string catalogue_begin(const settings& chosen) {
    auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    std::chrono::year_month_day day{today};
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02u-%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return dat_begin(
        {chosen.dat_name.empty() ? "quarn" : chosen.dat_name, date, "quarn " QUARN_VERSION});
}

std::string catalogue_end() {
    return dat_end();
}

bool write_catalogue(console& io, const settings& chosen, const std::vector<std::string>& games) {
    std::string text = catalogue_begin(chosen);
    for (const std::string& game : games)
        text += game;
    text += catalogue_end();
    output_rules rules;
    rules.existing = chosen.force ? existing_file::replace : existing_file::keep;
    whole_output written = write_output_file(chosen.dat_file, rules, text);
    if (written.result == output_result::kept)
        report_kept(io, chosen.dat_file);
    else if (written.result == output_result::not_regular)
        report_problem(io, chosen.dat_file, "not a regular file; left alone, nothing written");
    else if (written.result == output_result::failed)
        report_error(io, chosen.dat_file, written.error);
    return written.result == output_result::written || written.result == output_result::unchanged;
}

bool catalogue_download(console& io, const settings& chosen, const planned_library& planned) {
    if (planned.job.path == standard_input_name) {
        report_problem(io, planned.job.argument,
                       "--dat catalogues files: standard input has no name to give its game");
        return false;
    }
    std::optional<container_manifest> manifest = new_container_manifest(io, planned.job.argument);
    if (!manifest)
        return false;
    manifest->path.clear(); // set once the download is opened
    // A catalogue names files as UTF-8 text: PETSCII as the C64 shows it
    // unless --charset says otherwise.
    charset names = chosen.names.value_or(charset::lower);
    if (names == charset::raw)
        names = charset::lower;
    std::vector<dat_rom> members;
    manifest->take_record = [&](const member_record& record) {
        members.push_back(rom_of(rom_path(record, names), record.bytes_read, record.sums));
    };
    container_job job = planned.job;
    job.manifest = &*manifest;
    bool whole = manifest_container(io, chosen, job);
    if (manifest->path.empty()) // not opened at all, and said
        return false;
    dat_game game{download_stem(job.path), {}};
    if (!lists_its_entries(manifest->kind)) {
        // The download's own files: itself, or a pack's parts.
        std::vector<std::string> files{job.path};
        if (job.pack)
            files = job.pack->parts;
        for (const std::string& file : files) {
            if (file.empty()) // a part the pack does without (a 35-track disk's fifth)
                continue;
            std::optional<dat_rom> itself = download_rom(io, file);
            if (!itself)
                return false;
            game.roms.push_back(std::move(*itself));
        }
        // With -x its files follow, by their path through it.
        std::string_view through = job.path;
        through.remove_prefix(std::min(through.size(), through.find_last_of(path_separators) + 1));
        if (!job.pack)
            through = game.roms.front().name;
        for (dat_rom& member : members)
            member.name = std::string(through) + "/" + member.name;
        if (!chosen.nested)
            members.clear();
    }
    game.roms.insert(game.roms.end(), std::make_move_iterator(members.begin()),
                     std::make_move_iterator(members.end()));
    if (planned.catalogue != nullptr)
        *planned.catalogue = dat_game_xml(game);
    else
        say(io, dat_game_xml(game));
    return whole;
}

} // namespace quarn
