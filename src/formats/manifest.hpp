// --json: JSON Lines, one object per member and one per library, for
// scripts and archives that check collections against checksum lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/checksums.hpp"
#include "formats/library_reader.hpp"
#include "formats/member_kind.hpp"

namespace quarn {

struct member_record {
    std::string library; // the library as named on the command line
    std::size_t number = 0;
    const dir_entry* entry = nullptr;
    std::optional<std::int64_t> offset{}; // of its first byte in the library
    std::int64_t bytes_read = 0;          // fewer than its size when the library ends early
    checksums sums{};                     // of the bytes read
    member_look look{};
    std::optional<std::string> file{}; // the file that holds it, when dissolving
    bool dissolving = false;           // "file" is given, null when nothing holds it
    // With --nested: the stored names of the containers it is inside, from
    // the library down ("path", "path_hex" and "depth" are given).
    const std::vector<std::string>* path = nullptr;
    std::size_t host_names = 0; // how many of them, from the top, name host files (a zip's paths)
    bool right = true;          // false: the bytes read are not the member's (a checksum fails)
};

struct library_record {
    std::string library;
    std::string path; // the file opened
    bool ok = false;
    std::int64_t members = 0;                  // members read
    std::int64_t bytes = 0;                    // their bytes
    std::optional<std::int64_t> bytes_after{}; // after the last member, when read
    std::vector<std::string> problems{};       // the library's reports, as on standard error
    std::string kind{}; // the container's kind ("library", "zip", "d64"...); left out when empty
    std::vector<std::string> layers{}; // the layers around it, outermost first ("gzip")
    // What a GCR layer's decoding did not read: "sector 18/4: ...".
    std::vector<std::string> undecoded{};
};

// One line each, ending in a line feed.
std::string member_json(const member_record& record);
std::string library_json(const library_record& record);

// A JSON string: UTF-8 passes, bytes that are not UTF-8 become U+FFFD.
std::string json_string(std::string_view text);

} // namespace quarn
