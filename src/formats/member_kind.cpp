#include "formats/member_kind.hpp"

#include "formats/geos.hpp"

#include <algorithm>

#include "formats/arc.hpp"
#include "formats/disk_layout.hpp"
#include "formats/disk_reader.hpp"
#include "formats/t64.hpp"

namespace quarn {

namespace {

std::uint8_t at(std::string_view bytes, std::size_t index) {
    return static_cast<std::uint8_t>(bytes[index]);
}

constexpr std::uint8_t sys_token = 0x9E;

// A BASIC program's first line, after its two load-address bytes: a link
// to the next line past this one, a line number, tokens and a zero byte.
// Returns where the line's text starts, or 0 when it does not parse.
std::size_t first_basic_line(std::string_view program) {
    if (program.size() < 7)
        return 0;
    std::uint16_t link = static_cast<std::uint16_t>(at(program, 2) | at(program, 3) << 8);
    std::size_t end = program.find('\0', 6);
    if (end == std::string_view::npos)
        return 0;
    // The link points at the next line, just past this one's zero byte.
    std::size_t next = 0x0801 + (end + 1 - 2);
    return link == next ? 6 : 0;
}

bool is_lynx(std::string_view program) {
    // The BASIC stub ends with three zero bytes, then CR, a number, and a
    // text naming LYNX in PETSCII capitals.
    std::size_t stub_end = program.find(std::string_view("\0\0\0", 3), 2);
    return stub_end != std::string_view::npos &&
           program.find("LYNX", stub_end) != std::string_view::npos &&
           program.find('\r', stub_end) != std::string_view::npos;
}

// An ARC that starts with its first entry (an SDA's stub hides its start
// beyond the bytes looked at).
bool is_arc_at_start(std::string_view first) {
    std::optional<arc_start> start = find_arc_start(first);
    return start && start->offset == 0 && parse_arc_header(first);
}

bool is_petscii_text(std::string_view bytes) {
    if (bytes.empty())
        return false;
    std::size_t plain = 0;
    for (char character : bytes) {
        auto byte = static_cast<std::uint8_t>(character);
        if ((byte >= 0x20 && byte <= 0x5F) || (byte >= 0xC1 && byte <= 0xDA) || byte == 0x0D)
            ++plain;
    }
    return plain * 10 >= bytes.size() * 9; // mostly text
}

} // namespace

member_look look_inside(const dir_entry& entry, std::string_view first) {
    member_look look;
    if (entry.geos != 0) {
        // Its bytes are the Convert form: what it is, the entry says.
        std::string_view type = geos_type_name(entry.geos);
        look.kind = "GEOS " + std::string(type.starts_with("GEOS") ? "file" : type) +
                    (first.size() > 21 && first[21] == 1 ? ", VLIR" : "");
        return look;
    }
    if (first.starts_with("DWB"))
        look.kind = "C64 library";
    else if (is_cpm_library(first))
        look.kind = "CP/M library";
    else if (first.starts_with(std::string_view("C64File\0", 8)))
        look.kind = "PC64 file";
    else if (first.starts_with("PK\x03\x04"))
        look.kind = "zip";
    else if (first.starts_with("\x1F\x8B"))
        look.kind = "gzip";
    else if (is_t64(first))
        look.kind = "T64 archive";
    else if (is_arc_at_start(first))
        look.kind = "ARC archive";
    // A program's first two bytes are its load address, unless it is a
    // file of another kind stored as a program.
    if (c64_type_of(entry) == c64_type::prg && first.size() >= 2 && look.kind.empty()) {
        look.load_address = static_cast<std::uint16_t>(at(first, 0) | at(first, 1) << 8);
        if (*look.load_address == 0x0801) {
            if (std::size_t text = first_basic_line(first); text != 0) {
                look.basic = true;
                if (at(first, text) == sys_token) {
                    std::size_t digit = text + 1;
                    while (digit < first.size() && first[digit] == ' ')
                        ++digit;
                    std::uint32_t address = 0;
                    std::size_t digits = 0;
                    for (; digit < first.size() && first[digit] >= '0' && first[digit] <= '9' &&
                           digits < 6;
                         ++digit, ++digits)
                        address = address * 10 + static_cast<std::uint32_t>(first[digit] - '0');
                    if (digits > 0)
                        look.sys_address = address;
                }
            }
            if (is_lynx(first))
                look.kind = "Lynx archive";
        }
    } else if (c64_type_of(entry) != c64_type::prg && look.kind.empty() && is_petscii_text(first)) {
        look.kind = "PETSCII text";
    }
    return look;
}

namespace {

// Where a disk image of each drive keeps its format byte, and the byte.
format_byte format_byte_of_drive(disk_kind kind) {
    return format_byte_of(*disk_shape_of_size(geometry_of(kind).size));
}

void catch_byte(std::optional<char>& caught, std::size_t at, std::int64_t seen,
                std::string_view bytes) {
    std::int64_t from = static_cast<std::int64_t>(at) - seen;
    if (from >= 0 && from < static_cast<std::int64_t>(bytes.size()))
        caught = bytes[static_cast<std::size_t>(from)];
}

} // namespace

void deep_look::take(std::string_view first, std::string_view bytes) {
    if (!entry_at && first.size() >= 8)
        if (std::optional<arc_start> start = find_arc_start(first); start && start->self_dissolving)
            entry_at = start->offset;
    if (entry_at && header.size() < arc_header_limit) {
        std::int64_t from = *entry_at + static_cast<std::int64_t>(header.size()) - seen;
        if (from >= 0 && from < static_cast<std::int64_t>(bytes.size()))
            header.append(
                bytes.substr(static_cast<std::size_t>(from), arc_header_limit - header.size()));
    }
    catch_byte(drive_byte, format_byte_of_drive(disk_kind::d64).at, seen, bytes);
    catch_byte(d81_byte, format_byte_of_drive(disk_kind::d81).at, seen, bytes);
    seen += static_cast<std::int64_t>(bytes.size());
}

bool deep_look::found_sda() const {
    return entry_at && parse_arc_header(header).has_value();
}

member_look look_inside(const dir_entry& entry, std::string_view first, const deep_look& deep) {
    // A disk image is told by its size and its format byte, as -x tells it.
    if (std::optional<disk_shape> shape =
            disk_shape_of_size(static_cast<std::size_t>(std::max(entry.size, 0)));
        shape && entry.geos == 0) {
        const std::optional<char>& caught =
            shape->kind == disk_kind::d81 ? deep.d81_byte : deep.drive_byte;
        if (caught && *caught == format_byte_of(*shape).value) {
            member_look look;
            look.kind = std::string(geometry_of(shape->kind).extension.substr(1)) + " disk image";
            return look;
        }
    }
    member_look look = look_inside(entry, first);
    if (deep.found_sda())
        look.kind = "SDA archive";
    return look;
}

std::string look_details(const member_look& look) {
    std::string details;
    if (look.load_address) {
        static constexpr char hex[] = "0123456789ABCDEF";
        details += "  $";
        for (int shift = 12; shift >= 0; shift -= 4)
            details += hex[*look.load_address >> shift & 0xF];
    }
    if (look.basic)
        details += " BASIC";
    if (look.sys_address)
        details += " SYS " + std::to_string(*look.sys_address);
    if (!look.kind.empty())
        details += "  " + look.kind;
    return details;
}

std::string disk_total(std::int64_t files, std::int64_t blocks) {
    const disk_geometry& d64 = geometry_of(disk_kind::d64);
    std::string total = std::to_string(files) + " files, " + std::to_string(blocks) + " blocks: ";
    if (blocks <= d64.file_blocks && files <= d64.file_entries)
        return total + "fits one 1541 disk (" + std::to_string(d64.file_blocks - blocks) +
               " blocks free)\n";
    return total + "does not fit a 1541 disk; " + disk_holds({blocks, files}, d64) + "\n";
}

} // namespace quarn
