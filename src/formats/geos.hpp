// GEOS files on a disk, and the Convert (.cvt) form GEOS users exchange
// them in: the directory entry, a signature, the info block, and for a
// VLIR file a table of its records, then the records' data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/disk_layout.hpp"

namespace quarn {

struct geos_file {
    std::string convert; // the Convert form's bytes, up to a fault
    std::string problem; // what broke, or empty
    // A record of more than 255 blocks, which the Convert form's record
    // table cannot describe: no Convert form of the file is whole.
    bool beyond_convert = false;
    int blocks = 0; // the sectors it takes on the disk, info block and index included
    std::vector<std::uint32_t> sectors{}; // each of them, by index
};

// The GEOS file whose 32-byte directory entry lies at `entry_offset` of
// the image, in the Convert form. The entry's track/sector fields are
// zeroed there, so that equal files give equal bytes wherever they lay.
geos_file read_geos_file(std::string_view image, const disk_shape& shape, std::size_t entry_offset);

// "application", "font file", ...: what a GEOS file type byte names; empty
// for a plain C64 file.
std::string_view geos_type_name(std::uint8_t type);

// A Convert file taken apart for writing onto a disk: nothing when the
// bytes are none.
struct geos_parts {
    std::string entry; // bytes 2-31 of the directory entry
    std::string info;  // 254 bytes
    bool vlir = false;
    std::vector<std::string> records{}; // a VLIR file's; an empty record is empty
    std::vector<bool> present{};        // whether each record is there (0/0xFF marks none)
    std::string data;                   // a sequential file's
};
std::optional<geos_parts> parse_geos_convert(std::string_view convert);

// Whether bytes are a Convert file: its signature at 30.
bool is_geos_convert(std::string_view bytes);

} // namespace quarn
