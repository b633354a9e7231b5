// Lynx archives written by cbmconvert and T64 tapes written byte by byte,
// for the tests of archives and of what is nested in them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "c64_reader.hpp"

namespace quarn::testing {

// cbmconvert writes `name` in `where` from native files named name.type,
// one per member: it reads host lower case as PETSCII capitals. Throws
// when cbmconvert fails.
std::filesystem::path lynx_by_cbmconvert(const std::filesystem::path& where,
                                         const std::vector<c64_file>& members,
                                         const std::string& name = "game.lnx");

struct tape_entry {
    std::string name;
    std::uint16_t start;
    std::string data;
    char type = '\x82'; // the 1541's file type byte
};

// A T64 of the files; without `true_ends` every end address is the
// 0xC3C6 that some tape tools wrote.
std::string t64_bytes(const std::vector<tape_entry>& files, bool true_ends);

} // namespace quarn::testing
