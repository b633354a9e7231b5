// What every archive reader must hold to, whatever its bytes claim: each
// member lies inside the file and within a C64 file's size.
#pragma once

#include <cstdint>
#include <cstdlib>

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

// File sizes around the bytes given: the directory alone, a little more, much more.
inline constexpr std::int64_t extra_sizes[] = {0, 1, 300, 1 << 20};

} // namespace quarn::fuzzing
