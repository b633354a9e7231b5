// Libraries of a batch run side by side on a few threads: their files are
// written at once, where the system's file creation is the cost. Each runs on
// a console that keeps what it says, and those words are said in the
// libraries' order, so the output is exactly that of running them one by one.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "run/console.hpp"

namespace quarn {

// One job: its index, the console it speaks on and a scratch buffer of the
// worker's own; true when it succeeded.
using batch_job = std::function<bool(std::size_t index, console& io, std::span<char> scratch)>;

// Runs jobs 0 to count - 1 on up to `workers` threads, each on a console
// deferred from `io`, and says their words on `io`. `before(index)` runs
// on the calling thread just before job `index`'s words are said. Returns
// how many jobs failed.
std::size_t run_in_order(console& io, std::size_t count, std::size_t workers,
                         std::size_t scratch_size, const batch_job& job,
                         const std::function<void(std::size_t)>& before);

// How many threads a batch runs on: the machine's, at most 8.
std::size_t batch_workers();

// Runs fn(0) to fn(count - 1) on a few threads and returns when all are
// done; for work whose order does not matter, such as looking up files.
void for_each_side_by_side(std::size_t count, const std::function<void(std::size_t)>& fn);

} // namespace quarn
