// Writing C64 libraries: the directory in the form a C64 program writes it,
// and what a host file becomes as a member (its C64 name and type).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// The most members a count line holds, and a member's size limit.
inline constexpr std::size_t most_members = 32767;
inline constexpr std::int64_t member_size_limit = std::int64_t{1} << 31;

struct new_member {
    std::string name;      // C64 bytes, at most 16
    std::string type_line; // "P", "S", "U", or as another library held it
    std::int64_t size = 0;
};

// "DWB", the count and three lines a member, numbers as BASIC prints them:
// a blank, the digits, a blank ("DWB 3 ", " 256 "), each line ending in CR.
std::string library_directory_text(const std::vector<new_member>& members);

// What a host file becomes: a PC64 file (.p00, .s00, .u00 with its header)
// its stored name and type; a .prg, .seq or .usr file its host name as a
// C64 writes names and the type of its extension; any other file a
// sequential file under its host name.
struct host_member {
    std::string name;
    std::string type_line;
    std::size_t data_offset = 0; // a PC64 file's bytes follow its header
    bool cut = false;            // the host name was longer than 16 C64 characters
};
host_member member_of_host_file(std::string_view file_name, std::string_view first_bytes);

// The type a host file's name gives it, one rule wherever host files
// become C64 files (a new library, a zip's entries): 'P', 'S' or 'U' by a
// .prg, .seq or .usr ending, 'S' for any other (a readme.txt, a file.nfo).
char host_file_type(std::string_view file_name);

} // namespace quarn
