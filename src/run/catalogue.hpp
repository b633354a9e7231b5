// Catalogues (--dat): each download becomes a game of a Logiqx DAT, its
// roms the files it holds with their sizes and checksums, read as --json
// reads them: a zip's entries, any other download as itself, and with -x
// the files inside its containers by their path through them.
#pragma once

#include <string>
#include <vector>

#include "run/console.hpp"
#include "run/options.hpp"
#include "run/planning.hpp"

namespace quarn {

// The catalogue's beginning: its header, naming the set, the day and quarn.
std::string catalogue_begin(const settings& chosen);
std::string catalogue_end();

// --dat=FILE: the catalogue of `games`, in their order, written whole to
// its file (kept when there, unless --force); false after a report.
bool write_catalogue(console& io, const settings& chosen, const std::vector<std::string>& games);

// Reads the download and says its game (or keeps it for its file); false when it was not read whole
// (reported).
bool catalogue_download(console& io, const settings& chosen, const planned_library& planned);

} // namespace quarn
