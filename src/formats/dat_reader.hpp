// Reading the catalogues archivists publish: Logiqx XML (<game> or
// <machine>) and ClrMamePro text, into one list of entries, each a file a
// download should hold, with its size and checksums.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/xml_reader.hpp"

namespace quarn {

enum class dump_status : std::uint8_t { good, baddump, nodump, verified };

struct dat_entry {
    std::uint32_t game = 0; // its index in dat_contents::games
    std::string name;
    std::int64_t size = -1; // -1: not given (a nodump entry may leave it out)
    std::uint32_t crc32 = 0;
    bool has_crc = false;
    std::string md5; // lower-case hex, or empty
    std::string sha1;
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
