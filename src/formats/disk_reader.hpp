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
#include "formats/disk_image.hpp"

namespace quarn {

struct disk_shape {
    disk_kind kind = disk_kind::d64;
    int tracks = 35;          // 35, 40 or 42 for a 1541, 70 for a 1571, 80 for a 1581
    bool error_bytes = false; // one byte per sector follows the sectors
};

// The shape an image of `size` bytes has, when it is one; there is no
// signature to go by.
std::optional<disk_shape> disk_shape_of_size(std::size_t size);

// Sectors on a track of the shape; 0 for a track that is not on the disk.
int shape_sectors_in_track(const disk_shape& shape, int track);

// Where a sector's 256 bytes begin in the image; nothing when it is off the disk.
std::optional<std::size_t> shape_sector_offset(const disk_shape& shape, int track, int sector);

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
};

struct disk_directory {
    std::string disk_name; // cut at its 0xA0 filling
    std::string disk_id;
    std::vector<disk_entry> entries;
    std::vector<std::string> damage; // one report each
};

// The directory from 18/1 (40/3 on a 1581), whatever the BAM's link says.
disk_directory read_disk_directory(std::string_view image, const disk_shape& shape);

// A file's bytes along its chain from `track`/`sector`, up to the first
// fault; `problem` says what it was, or is empty. A sector that the error
// bytes mark unreadable is read as the image holds it, and said.
struct disk_chain {
    std::string bytes;
    int blocks = 0;
    std::string problem;
};
disk_chain read_disk_chain(std::string_view image, const disk_shape& shape, int track, int sector);

// A shape's number among the shapes read, and back: a member's place keeps it.
std::uint8_t shape_number(const disk_shape& shape);
disk_shape shape_of_number(std::uint8_t number);

// An image's files as members, when the image is one (its size and its
// BAM's format byte say so): the directory's files in order, each with the
// bytes its chain gives up to a fault, which is damage. A 1581 partition
// and a GEOS VLIR file are not read yet, and said; a GEOS sequential file
// is read without its info block, with a note.
std::optional<archive_directory> read_disk_image(std::string_view image);

} // namespace quarn
