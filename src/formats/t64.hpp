// T64 tape archives: a 64-byte header, 32-byte entries, then the files'
// data without their load addresses, which the entries hold.
#pragma once

#include <cstdint>
#include <string_view>

#include "formats/archive.hpp"

namespace quarn {

inline constexpr std::size_t t64_header_size = 64;
inline constexpr std::size_t t64_entry_size = 32;

// A T64 begins "C64" (but not a PC64 file's "C64File") and says version 1.0 or 1.1.
bool is_t64(std::string_view first);

// How many bytes the header and every entry the header promises take:
// what read_t64_directory needs.
std::size_t t64_directory_size(std::string_view header);

// The files of a T64 of `file_size` bytes whose header and entries are
// `head`. Lengths come from the sorted offsets, as many end addresses are
// wrong, and from the end address where that is shorter and sane.
archive_directory read_t64_directory(std::string_view head, std::int64_t file_size);

} // namespace quarn
