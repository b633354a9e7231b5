// Disks kept as the drive's head sees them: a G64 (one turn of GCR bits per
// track and half track) or a NIB (a nibbler's raw reads, more than one turn
// each), decoded sector by sector into the .d64 they carry. What did not
// decode is kept as a .d64 keeps it: an error byte per sector.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// A 1541 disk decoded from its GCR tracks.
struct decoded_disk {
    // The .d64 (35 tracks, or 40 or 42 when sectors were found past 35),
    // with error bytes when a sector did not decode.
    std::string image;
    // Each sector that did not decode, and each track or half track that
    // held no sectors, one line each: "sector 18/4: its data checksum is
    // wrong (DOS error 23)".
    std::vector<std::string> faults;
    // Why nothing could be decoded at all; empty when `image` holds a disk.
    std::string problem;
    // The faults are the download's damage, not the disk's own (a pack
    // cut short, where a G64's unreadable sector may be copy protection).
    bool damaged = false;
};

bool is_g64(std::string_view first);
bool is_nib(std::string_view first);

decoded_disk decode_g64(std::string_view file);
decoded_disk decode_nib(std::string_view file);

// One track's bits, as a drive reads them over and over: the sectors
// found on it, for the decoder's own tests and the fuzzer. `circular`
// when the bits are one whole turn (a G64's), so that a sector may wrap.
struct gcr_sector {
    int track = 0; // as its header names it
    int sector = 0;
    std::uint8_t id1 = 0, id2 = 0;
    int error = 0; // 0, or the DOS error of what did not decode: 22, 23, 24, 27
    std::string data{};
};
struct gcr_track {
    std::vector<gcr_sector> sectors;
    bool synced = false; // it holds a sync at all
};
gcr_track sectors_on_track(std::string_view bits, bool circular);

} // namespace quarn
