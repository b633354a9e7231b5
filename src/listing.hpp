// The listing line that tells which "lbrfile.N" holds which member. It is
// written once into "lbrfile.lst" and once on standard output.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "library_reader.hpp"

namespace quarn {

inline constexpr const char* list_file_name = "lbrfile.lst";

// "lbrfile.N   => name             prg    254 bytes\n": no field is ever cut.
std::string listing_line(int number, const dir_entry& entry);

// Bytes that could drive a terminal (C0 controls, DEL, C1 controls) shown as '?'.
std::string terminal_safe(std::string_view name);

// Writes one line per entry, numbered from 1. Returns 0, or the system's
// error number of the first write that failed; nothing is written after it.
int write_listing(std::FILE* stream, const std::vector<dir_entry>& entries);

} // namespace quarn
