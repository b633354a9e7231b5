// Builds library files byte by byte for tests, fixtures and the bundled sample.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::testing {

struct member {
    std::string name;      // written as the name line
    std::string type_line; // "P" for a program, anything else for a sequential file
    std::string bytes;
};

// "DWB", the count line, three lines per member, then the members' bytes.
std::string library_bytes(const std::vector<member>& members);

// The same, with the count line and every directory line taken as given.
std::string library_bytes(const std::string& count_line, const std::vector<std::string>& lines,
                          const std::string& data);

// The form a C64 program writes: numbers as BASIC prints them, a blank,
// the digits and a blank ("DWB 3 ", " 256 ").
std::string c64_library_bytes(const std::vector<member>& members);

// What a text-mode transfer makes of a file: a line feed after every CR.
std::string with_crlf(const std::string& bytes);

// Random members as C64 users stored them: names of capitals, digits and
// signs, every type, bytes rich in CR and LF; `seed` picks them.
std::vector<member> random_members(std::uint32_t seed, int count, std::size_t largest);

// Writes bytes to a file; on failure says why on standard error and returns false.
bool save_bytes(const std::string& path, const std::string& bytes);

// Deterministic filler bytes covering all 256 values.
std::string pattern_bytes(std::size_t size, std::uint32_t seed);

} // namespace quarn::testing
