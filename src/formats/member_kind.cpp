#include "formats/member_kind.hpp"

#include "formats/geos.hpp"
#include "formats/layers.hpp"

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
    return look_inside(entry, first, deep_look{});
}

namespace {

// What a member is that no container kind claims.
std::string other_kind(std::string_view first) {
    if (is_cpm_library(first))
        return "CP/M library";
    if (first.starts_with(std::string_view("C64File\0", 8)))
        return "PC64 file";
    if (std::optional<layer_kind> layer = tell_layer(first))
        return std::string(layer_row_of(*layer).words);
    return {};
}

// A program's load address, and what its first BASIC line says.
void look_at_program(std::string_view first, member_look& look) {
    look.load_address = static_cast<std::uint16_t>(at(first, 0) | at(first, 1) << 8);
    if (*look.load_address != 0x0801)
        return;
    std::size_t text = first_basic_line(first);
    if (text == 0)
        return;
    look.basic = true;
    if (at(first, text) != sys_token)
        return;
    std::size_t digit = text + 1;
    while (digit < first.size() && first[digit] == ' ')
        ++digit;
    std::uint32_t address = 0;
    std::size_t digits = 0;
    for (; digit < first.size() && first[digit] >= '0' && first[digit] <= '9' && digits < 6;
         ++digit, ++digits)
        address = address * 10 + static_cast<std::uint32_t>(first[digit] - '0');
    if (digits > 0)
        look.sys_address = address;
}

} // namespace

void deep_look::take(std::string_view first, std::int64_t size, std::string_view bytes) {
    auto catch_from = [this](std::int64_t from, std::string_view block) {
        for (wanted& one : further) {
            std::int64_t next = one.place.at + static_cast<std::int64_t>(one.bytes.size());
            std::int64_t end = one.place.at + static_cast<std::int64_t>(one.place.size);
            if (next >= end || next < from ||
                next >= from + static_cast<std::int64_t>(block.size()))
                continue;
            auto offset = static_cast<std::size_t>(next - from);
            one.bytes.append(block.substr(offset, static_cast<std::size_t>(end - next)));
        }
    };
    // The places are known once the first bytes are: what lies among
    // them is caught from them, what lies further as it streams by.
    if (!decided &&
        (first.size() >= member_probe_size || static_cast<std::int64_t>(first.size()) >= size)) {
        decided = true;
        for (const container_row& row : container_rows())
            if (row.look_further != nullptr && row.may_be(first, size))
                if (std::optional<further_bytes> place = row.look_further(first, size))
                    further.push_back({*place, {}});
        catch_from(0, first);
    }
    catch_from(seen, bytes);
    seen += static_cast<std::int64_t>(bytes.size());
}

std::string deep_look::bytes_at(further_bytes place) const {
    for (const wanted& one : further)
        if (one.place.at == place.at && one.place.size == place.size)
            return one.bytes;
    return {};
}

member_look look_inside(const dir_entry& entry, std::string_view first, const deep_look& deep) {
    member_look look;
    if (entry.geos != 0) {
        // Its bytes are the Convert form: what it is, the entry says.
        std::string_view type = geos_type_name(entry.geos);
        look.kind = "GEOS " + std::string(type.starts_with("GEOS") ? "file" : type) +
                    (first.size() > 21 && first[21] == 1 ? ", VLIR" : "");
        return look;
    }
    // What -x would open it as, told as opening tells it.
    std::optional<container_kind> kind = tell_container(
        first, std::max(entry.size, 0), [&](further_bytes place) { return deep.bytes_at(place); });
    bool program = c64_type_of(entry) == c64_type::prg && first.size() >= 2;
    if (kind) {
        const container_row& row = row_of(*kind);
        look.kind = row.words;
        if (row.basic_stub && program)
            look_at_program(first, look);
        return look;
    }
    look.kind = other_kind(first);
    if (!look.kind.empty())
        return look;
    if (program)
        look_at_program(first, look);
    else if (c64_type_of(entry) != c64_type::prg && is_petscii_text(first))
        look.kind = "PETSCII text";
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
