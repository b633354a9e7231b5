/*
 * Formats directory entries as listing lines and writes them to a stream, numbering them in the
 * order of the vector. Names go out here as stored; terminal_safe is a separate step for the
 * caller.
 */
#include "listing.hpp"

#include <cerrno>

namespace quarn {

std::string listing_line(int number, const dir_entry& entry) {
    // Room for the widest fields: a 5-digit number, 16-byte name, 11-char size.
    char line[96];
    int length =
        std::snprintf(line, sizeof line, "lbrfile.%-3d => %-16s %3s %6ld bytes\n", number,
                      entry.name.c_str(), entry.type.c_str(), static_cast<long>(entry.size));
    return std::string(line, static_cast<std::size_t>(length));
}

std::string terminal_safe(std::string_view name) {
    std::string shown(name);
    for (char& byte : shown) {
        auto code = static_cast<unsigned char>(byte);
        // Compared as unsigned, since a plain char may be signed and 0x80 to 0x9F would then be
        // negative. Each byte is replaced by one byte, which keeps the columns aligned.
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F))
            byte = '?';
    }
    return shown;
}

int write_listing(std::FILE* stream, const std::vector<dir_entry>& entries) {
    int number = 0;
    for (const dir_entry& entry : entries) {
        std::string line = listing_line(++number, entry);
        if (std::fwrite(line.data(), 1, line.size(), stream) != line.size())
            return errno;
    }
    return 0;
}

} // namespace quarn
