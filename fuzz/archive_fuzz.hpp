// What every archive reader must hold to, whatever its bytes claim: each
// member lies inside the file and within a C64 file's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "formats/archive.hpp"

namespace quarn::fuzzing {

inline void check_members(const archive_directory& read, std::int64_t file_size) {
    for (const dir_entry& entry : read.entries) {
        const member_place& place = entry.place;
        if (entry.size < 0 || entry.size > c64_file_limit || place.at < 0 || place.stored < 0 ||
            place.stored + static_cast<std::int64_t>(place.lead_size) < entry.size ||
            (place.stored > 0 && place.at + place.stored > file_size))
            std::abort();
    }
}

// The bytes given read by `read_directory` as the head of files of several
// sizes: the directory alone, a little more, much more.
template <typename Reader>
int check_reader(const std::uint8_t* data, std::size_t size, Reader read_directory) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (std::int64_t extra : {0, 1, 300, 1 << 20}) {
        std::int64_t file_size = static_cast<std::int64_t>(size) + extra;
        check_members(read_directory(bytes, file_size), file_size);
    }
    return 0;
}

} // namespace quarn::fuzzing
