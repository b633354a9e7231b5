// An output file written only where it would change. An existing file that
// already holds exactly the bytes it would receive is left alone (the same
// inode, the same times), so a re-run writes nothing; one that holds other
// bytes is kept, for the caller to report, or replaced. The bytes arrive in
// blocks as a member streams by, so an existing file is compared block by
// block, and only where it first differs does writing begin: the equal part
// is copied from the old file into a fresh one beside it, which then takes
// the old one's name.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/host.hpp"

namespace quarn {

struct output_file {
    std::string path;
    existing_file existing = existing_file::replace;
    file_handle stream{};    // where new bytes go: the file itself, or a temporary
    std::string temporary{}; // that temporary, renamed over `path` at the end
    file_handle old{};       // an existing file of the expected size, being compared
    std::int64_t old_size = 0;
    std::int64_t compared = 0; // bytes found equal so far
    std::int64_t expected = 0; // the size it was opened for
    std::int64_t written = 0;  // bytes written into `stream`
    bool reserved = false;     // room for `expected` bytes was asked for
    bool kept = false;         // an existing file holds other bytes and stays
    int error = 0;             // the first failure: the system's error number
};

enum class output_result {
    written,   // the file now holds the bytes
    unchanged, // it held them already and was not touched
    kept,      // it holds other bytes and was left alone (existing_file::keep)
    failed,    // `error` says why
};

// Opens `path` for `size` bytes; a file of another size holds other bytes.
// A fresh name costs one system call, as a plain create does. The file is
// unbuffered: each block handed over is one write.
output_file open_output(const std::string& path, existing_file existing, std::int64_t size);

// Hands over the next bytes; 0, or the system's error number of the first
// failure, after which later bytes are ignored.
int write_output(output_file& file, const char* bytes, std::size_t size);

// Ends the file: closes it, or finds the old one equal, or puts the new one
// in its place.
output_result finish_output(output_file& file);

struct whole_output {
    output_result result = output_result::written;
    int error = 0;
};

// A whole file at once, through the same rules.
whole_output write_output_file(const std::string& path, existing_file existing,
                               std::string_view bytes);

} // namespace quarn
