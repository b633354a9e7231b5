/*
 * Builds the header that goes before a C64 file's bytes and picks the letter for its type.
 */
#include "formats/pc64.hpp"

namespace quarn {

std::string pc64_header(std::string_view stored_name, std::uint8_t record_length) {
    std::string header("C64File", 8); // with its zero byte
    header += stored_name.substr(0, 16);
    header.resize(pc64_header_size, '\0');
    // A full 16-byte name ends at index 23, so index 24 stays zero and 25 takes the record length.
    header[pc64_header_size - 1] = static_cast<char>(record_length);
    return header;
}

char pc64_type_letter(const dir_entry& entry) {
    switch (c64_type_of(entry)) {
    case c64_type::prg:
        return 'p';
    case c64_type::usr:
        return 'u';
    case c64_type::rel:
        return 'r';
    case c64_type::del:
        return 'd';
    case c64_type::seq:
        break;
    }
    return 's';
}

} // namespace quarn
