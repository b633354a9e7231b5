// What a member is, from its first bytes: a program's load address and
// whether it is BASIC (and starts machine code with SYS), or an archive or
// text inside the archive. Reading stays one pass: only the bytes that
// stream by first are looked at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "formats/library_reader.hpp"

namespace quarn {

// How many first bytes the look needs.
inline constexpr std::size_t member_probe_size = 256;

struct member_look {
    std::optional<std::uint16_t> load_address; // programs only
    bool basic = false;                        // loads at 0x0801 and its first line parses
    std::optional<std::uint32_t> sys_address;  // the first line is SYS <digits>
    std::string kind; // "C64 library", "CP/M library", "PC64 file", "Lynx archive",
                      // "ARC archive", "SDA archive", "T64 archive", "zip", "gzip",
                      // "PETSCII text", "GEOS application" (a GEOS file's type), or ""
};

// `first` holds the member's first bytes (fewer when it is shorter).
member_look look_inside(const dir_entry& entry, std::string_view first);

// What tells a member past its first bytes, caught as it streams by (its
// first bytes so far and each block in turn), so that a look names what -x
// would open: a self-dissolving ARC's first entry, which its stub says
// where to find, and where a disk image of the member's size keeps its
// format byte.
struct deep_look {
    std::int64_t seen = 0;
    std::optional<std::int64_t> entry_at;
    std::string header;
    std::optional<char> drive_byte; // at a 1541 or 1571 image's format byte's place
    std::optional<char> d81_byte;   // at a 1581 image's

    void take(std::string_view first, std::string_view bytes);
    bool found_sda() const;
};

// The look, with an SDA or a disk image named as one when it was found.
member_look look_inside(const dir_entry& entry, std::string_view first, const deep_look& deep);

// "  $0801 BASIC SYS 2061", "  zip", ... : what -lv adds; "" when nothing is known.
std::string look_details(const member_look& look);

// The total line of -lv: files, blocks, and whether one 1541 disk holds them.
std::string disk_total(std::int64_t files, std::int64_t blocks);

} // namespace quarn
