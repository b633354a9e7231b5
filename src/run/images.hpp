// A library written into Commodore disk images, as a C64 drive lays them
// out: one disk, or with --split a set of them, and a list file that says
// which disk holds which member.
#pragma once

#include "run/console.hpp"
#include "run/opening.hpp"
#include "run/options.hpp"

namespace quarn {

// Writes the library's image or set and its list file; reports its own
// failures and returns true only when the library came out whole.
bool image_library(console& io, const settings& chosen, library_job job);

} // namespace quarn
