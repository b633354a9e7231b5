// Reading the catalogues archivists publish: Logiqx XML (<game> or
// <machine>) and ClrMamePro text, into one list of entries, each a file a
// download should hold, with its size and checksums.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/xml_reader.hpp"

namespace quarn {

// Lower-case hex digits held in place, as a catalogue holds hundreds of
// thousands; none given when the first is 0.
template <std::size_t digit_count> struct hex_digest {
    std::array<char, digit_count> digits{};
    bool given() const { return digits[0] != '\0'; }
    std::string_view text() const {
        return given() ? std::string_view(digits.data(), digit_count) : std::string_view();
    }
};

enum class dump_status : std::uint8_t { good, baddump, nodump, verified };

struct dat_entry {
    std::uint32_t game = 0; // its index in dat_contents::games
    std::string name;
    std::int64_t size = -1; // -1: not given (a nodump entry may leave it out)
    std::uint32_t crc32 = 0;
    bool has_crc = false;
    hex_digest<32> md5;
    hex_digest<40> sha1;
    dump_status status = dump_status::good;
};

struct dat_contents {
    std::string name; // the set's, from its header
    std::vector<std::string> games;
    std::vector<dat_entry> entries;
};

struct dat_read {
    dat_contents contents;
    std::string problem; // "" when read whole
    std::size_t line = 0;
};

// Tells the form by its first byte that is not blank: '<' for XML.
dat_read read_dat(const byte_source& source);

} // namespace quarn
