// Writes zip archives for the tests, stored entries only, with what real
// zips hold now and then: zip64 fields, names flagged UTF-8 or in CP437,
// hostile names, and a local header that disagrees or overlaps another.
// Deflated and encrypted zips come from Info-ZIP's zip instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::testing {

struct zip_input {
    std::string name; // the bytes stored
    std::string bytes;
    bool utf8 = false;
    bool zip64 = false;              // sizes and offset in a zip64 extra field
    std::uint16_t method = 0;        // what the headers say; the bytes are stored as given
    std::string local_name{};        // the local header's name, when it differs
    std::int64_t header_offset = -1; // the central directory's offset, when it lies
    std::int64_t declared_size = -1; // the unpacked size the headers give, when it lies
    std::uint8_t made_on = 0;        // the system that wrote it: 0 DOS, 3 Unix
    std::string unicode_path{};      // Info-ZIP's Unicode path field, when given
    std::string unicode_crc_of{};    // what the field's CRC-32 is of, when not the name
};

// Local headers and data, then the central directory and its end record
// (a zip64 end record and locator too when an entry asks for zip64).
std::string zip_bytes(const std::vector<zip_input>& entries, const std::string& comment = "");

// The CRC-32 zips and gzip use.
std::uint32_t crc32_of(const std::string& bytes);

} // namespace quarn::testing
