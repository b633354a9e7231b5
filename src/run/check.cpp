/*
 * Matches files against catalogue entries in two stages. While the downloads run on several
 * threads, look_up searches a sorted index that no longer changes and records what it finds in one
 * shared check_state, under its lock. When the run is over, say_results works alone: it sorts
 * those records by entry and by place in the run, settles one verdict per entry, and only then can
 * tell which loose files are duplicates. So the index must be complete before the run starts, and
 * nothing may be resolved before it ends.
 */
#include "run/check.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "formats/dat.hpp"
#include "formats/dat_reader.hpp"
#include "formats/manifest.hpp"
#include "host/host.hpp"
#include "run/batch.hpp"
#include "run/catalogue.hpp"
#include "run/opening.hpp"
#include "run/planning.hpp"

namespace quarn {

namespace {

constexpr std::size_t read_buffer_size = 64 * 1024;

struct loaded_dat {
    std::string name; // the set's, or the file's when its header names none
    dat_contents contents;
};

// Indices rather than pointers, so that a ref stays good when the catalogues are moved into the
// index. `dat` picks the catalogue, `entry` the place in its contents.entries.
struct entry_ref {
    std::uint32_t dat = 0;
    std::uint32_t entry = 0;
};

// A size and CRC-32 need not be unique, as when two games hold the same file, so a search by them
// gives a range of keys.
struct sum_key {
    std::int64_t size = 0;
    std::uint32_t crc32 = 0;
    entry_ref ref;
};

// Where a file was found: its download's place in the run orders what is
// said, however the threads finish.
struct found_at {
    // Compared before `where`: a file of download 2 comes before one of download 10 whatever their
    // names, and `where` orders the files within one download.
    std::size_t download = 0;
    std::string where;
    friend bool operator<(const found_at& a, const found_at& b) {
        return std::tie(a.download, a.where) < std::tie(b.download, b.where);
    }
};

// A file found holding an entry's bytes, or its name and size with other
// bytes. `placed`: it is some entry's by name, so never a duplicate.
struct place {
    found_at at;
    entry_ref first; // the first entry whose bytes it holds
    bool placed = false;
    // Set by resolve, so it tells nothing until the entries of all catalogues have been resolved.
    bool used = false; // it stands for an entry not had under its own name
};

// The index that means no place. Entries start with it, so it has to be tested for before places
// is indexed.
constexpr std::uint32_t nowhere = UINT32_MAX;

// Per entry, as small as it can be: a catalogue holds hundreds of thousands.
struct entry_state {
    // Both fields index check_state::places, and both keep the earliest file in the run's order,
    // not the first to arrive.
    std::uint32_t have = nowhere; // places
    std::uint32_t bad = nowhere;
};

using entry_file = std::pair<entry_ref, std::uint32_t>;

// Holds the hash without the strings, to stay small. Different names can share a hash, so a match
// is only a candidate until the names themselves are compared.
struct name_key {
    std::uint64_t hash = 0;
    entry_ref ref;
};

// Read-only once index_catalogues has returned it, which lets the threads search it without a
// lock. Both sorted lists refer into `dats` by position, so its order must not change.
struct catalogue_index {
    std::vector<loaded_dat> dats;
    std::vector<sum_key> by_sum;   // sorted by size, then CRC-32
    std::vector<name_key> by_name; // sorted by the hash of game and name
};

// While downloads run, the members after the lock are touched only with it held. say_results takes
// no lock, since it runs after them.
struct check_state {
    std::mutex lock;
    std::vector<std::vector<entry_state>> entries; // per catalogue, per entry
    std::vector<place> places;
    std::vector<entry_file> also;      // the right name and bytes again: duplicates
    std::vector<entry_file> elsewhere; // an entry's bytes under another name
    std::size_t unknown = 0;
};

// The multiplication makes the two names count differently. With a bare XOR, a game and a rom of
// the same name would give 0, and two names swapped would give the same hash.
std::uint64_t hash_of_names(std::string_view game, std::string_view rom) {
    std::uint64_t first = std::hash<std::string_view>{}(game);
    return first * 0x9E3779B97F4A7C15u ^ std::hash<std::string_view>{}(rom);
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
    // A read of zero bytes may be the end of the file or a failure, and the source returns 0 for
    // both. The error is kept aside and looked at before the parser's problem, so that a failing
    // disk is not reported as a fault in the DAT's text.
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
    // Copied rather than moved, since contents is moved out whole below and keeps its own name as
    // the header gave it.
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
            index.by_name.push_back(
                {hash_of_names(contents.games[entry.game], entry.name), {dat, at}});
        }
    }
    // The equal_range in look_up compares the same two fields in the same order. Change one
    // without the other and the search misses entries.
    std::sort(index.by_sum.begin(), index.by_sum.end(), [](const sum_key& a, const sum_key& b) {
        return std::tie(a.size, a.crc32) < std::tie(b.size, b.crc32);
    });
    std::sort(index.by_name.begin(), index.by_name.end(),
              [](const name_key& a, const name_key& b) { return a.hash < b.hash; });
    return index;
}

// The size and CRC-32 found an entry; its SHA-1, or else its MD5, says
// whether the bytes are its own.
bool confirms(const dat_entry& entry, const dat_rom& rom) {
    if (entry.sha1.given())
        return entry.sha1.text() == rom.sha1;
    // An entry that gives neither sum is confirmed by its size and CRC-32 alone.
    return !entry.md5.given() || entry.md5.text() == rom.md5;
}

// The sums the catalogues confirm entries by: MD5 only for an entry that
// gives no SHA-1.
sum_set sums_needed(const catalogue_index& index) {
    sum_set needed{false, false};
    for (const loaded_dat& loaded : index.dats)
        for (const dat_entry& entry : loaded.contents.entries) {
            // One entry turns a sum on for the whole run: among a thousand entries with a SHA-1, a
            // single one with only an MD5 has the MD5 asked for every download.
            needed.sha1 = needed.sha1 || entry.sha1.given();
            needed.md5 = needed.md5 || (!entry.sha1.given() && entry.md5.given());
        }
    return needed;
}

// The rom carries its CRC-32 as hexadecimal text: "0000abcd" gives 43981. Text that is no number
// leaves the 0 set here.
std::uint32_t crc_of(const dat_rom& rom) {
    std::uint32_t crc = 0;
    std::from_chars(rom.crc32.data(), rom.crc32.data() + rom.crc32.size(), crc, 16);
    return crc;
}

// The first file found under the entry's name has it; any other is a duplicate.
void offer_have(check_state& state, entry_ref ref, std::uint32_t here) {
    // The caller holds the lock. First means first in the run's order, since threads finish in any
    // order: if download 5 has the entry and download 2 then offers the same, 2 takes it and 5
    // moves to `also`.
    std::uint32_t& have = state.entries[ref.dat][ref.entry].have;
    if (have != nowhere && state.places[have].at < state.places[here].at) {
        state.also.emplace_back(ref, here);
        return;
    }
    if (have != nowhere)
        state.also.emplace_back(ref, have);
    have = here;
}

// Looks the file up and keeps what it is; false when no entry knows it.
bool look_up(const catalogue_index& index, check_state& state, const std::string& game,
             const dat_rom& rom, const found_at& at) {
    // The searching is done without the lock, as it reads only the index and the file at hand; the
    // lock is taken once there is something to record.
    sum_key sought{rom.size, crc_of(rom), {}};
    auto [first, last] = std::equal_range(
        index.by_sum.begin(), index.by_sum.end(), sought, [](const sum_key& a, const sum_key& b) {
            return std::tie(a.size, a.crc32) < std::tie(b.size, b.crc32);
        });
    std::vector<entry_ref> right_bytes, right_name;
    for (auto key = first; key != last; ++key)
        if (confirms(entry_of(index, key->ref), rom)) {
            // A file may be one entry's by name and hold another's bytes as well, when two games
            // share a rom. The two lists are kept apart because only the first kind makes the
            // entry had.
            bool named =
                game_of(index, key->ref) == game && entry_of(index, key->ref).name == rom.name;
            (named ? right_name : right_bytes).push_back(key->ref);
        }
    // The right name and size with other bytes: the entry's file, gone bad.
    std::vector<entry_ref> gone_bad;
    // The names are tried only when no entry has these bytes. A file whose bytes are known is
    // never called bad, whatever it is named.
    if (right_name.empty() && right_bytes.empty()) {
        name_key sought_name{hash_of_names(game, rom.name), {}};
        auto [named, end] =
            std::equal_range(index.by_name.begin(), index.by_name.end(), sought_name,
                             [](const name_key& a, const name_key& b) { return a.hash < b.hash; });
        for (; named != end; ++named) {
            const dat_entry& entry = entry_of(index, named->ref);
            // The range holds whatever shares the hash, so the names are compared in full. The
            // size must match too: a file of the right name but another size is not taken for this
            // entry.
            if (entry.size == rom.size && entry.name == rom.name &&
                game_of(index, named->ref) == game)
                gone_bad.push_back(named->ref);
        }
    }
    if (right_name.empty() && right_bytes.empty() && gone_bad.empty())
        return false;
    std::lock_guard held(state.lock);
    entry_ref first_entry = !right_bytes.empty()  ? right_bytes.front()
                            : !right_name.empty() ? right_name.front()
                                                  : gone_bad.front();
    // The last value is `placed`. It is false only for a file whose bytes match but whose name
    // fits none of the entries matched, and only such a file can later be said as a duplicate
    // through `elsewhere`.
    state.places.push_back({at, first_entry, right_bytes.empty() || !right_name.empty()});
    // Kept as an index because places grows while the run goes on, and growing may move its
    // elements.
    auto here = static_cast<std::uint32_t>(state.places.size() - 1);
    for (entry_ref ref : right_name)
        offer_have(state, ref, here);
    // Each entry with these bytes gets a record, all pointing at one place: a rom shared by three
    // games and found under a fourth name can stand for all three.
    for (entry_ref ref : right_bytes)
        state.elsewhere.emplace_back(ref, here);
    for (entry_ref ref : gone_bad) {
        // The earliest file wins here as well, so that the verdict does not hang on which thread
        // came first. A later bad file is dropped without a word.
        std::uint32_t& bad = state.entries[ref.dat][ref.entry].bad;
        if (bad == nowhere || at < state.places[bad].at)
            bad = here;
    }
    return true;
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
                    std::size_t download, const catalogue_index& index, check_state& state,
                    sum_set sums) {
    // A failed plan is reported here rather than where it was made, so that it goes through this
    // download's console and counts as its failure.
    if (planned.error != 0) {
        report_error(io, planned.subject, planned.error);
        return false;
    }
    std::optional<download_files> found = files_of_download(io, reading, planned, true, sums);
    if (!found)
        return false;
    const std::vector<dat_rom>& roms = found->game.roms;
    // Two passes are needed: whether a file of its own is unknown depends on the files inside it,
    // which must all have been looked up first.
    std::vector<bool> known(roms.size());
    for (std::size_t at = 0; at < roms.size(); ++at)
        known[at] = look_up(index, state, found->game.name, roms[at],
                            {download, found->where + roms[at].name});
    for (std::size_t own = 0; own < roms.size(); ++own) {
        // Files inside a container are never said as unknown themselves; they only speak for the
        // file that holds them.
        if (found->inside[own] || known[own])
            continue;
        // The slash keeps one name from matching the start of another: "a.d64/" is the beginning
        // of "a.d64/game" but not of "a.d642/game".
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
    // Damage fails the download, yet what could be read of it has been looked up and counts.
    return found->whole;
}

// The order is relied on: report_words and the counters in say_results are indexed by these
// values.
enum class entry_report { have, wrong_name, bad, missing, nodump };

struct resolved_entry {
    entry_report report = entry_report::missing;
    // Points into check_state::places, so places must not grow while it is in use. Null for a
    // missing entry and for one never dumped.
    const found_at* at = nullptr;
};

// An entry not had under its own name takes the first file with its bytes
// (`elsewhere`: the files with them, first first).
resolved_entry resolve(const dat_entry& entry, const entry_state& state,
                       std::span<const entry_file> elsewhere, check_state& all) {
    // The order of these tests is the order of preference. An entry with a bad file under its own
    // name and its true bytes elsewhere is said as held under a wrong name, not as bad.
    if (entry.status == dump_status::nodump)
        return {entry_report::nodump};
    if (state.have != nowhere)
        return {entry_report::have, &all.places[state.have].at};
    if (!elsewhere.empty()) {
        // Marks the file as standing for an entry, which keeps it out of the duplicates. Several
        // entries may use the same file.
        all.places[elsewhere.front().second].used = true;
        return {entry_report::wrong_name, &all.places[elsewhere.front().second].at};
    }
    if (state.bad != nowhere)
        return {entry_report::bad, &all.places[state.bad].at};
    return {entry_report::missing};
}

// Sorted by entry, and for each entry by where the files were found.
void sort_by_entry(std::vector<entry_file>& list, const check_state& state) {
    std::sort(list.begin(), list.end(), [&](const entry_file& a, const entry_file& b) {
        // Ordering by place within an entry is what lets resolve take the front of a run as the
        // first file found.
        return std::tie(a.first.dat, a.first.entry, state.places[a.second].at) <
               std::tie(b.first.dat, b.first.entry, state.places[b.second].at);
    });
}

// The run of `list` (sorted by entry) that belongs to `ref`, from `cursor` on.
std::span<const entry_file> run_of(const std::vector<entry_file>& list, std::size_t& cursor,
                                   entry_ref ref) {
    // The cursor only moves forward, so the entries must be asked for one after another with none
    // left out. With records for entries 2, 2 and 5, entries 0 and 1 get nothing, 2 gets two
    // records and 5 the last. Skip entry 2 and the cursor would stay there, leaving 5 with
    // nothing.
    std::size_t begin = cursor;
    while (cursor < list.size() && list[cursor].first.dat == ref.dat &&
           list[cursor].first.entry == ref.entry)
        ++cursor;
    return {list.data() + begin, cursor - begin};
}

// Each entry adds to `entries` and to one of have, wrong_name, bad, missing and nodump, so those
// five add up to it. `duplicate` counts files and stands outside that sum.
struct tally {
    std::size_t entries = 0, have = 0, wrong_name = 0, bad = 0, missing = 0, duplicate = 0,
                nodump = 0;
};

std::string with_commas(std::size_t count) {
    std::string digits = std::to_string(count);
    // Works from the right, so that a comma put in does not shift the places still to come:
    // 1234567 becomes 1234,567 and then 1,234,567.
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
        // JSON flags a catalogued bad dump whatever the verdict; the plain text below mentions it
        // only when the entry is had.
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
    // The first three cases use `at` unchecked, which holds because resolve sets it for exactly
    // those reports.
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
        // Entries never dumped are left out of the total, as nobody can have them: 100 entries
        // with 3 of them never dumped are given as 97.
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
    // Counts of zero are left out, so a set with 1200 of 1203 entries and nothing else to tell
    // reads "1,200 of 1,203 have, 3 missing".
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
    // Put back at once, so that the entries of the next catalogue stay as quiet as before.
    io.quiet = quiet;
}

// --fixdat: a catalogue of the entries not had, by their games.
std::string fixdat_text(const catalogue_index& index,
                        const std::vector<std::vector<resolved_entry>>& resolved) {
    // One file serves all the catalogues and is named after the first, so there must be at least
    // one.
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
            // An entry held under a wrong name is not had, so it is listed along with the bad and
            // the missing.
            if (report == entry_report::have || report == entry_report::nodump)
                continue;
            const dat_entry& entry = contents.entries[at];
            // An empty optional differs from every number, so the first entry listed always opens
            // a game. The flush must come before the name changes, or the roms gathered would go
            // out under the next game's name.
            if (game != entry.game) {
                flush();
                game = entry.game;
                fix.name = contents.games[entry.game];
            }
            // Eight digits and the closing zero. The padding matters: a CRC-32 of 0xabcd is
            // written as 0000abcd.
            char crc[9];
            std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(entry.crc32));
            fix.roms.push_back({entry.name, entry.size, crc, std::string(entry.md5.text()),
                                std::string(entry.sha1.text())});
        }
        // The last game has no following entry to flush it.
        flush();
    }
    return text + catalogue_end();
}

// Every entry resolved and said, catalogue by catalogue; true when all were had.
bool say_results(console& io, const settings& chosen, const catalogue_index& index,
                 check_state& state) {
    sort_by_entry(state.elsewhere, state);
    sort_by_entry(state.also, state);
    // All entries are resolved before anything is said, because a file that looks loose in one
    // catalogue may stand for an entry of a later one.
    std::vector<std::vector<resolved_entry>> resolved(index.dats.size());
    std::size_t cursor = 0;
    for (std::uint32_t dat = 0; dat < index.dats.size(); ++dat)
        for (std::uint32_t at = 0; at < index.dats[dat].contents.entries.size(); ++at)
            resolved[dat].push_back(resolve(index.dats[dat].contents.entries[at],
                                            state.entries[dat][at],
                                            run_of(state.elsewhere, cursor, {dat, at}), state));
    std::vector<std::uint32_t> duplicates; // files with an entry's bytes that stand for nothing
    for (const entry_file& loose : state.elsewhere)
        if (!state.places[loose.second].placed && !state.places[loose.second].used)
            duplicates.push_back(loose.second);
    std::sort(duplicates.begin(), duplicates.end(), [&](std::uint32_t a, std::uint32_t b) {
        return state.places[a].at < state.places[b].at;
    });
    // A file is in `elsewhere` once for each entry with its bytes; sorting has brought its repeats
    // together, and one is kept.
    duplicates.erase(std::unique(duplicates.begin(), duplicates.end()), duplicates.end());
    bool all_had = true;
    // Begins again for the second walk, this time over `also`.
    cursor = 0;
    for (std::uint32_t dat = 0; dat < index.dats.size(); ++dat) {
        const loaded_dat& loaded = index.dats[dat];
        tally count;
        for (std::uint32_t at = 0; at < loaded.contents.entries.size(); ++at) {
            const dat_entry& entry = loaded.contents.entries[at];
            const std::string& game = loaded.contents.games[entry.game];
            const resolved_entry& result = resolved[dat][at];
            say_entry(io, chosen, loaded.name, game, entry, result);
            ++count.entries;
            // In the order of entry_report, whose value picks the counter.
            std::size_t* counted[] = {&count.have, &count.wrong_name, &count.bad, &count.missing,
                                      &count.nodump};
            ++*counted[static_cast<int>(result.report)];
            std::span<const entry_file> again = run_of(state.also, cursor, {dat, at});
            for (const entry_file& duplicate : again)
                say_duplicate(io, chosen, loaded.name, game, entry,
                              state.places[duplicate.second].at);
            count.duplicate += again.size();
        }
        // A loose duplicate is said under the catalogue of its `first` entry alone, so it is
        // counted once even when several catalogues know its bytes.
        for (std::uint32_t file : duplicates) {
            entry_ref first = state.places[file].first;
            if (first.dat != dat)
                continue;
            say_duplicate(io, chosen, loaded.name, game_of(index, first), entry_of(index, first),
                          state.places[file].at);
            ++count.duplicate;
        }
        // Unknown files belong to no catalogue, so each summary gives the number for the whole
        // run.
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
        // One catalogue that fails ends the check before any download is read.
        if (!loaded)
            return false;
        dats.push_back(std::move(*loaded));
    }
    catalogue_index index = index_catalogues(std::move(dats));
    check_state state;
    // Sized before the threads start, one state per entry, so that look_up can index it directly.
    for (const loaded_dat& loaded : index.dats)
        state.entries.emplace_back(loaded.contents.entries.size());

    settings reading = chosen;
    // A folder has become its files here, and a file's position in this list is the number that
    // orders all that is found.
    reading.libraries = downloads_named(io, chosen.libraries);
    reading.nested = true;
    sum_set sums = sums_needed(index);
    // Each download is planned as its turn comes: what the run holds grows
    // with the catalogues, not with the folder.
    std::size_t count = reading.libraries.size();
    // Each download speaks to the console it is handed, `kept`, and not to `io`, so that its words
    // do not mix with those of its neighbours.
    std::size_t failed = run_in_order(
        io, count, std::min(batch_workers(), count), read_buffer_size,
        [&](std::size_t download, console& kept, std::span<char> buffer) {
            planned_library planned = plan_library(reading, reading.libraries[download]);
            planned.job.read_buffer = buffer;
            return check_download(kept, reading, planned, download, index, state, sums);
        },
        [](std::size_t) {});
    // Said even when some downloads failed; the failures still make the check false.
    bool all_had = say_results(io, chosen, index, state);
    return all_had && failed == 0;
}

} // namespace quarn
