// Writes C64 ARC archives (versions 1 and 2, every packing mode) and SDAs
// for the tests: an encoder of our own, proven by having cbmconvert decode
// what it writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::testing {

struct arc_member_input {
    std::string name; // PETSCII, at most 16 bytes
    char type = 'P';  // P, S, U or R
    std::string bytes;
    int mode =
        0; // 0 stored, 1 run-length, 2 Huffman, 3 LZW, 4 Huffman of run-length, 5 one-pass LZW
    std::uint8_t record_length = 0;
};

// One entry: header, packed bytes, padding to whole blocks of 254.
std::string arc_entry(const arc_member_input& member, int version);

// The entries back to back; with `sda`, behind a BASIC stub whose line
// number says where they begin.
std::string arc_bytes(const std::vector<arc_member_input>& members, int version, bool sda = false);

} // namespace quarn::testing
