/*
 * Reads a library's head from a stream, in the order the stream holds it: signature, member count,
 * then three lines for each directory entry. Each function leaves the stream where the next one
 * starts, so they must be called in that order on the same stream. Numbers are text lines, which
 * parse_number turns into 32 bits for its callers to narrow. Read errors travel back as a
 * read_outcome.
 */
#include "library_reader.hpp"

#include <cerrno>
#include <cstring>

namespace quarn {

namespace {

void lower_ascii_letters(std::string& text) {
    for (char& byte : text)
        if (byte >= 'A' && byte <= 'Z')
            byte = static_cast<char>(byte - 'A' + 'a');
}

bool is_digit(char byte) {
    return byte >= '0' && byte <= '9';
}

} // namespace

read_outcome read_line(std::FILE* stream, std::string& text, int limit) {
    text.clear();
    bool text_ended = false;
    // The limit counts bytes taken from the stream, including those dropped after a NUL, so "AB",
    // NUL, "C" and a carriage return give "AB" with the whole line consumed. When the limit is
    // reached first, the rest of the line stays in the stream.
    for (int stored = 0; stored < limit; ++stored) {
        int byte = std::getc(stream);
        if (byte == EOF) {
            if (std::ferror(stream))
                return {read_status::read_error, errno};
            // Text cut off by the end of the file still counts as a line; only a read that got no
            // byte reports the end.
            return {stored == 0 ? read_status::end_of_file : read_status::ok, 0};
        }
        if (byte == '\r')
            break;
        if (byte == '\0')
            text_ended = true;
        if (!text_ended)
            text.push_back(static_cast<char>(byte));
    }
    return {};
}

std::uint32_t parse_number(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    // Unsigned arithmetic wraps instead of overflowing, and the first byte that is no digit ends
    // the number. Text without digits gives 0.
    std::uint32_t value = 0;
    for (; at < text.size() && is_digit(text[at]); ++at)
        value = value * 10u + static_cast<std::uint32_t>(text[at] - '0');
    return negative ? 0u - value : value;
}

signature_result check_signature(std::FILE* stream) {
    char bytes[3] = {};
    std::size_t got = std::fread(bytes, 1, sizeof bytes, stream);
    if (got < sizeof bytes && std::ferror(stream))
        return {false, {read_status::read_error, errno}};
    return {got == sizeof bytes && std::memcmp(bytes, "DWB", 3) == 0, {}};
}

count_result read_count(std::FILE* stream) {
    std::string line;
    read_outcome read = read_line(stream, line);
    // Keeps the low 16 bits as a signed number: "70000" gives 4464. Zero or a negative count makes
    // read_directory read nothing.
    if (read.status == read_status::read_error)
        return {0, read};
    // "DWB" alone is a library of no members.
    return {static_cast<std::int16_t>(static_cast<std::uint16_t>(parse_number(line))), {}};
}

read_outcome read_record(std::FILE* stream, dir_entry& entry) {
    std::string line;
    read_outcome read = read_line(stream, line);
    if (read.status != read_status::ok)
        return read;
    lower_ascii_letters(line);
    entry.name = line.substr(0, name_limit);

    if ((read = read_line(stream, line)).status != read_status::ok)
        return read;
    entry.type = line == "P" ? "prg" : "seq";

    if ((read = read_line(stream, line)).status != read_status::ok)
        return read;
    entry.size = static_cast<std::int32_t>(parse_number(line));
    return {};
}

directory_table read_directory(std::FILE* stream, std::int16_t count) {
    directory_table table;
    if (count > 0)
        table.entries.reserve(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index) {
        dir_entry entry;
        table.read = read_record(stream, entry);
        // The entry that failed is dropped, but those read before it are returned with the
        // outcome, so a caller must look at both.
        if (table.read.status != read_status::ok)
            break;
        table.entries.push_back(std::move(entry));
    }
    return table;
}

} // namespace quarn
