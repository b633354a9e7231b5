// 1541 disk images (.d64, 35 tracks), built in memory as a 1541 lays them
// out: the BAM at 18/0, the directory on track 18 from sector 1, files as
// chains of 256-byte sectors holding 254 data bytes each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/library_reader.hpp"

namespace quarn {

inline constexpr std::size_t d64_size = 174848; // 683 sectors of 256 bytes
inline constexpr int d64_tracks = 35;
inline constexpr int d64_directory_track = 18;
inline constexpr int d64_file_blocks = 664;  // every sector but track 18's 19
inline constexpr int d64_file_entries = 144; // 18 directory sectors of 8 entries
inline constexpr std::size_t d64_sector_data = 254;

int sectors_in_track(int track);

// Byte offset of a sector in the image.
std::size_t sector_offset(int track, int sector);

// Sectors a file of `size` bytes takes: an empty file takes one.
int blocks_for(std::int64_t size);

// Counted in 64 bits: a library can declare 32767 members of 2 GiB each.
struct d64_needs {
    std::int64_t blocks = 0;
    std::int64_t files = 0;
};
d64_needs d64_needs_of(const std::vector<dir_entry>& entries);

// Empty when the files fit a 1541 disk; otherwise what they need and what it holds.
std::string d64_refusal(const d64_needs& needs);

// A file's entry type byte: PRG for "P", USR for "U", SEQ otherwise, closed.
std::uint8_t d64_file_type(const dir_entry& entry);

struct d64_image {
    std::vector<std::uint8_t> bytes; // d64_size bytes
    int directory_sector = 1;        // the last sector of the directory chain
    int entries = 0;                 // entries written so far
};

// A formatted, empty disk: the disk name in capitals, cut to 16, filled with 0xA0.
d64_image new_d64(std::string_view disk_name);

// A file being written: its entry and the sector its bytes go into.
struct d64_file {
    std::size_t entry_offset = 0; // 0 when the directory had no room
    int track = 0;
    int sector = 0;
    std::size_t used = 0; // data bytes in the current sector
    int blocks = 0;
    bool full = false; // the disk ran out of room
};

// Adds the entry (name bytes as stored, filled with 0xA0) and its first sector.
d64_file d64_begin_file(d64_image& image, std::string_view name, std::uint8_t type);

// Appends bytes; false once the disk is full.
bool d64_write(d64_image& image, d64_file& file, const char* data, std::size_t size);

// Closes the chain and writes the block count into the entry.
void d64_end_file(d64_image& image, d64_file& file);

// "blocks free" as a C64 shows it: the free sectors of every track but 18.
int d64_blocks_free(const d64_image& image);

} // namespace quarn
