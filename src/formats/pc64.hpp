// PC64 files (.p00, .s00, .u00, .r00): a 26-byte header that keeps the C64 name,
// then the file's bytes. Emulators load them with the name and type intact.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "formats/library_reader.hpp"

namespace quarn {

inline constexpr std::size_t pc64_header_size = 26;

// "C64File", a zero byte, the name as stored (cut to 16, filled with zero
// bytes), a zero byte and the record length (0 but for a relative file).
std::string pc64_header(std::string_view stored_name, std::uint8_t record_length = 0);

// 'p' for a program, 'u' for a user file, 'r' for a relative file, 's' otherwise.
char pc64_type_letter(const dir_entry& entry);

} // namespace quarn
