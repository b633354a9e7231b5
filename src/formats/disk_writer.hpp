// Commodore disk images built in memory as their drives lay them out: a BAM
// of free counts and bitmaps, a directory on the directory track, files as
// chains of 256-byte sectors of 254 data bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/disk_layout.hpp"
#include "formats/geos.hpp"

namespace quarn {

// Zeroed memory from calloc, which a fresh block from the system already
// is: an image's bytes are not zeroed a second time. Only for a vector
// sized once from empty, as an image is.
template <typename T> struct zeroed_allocator {
    using value_type = T;
    zeroed_allocator() = default;
    template <typename U> zeroed_allocator(const zeroed_allocator<U>&) {}
    T* allocate(std::size_t count) {
        if (void* memory = std::calloc(count, sizeof(T)))
            return static_cast<T*>(memory);
        throw std::bad_alloc();
    }
    void deallocate(T* memory, std::size_t) { std::free(memory); }
    template <typename U> void construct(U*) {} // calloc zeroed it
    template <typename U, typename... A> void construct(U* at, A&&... values) {
        ::new (static_cast<void*>(at)) U(std::forward<A>(values)...);
    }
    bool operator==(const zeroed_allocator&) const = default;
};

// The pages an image's writes are tracked in: a page never written holds
// only zeros, which saving the image need not read.
inline constexpr std::size_t disk_image_page = 4096;

struct disk_image {
    const disk_geometry* disk;
    std::vector<std::uint8_t, zeroed_allocator<std::uint8_t>> bytes; // disk->size bytes
    std::vector<bool> written_pages{}; // of disk_image_page bytes each
    int directory_sector = 0;          // the last sector of the directory chain
    int entries = 0;                   // entries written so far
};

// A formatted, empty disk: its name (C64 bytes, cut to 16, filled with
// 0xA0) and its two-byte ID.
disk_image new_disk(disk_kind kind, std::string_view disk_name, std::string_view disk_id);

// A file being written: its entry and the sector its bytes go into.
struct disk_file {
    std::size_t entry_offset = 0; // 0 when the directory had no room
    int track = 0;
    int sector = 0;
    std::size_t used = 0; // data bytes in the current sector
    int blocks = 0;
    bool full = false; // the disk ran out of room
    int first_track = 0;
    int first_sector = 0;
    bool keep_places = false;            // a relative file's side sectors list them
    std::vector<std::uint16_t> places{}; // track << 8 | sector of each data sector
};

// Adds the entry (name bytes as given, filled with 0xA0) and, when
// `chained`, its first sector; an entry with no chain keeps track 0 and
// no blocks.
disk_file disk_begin_file(disk_image& image, std::string_view name, std::uint8_t type,
                          bool chained = true);

// Appends bytes; false once the disk is full.
bool disk_write(disk_image& image, disk_file& file, const char* data, std::size_t size);

// Closes the chain and writes the block count into the entry.
void disk_end_file(disk_image& image, disk_file& file);

// A chain with no entry of its own: a GEOS file's info block or record.
disk_file disk_begin_chain(disk_image& image);

// Closes a relative file: its data chain, then its side sectors (each
// lists 120 data sectors, six make a group; a 1581's super side sector
// lists the groups), and the entry's side sector, record length and
// blocks. The file must have been begun with `keep_places`. False when
// the disk is full.
bool disk_end_relative(disk_image& image, disk_file& file, std::uint8_t record_length);

// Writes a GEOS file from its Convert form as GEOS keeps it: the info block
// in a sector of its own, a sequential file's data as a chain, a VLIR
// file's records as chains an index sector lists. The entry takes the
// Convert file's type and GEOS fields under `name`. False when the disk
// or its directory is full.
bool disk_write_geos(disk_image& image, std::string_view name, const geos_parts& parts);

// "blocks free" as a C64 shows it: the free sectors of every track that
// files may use.
int disk_blocks_free(const disk_image& image);

} // namespace quarn
