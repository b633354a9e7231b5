// ZipCode packs: a 1541 disk packed into four files, 1!name to 4!name (and
// 5!name for 40 tracks), found side by side by their names. Each part
// begins with its load address and then holds records of one sector each,
// in any order, each whole, run-length or filled. The pack is read from
// its parts framed one after another, each after its length, so that a
// part cut short still ends where it ends.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/gcr.hpp"

namespace quarn {

inline constexpr int zipcode_parts = 5;

// "1!game.prg": part 1 of the pack "game". Nothing for a name that is
// no part (SixPack's "1!!name" is none).
struct zipcode_name {
    int part = 0; // 1 to 5
    std::string pack;
};
std::optional<zipcode_name> zipcode_part_of(std::string_view file_name);

// The same question, asked of every member met, answered without a copy.
bool is_zipcode_part_name(std::string_view file_name);

// The packs among `names` (file names, no folders), in the order their
// first part comes: each part's place in `names`, or nothing.
struct zipcode_pack {
    std::string name; // as the first of its parts met spells it
    std::array<std::optional<std::size_t>, zipcode_parts> parts{};
};
std::vector<zipcode_pack> zipcode_packs(const std::vector<std::string>& names);

// "ZipCode part 3!game is missing" for the first part a pack lacks (part
// 5 only ever follows a pack of the first four); empty when it has them.
std::string missing_zipcode_part(const zipcode_pack& pack);

// A part's bytes framed for the pack: its length (four bytes, low first)
// and its bytes.
std::string zipcode_frame(std::string_view part);

// The disk the parts give, read from their frames one after another: a
// .d64 of 35 tracks, 40 with a fifth part, with error bytes where a part
// was cut short or damaged (the damage said in `faults`).
decoded_disk decode_zipcode(std::string_view parts);

} // namespace quarn
