// What every container's reader gives: the one directory of members every
// output takes, with what is wrong with it; and the rules all kinds share
// (a C64 file's blocks and bounds, names as the C64 keeps them).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/disk_layout.hpp"
#include "formats/library_reader.hpp"
#include "formats/member_bytes.hpp"

namespace quarn {

struct archive_directory {
    std::vector<dir_entry> entries;
    std::vector<std::string> damage; // what is wrong, one report each
    std::vector<std::string> notes;  // quirks read as their users expect, said as notes
    std::vector<std::string> checks; // what a test says: sound but unusual (a disk's BAM)
    std::string disk_name{};         // a disk image's, cut at its filling
    std::string disk_id{};
    // Nothing is known of what it holds (a zip whose directory cannot be
    // found): nothing is written for it, and the last damage says why.
    bool unreadable = false;
};

// A container to read a directory from: a file that can seek, read from
// its start.
struct container_file {
    std::FILE* file = nullptr;
    std::int64_t size = 0;
    std::string_view first{}; // its first container_probe_size bytes, or all of it
    std::string_view whole{}; // all of its bytes, for a kind read from them (a disk image)
    // Reads at an offset without moving the stream or filling its buffer,
    // as the system offers it; the bytes read, or -1.
    std::int64_t (*read_at)(std::FILE* file, std::int64_t offset, std::span<char> into) = nullptr;
    mutable int error = 0; // the system's error number after a read failed

    // Bytes at `offset`, as many as there are up to `count`.
    std::string bytes(std::int64_t offset, std::size_t count) const;
};

// What one download may give, its layers and containers together: 1 GiB,
// or 1,000 times its size when that is more, so that compression inside
// compression, loop entries on a disk or a library that holds itself stop.
std::int64_t download_bound(std::int64_t download_size);

// The data bytes of a C64 block, as archives pad and count them.
inline constexpr std::int64_t c64_block = 254;

// A C64 file is at most 65,535 blocks: no member is read past that.
inline constexpr std::int64_t c64_file_limit = 65535 * c64_block;

// `width` bytes from `at`, lowest first, as the C64 keeps numbers.
std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t width);

// A member's name as the C64 keeps it: the stored name cut at its 0xA0
// padding, A to Z lowered for the listing.
dir_entry archive_entry(std::string_view stored_name, char type_letter, std::int64_t size);

} // namespace quarn
