// One library from its opening to its last byte, in each of the run's
// modes: dissolve (write the members), list and test. Each reports its own
// failures and returns true only when the library came out whole.
#pragma once

#include <span>
#include <string>

#include "console.hpp"
#include "options.hpp"

namespace quarn {

struct library_job {
    std::string argument;        // as typed: names the library in headers and test lines
    std::string path;            // the resolved path, which reports name
    std::string directory;       // where its files go; "" for the current directory
    std::string image_name;      // the disk image's file name in `directory`, for --d64
    std::span<char> read_buffer; // the library stream's buffer
};

bool dissolve_library(console& io, const settings& chosen, library_job job);
bool image_library(console& io, const settings& chosen, library_job job);
bool list_library(console& io, const settings& chosen, library_job job);
bool test_library(console& io, library_job job);

} // namespace quarn
