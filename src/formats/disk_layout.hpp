// The layouts of Commodore disks: the 1541's .d64 (35 tracks, and the 40 and
// 42 of extended drives when read), the 1571's .d71 (two 1541 sides) and the
// 1581's .d81 (80 tracks of 40 sectors). One description of each geometry
// serves the reader and the writer alike: sectors per track, where a sector
// lies, the directory track; and what a disk's entries hold: names as the
// drive compares them, type bytes, block counts, how files fill a disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/library_reader.hpp"

namespace quarn {

enum class disk_kind { d64, d71, d81 };

struct disk_geometry {
    disk_kind kind;
    std::string_view extension; // ".d64"
    std::string_view drive;     // "1541"
    int tracks;
    int directory_track;
    int first_directory_sector;
    int file_interleave;      // sectors a file steps on its track
    int directory_interleave; // sectors the directory steps
    int file_blocks;          // "blocks free" on an empty disk
    int file_entries;         // directory entries
    std::size_t size;         // bytes in the image
};

const disk_geometry& geometry_of(disk_kind kind);

// The kind an image's file name asks for by its extension, ignoring case.
std::optional<disk_kind> disk_kind_of_name(std::string_view name);

// The kind a --disk value names: "d64", "d71" or "d81".
std::optional<disk_kind> disk_kind_named(std::string_view name);

inline constexpr std::size_t sector_data = 254;

int sectors_in_track(const disk_geometry& disk, int track);

// Byte offset of a sector in the image.
std::size_t sector_offset(const disk_geometry& disk, int track, int sector);

// Sectors a file of `size` bytes takes: an empty file takes one.
int blocks_for(std::int64_t size);

// Sectors a member takes on a disk: an empty DEL entry, a separator in
// the listing, takes none and has no chain, as the C64's own tools leave it.
// A relative file's side sectors also take room: one for each 120 data
// sectors, and a 1581's super side sector.
int blocks_on_disk(const dir_entry& entry, disk_kind kind = disk_kind::d64);

// Data sectors one side sector lists.
inline constexpr int side_sector_pairs = 120;

// The side sectors (and a 1581's super side sector) a relative file of
// `data_blocks` takes.
int side_sectors_for(int data_blocks, disk_kind kind);

// Counted in 64 bits: a library can declare 32767 members of 2 GiB each.
struct disk_needs {
    std::int64_t blocks = 0;
    std::int64_t files = 0;
};
disk_needs disk_needs_of(const std::vector<dir_entry>& entries, disk_kind kind = disk_kind::d64);

// Empty when the files fit the disk; otherwise what they need, what it
// holds and which disks hold more.
std::string disk_refusal(const disk_needs& needs, const disk_geometry& disk);

// Member `number`, which no whole disk of this kind holds, and the disk
// kind that would hold it, when one would.
std::string member_too_big(std::size_t number, std::string_view name, std::int64_t size,
                           const disk_geometry& disk);

// "a disk holds 664 blocks and 144 files", and the bigger disk that would
// hold what is needed, when one would.
std::string disk_holds(const disk_needs& needs, const disk_geometry& disk);

// A library spread over a set of disks, in member order, no member split.
struct disk_set {
    std::vector<int> disk_of; // the disk (from 0) of each member
    int disks = 1;
    std::optional<std::size_t> too_big; // a member that no whole disk holds
};
disk_set plan_disk_set(const std::vector<dir_entry>& entries, const disk_geometry& disk);

// A file's entry type byte, closed: PRG, USR, REL, DEL for an archive's
// DEL entry, SEQ otherwise. A relative file without a record length a
// drive can use (1 to 254) goes on a disk as a sequential file: its
// bytes whole, with no side sectors that would call them records.
std::uint8_t c64_file_type(const dir_entry& entry);
bool laid_out_relative(const dir_entry& entry);

// A name as a drive compares it: without the 0xA0 bytes that fill an entry.
std::string name_as_loaded(std::string_view name);

// The name a file of an empty name gets on a disk: "NONAME" in PETSCII.
inline constexpr const char* unnamed_file_name = "NONAME";

// The names the files get on one disk: the stored name, cut to 16, except
// that a name an earlier file took gets a number in its last characters
// (HELLO, HELLO2, HELLO3, ... within 16 characters, never a name another
// file has), so that loading each by name reaches it. Names that differ
// only in trailing 0xA0 bytes are one name; an empty name, which cannot be
// loaded, becomes NONAME.
std::vector<std::string> names_on_disk(const std::vector<dir_entry>& entries);

// A file's own name on a disk, before any number: a C64 file's as loaded;
// a host file's (a zip's entry) from its file name, a type's extension
// left out, as a C64 names it.
std::string c64_name_of(const dir_entry& entry);

// A host name as a C64 writes names: a-z as 0x41-0x5A, A-Z as 0xC1-0xDA
// (the lower/upper set's reading), 0x20-0x40 (blank, digits, signs, @) and
// [ ] as they are, everything else as '?' (a UTF-8 character counts once);
// cut to `limit`.
std::string c64_name_of_host(std::string_view host_name, std::size_t limit = 16);

// The disk ID a disk of that name gets when none is asked for: two of
// 0-9 and A-Z drawn from a hash of the name, so that disks of other names
// almost always differ; `taken` IDs are passed over.
std::string disk_id_for(std::string_view disk_name, const std::vector<std::string>& taken = {});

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

// Where a track's free count and its bitmap (bit n of byte k set when
// sector 8k+n is free) lie in an image of the kind: byte offsets.
struct bam_entry_place {
    std::size_t count;
    std::size_t bits;
};
bam_entry_place bam_entry_of(disk_kind kind, int track);

// Sectors on the whole disk of the shape.
std::size_t shape_sector_count(const disk_shape& shape);

// Bytes in an image of the shape: its sectors, and its error bytes when it has them.
std::size_t shape_image_size(const disk_shape& shape);

// A shape's number among the shapes read, and back: a member's place keeps it.
std::uint8_t shape_number(const disk_shape& shape);
disk_shape shape_of_number(std::uint8_t number);

} // namespace quarn
