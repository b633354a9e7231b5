// Checking a collection against catalogues (--check): every DAT is read
// into one index by size and CRC-32, the downloads (folders walked) are
// read once as --nested reads them, and each file found is looked up.
// Each entry is then said as had, held under a wrong name, bad, missing or
// never dumped, and each file as unknown or a duplicate, with a summary per
// catalogue. Nothing is written but --fixdat's catalogue of what is not had.
#pragma once

#include "run/console.hpp"
#include "run/options.hpp"

namespace quarn {

// True when every entry that was ever dumped is had and every download was
// read whole.
bool check_collection(console& io, const settings& chosen);

} // namespace quarn
