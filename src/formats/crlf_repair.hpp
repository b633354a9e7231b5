// Undoing a text-mode transfer, which put a line feed after every carriage
// return of a library. The directory says every member's size, so the undo
// can be proven: every CR of the file must have its LF, the directory
// without them must be whole, and its members must fit what is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "formats/library_reader.hpp"

namespace quarn {

// The directory as it stood before the transfer: each line loses the line
// feed it begins with (the one after the CR before it). Nothing, and why,
// when a line does not begin with one or filled the line limit.
struct undone_directory {
    std::optional<directory_table> table;
    std::string why_not;
};
undone_directory directory_before_crlf(const directory_table& read);

// The bytes after the directory, filtered as they stream by.
struct crlf_undo {
    bool after_cr = false;                 // the last byte was a CR: an LF must come next
    std::int64_t seen = 0;                 // bytes taken in
    std::int64_t removed = 0;              // line feeds taken out
    std::optional<std::int64_t> lone_cr{}; // the first CR without its LF, counted in `seen`
};

// Takes the line feed after each carriage return out of `bytes`, in place;
// returns how many bytes are left.
std::size_t undo_crlf(crlf_undo& state, char* bytes, std::size_t size);

// At the end of the library: a last CR without its LF is a lone CR too.
void end_crlf(crlf_undo& state);

} // namespace quarn
