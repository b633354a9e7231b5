// An output file written only where it would change, and never left behind
// half written. An existing file that already holds exactly the bytes it
// would receive is left alone (the same inode, the same times), so a re-run
// writes nothing. One that holds the first part of them and nothing else,
// which is what a killed run leaves, is completed in place. One that holds
// other bytes is kept, for the caller to report, or replaced by a fresh
// file written beside it and renamed over it once whole. The bytes arrive
// in blocks as a member streams by, so an existing file is compared block
// by block.
//
// A fresh file is written under its own name, the cheapest way there is
// (a temporary renamed into place measured 40% slower on small files):
// when writing fails, or the run is interrupted, it is removed, and a
// completed one is cut back to what it held.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "host/host.hpp"

namespace quarn {

struct output_rules {
    existing_file existing = existing_file::replace;
    // The one-argument form writes and replaces its files in place, as the
    // original did, and leaves a file that failed as it came out.
    bool in_place = false;
    // Room is asked for at most this: a library cannot give more than it holds.
    std::int64_t reserve_limit = std::numeric_limits<std::int64_t>::max();
};

struct output_file {
    std::string path;
    output_rules rules;
    descriptor stream{};     // where new bytes go: the file itself, or a temporary
    std::string temporary{}; // that temporary, renamed over `path` at the end
    file_handle old{};       // an existing file no larger than expected, being compared
    std::int64_t old_size = 0;
    std::uint64_t old_links = 0;
    std::int64_t compared = 0; // bytes found equal so far
    std::int64_t expected = 0; // the size it was opened for
    std::int64_t written = 0;  // bytes written into `stream`
    bool fresh = false;        // this run made the file under `path`
    bool completing = false;   // `path` held the first part; the rest is appended to it
    bool reserved = false;     // room was asked for
    bool kept = false;         // an existing file holds other bytes and stays
    bool special = false;      // a FIFO, socket or device: never opened, never replaced
    int error = 0;             // the first failure: the system's error number
};

enum class output_result {
    written,     // the file now holds the bytes
    unchanged,   // it held them already and was not touched
    kept,        // it holds other bytes and was left alone (existing_file::keep)
    not_regular, // a FIFO, socket or device has the name; left alone
    failed,      // `error` says why; nothing of the attempt is left
};

// Opens `path` for `size` bytes. A fresh name costs one system call, as a
// plain create does. Each block handed over is one write.
output_file open_output(std::string path, const output_rules& rules, std::int64_t size);

// Hands over the next bytes; 0, or the system's error number of the first
// failure, after which later bytes are ignored.
int write_output(output_file& file, const char* bytes, std::size_t size);

// Ends the file: closes it, or finds the old one equal, or puts the new one
// in its place; after a failure, takes back what was written.
output_result finish_output(output_file& file);

// Ends the file without its bytes, as if it had never been opened: what
// this run made is taken back, and what was there stays as it was.
void abandon_output(output_file& file);

struct whole_output {
    output_result result = output_result::written;
    int error = 0;
};

// A whole file at once, through the same rules.
whole_output write_output_file(const std::string& path, const output_rules& rules,
                               std::string_view bytes);

} // namespace quarn
