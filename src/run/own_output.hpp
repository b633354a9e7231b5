// The checks made before a download's outputs are written: none of them
// may be the download itself, or another download of the run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "run/console.hpp"
#include "run/opening.hpp"

namespace quarn {

// Dissolving a library into itself, or into another library of the run,
// would destroy it: refused when a name this library's run would write is
// one of them, before anything is written.
bool refuse_own_output(console& io, const container_job& job,
                       const std::vector<std::string>& names);

// The file a library argument's path names, found as opening it would find
// it (ignoring case when it is not there as written); nothing when it is not.
std::optional<known_file> know_download(const std::string& path);

} // namespace quarn
