// Dissolving a container into files: numbered as the original did, under
// the members' own names, or as PC64 files, with the list file that says
// which file holds which member.
#pragma once

#include "run/console.hpp"
#include "run/opening.hpp"
#include "run/options.hpp"

namespace quarn {

// Writes every member's file and the list file; reports its own failures
// and returns true only when the library came out whole.
bool dissolve_container(console& io, const settings& chosen, container_job job);

} // namespace quarn
