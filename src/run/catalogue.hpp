// Catalogues (--dat): each download becomes a game of a Logiqx DAT, its
// roms the files it holds with their sizes and checksums, read as --json
// reads them: a zip's entries, any other download as itself, and with -x
// the files inside its containers by their path through them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/checksums.hpp"
#include "formats/dat.hpp"
#include "run/console.hpp"
#include "run/options.hpp"
#include "run/planning.hpp"

namespace quarn {

// The downloads a catalogue is of: files as named, folders walked (their
// names in order; a link to a folder is not followed, so that no walk goes
// round), a ZipCode pack's parts one download.
std::vector<std::string> downloads_named(console& io, const std::vector<std::string>& arguments);

// The catalogue's beginning: its header, naming the set, the day and quarn.
std::string catalogue_begin(const settings& chosen);
std::string catalogue_begin(std::string_view set_name);
std::string catalogue_end();

// A catalogue's text written whole to `path`, kept when there unless
// `force`; false after a report.
bool write_catalogue_file(console& io, const std::string& path, bool force, std::string_view text);

// --dat=FILE: the catalogue of `games`, in their order, written whole to
// its file (kept when there, unless --force); false after a report.
bool write_catalogue(console& io, const settings& chosen, const std::vector<std::string>& games);

// What a download holds, as its game of a catalogue: its own files (a
// zip's entries, or itself) and, when `nested`, the files inside them.
struct download_files {
    dat_game game;
    std::vector<bool> inside; // per rom: inside one of the download's own files
    std::string where;        // a rom is found at `where` followed by its name
    bool whole = false;       // read without damage
};

// Reads the download; nothing when it could not be opened (reported).
std::optional<download_files> files_of_download(console& io, const settings& chosen,
                                                const planned_library& planned, bool nested,
                                                sum_set sums = {});

// Reads the download and says its game (or keeps it for its file); false when it was not read whole
// (reported).
bool catalogue_download(console& io, const settings& chosen, const planned_library& planned);

} // namespace quarn
