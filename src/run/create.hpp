// --create: a new C64 library from files and other libraries' members.
// Every input is looked at before anything is written; the library goes
// into a temporary beside it and takes its name only once it is complete.
#pragma once

#include "run/console.hpp"
#include "run/options.hpp"

namespace quarn {

// `chosen.inputs` in order; --members-of paths already resolved.
bool create_library(console& io, const settings& chosen);

} // namespace quarn
