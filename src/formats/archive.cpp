#include "formats/archive.hpp"

#include <algorithm>

#include "formats/arc.hpp"
#include "formats/disk_layout.hpp"
#include "formats/lynx.hpp"
#include "formats/t64.hpp"

namespace quarn {

std::string_view archive_kind_name(archive_kind kind) {
    switch (kind) {
    case archive_kind::lynx:
        return "lynx";
    case archive_kind::arc:
        return "arc";
    case archive_kind::sda:
        return "sda";
    case archive_kind::t64:
        return "t64";
    case archive_kind::d64:
        return "d64";
    case archive_kind::d71:
        return "d71";
    case archive_kind::zip:
        return "zip";
    case archive_kind::d81:
        return "d81";
    case archive_kind::library:
        break;
    }
    return "library";
}

std::string member_held_short(const dir_entry& entry, std::int64_t bytes_read) {
    std::string counts = std::to_string(bytes_read) + " of " + std::to_string(entry.size);
    if (is_host_file(entry.place))
        return "the zip entry holds " + counts + " bytes its directory gives";
    return "library ends early: " + counts + " bytes";
}

std::optional<archive_kind> archive_kind_of(std::string_view first) {
    if (is_t64(first))
        return archive_kind::t64;
    if (lynx_directory_start(first))
        return archive_kind::lynx;
    if (first.starts_with(std::string_view("PK\x03\x04", 4)) ||
        first.starts_with(std::string_view("PK\x05\x06", 4)))
        return archive_kind::zip;
    return std::nullopt;
}

bool may_hold_members(std::string_view first, std::int64_t size) {
    if (first.starts_with("DWB") || archive_kind_of(first))
        return true;
    // A disk image has no signature: one of an image's sizes may be one,
    // which its reader decides.
    if (size > 0 && disk_shape_of_size(static_cast<std::size_t>(size)))
        return true;
    std::optional<arc_start> start = find_arc_start(first);
    if (!start)
        return false;
    if (!start->self_dissolving)
        return parse_arc_header(first).has_value();
    if (start->offset + 2 >= size) // an entry needs its magic byte and mode
        return false;
    auto at = static_cast<std::size_t>(start->offset);
    return at + arc_header_limit > first.size() || parse_arc_header(first.substr(at)).has_value();
}

std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t index = width; index-- > 0;)
        value = value << 8 | static_cast<unsigned char>(bytes[at + index]);
    return value;
}

dir_entry archive_entry(std::string_view stored_name, char type_letter, std::int64_t size) {
    std::string_view name = text_of(stored_name.substr(0, name_limit));
    if (std::size_t end = name.find_last_not_of('\xA0'); end != std::string_view::npos)
        name = name.substr(0, end + 1);
    else
        name = {};
    dir_entry entry;
    entry.stored_name = std::string(name);
    entry.name = lowered_ascii(name);
    entry.type_line = std::string(1, type_letter);
    entry.type = type_letter == 'P' ? "prg" : "seq";
    entry.relative = type_letter == 'R';
    entry.del = type_letter == 'D';
    entry.size = static_cast<std::int32_t>(std::clamp<std::int64_t>(size, 0, c64_file_limit));
    return entry;
}

} // namespace quarn
