#include "run/check.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formats/dat.hpp"
#include "formats/dat_reader.hpp"
#include "formats/library_path.hpp"
#include "formats/manifest.hpp"
#include "host/host.hpp"
#include "run/batch.hpp"
#include "run/catalogue.hpp"
#include "run/opening.hpp"
#include "run/packs.hpp"
#include "run/planning.hpp"

namespace quarn {

namespace {

constexpr std::size_t read_buffer_size = 64 * 1024;

struct loaded_dat {
    std::string name; // the set's, or the file's when its header names none
    dat_contents contents;
};

struct entry_ref {
    std::uint32_t dat = 0;
    std::uint32_t entry = 0;
};

struct sum_key {
    std::int64_t size = 0;
    std::uint32_t crc32 = 0;
    entry_ref ref;
};

// Where a file was found: its download's place in the run orders what is
// said, however the threads finish.
struct found_at {
    std::size_t download = 0;
    std::string where;
    auto operator<=>(const found_at&) const = default;
};

// A file holding an entry's bytes under another name than the entry's.
// `placed`: it is some other entry's by name too, so never a duplicate.
struct loose_file {
    found_at at;
    entry_ref first;
    bool placed = false;
    bool used = false; // it stands for an entry not had under its own name
};

struct entry_state {
    std::optional<found_at> have;
    std::vector<found_at> also; // the right name and bytes again: duplicates
    std::optional<found_at> bad;
    std::vector<std::size_t> elsewhere; // loose files
};

struct catalogue_index {
    std::vector<loaded_dat> dats;
    std::vector<sum_key> by_sum; // sorted by size, then CRC-32
    std::unordered_multimap<std::string, entry_ref> by_name;
};

struct check_state {
    std::mutex lock;
    std::vector<std::vector<entry_state>> entries; // per catalogue, per entry
    std::vector<loose_file> loose;
    std::size_t unknown = 0;
};

std::string name_key(std::string_view game, std::string_view rom) {
    std::string key(game);
    return key.append(1, '\0').append(rom);
}

const dat_entry& entry_of(const catalogue_index& index, entry_ref ref) {
    return index.dats[ref.dat].contents.entries[ref.entry];
}

const std::string& game_of(const catalogue_index& index, entry_ref ref) {
    return index.dats[ref.dat].contents.games[entry_of(index, ref).game];
}

std::optional<loaded_dat> load_dat(console& io, const std::string& path) {
    file_result opened = open_download(path);
    if (opened.error != 0) {
        report_error(io, path, opened.error);
        return std::nullopt;
    }
    int error = 0;
    byte_source source = [&](std::span<char> into) {
        std::size_t got = std::fread(into.data(), 1, into.size(), opened.stream.get());
        if (got == 0 && std::ferror(opened.stream.get()))
            error = errno;
        return got;
    };
    dat_read read = read_dat(source);
    if (error != 0) {
        report_error(io, path, error);
        return std::nullopt;
    }
    if (!read.problem.empty()) {
        std::string where = read.line > 0 ? "line " + std::to_string(read.line) + ": " : "";
        report_problem(io, path, where + read.problem);
        return std::nullopt;
    }
    std::string name = read.contents.name;
    if (name.empty())
        name = download_stem(path);
    return loaded_dat{std::move(name), std::move(read.contents)};
}

// Entries never dumped have no bytes to match.
catalogue_index index_catalogues(std::vector<loaded_dat> dats) {
    catalogue_index index{std::move(dats), {}, {}};
    for (std::uint32_t dat = 0; dat < index.dats.size(); ++dat) {
        const dat_contents& contents = index.dats[dat].contents;
        for (std::uint32_t at = 0; at < contents.entries.size(); ++at) {
            const dat_entry& entry = contents.entries[at];
            if (entry.status == dump_status::nodump)
                continue;
            index.by_sum.push_back({entry.size, entry.crc32, {dat, at}});
            index.by_name.emplace(name_key(contents.games[entry.game], entry.name),
                                  entry_ref{dat, at});
        }
    }
    std::sort(index.by_sum.begin(), index.by_sum.end(), [](const sum_key& a, const sum_key& b) {
        return std::tie(a.size, a.crc32) < std::tie(b.size, b.crc32);
    });
    return index;
}

bool confirms(const dat_entry& entry, const dat_rom& rom) {
    return (entry.sha1.empty() || entry.sha1 == rom.sha1) &&
           (entry.md5.empty() || entry.md5 == rom.md5);
}

std::uint32_t crc_of(const dat_rom& rom) {
    std::uint32_t crc = 0;
    std::from_chars(rom.crc32.data(), rom.crc32.data() + rom.crc32.size(), crc, 16);
    return crc;
}

void offer_have(entry_state& state, found_at at) {
    if (state.have && *state.have < at) {
        state.also.push_back(std::move(at));
        return;
    }
    if (state.have)
        state.also.push_back(std::move(*state.have));
    state.have = std::move(at);
}

// Looks the file up and keeps what it is; false when no entry knows it.
bool look_up(const catalogue_index& index, check_state& state, const std::string& game,
             const dat_rom& rom, const found_at& at) {
    sum_key sought{rom.size, crc_of(rom), {}};
    auto [first, last] = std::equal_range(
        index.by_sum.begin(), index.by_sum.end(), sought, [](const sum_key& a, const sum_key& b) {
            return std::tie(a.size, a.crc32) < std::tie(b.size, b.crc32);
        });
    std::vector<entry_ref> right_bytes, right_name;
    for (auto key = first; key != last; ++key)
        if (confirms(entry_of(index, key->ref), rom)) {
            bool named =
                game_of(index, key->ref) == game && entry_of(index, key->ref).name == rom.name;
            (named ? right_name : right_bytes).push_back(key->ref);
        }
    std::lock_guard held(state.lock);
    for (entry_ref ref : right_name)
        offer_have(state.entries[ref.dat][ref.entry], at);
    if (!right_bytes.empty()) {
        state.loose.push_back({at, right_bytes.front(), !right_name.empty()});
        for (entry_ref ref : right_bytes)
            state.entries[ref.dat][ref.entry].elsewhere.push_back(state.loose.size() - 1);
    }
    if (!right_name.empty() || !right_bytes.empty())
        return true;
    // The right name and size with other bytes: the entry's file, gone bad.
    bool bad = false;
    auto [named, end] = index.by_name.equal_range(name_key(game, rom.name));
    for (; named != end; ++named)
        if (entry_of(index, named->second).size == rom.size) {
            std::optional<found_at>& held_bad =
                state.entries[named->second.dat][named->second.entry].bad;
            if (!held_bad || at < *held_bad)
                held_bad = at;
            bad = true;
        }
    return bad;
}

void say_unknown(console& io, const settings& chosen, const std::string& where,
                 const dat_rom& rom) {
    if (chosen.json)
        say(io, "{\"report\":\"unknown\",\"where\":" + json_string(where) +
                    ",\"size\":" + std::to_string(rom.size) + ",\"crc\":\"" + rom.crc32 + "\"}\n");
    else if (!chosen.quiet)
        say(io, shown(io, where) + ": unknown\n");
}

// One download: each of its files looked up. A file of its own that no
// entry knows is unknown, unless a file inside it is known: a catalogue of
// a disk's files knows the disk by them.
bool check_download(console& io, const settings& reading, const planned_library& planned,
                    std::size_t download, const catalogue_index& index, check_state& state) {
    if (planned.error != 0) {
        report_error(io, planned.subject, planned.error);
        return false;
    }
    std::optional<download_files> found = files_of_download(io, reading, planned, true);
    if (!found)
        return false;
    const std::vector<dat_rom>& roms = found->game.roms;
    std::vector<bool> known(roms.size());
    for (std::size_t at = 0; at < roms.size(); ++at)
        known[at] = look_up(index, state, found->game.name, roms[at],
                            {download, found->where + roms[at].name});
    for (std::size_t own = 0; own < roms.size(); ++own) {
        if (found->inside[own] || known[own])
            continue;
        std::string inside = roms[own].name + "/";
        bool known_inside = false;
        for (std::size_t at = 0; at < roms.size() && !known_inside; ++at)
            known_inside = known[at] && found->inside[at] && roms[at].name.starts_with(inside);
        if (known_inside)
            continue;
        say_unknown(io, reading, found->where + roms[own].name, roms[own]);
        std::lock_guard held(state.lock);
        ++state.unknown;
    }
    return found->whole;
}

enum class entry_report { have, wrong_name, bad, missing, nodump };

struct resolved_entry {
    entry_report report = entry_report::missing;
    const found_at* at = nullptr;
};

// An entry not had under its own name takes the first file with its bytes.
resolved_entry resolve(const dat_entry& entry, entry_state& state, check_state& all) {
    if (entry.status == dump_status::nodump)
        return {entry_report::nodump};
    if (state.have)
        return {entry_report::have, &*state.have};
    if (!state.elsewhere.empty()) {
        std::size_t first = *std::min_element(
            state.elsewhere.begin(), state.elsewhere.end(),
            [&](std::size_t a, std::size_t b) { return all.loose[a].at < all.loose[b].at; });
        all.loose[first].used = true;
        return {entry_report::wrong_name, &all.loose[first].at};
    }
    if (state.bad)
        return {entry_report::bad, &*state.bad};
    return {entry_report::missing};
}

struct tally {
    std::size_t entries = 0, have = 0, wrong_name = 0, bad = 0, missing = 0, duplicate = 0,
                nodump = 0;
};

std::string with_commas(std::size_t count) {
    std::string digits = std::to_string(count);
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, 1, ',');
    return digits;
}

constexpr std::string_view report_words[] = {"have", "wrong name", "bad", "missing", "nodump"};

void say_entry(console& io, const settings& chosen, const std::string& dat, const std::string& game,
               const dat_entry& entry, const resolved_entry& resolved) {
    std::string_view word = report_words[static_cast<int>(resolved.report)];
    if (chosen.json) {
        std::string line = "{\"report\":" + json_string(word) + ",\"dat\":" + json_string(dat) +
                           ",\"game\":" + json_string(game) + ",\"rom\":" + json_string(entry.name);
        if (resolved.at != nullptr)
            line += ",\"where\":" + json_string(resolved.at->where);
        if (entry.status == dump_status::baddump)
            line += ",\"baddump\":true";
        say(io, line + "}\n");
        return;
    }
    if (chosen.quiet)
        return;
    std::string line = shown(io, game + "/" + entry.name) + ": ";
    line += word;
    if (entry.status == dump_status::baddump && resolved.report == entry_report::have)
        line += " (catalogued as a bad dump)";
    switch (resolved.report) {
    case entry_report::have:
        line += ", " + shown(io, resolved.at->where);
        break;
    case entry_report::wrong_name:
        line += ", its bytes are " + shown(io, resolved.at->where);
        break;
    case entry_report::bad:
        line += ", " + shown(io, resolved.at->where) + " holds other bytes";
        break;
    case entry_report::nodump:
        line += ", never dumped";
        break;
    case entry_report::missing:
        break;
    }
    say(io, line + "\n");
}

void say_duplicate(console& io, const settings& chosen, const std::string& dat,
                   const std::string& game, const dat_entry& entry, const found_at& at) {
    if (chosen.json)
        say(io, "{\"report\":\"duplicate\",\"where\":" + json_string(at.where) +
                    ",\"dat\":" + json_string(dat) + ",\"game\":" + json_string(game) +
                    ",\"rom\":" + json_string(entry.name) + "}\n");
    else if (!chosen.quiet)
        say(io,
            shown(io, at.where) + ": duplicate of " + shown(io, game + "/" + entry.name) + "\n");
}

void say_summary(console& io, const settings& chosen, const std::string& dat, const tally& count,
                 std::size_t unknown) {
    if (chosen.json) {
        say(io, "{\"summary\":" + json_string(dat) +
                    ",\"entries\":" + std::to_string(count.entries - count.nodump) + ",\"have\":" +
                    std::to_string(count.have) + ",\"missing\":" + std::to_string(count.missing) +
                    ",\"wrong_name\":" + std::to_string(count.wrong_name) +
                    ",\"bad\":" + std::to_string(count.bad) + ",\"duplicate\":" +
                    std::to_string(count.duplicate) + ",\"unknown\":" + std::to_string(unknown) +
                    ",\"nodump\":" + std::to_string(count.nodump) + "}\n");
        return;
    }
    std::string line = shown(io, dat) + ": " + with_commas(count.have) + " of " +
                       with_commas(count.entries - count.nodump) + " have";
    auto part = [&](std::size_t number, std::string_view what) {
        if (number > 0)
            line.append(", ").append(with_commas(number)).append(" ").append(what);
    };
    part(count.missing, "missing");
    part(count.wrong_name, "wrong name");
    part(count.bad, "bad");
    part(count.duplicate, count.duplicate == 1 ? "duplicate" : "duplicates");
    part(unknown, "unknown");
    part(count.nodump, "never dumped");
    // The summary is what --quiet leaves of a check.
    bool quiet = std::exchange(io.quiet, false);
    say(io, line + "\n");
    io.quiet = quiet;
}

// --fixdat: a catalogue of the entries not had, by their games.
std::string fixdat_text(const catalogue_index& index,
                        const std::vector<std::vector<resolved_entry>>& resolved) {
    std::string text = catalogue_begin("fix_" + index.dats.front().name);
    for (std::size_t dat = 0; dat < index.dats.size(); ++dat) {
        const dat_contents& contents = index.dats[dat].contents;
        std::optional<std::uint32_t> game;
        dat_game fix;
        auto flush = [&] {
            if (!fix.roms.empty())
                text += dat_game_xml(fix);
            fix.roms.clear();
        };
        for (std::size_t at = 0; at < contents.entries.size(); ++at) {
            entry_report report = resolved[dat][at].report;
            if (report == entry_report::have || report == entry_report::nodump)
                continue;
            const dat_entry& entry = contents.entries[at];
            if (game != entry.game) {
                flush();
                game = entry.game;
                fix.name = contents.games[entry.game];
            }
            char crc[9];
            std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(entry.crc32));
            fix.roms.push_back({entry.name, entry.size, crc, entry.md5, entry.sha1});
        }
        flush();
    }
    return text + catalogue_end();
}

// Every entry resolved and said, catalogue by catalogue; true when all were had.
bool say_results(console& io, const settings& chosen, const catalogue_index& index,
                 check_state& state) {
    std::vector<std::vector<resolved_entry>> resolved(index.dats.size());
    for (std::size_t dat = 0; dat < index.dats.size(); ++dat)
        for (std::size_t at = 0; at < index.dats[dat].contents.entries.size(); ++at)
            resolved[dat].push_back(
                resolve(index.dats[dat].contents.entries[at], state.entries[dat][at], state));
    std::vector<std::size_t> duplicates; // loose files that stand for nothing
    for (std::size_t file = 0; file < state.loose.size(); ++file)
        if (!state.loose[file].placed && !state.loose[file].used)
            duplicates.push_back(file);
    std::sort(duplicates.begin(), duplicates.end(),
              [&](std::size_t a, std::size_t b) { return state.loose[a].at < state.loose[b].at; });
    bool all_had = true;
    for (std::uint32_t dat = 0; dat < index.dats.size(); ++dat) {
        const loaded_dat& loaded = index.dats[dat];
        tally count;
        for (std::uint32_t at = 0; at < loaded.contents.entries.size(); ++at) {
            const dat_entry& entry = loaded.contents.entries[at];
            const std::string& game = loaded.contents.games[entry.game];
            const resolved_entry& result = resolved[dat][at];
            say_entry(io, chosen, loaded.name, game, entry, result);
            ++count.entries;
            std::size_t* counted[] = {&count.have, &count.wrong_name, &count.bad, &count.missing,
                                      &count.nodump};
            ++*counted[static_cast<int>(result.report)];
            std::vector<found_at>& also = state.entries[dat][at].also;
            std::sort(also.begin(), also.end());
            for (const found_at& again : also)
                say_duplicate(io, chosen, loaded.name, game, entry, again);
            count.duplicate += also.size();
        }
        for (std::size_t file : duplicates) {
            entry_ref first = state.loose[file].first;
            if (first.dat != dat)
                continue;
            say_duplicate(io, chosen, loaded.name, game_of(index, first), entry_of(index, first),
                          state.loose[file].at);
            ++count.duplicate;
        }
        say_summary(io, chosen, loaded.name, count, state.unknown);
        all_had = all_had && count.have + count.nodump == count.entries;
    }
    if (!chosen.fixdat_file.empty() &&
        !write_catalogue_file(io, chosen.fixdat_file, chosen.force, fixdat_text(index, resolved)))
        return false;
    return all_had;
}

} // namespace

bool check_collection(console& io, const settings& chosen) {
    std::vector<loaded_dat> dats;
    for (const std::string& path : chosen.check_dats) {
        std::optional<loaded_dat> loaded = load_dat(io, path);
        if (!loaded)
            return false;
        dats.push_back(std::move(*loaded));
    }
    catalogue_index index = index_catalogues(std::move(dats));
    check_state state;
    for (const loaded_dat& loaded : index.dats)
        state.entries.emplace_back(loaded.contents.entries.size());

    settings reading = chosen;
    reading.libraries = downloads_named(io, chosen.libraries);
    reading.nested = true;
    std::vector<planned_library> plan = plan_libraries(reading);
    std::size_t failed = run_in_order(
        io, plan.size(), std::min(batch_workers(), plan.size()), read_buffer_size,
        [&](std::size_t download, console& kept, std::span<char> buffer) {
            plan[download].job.read_buffer = buffer;
            return check_download(kept, reading, plan[download], download, index, state);
        },
        [](std::size_t) {});
    bool all_had = say_results(io, chosen, index, state);
    return all_had && failed == 0;
}

} // namespace quarn
