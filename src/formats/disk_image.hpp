// Commodore disk images, built in memory as their drives lay them out: the
// 1541's .d64 (35 tracks), the 1571's .d71 (two 1541 sides) and the 1581's
// .d81 (80 tracks of 40 sectors). One description of each geometry drives
// the same code: a BAM of free counts and bitmaps, a directory on the
// directory track, files as chains of 256-byte sectors of 254 data bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
int blocks_on_disk(const dir_entry& entry);

// Counted in 64 bits: a library can declare 32767 members of 2 GiB each.
struct disk_needs {
    std::int64_t blocks = 0;
    std::int64_t files = 0;
};
disk_needs disk_needs_of(const std::vector<dir_entry>& entries);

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

// A file's entry type byte, closed: PRG, USR, DEL for an archive's DEL
// entry, SEQ otherwise.
std::uint8_t c64_file_type(const dir_entry& entry);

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

// A host name as a C64 writes names: a-z as 0x41-0x5A, A-Z as 0xC1-0xDA
// (the lower/upper set's reading), 0x20-0x40 (blank, digits, signs, @) and
// [ ] as they are, everything else as '?' (a UTF-8 character counts once);
// cut to `limit`.
std::string c64_name_of_host(std::string_view host_name, std::size_t limit = 16);

// The disk ID a disk of that name gets when none is asked for: two of
// 0-9 and A-Z drawn from a hash of the name, so that disks of other names
// almost always differ; `taken` IDs are passed over.
std::string disk_id_for(std::string_view disk_name, const std::vector<std::string>& taken = {});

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

struct disk_image {
    const disk_geometry* disk;
    std::vector<std::uint8_t, zeroed_allocator<std::uint8_t>> bytes; // disk->size bytes
    int directory_sector = 0; // the last sector of the directory chain
    int entries = 0;          // entries written so far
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

// "blocks free" as a C64 shows it: the free sectors of every track that
// files may use.
int disk_blocks_free(const disk_image& image);

} // namespace quarn
