// Lynx archives: usually a BASIC stub, then a directory in text (a count of
// directory blocks, a signature with "LYNX" in it, the file count, and per
// file its name, blocks, type and last-block size), then every file's data
// padded to whole blocks of 254 bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "formats/archive.hpp"

namespace quarn {

// Where the directory's text begins in `first`, when it is a Lynx archive's.
std::optional<std::size_t> lynx_directory_start(std::string_view first);

// The files of a Lynx archive of `file_size` bytes whose directory blocks
// (or the start of the file, when that is shorter) are `head`.
archive_directory read_lynx_directory(std::string_view head, std::int64_t file_size);

// How many bytes of the file read_lynx_directory needs at most.
inline constexpr std::size_t lynx_head_limit = 1024 + 256 * 254;

} // namespace quarn
