// Looking at a container without writing: its listing (with -v, what each
// member is and whether they fit a disk), the test of whether it is whole,
// and the JSON manifest of its members.
#pragma once

#include "run/console.hpp"
#include "run/opening.hpp"
#include "run/options.hpp"

namespace quarn {

// Each reports its own failures and returns true only when the library is whole.
bool list_container(console& io, const settings& chosen, container_job job);
bool test_container(console& io, const settings& chosen, container_job job);
// --json with --list or --test: every member read for its line.
bool manifest_container(console& io, const settings& chosen, container_job job);

} // namespace quarn
