/*
 * Small helpers shared by the container readers: they fetch bytes from an open container, decode
 * its numbers, turn a stored name and size into a directory entry, and bound what one download may
 * unpack to.
 */
#include "formats/archive.hpp"

#include <algorithm>
#include <cerrno>

#include "formats/arc.hpp"
#include "formats/disk_layout.hpp"
#include "formats/lynx.hpp"
#include "formats/t64.hpp"

namespace quarn {

std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint32_t value = 0;
    // Starts at the highest byte, so each step shifts the ones before it up: bytes 01 08 at width
    // 2 give 0x08, then 0x0801. The indexing is unchecked, so the caller must know that `at +
    // width` lies within `bytes`.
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

std::string container_file::bytes(std::int64_t offset, std::size_t count) const {
    if (read_at == nullptr)
        return bytes_at(file, offset, count, &error);
    std::string read(count, '\0');
    std::int64_t got = read_at(file, offset, read);
    if (got < 0)
        error = errno;
    // A failed read gives an empty string, as a read at the file's end does. Only `error` tells
    // them apart, and a later good read here does not clear it.
    read.resize(static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
    return read;
}

std::int64_t download_bound(std::int64_t download_size) {
    constexpr std::int64_t floor = std::int64_t{1} << 30;
    constexpr std::int64_t factor = 1000;
    return std::max(floor, download_size * factor);
}

} // namespace quarn
