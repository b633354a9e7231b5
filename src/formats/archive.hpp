// The containers besides C64 libraries that downloads hold: Lynx, ARC (and
// SDA, an ARC behind a BASIC stub) and T64 archives, zip files and 1541,
// 1571 and 1581 disk images. Each is told from its content, never its
// name, and read into the one directory of members every output takes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/disk_layout.hpp"
#include "formats/library_reader.hpp"

namespace quarn {

enum class archive_kind { library, lynx, arc, sda, t64, d64, d71, d81, zip };

// Every kind, for what must name them all (the help, the manual's tests).
inline constexpr archive_kind all_archive_kinds[] = {
    archive_kind::library, archive_kind::lynx, archive_kind::arc,
    archive_kind::sda,     archive_kind::t64,  archive_kind::d64,
    archive_kind::d71,     archive_kind::d81,  archive_kind::zip};

inline bool is_disk_image(archive_kind kind) {
    return kind == archive_kind::d64 || kind == archive_kind::d71 || kind == archive_kind::d81;
}

// A disk image's kind as an archive, and back: the drive it is for.
inline archive_kind archive_kind_of_disk(disk_kind disk) {
    switch (disk) {
    case disk_kind::d64:
        return archive_kind::d64;
    case disk_kind::d71:
        return archive_kind::d71;
    case disk_kind::d81:
        return archive_kind::d81;
    }
    return archive_kind::d64;
}
inline disk_kind disk_kind_of_archive(archive_kind kind) {
    return kind == archive_kind::d81   ? disk_kind::d81
           : kind == archive_kind::d71 ? disk_kind::d71
                                       : disk_kind::d64;
}

// What is said of a member that holds fewer bytes than its container gives
// it: a library's data area ended ("library ends early: 120 of 300
// bytes"), a zip's entry holds less than its directory says.
std::string member_held_short(const dir_entry& entry, std::int64_t bytes_read);

// "lynx", "arc", ...: what the JSON record says.
std::string_view archive_kind_name(archive_kind kind);

// How many first bytes tell the kinds apart.
inline constexpr std::size_t archive_probe_size = 1024;

// The kind of archive that begins with `first`; nothing when it is none of
// those read here (a library is told by its own reader).
std::optional<archive_kind> archive_kind_of(std::string_view first);

// Whether a member that begins with `first` (its first archive_probe_size
// bytes, or all of it) and holds `size` bytes may be a container that
// holds members of its own: a C64 library, a Lynx, T64 or ARC archive, or
// an SDA whose archive would begin inside it, a zip, or a disk image. All
// but the SDA and the disk image are told for sure here; an SDA's first
// entry lies beyond the first bytes, and an image is told by its size
// alone: their readers decide.
bool may_hold_members(std::string_view first, std::int64_t size);

struct archive_directory {
    std::vector<dir_entry> entries;
    std::vector<std::string> damage; // what is wrong, one report each
    std::vector<std::string> notes;  // quirks read as their users expect, said as notes
    std::vector<std::string> checks; // what a test says: sound but unusual (a disk's BAM)
    std::string disk_name{};         // a disk image's, cut at its filling
    std::string disk_id{};
};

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
