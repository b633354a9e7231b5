// Reading Commodore disk images: the kind told by the image's size, the
// directory read from where the drive reads it, and each file's chain of
// sectors followed with every sector visited at most once, so that no image,
// however broken, makes a reader loop or read off the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/archive.hpp"
#include "formats/disk_layout.hpp"

namespace quarn {

// A directory entry that names a file. Scratched entries (type byte 0) are
// not among them.
struct disk_entry {
    std::string stored_name; // cut at its 0xA0 filling
    std::uint8_t type_byte = 0;
    int track = 0;
    int sector = 0;
    int blocks = 0;
    std::uint8_t record_length = 0; // a relative file's; a GEOS file's structure byte
    std::uint8_t geos_type = 0;     // 0 for a plain C64 file
    int side_track = 0;             // a relative file's first side sector; a GEOS info block
    int side_sector = 0;
    std::size_t offset = 0; // where the 32-byte entry lies in the image
};

struct disk_directory {
    std::string disk_name; // cut at its 0xA0 filling
    std::string disk_id;
    std::vector<disk_entry> entries;
    std::vector<std::string> damage;      // one report each
    std::vector<std::uint32_t> sectors{}; // the directory's sectors, by index
};

// The directory from 18/1 (40/3 on a 1581), whatever the BAM's link says,
// or from `track`/`sector` (a 1581 sub-directory's), with the header on
// that track's sector 0.
disk_directory read_disk_directory(std::string_view image, const disk_shape& shape, int track = 0,
                                   int sector = 0);

// A file's bytes along its chain from `track`/`sector`, up to the first
// fault; `problem` says what it was, or is empty. A sector that the error
// bytes mark unreadable is read as the image holds it, and said.
// Without `keep_bytes` only the size is counted.
struct disk_chain {
    std::string bytes;
    std::int64_t size = 0;
    int blocks = 0;
    std::string problem;
    std::string quirk;                    // sound, but unusual: for a test to say
    std::vector<std::uint32_t> sectors{}; // those walked, by index
};
// Where a disk image of `shape` keeps its header's format byte, and the
// byte that must be there ('A' on a 1541 or 1571, 'D' on a 1581).
struct format_byte {
    std::size_t at;
    char value;
};
format_byte format_byte_of(const disk_shape& shape);

disk_chain read_disk_chain(std::string_view image, const disk_shape& shape, int track, int sector,
                           bool keep_bytes = true);

// "17/4": a sector's place from its index.
std::string disk_place_text(const disk_shape& shape, std::uint32_t index);

// An image's files as members, when the image is one (its size and its
// BAM's format byte say so): the directory's files in order, each with the
// bytes its chain gives up to a fault, which is damage. GEOS files are
// members in the Convert form; a 1581 sub-directory's files follow its
// entry. What only a test says (shared chains, a wrong BAM) is in `checks`.
std::optional<archive_directory> read_disk_image(std::string_view image);

// The same, of a file read whole; nothing when its bytes are not at hand.
std::optional<archive_directory> read_disk_file(const container_file& file);

// A file's bytes along its sectors' links, or a GEOS file composed in its
// Convert form, from the image its directory was read from.
copy_result read_disk_member(std::FILE* file, const dir_entry& entry, const byte_sink* sink,
                             std::span<char> block, member_reading reading);

} // namespace quarn
