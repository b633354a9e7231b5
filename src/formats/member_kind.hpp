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
#include <vector>

#include "formats/containers.hpp"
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
// would open: the bytes each kind of container asks for further in (an
// SDA's first entry, a disk image's format byte).
struct deep_look {
    struct wanted {
        further_bytes place;
        std::string bytes; // caught so far, from place.at on
    };
    std::int64_t seen = 0;
    bool decided = false;
    std::vector<wanted> further{};

    // `first` the member's first bytes so far, `size` its size, `bytes` its next block.
    void take(std::string_view first, std::int64_t size, std::string_view bytes);
    std::string bytes_at(further_bytes place) const;
};

// The look, with the container it is named as the table tells it.
member_look look_inside(const dir_entry& entry, std::string_view first, const deep_look& deep);

// "  $0801 BASIC SYS 2061", "  zip", ... : what -lv adds; "" when nothing is known.
std::string look_details(const member_look& look);

// The total line of -lv: files, blocks, and whether one 1541 disk holds them.
std::string disk_total(std::int64_t files, std::int64_t blocks);

} // namespace quarn
