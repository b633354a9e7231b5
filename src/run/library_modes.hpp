// One library from its opening to its last byte, in each of the run's
// modes: dissolve (write the members), list and test. Each reports its own
// failures and returns true only when the library came out whole.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/crlf_repair.hpp"
#include "formats/disk_image.hpp"
#include "host/host.hpp"
#include "run/console.hpp"
#include "run/manifest_lines.hpp"
#include "run/options.hpp"

namespace quarn {

struct library_job {
    std::string argument;   // as typed: names the library in headers and test lines
    std::string path;       // the resolved path, which reports name
    std::string directory;  // where its files go; "" for the current directory
    std::string image_name; // the disk image's file name in `directory`, for --d64
    disk_kind disk = disk_kind::d64;
    std::string disk_name;       // C64 bytes
    std::string disk_id;         // two C64 bytes
    std::span<char> read_buffer; // the library stream's buffer
    // Every library of the run: none of them may be written over.
    std::span<const known_file> run_libraries{};
    library_manifest* manifest = nullptr; // --json: where the members' lines are made
};

// The file a library argument's path names, found as opening it would find
// it (ignoring case when it is not there as written); nothing when it is not.
std::optional<known_file> know_library(const std::string& path);

// A library opened for its members, with its directory read (and undone
// with --repair, when that is proven); nothing after a report.
struct opened_library {
    file_handle stream;
    std::string path;
    std::vector<dir_entry> entries;
    bool damaged = false;
    std::optional<crlf_undo> repair{};
};
std::optional<opened_library> open_for_members(console& io, std::string path, bool repair);

bool dissolve_library(console& io, const settings& chosen, library_job job);
bool image_library(console& io, const settings& chosen, library_job job);
bool list_library(console& io, const settings& chosen, library_job job);
bool test_library(console& io, const settings& chosen, library_job job);
// --json with --list or --test: every member read for its line.
bool manifest_library(console& io, const settings& chosen, library_job job);

} // namespace quarn
