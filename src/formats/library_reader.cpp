#include "formats/library_reader.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

namespace quarn {

namespace {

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

// What the digits of a number line stand for, without a sign, and held at
// a value past any limit instead of wrapping as the number rule does.
std::uint64_t digits_value(std::string_view text) {
    constexpr std::uint64_t held_at = std::uint64_t{1} << 40;
    std::uint64_t value = 0;
    for (char byte : text)
        if (is_digit(byte))
            value = std::min(value * 10 + static_cast<std::uint64_t>(byte - '0'), held_at);
    return value;
}

constexpr std::array<const char*, 3> line_names = {"name", "type", "size"};

read_outcome read_record_lines(std::FILE* stream, record_lines& lines,
                               std::array<bool, 3>& too_long) {
    for (std::size_t index = 0; index < lines.size(); ++index) {
        read_outcome read = read_line(stream, lines[index]);
        if (read.status != read_status::ok)
            return read;
        too_long[index] = read.too_long;
    }
    return {};
}

dir_entry entry_from_lines(const record_lines& lines) {
    dir_entry entry;
    entry.stored_name = text_of(lines[0]).substr(0, name_limit);
    entry.name = lowered_ascii(entry.stored_name);
    entry.type_line = text_of(lines[1]);
    entry.type = entry.type_line == "P" ? "prg" : "seq";
    entry.size = static_cast<std::int32_t>(parse_number(lines[2]));
    return entry;
}

std::string long_line_damage(std::string_view where) {
    return std::string(where) + ": " + std::to_string(line_limit) +
           " bytes without a line end; the directory is misread from here on";
}

// Returns false when the directory cannot be checked any further.
bool check_record(const record_lines& lines, const std::array<bool, 3>& too_long,
                  const dir_entry& entry, int number, std::vector<std::string>& damage) {
    std::string member = "member " + std::to_string(number) + ", ";
    for (std::size_t index = 0; index < lines.size(); ++index)
        if (too_long[index]) {
            damage.push_back(long_line_damage(member + line_names[index] + " line"));
            return false;
        }
    std::string line = member + "size line " + quoted(lines[2]);
    if (!is_plain_number(lines[2]))
        damage.push_back(line + ": not a number");
    else if (lines[2].find('-') != std::string::npos && digits_value(lines[2]) > 0)
        damage.push_back(line + ": a negative size");
    else if (digits_value(lines[2]) > std::numeric_limits<std::int32_t>::max())
        damage.push_back(line + ": 2 GiB or more, which no member holds (read as " +
                         std::to_string(entry.size) + ")");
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
    if (entry.type_line == "P")
        return c64_type::prg;
    return entry.type_line == "U" ? c64_type::usr : c64_type::seq;
}

char c64_type_letter(const dir_entry& entry) {
    return "PSU"[static_cast<int>(c64_type_of(entry))];
}

read_outcome read_line(std::FILE* stream, std::string& text, int limit) {
    text.clear();
    for (int stored = 0; stored < limit; ++stored) {
        int byte = std::getc(stream);
        if (byte == EOF) {
            if (std::ferror(stream))
                return {read_status::read_error, errno};
            return {stored == 0 ? read_status::end_of_file : read_status::ok, 0};
        }
        if (byte == '\r')
            return {};
        text.push_back(static_cast<char>(byte));
    }
    return {read_status::ok, 0, true};
}

std::string_view text_of(std::string_view line) {
    return line.substr(0, line.find('\0'));
}

std::uint32_t parse_number(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && is_blank(text[at]))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    std::uint32_t value = 0;
    for (; at < text.size() && is_digit(text[at]); ++at)
        value = value * 10u + static_cast<std::uint32_t>(text[at] - '0');
    return negative ? 0u - value : value;
}

bool is_plain_number(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && is_blank(text[at]))
        ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        ++at;
    std::size_t digits = at;
    while (at < text.size() && is_digit(text[at]))
        ++at;
    if (at == digits)
        return false;
    while (at < text.size() && is_blank(text[at]))
        ++at;
    return at == text.size();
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
    bool negative = line.find('-') != std::string::npos;
    if (read.too_long)
        result.damage.push_back(long_line_damage("count line"));
    else if (!is_plain_number(line))
        result.damage.push_back(shown + ": not a number");
    else if (negative && digits_value(line) > 0 && result.count < 0)
        result.damage.push_back(shown + ": a negative count (" + std::to_string(result.count) +
                                ")");
    else if (negative && digits_value(line) > 0)
        result.damage.push_back(shown + ": a negative count (" + read_as + ")");
    else if (!negative && digits_value(line) > 32767)
        result.damage.push_back(shown + ": more than 32767 members (" + read_as + ")");
    return result;
}

read_outcome read_record(std::FILE* stream, dir_entry& entry) {
    record_lines lines;
    std::array<bool, 3> too_long{};
    read_outcome read = read_record_lines(stream, lines, too_long);
    if (read.status == read_status::ok)
        entry = entry_from_lines(lines);
    return read;
}

directory_table read_directory(std::FILE* stream, std::int16_t count) {
    directory_table table;
    if (count > 0)
        table.entries.reserve(static_cast<std::size_t>(count));
    record_lines lines;
    bool checking = true;
    for (int index = 0; index < count; ++index) {
        std::array<bool, 3> too_long{};
        table.read = read_record_lines(stream, lines, too_long);
        if (table.read.status != read_status::ok)
            break;
        dir_entry entry = entry_from_lines(lines);
        if (checking)
            checking = check_record(lines, too_long, entry, index + 1, table.damage);
        table.entries.push_back(std::move(entry));
        table.lines.push_back(lines);
    }
    return table;
}

directory_table directory_of_lines(std::vector<record_lines> lines) {
    directory_table table;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        dir_entry entry = entry_from_lines(lines[index]);
        check_record(lines[index], {}, entry, static_cast<int>(index + 1), table.damage);
        table.entries.push_back(std::move(entry));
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
