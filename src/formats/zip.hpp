// Zip archives, the outer layer of most downloads: the end record found
// from the end of the file, the central directory it points at (which is
// the truth about every entry), and each entry's local header, which must
// agree with it. Zip64 sizes and offsets are read from their extra field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/archive.hpp"
#include "formats/library_reader.hpp"

namespace quarn {

// How many last bytes of a file hold its end record: the record, a comment
// of at most 65,535 bytes, and the zip64 locator before them.
inline constexpr std::size_t zip_tail_limit = 22 + 65535 + 20;

// Where the central directory lies, from the end record (and the zip64
// end record when the locator points at one).
// The most entries a zip may list: its directory is held in memory, about
// 550 bytes an entry with the members made of it (some 140 MB at the most).
// No C64 download comes near it.
inline constexpr std::uint64_t zip_entry_limit = std::uint64_t{1} << 18;

struct zip_end {
    std::uint64_t entries = 0;
    std::uint64_t directory_offset = 0;
    std::uint64_t directory_size = 0;
    // Where the zip64 end record lies, when there is one: it must be read
    // (zip64_end_size bytes) and given to read_zip64_end.
    std::optional<std::uint64_t> zip64_end_offset{};
};

// The end record among a file's last bytes (`tail`, at most
// zip_tail_limit of them); nothing when there is none, which means the
// file is no zip.
std::optional<zip_end> find_zip_end(std::string_view tail);

inline constexpr std::size_t zip64_end_size = 56;

// The zip64 end record's counts and places in place of `end`'s; false when
// the bytes are not one.
bool read_zip64_end(std::string_view record, zip_end& end);

// Compression methods by number.
inline constexpr std::uint16_t zip_stored = 0;
inline constexpr std::uint16_t zip_deflated = 8;

struct zip_entry {
    std::string name;           // the bytes stored: see zip_name_text
    bool utf8 = false;          // flag bit 11
    std::uint8_t made_on = 0;   // the system that wrote it: 0 DOS, 3 Unix, 11 NTFS, ...
    std::string unicode_name{}; // Info-ZIP's Unicode path field, when it names this entry
    bool encrypted = false;
    bool sizes_after_data = false; // flag bit 3: the local header may hold zeros
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t packed_size = 0;
    std::uint64_t size = 0;
    std::uint64_t header_offset = 0; // the local header
};

struct zip_directory {
    std::vector<zip_entry> entries;
    std::vector<std::string> damage; // what is wrong with the directory itself
};

// The central directory's entries, `end.entries` of them, from its bytes.
zip_directory read_zip_directory(std::string_view central, const zip_end& end);

// How many bytes of a local header are read to find where its data begin.
inline constexpr std::size_t zip_local_fixed = 30;

// Where an entry's data begin, from its local header's first bytes (the
// fixed part and the name; the extra field is only passed over); nothing,
// with `problem` said, when the header is missing or disagrees with the
// central directory.
std::optional<std::uint64_t> zip_data_offset(std::string_view local, const zip_entry& entry,
                                             std::string& problem);

// Entries whose bytes overlap another entry's, or run past the central
// directory, each said once: a zip built to unpack the same bytes many
// times over.
std::vector<std::string> zip_overlaps(const std::vector<zip_entry>& entries,
                                      const std::vector<std::uint64_t>& data_offsets,
                                      std::uint64_t directory_offset);

// An entry as a member: a host file named by its path (UTF-8), a program
// unless its name ends .seq or .usr, read from `data_offset`. Nothing for
// a folder's own entry. An entry of 2 GiB or more is cut there, and said.
std::optional<dir_entry> zip_member(const zip_entry& entry, std::uint64_t data_offset,
                                    std::string& problem);

// Why a zip entry's bytes cannot be read at all (encrypted, or packed in a
// way zlib does not unpack); empty when they can.
std::string zip_entry_method_problem(const dir_entry& member);

// "implode", "bzip2", ...: a method quarn does not unpack, by name.
std::string zip_method_name(std::uint16_t method);

// A name as UTF-8: Info-ZIP's Unicode path when it has one; as it is when
// the entry says it is UTF-8, or when a system other than DOS, OS/2 or
// Windows wrote it and it is UTF-8; from CP437 otherwise, as unzip reads it.
std::string zip_name_text(const zip_entry& entry);

// Whether a file that begins with `first` is a zip.
bool is_zip(std::string_view first);

// A zip's entries from its central directory, which is the truth, each
// checked against its local header; entries whose bytes overlap are
// damage. Unreadable when there is no end record to find it by, or when it
// lists more entries than are read (said as the last damage); nothing when
// the file is no zip.
std::optional<archive_directory> read_zip_file(const container_file& file);

// An entry's bytes: stored ones copied, deflated ones unpacked into the
// block, its CRC-32 proven either way. A method quarn does not unpack, or
// encryption, is said by name and nothing is read.
copy_result read_zip_member(std::FILE* archive, const dir_entry& entry, const byte_sink* sink,
                            std::span<char> block, member_reading reading);

} // namespace quarn
