// Writes each member into a file of its own, taking exactly its size in
// bytes from the library stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host.hpp"
#include "library_reader.hpp"

namespace quarn {

// Memory stays within one block whatever a member's size.
inline constexpr std::size_t copy_block_size = 8192;

// Output stream buffer, handed to each member file in turn: large members
// go out in few system calls, and small ones spare the system a block-size
// query and a fresh buffer each.
inline constexpr std::size_t member_buffer_size = 256 * 1024;

struct copy_result {
    std::int64_t bytes_read = 0; // bytes taken from the library
    int read_error = 0;          // the system's error number, or 0
    int write_error = 0;         // first failed write; later blocks are read, not written
    bool buffer_unavailable = false;
};

// Copies `count` bytes from the library's position to the member stream in
// blocks. After a failed write the rest is still read, so that the next
// member starts at its own first byte. A count of 0 or below copies nothing.
copy_result copy_bytes(std::FILE* library, std::FILE* member, std::int32_t count);

// Moves the library forward by reading; it never seeks, so pipes work too.
copy_result pass_over(std::FILE* library, std::int64_t count);

// Where and how the members are written.
struct member_outputs {
    std::string directory;          // "" for the current directory
    std::vector<std::string> files; // one name per member, in order
    std::size_t width = 0;          // the listing's file column
    existing_file existing = existing_file::replace;
    bool show_listing = true; // a listing line on standard output before each member
    bool terminal = false;    // standard output is a terminal: names shown safely
};

// Writes each member's file. Every failure is reported where it happens,
// under the file's path. Returns true when every member was written whole.
bool extract_members(std::FILE* library, const std::string& library_path,
                     const std::vector<dir_entry>& entries, const member_outputs& outputs);

} // namespace quarn
