#include "formats/library_reader.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <span>

namespace quarn {

namespace {

// A stream is read by one thread: its bytes are taken without the lock
// that getc takes for each.
int next_byte(std::FILE* stream) {
#ifdef _WIN32
    return _getc_nolock(stream);
#else
    return getc_unlocked(stream);
#endif
}

// read_line into a buffer of at least `limit` bytes; `got` bytes are stored.
read_outcome read_line_into(std::FILE* stream, char* buffer, int limit, std::size_t& got) {
    got = 0;
#ifdef __GLIBC__
    // The line is most often whole in the stream's buffer already: found
    // there with memchr and taken in one copy, not byte by byte.
    if (stream->_IO_read_ptr < stream->_IO_read_end) {
        auto ready = static_cast<std::size_t>(stream->_IO_read_end - stream->_IO_read_ptr);
        std::size_t span = std::min(ready, static_cast<std::size_t>(limit));
        if (const void* end = std::memchr(stream->_IO_read_ptr, '\r', span)) {
            got = static_cast<std::size_t>(static_cast<const char*>(end) - stream->_IO_read_ptr);
            std::memcpy(buffer, stream->_IO_read_ptr, got);
            stream->_IO_read_ptr += got + 1;
            return {};
        }
    }
#endif
    while (got < static_cast<std::size_t>(limit)) {
        int byte = next_byte(stream);
        if (byte == EOF) {
            if (std::ferror(stream))
                return {read_status::read_error, errno};
            return {got == 0 ? read_status::end_of_file : read_status::ok, 0};
        }
        if (byte == '\r')
            return {};
        buffer[got++] = static_cast<char>(byte);
    }
    return {read_status::ok, 0, true};
}

bool is_digit(char byte) {
    return byte >= '0' && byte <= '9';
}

bool is_blank(char byte) {
    return byte == ' ' || byte == '\t';
}

// Library bytes in a report: printable ASCII as it is, the rest as \xNN, so
// that a report can never drive the terminal it is shown on.
std::string quoted(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string shown = "\"";
    for (char byte : text) {
        auto code = static_cast<unsigned char>(byte);
        if (code >= 0x20 && code < 0x7F && byte != '"' && byte != '\\') {
            shown += byte;
        } else {
            shown += "\\x";
            shown += hex[code >> 4];
            shown += hex[code & 0xF];
        }
    }
    return shown + "\"";
}

// A number line in one pass: whether it is what a writer of the format
// puts there (see is_plain_number), its sign, what its digits stand for
// (held at a value past any limit instead of wrapping), and what the number
// rule reads (see parse_number).
struct number_line {
    bool plain = false;
    bool negative = false;
    std::uint64_t digits = 0;
    std::uint32_t value = 0; // as the number rule reads it (parse_number)
};

number_line scan_number(std::string_view text) {
    constexpr std::uint64_t held_at = std::uint64_t{1} << 40;
    number_line read;
    std::size_t at = 0;
    while (at < text.size() && is_blank(text[at]))
        ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        read.negative = text[at++] == '-';
    std::size_t first = at;
    for (; at < text.size() && is_digit(text[at]); ++at) {
        auto digit = static_cast<std::uint32_t>(text[at] - '0');
        read.digits = std::min(read.digits * 10 + digit, held_at);
        read.value = read.value * 10u + digit;
    }
    if (read.negative)
        read.value = 0u - read.value;
    bool digits = at > first;
    while (at < text.size() && is_blank(text[at]))
        ++at;
    read.plain = digits && at == text.size();
    return read;
}

constexpr std::array<const char*, 3> line_names = {"name", "type", "size"};

// A record's three lines, read into buffers of the record's own.
struct record_buffers {
    char bytes[3][line_limit];
    std::array<std::string_view, 3> lines;
};

read_outcome read_record_lines(std::FILE* stream, record_buffers& record,
                               std::array<bool, 3>& too_long) {
    for (std::size_t index = 0; index < 3; ++index) {
        std::size_t got = 0;
        read_outcome read = read_line_into(stream, record.bytes[index], line_limit, got);
        if (read.status != read_status::ok)
            return read;
        record.lines[index] = std::string_view(record.bytes[index], got);
        too_long[index] = read.too_long;
    }
    return {};
}

record_lines lines_of(const std::array<std::string_view, 3>& views) {
    return {std::string(views[0]), std::string(views[1]), std::string(views[2])};
}

// Appends the entry the record's lines describe, made in its place: a
// directory can hold 32767 of them.
dir_entry& add_entry(std::vector<dir_entry>& entries, std::span<const std::string_view, 3> lines,
                     const number_line& size) {
    std::string_view name = text_of(lines[0]).substr(0, name_limit);
    std::string_view type = text_of(lines[1]);
    // Each field filled in place, with no string made twice.
    dir_entry& entry = entries.emplace_back();
    entry.name.append(name);
    entry.type = type == "P" ? "prg" : "seq";
    entry.size = static_cast<std::int32_t>(size.value);
    entry.stored_name.append(name);
    entry.type_line.append(type);
    for (char& byte : entry.name)
        if (byte >= 'A' && byte <= 'Z')
            byte = static_cast<char>(byte - 'A' + 'a');
    return entry;
}

std::string long_line_damage(std::string_view where) {
    return std::string(where) + ": " + std::to_string(line_limit) +
           " bytes without a line end; the directory is misread from here on";
}

// Returns false when the directory cannot be checked any further.
bool check_record(std::span<const std::string_view, 3> lines, const std::array<bool, 3>& too_long,
                  const number_line& read, int number, std::vector<std::string>& damage) {
    auto member = [number](std::string_view line) {
        return "member " + std::to_string(number) + ", " + std::string(line);
    };
    for (std::size_t index = 0; index < 3; ++index)
        if (too_long[index]) {
            damage.push_back(long_line_damage(member(line_names[index]) + " line"));
            return false;
        }
    std::string_view size = lines[2];
    if (!read.plain)
        damage.push_back(member("size line ") + quoted(size) + ": not a number");
    else if (read.negative && read.digits > 0)
        damage.push_back(member("size line ") + quoted(size) + ": a negative size");
    else if (read.digits > std::numeric_limits<std::int32_t>::max())
        damage.push_back(member("size line ") + quoted(size) +
                         ": 2 GiB or more, which no member holds (read as " +
                         std::to_string(static_cast<std::int32_t>(read.value)) + ")");
    return true;
}

} // namespace

std::string lowered_ascii(std::string_view text) {
    std::string lowered(text);
    for (char& byte : lowered)
        if (byte >= 'A' && byte <= 'Z')
            byte = static_cast<char>(byte - 'A' + 'a');
    return lowered;
}

c64_type c64_type_of(const dir_entry& entry) {
    if (entry.relative)
        return c64_type::rel;
    if (entry.del)
        return c64_type::del;
    if (entry.type_line == "P")
        return c64_type::prg;
    return entry.type_line == "U" ? c64_type::usr : c64_type::seq;
}

char c64_type_letter(const dir_entry& entry) {
    return "PSURD"[static_cast<int>(c64_type_of(entry))];
}

std::string_view c64_type_word(const dir_entry& entry) {
    static constexpr std::string_view words[] = {"prg", "seq", "usr", "rel", "del"};
    return words[static_cast<int>(c64_type_of(entry))];
}

read_outcome read_line(std::FILE* stream, std::string& text) {
    char line[line_limit];
    std::size_t got = 0;
    read_outcome outcome = read_line_into(stream, line, line_limit, got);
    text.assign(line, got);
    return outcome;
}

std::string_view text_of(std::string_view line) {
    // Lines are short: a plain loop beats a call to memchr.
    std::size_t end = 0;
    while (end < line.size() && line[end] != '\0')
        ++end;
    return line.substr(0, end);
}

std::uint32_t parse_number(std::string_view text) {
    return scan_number(text).value;
}

bool is_plain_number(std::string_view text) {
    return scan_number(text).plain;
}

signature_result check_signature(std::FILE* stream) {
    char bytes[3] = {};
    std::size_t got = std::fread(bytes, 1, sizeof bytes, stream);
    if (got < sizeof bytes && std::ferror(stream))
        return {false, {read_status::read_error, errno}, {}};
    return {got == sizeof bytes && std::memcmp(bytes, "DWB", 3) == 0, {}, std::string(bytes, got)};
}

bool is_cpm_library(std::string_view first_bytes) {
    return first_bytes.size() >= cpm_probe_size && first_bytes[0] == '\0' &&
           first_bytes.substr(1, 11) == std::string_view("           ");
}

count_result read_count(std::FILE* stream) {
    std::string line;
    read_outcome read = read_line(stream, line);
    count_result result;
    if (read.status == read_status::read_error) {
        result.read = read;
        return result;
    }
    result.count = static_cast<std::int16_t>(static_cast<std::uint16_t>(parse_number(line)));
    // "DWB" alone reads as a library of no members, but no writer leaves it so.
    if (read.status == read_status::end_of_file) {
        result.damage.push_back("no count line after \"DWB\"");
        return result;
    }
    // Only a line that ended in a CR can have had an LF put after it.
    if (int next = std::getc(stream); next != EOF) {
        result.crlf_line_ends = next == '\n' && !read.too_long;
        std::ungetc(next, stream);
    }
    result.misread = read.too_long;
    std::string shown = "count line " + quoted(line);
    std::string read_as = "read as " + std::to_string(result.count);
    number_line number = scan_number(line);
    bool negative = number.negative && number.digits > 0;
    if (read.too_long)
        result.damage.push_back(long_line_damage("count line"));
    else if (!number.plain)
        result.damage.push_back(shown + ": not a number");
    else if (negative && result.count < 0)
        result.damage.push_back(shown + ": a negative count (" + std::to_string(result.count) +
                                ")");
    else if (negative)
        result.damage.push_back(shown + ": a negative count (" + read_as + ")");
    else if (!number.negative && number.digits > 32767)
        result.damage.push_back(shown + ": more than 32767 members (" + read_as + ")");
    return result;
}

read_outcome read_record(std::FILE* stream, dir_entry& entry) {
    record_buffers record;
    std::array<bool, 3> too_long{};
    read_outcome read = read_record_lines(stream, record, too_long);
    std::vector<dir_entry> read_entry;
    if (read.status == read_status::ok)
        entry = std::move(add_entry(read_entry, record.lines, scan_number(record.lines[2])));
    return read;
}

directory_table read_directory(std::FILE* stream, std::int16_t count, bool keep_lines) {
    directory_table table;
    if (count > 0) {
        table.entries.reserve(static_cast<std::size_t>(count));
        if (keep_lines)
            table.lines.reserve(static_cast<std::size_t>(count));
    }
    record_buffers record;
    bool checking = true;
    for (int index = 0; index < count; ++index) {
        std::array<bool, 3> too_long{};
        table.read = read_record_lines(stream, record, too_long);
        if (table.read.status != read_status::ok)
            break;
        number_line size = scan_number(record.lines[2]);
        add_entry(table.entries, record.lines, size);
        if (checking)
            checking = check_record(record.lines, too_long, size, index + 1, table.damage);
        if (keep_lines)
            table.lines.push_back(lines_of(record.lines));
    }
    return table;
}

directory_table directory_of_lines(std::vector<record_lines> lines) {
    directory_table table;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        std::array<std::string_view, 3> views{lines[index][0], lines[index][1], lines[index][2]};
        number_line size = scan_number(views[2]);
        add_entry(table.entries, views, size);
        check_record(views, {}, size, static_cast<int>(index + 1), table.damage);
    }
    table.lines = std::move(lines);
    return table;
}

std::vector<std::string> library_damage(const count_result& count,
                                        const directory_table& directory) {
    if (count.crlf_line_ends)
        return {crlf_damage};
    std::vector<std::string> damage = count.damage;
    if (!count.misread)
        damage.insert(damage.end(), directory.damage.begin(), directory.damage.end());
    // A file that only begins with "DWB" can hold thousands of bad lines;
    // the first ones say enough.
    if (damage.size() > damage_report_limit) {
        std::size_t more = damage.size() - damage_report_limit;
        damage.resize(damage_report_limit);
        damage.push_back("and " + std::to_string(more) + " more damaged lines");
    }
    return damage;
}

} // namespace quarn
