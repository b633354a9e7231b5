// Catalogues in the Logiqx XML form ROM managers read (TOSEC and No-Intro
// sets): a header naming the set, one game per download and one rom per
// file it holds, with its size and its CRC-32, MD5 and SHA-1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

struct dat_rom {
    std::string name; // a path: a zip's entry, or through containers (game.d64/INTRO.prg)
    std::int64_t size = 0;
    std::string crc32; // 8 lower-case hex digits
    std::string md5;
    std::string sha1;
};

struct dat_game {
    std::string name; // the download's name without its extension
    std::vector<dat_rom> roms;
};

struct dat_header {
    std::string name;   // the set's
    std::string date;   // 2026-12-18
    std::string author; // quarn VERSION
};

// Text as an XML attribute or element holds it: markup characters as
// entities, what XML 1.0 cannot hold (C0 controls but tab, line feed and
// carriage return; bytes that are not UTF-8) as U+FFFD.
std::string xml_text(std::string_view text);

// The declaration, the DOCTYPE, <datafile> and its <header>.
std::string dat_begin(const dat_header& header);
std::string dat_game_xml(const dat_game& game);
std::string dat_end();

} // namespace quarn
