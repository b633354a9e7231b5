// Pipes: a download that comes through one is read once, and kept in a
// scratch file (on disk, not in memory) where it must be read again or
// from a place its directory names.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.hpp"
#include "run/console.hpp"

namespace quarn {

// What comes through `pipe`, `first` read of it already, kept in a scratch
// file read from its start; nothing after a report.
std::optional<file_handle> spool_pipe(console& io, std::FILE* pipe, const std::string& path,
                                      std::string_view first);

} // namespace quarn
