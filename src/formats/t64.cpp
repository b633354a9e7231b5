#include "formats/t64.hpp"

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>

namespace quarn {

namespace {

std::string hex4(std::uint16_t value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    return {digits[value >> 12], digits[value >> 8 & 0xF], digits[value >> 4 & 0xF],
            digits[value & 0xF]};
}

struct tape_file {
    std::size_t slot = 0;
    std::uint16_t start = 0;
    std::uint16_t end = 0;
    std::uint32_t offset = 0;
    std::string name;
    char type = 'P';
};

// The end address one early converter wrote for every file.
constexpr std::uint16_t converter_end = 0xC3C6;

// The C64 file type byte. A tape file is loaded as a program: the tape's
// own header types (1 and 3 are programs) and any byte that names no disk
// type are programs. Only the disk types of closed sequential (0x81) and
// user (0x83) files say otherwise; a relative file (0x84) needs a record
// length that a tape does not keep, so it is a program too.
char type_letter(unsigned char type) {
    switch (type) {
    case 0x81:
        return 'S';
    case 0x83:
        return 'U';
    default:
        return 'P';
    }
}

// The length the end address gives, when it gives one: an end before the
// start gives none, and an end equal to the start an empty file.
std::optional<std::int64_t> stated_length(const tape_file& file) {
    if (file.end < file.start)
        return std::nullopt;
    return file.end - file.start;
}

// The bytes a tape file takes: the room up to the next file's data (the
// tape's end for the last), unless its end address says it is empty or, for
// the last, shorter (transfer padding follows). What disagrees is said:
// damage where bytes are missing or shared, a note where only the end
// address is wrong.
std::int64_t tape_length(const tape_file& file, std::int64_t room, bool last,
                         std::int64_t file_size, std::int64_t directory_end,
                         const std::string& member, archive_directory& directory) {
    std::int64_t length = std::max<std::int64_t>(room, 0);
    std::optional<std::int64_t> stated = stated_length(file);
    if (file.offset < directory_end && stated != 0)
        directory.damage.push_back(member + "its data would begin at " +
                                   std::to_string(file.offset) + ", inside the tape's directory (" +
                                   std::to_string(directory_end) + " bytes)");
    if (file.offset > file_size) {
        directory.damage.push_back(member + "its data would begin at " +
                                   std::to_string(file.offset) + ", past the end of the file (" +
                                   std::to_string(file_size) + " bytes)");
        return length;
    }
    if (stated == 0)
        return 0;
    if (room == 0 && file.offset < file_size) {
        directory.damage.push_back(member + "its data begin where another file's do");
        return length;
    }
    bool sane = stated && file.end != converter_end;
    if (sane && *stated > length) {
        // The tape lost bytes, or another file's data begin inside this one's.
        directory.damage.push_back(
            member + (last ? "the tape ends early: " : "the next file's data begin inside it: ") +
            std::to_string(length) + " of " + std::to_string(*stated) + " bytes");
        return length;
    }
    if (sane && *stated < length && last) {
        directory.notes.push_back(member + "its end address gives " + std::to_string(*stated) +
                                  " bytes and " + std::to_string(length - *stated) +
                                  " more follow it to the end of the tape; they are left out");
        return *stated;
    }
    if (stated != length)
        directory.notes.push_back(
            member + "its end address $" + hex4(file.end) +
            (file.end == converter_end ? ", which an early converter wrote for every file," : "") +
            " gives " + (stated ? std::to_string(*stated) : std::string("no")) +
            " bytes; its length is taken from " +
            (last ? "the end of the tape: " : "where the next file's data begin: ") +
            std::to_string(length) + " bytes");
    return length;
}

} // namespace

bool is_t64(std::string_view first) {
    if (first.size() < t64_header_size || !first.starts_with("C64") ||
        first.starts_with(std::string_view("C64File\0", 8)))
        return false;
    std::uint32_t version = little_endian(first, 32, 2);
    return version == 0x0100 || version == 0x0101;
}

std::size_t t64_directory_size(std::string_view header) {
    if (header.size() < t64_header_size)
        return t64_header_size;
    return t64_header_size + t64_entry_size * little_endian(header, 34, 2);
}

archive_directory read_t64_directory(std::string_view head, std::int64_t file_size) {
    archive_directory directory;
    if (head.size() < t64_header_size) {
        directory.damage.push_back("the file ends inside its 64-byte header");
        return directory;
    }
    std::size_t slots =
        (std::min(head.size(), t64_directory_size(head)) - t64_header_size) / t64_entry_size;
    if (t64_directory_size(head) > head.size())
        directory.damage.push_back("the directory promises " +
                                   std::to_string(little_endian(head, 34, 2)) +
                                   " entries and the file ends after " + std::to_string(slots));
    std::vector<tape_file> files;
    for (std::size_t slot = 0; slot < slots; ++slot) {
        std::string_view entry =
            head.substr(t64_header_size + slot * t64_entry_size, t64_entry_size);
        if (entry[0] == 0)
            continue; // a free slot
        tape_file file{slot,
                       static_cast<std::uint16_t>(little_endian(entry, 2, 2)),
                       static_cast<std::uint16_t>(little_endian(entry, 4, 2)),
                       little_endian(entry, 8, 4),
                       std::string(entry.substr(16, 16)),
                       type_letter(static_cast<unsigned char>(entry[1]))};
        file.name.erase(file.name.find_last_not_of(' ') + 1);
        files.push_back(std::move(file));
    }
    // Each file runs to where the next file's data begin, or to the end of
    // the tape. An empty file (end = start) begins where another may, and
    // takes none of its room: it sorts first among equal offsets.
    std::vector<std::size_t> by_offset(files.size());
    std::iota(by_offset.begin(), by_offset.end(), 0);
    auto empty = [&](std::size_t index) { return stated_length(files[index]) == 0; };
    std::stable_sort(by_offset.begin(), by_offset.end(), [&](std::size_t a, std::size_t b) {
        if (files[a].offset != files[b].offset)
            return files[a].offset < files[b].offset;
        return empty(a) && !empty(b);
    });
    std::vector<std::int64_t> room(files.size());
    std::vector<bool> last(files.size(), false);
    for (std::size_t rank = 0; rank < by_offset.size(); ++rank) {
        bool is_last = rank + 1 == by_offset.size();
        std::int64_t until = is_last ? file_size : files[by_offset[rank + 1]].offset;
        room[by_offset[rank]] = std::min(until, file_size) - files[by_offset[rank]].offset;
        last[by_offset[rank]] = is_last;
    }
    std::int64_t directory_end = static_cast<std::int64_t>(t64_directory_size(head));
    for (std::size_t index = 0; index < files.size(); ++index) {
        const tape_file& file = files[index];
        std::string member = "entry " + std::to_string(file.slot + 1) + " \"" + file.name + "\": ";
        std::int64_t length = tape_length(file, room[index], last[index], file_size, directory_end,
                                          member, directory);
        length = std::min(length, c64_file_limit - 2);
        // Every tape file loads to its start address, which leads its bytes
        // whatever its type, as cbmconvert reads it too.
        dir_entry entry = archive_entry(file.name, file.type, length + 2);
        entry.place.kind = container_kind::t64;
        entry.place.at = file.offset;
        entry.place.stored = length;
        entry.place.lead = {static_cast<char>(file.start & 0xFF),
                            static_cast<char>(file.start >> 8)};
        entry.place.lead_size = 2;
        directory.entries.push_back(std::move(entry));
    }
    return directory;
}

} // namespace quarn
