#include "formats/t64.hpp"

#include <algorithm>
#include <numeric>
#include <string>

namespace quarn {

namespace {

struct tape_file {
    std::size_t slot = 0;
    std::uint16_t start = 0;
    std::uint16_t end = 0;
    std::uint32_t offset = 0;
    std::string name;
    char type = 'P';
};

// The C64 file type byte: 0x81 sequential, 0x83 user, 0x84 relative; any
// other value loads as a program.
char type_letter(unsigned char type) {
    switch (type & 0x07) {
    case 1:
        return 'S';
    case 3:
        return 'U';
    default:
        return 'P';
    }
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
    // Each file runs to the next one's data or the end of the tape.
    std::vector<std::size_t> by_offset(files.size());
    std::iota(by_offset.begin(), by_offset.end(), 0);
    std::stable_sort(by_offset.begin(), by_offset.end(), [&](std::size_t a, std::size_t b) {
        return files[a].offset < files[b].offset;
    });
    std::vector<std::int64_t> room(files.size());
    for (std::size_t rank = 0; rank < by_offset.size(); ++rank) {
        std::int64_t until =
            rank + 1 < by_offset.size() ? files[by_offset[rank + 1]].offset : file_size;
        room[by_offset[rank]] = std::min(until, file_size) - files[by_offset[rank]].offset;
    }
    for (std::size_t index = 0; index < files.size(); ++index) {
        const tape_file& file = files[index];
        std::string member = "entry " + std::to_string(file.slot + 1) + " \"" + file.name + "\": ";
        std::int64_t length = std::max<std::int64_t>(room[index], 0);
        if (file.offset > file_size)
            directory.damage.push_back(
                member + "its data would begin at " + std::to_string(file.offset) +
                ", past the end of the file (" + std::to_string(file_size) + " bytes)");
        else if (room[index] == 0 && file.offset < file_size)
            directory.damage.push_back(member + "its data begin where another file's do");
        // A sane end address that leaves less than the room is the true length.
        if (file.end > file.start && file.end - file.start <= length)
            length = file.end - file.start;
        length = std::min(length, c64_file_limit - 2);
        // Every tape file loads to its start address, which leads its bytes
        // whatever its type, as cbmconvert reads it too.
        dir_entry entry = archive_entry(file.name, file.type, length + 2);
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
