// Writes a 1541 disk as the drive's head would see it, for the tests: each
// track's GCR (syncs, header and data blocks, gaps), kept as a G64 or as a
// nibbler's NIB reads, with the hooks the damage tests need.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace quarn::testing {

// A 1541's sectors on `track` (21, 19, 18 or 17 by its zone), and where a
// sector's 256 bytes lie in a .d64.
int sectors_on_1541_track(int track);
std::size_t d64_offset(int track, int sector);

// GCR of `plain`: ten bits for each byte, packed from the top bit.
std::string gcr_of(std::string_view plain);

// A header block before coding: $08, checksum, sector, track, ID2, ID1, $0F, $0F.
std::string header_block(int track, int sector, std::uint8_t id1, std::uint8_t id2);

// A data block before coding: $07, the 256 bytes, their XOR, $00, $00.
std::string data_block(std::string_view sector);

// A track's bytes: per sector a sync, its header, a gap, a sync, its data
// and a gap, filled with gap bytes to the zone's length. `header` may
// change a sector's header block before it is coded.
using header_change = std::function<std::string(int track, int sector, std::string header)>;
std::string gcr_track(std::string_view d64, int track, std::uint8_t id1, std::uint8_t id2,
                      const header_change& header = {});

// A G64 of the .d64 (35 or 40 tracks, no error bytes), its disk ID read
// from 18/0. `data_at` gives where each sector's data block's GCR begins
// in the file; `track` may change or rotate a track's bytes.
struct g64_image {
    std::string bytes;
    std::map<std::pair<int, int>, std::size_t> data_at;
    std::map<int, std::size_t> track_at; // where each whole track's bytes begin
};
using track_change = std::function<std::string(int track, std::string bits)>;
g64_image g64_of(std::string_view d64, const track_change& track = {},
                 const header_change& header = {});

// The bytes of a G64 track, whole tracks only, as a nibbler reads them:
// each track's bits repeated to 8 KiB, begun at a bit chosen by `seed`.
std::string nib_of(const g64_image& g64, std::uint32_t seed);

// `bits` turned by `shift` bits: what a read begun elsewhere gives.
std::string rotated_bits(std::string_view bits, std::size_t shift, std::size_t size);

} // namespace quarn::testing
