#include "formats/listing.hpp"

#include <algorithm>
#include <cerrno>

#include "formats/disk_image.hpp"

namespace quarn {

std::string listing_line(std::string_view file, const dir_entry& entry, std::size_t width) {
    // The name's bytes, each one column: "%-16s", as the original printed it.
    return listing_line(file, entry, width, {entry.name, entry.name.size()});
}

std::string listing_line(std::string_view file, const dir_entry& entry, std::size_t width,
                         const shown_text& name) {
    std::string line(file);
    if (line.size() < width)
        line.append(width - line.size(), ' ');
    line += " => " + name.text;
    if (name.columns < name_limit)
        line.append(name_limit - name.columns, ' ');
    char fields[48];
    int length = std::snprintf(fields, sizeof fields, " %3s %6ld bytes\n", entry.type.c_str(),
                               static_cast<long>(entry.size));
    return line.append(fields, static_cast<std::size_t>(length));
}

std::string verbose_details(const dir_entry& entry) {
    char letter = c64_type_letter(entry);
    char details[32];
    int length =
        std::snprintf(details, sizeof details, "  %c %4d blocks", letter, blocks_for(entry.size));
    return std::string(details, static_cast<std::size_t>(length));
}

std::size_t file_column_for(const std::vector<std::string>& files) {
    std::size_t width = file_column_width;
    for (const std::string& file : files)
        width = std::max(width, file.size());
    return width;
}

std::string terminal_safe(std::string_view name) {
    std::string shown(name);
    for (char& byte : shown) {
        auto code = static_cast<unsigned char>(byte);
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F))
            byte = '?';
    }
    return shown;
}

std::string listing_text(const std::vector<dir_entry>& entries,
                         const std::vector<std::string>& files, std::size_t width,
                         const std::vector<bool>& included, std::string_view line_end) {
    std::string text;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        if (!included.empty() && !included[index])
            continue;
        // A line feed inside a name is a line end to a text stream too.
        for (char byte : listing_line(files[index], entries[index], width))
            if (byte == '\n')
                text += line_end;
            else
                text += byte;
    }
    return text;
}

bool lines_in_order_within(std::string_view part, std::string_view whole) {
    if (!part.empty() && part.back() != '\n')
        return false; // a line cut short is no line of a list
    std::size_t at = 0;
    for (std::size_t start = 0; start < part.size();) {
        std::size_t end = part.find('\n', start) + 1;
        std::string_view line = part.substr(start, end - start);
        for (;;) {
            if (at >= whole.size())
                return false;
            std::size_t next = whole.find('\n', at) + 1;
            if (next == 0)
                next = whole.size();
            bool same = whole.substr(at, next - at) == line;
            at = next;
            if (same)
                break;
        }
        start = end;
    }
    return true;
}

} // namespace quarn
