/*
 * Formats directory entries as listing lines, and turns such lines into list files, notes and text
 * fit for a terminal. The lines are made by append_listing_line; listing_of packs them back to
 * back with their end offsets, and list_text then picks, annotates and re-ends them without
 * formatting them again. The UTF-8 functions step through text by utf8_length, where 0 marks a
 * byte of no valid sequence that still has to be stepped over. lines_in_order_within works on
 * finished lists, as plain text.
 */
#include "formats/listing.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>

#include "formats/disk_layout.hpp"

namespace quarn {

std::string listing_line(std::string_view file, const dir_entry& entry, std::size_t width) {
    std::string line;
    // The stored name counts one column a byte. The overload below takes the columns from the
    // shown text instead, where one character may be several bytes.
    append_listing_line(line, file, entry, width, entry.name, entry.name.size());
    return line;
}

std::string listing_line(std::string_view file, const dir_entry& entry, std::size_t width,
                         const shown_text& name) {
    std::string line;
    append_listing_line(line, file, entry, width, name.text, name.columns);
    return line;
}

void append_listing_line(std::string& out, std::string_view file, const dir_entry& entry,
                         std::size_t width, std::string_view name, std::size_t columns,
                         std::size_t name_width) {
    // "%-Ns => %-16s %3s %6ld bytes\n", as the original printed it, made in
    // place: the line's length is known before a byte is written.
    char digits[16];
    // to_chars writes no ending zero, so the digits' length comes from the end pointer it returns.
    auto [digits_end, failed] = std::to_chars(digits, digits + sizeof digits, entry.size);
    std::string_view size(digits, static_cast<std::size_t>(digits_end - digits));
    std::string_view type = entry.type;
    // Each fill is compared before it is subtracted: these sizes are unsigned, and 11 - 14 would
    // wrap to a huge count. A field wider than its column gets no fill and pushes the rest to the
    // right.
    std::size_t file_fill = width > file.size() ? width - file.size() : 0;
    std::size_t name_fill = columns < name_width ? name_width - columns : 0;
    std::size_t type_fill = type.size() < 3 ? 3 - type.size() : 0;
    std::size_t size_fill = size.size() < 6 ? 6 - size.size() : 0;
    constexpr std::string_view arrow = " => ", unit = " bytes\n";
    // Blanks first, then the fields over them: the fills cost nothing more.
    std::size_t start = out.size();
    // This sum must match the steps of `at` below term for term, or the fields would run past the
    // end or leave stray blanks. With "lbrfile.1" in 11 columns, a 4-byte name in 16, "prg" and
    // 254, it is 9 + 2 + 4 + 4 + 12 + 1 + 0 + 3 + 1 + 3 + 3 + 7 = 49 bytes. The name adds its
    // bytes here, while its fill was worked out from columns.
    out.append(file.size() + file_fill + arrow.size() + name.size() + name_fill + 1 + type_fill +
                   type.size() + 1 + size_fill + size.size() + unit.size(),
               ' ');
    // Taken after the append, which may move the buffer. `out` must not grow again until the last
    // field is in place.
    char* at = out.data() + start;
    auto put = [&at](std::string_view text) { at = std::copy(text.begin(), text.end(), at); };
    put(file);
    at += file_fill;
    put(arrow);
    put(name);
    at += name_fill + 1 + type_fill;
    put(type);
    at += 1 + size_fill;
    put(size);
    put(unit);
}

std::string verbose_details(const dir_entry& entry) {
    char letter = c64_type_letter(entry);
    // An int has at most 11 characters with its sign, which makes 22 in all, so 32 bytes hold the
    // text and `length` is what was really written.
    char details[32];
    int length =
        std::snprintf(details, sizeof details, "  %c %4d blocks", letter, blocks_on_disk(entry));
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
    // One byte becomes one byte, so the length and the columns stay as they were. Bytes 0x80 to
    // 0x9F are also UTF-8 continuation bytes, so UTF-8 text belongs in terminal_safe_utf8 instead.
    for (char& byte : shown) {
        auto code = static_cast<unsigned char>(byte);
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F))
            byte = '?';
    }
    return shown;
}

listing_lines listing_of(const std::vector<dir_entry>& entries,
                         const std::vector<std::string>& files, std::size_t width) {
    listing_lines lines;
    // Past the file column a line with a 16-byte name takes 4 + 16 + 1 + 3 + 1 + 6 + 7 = 38 bytes,
    // so 48 leaves some room. A longer line costs at most a reallocation.
    lines.text.reserve(entries.size() * (width + 48));
    lines.ends.reserve(entries.size());
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const dir_entry& entry = entries[index];
        // `files` runs parallel to `entries` and must hold at least as many names; the index is
        // not checked.
        append_listing_line(lines.text, files[index], entry, width, entry.name, entry.name.size());
        lines.ends.push_back(lines.text.size());
    }
    return lines;
}

std::string list_text(const listing_lines& lines, const std::vector<bool>& included,
                      std::string_view line_end, const std::vector<std::string>& notes) {
    // With nothing to leave out, replace or add, the stored text is already the result.
    if (included.empty() && line_end == "\n" && notes.empty())
        return lines.text;
    std::string text;
    for (std::size_t index = 0; index < lines.ends.size(); ++index) {
        // A non-empty `included` needs a flag for each line, while `notes` may be shorter: lines
        // past its end simply have no note.
        if (!included.empty() && !included[index])
            continue;
        std::string_view line = lines.line(index);
        bool noted = index < notes.size() && !notes[index].empty();
        // The line's own '\n' comes off so that the note lands before the line end, which is
        // written after the closing bracket.
        if (noted)
            line.remove_suffix(1);
        // A line feed inside a name is a line end to a text stream too.
        for (char byte : line)
            if (byte == '\n')
                text += line_end;
            else
                text += byte;
        if (noted)
            text.append("  (").append(notes[index]).append(")").append(line_end);
    }
    return text;
}

std::string cut_short_note(std::int64_t bytes_kept) {
    return "cut short: its first " + std::to_string(bytes_kept) + " bytes";
}

namespace {

// The code point of a UTF-8 sequence that begins with `lead`, its
// continuation bytes after it; what is no UTF-8 counts as one column.
char32_t code_point(std::string_view text, std::size_t at, std::size_t length) {
    auto lead = static_cast<unsigned char>(text[at]);
    if (length == 1)
        return lead;
    // The shift leaves just the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. E2 82 AC gives 2, then 2 << 6 | 2 = 0x82, then 0x82 << 6 | 0x2C = U+20AC. The
    // caller must pass the length utf8_length found, since the continuation bytes are read
    // unchecked.
    char32_t point = lead & (0x7F >> length);
    for (std::size_t next = 1; next < length; ++next)
        point = point << 6 | (static_cast<unsigned char>(text[at + next]) & 0x3F);
    return point;
}

std::size_t columns_of(char32_t point) {
    struct range {
        char32_t first, last;
    };
    // Both ends belong to a range. Zero-width spaces and joiners (from U+200B) and variation
    // selectors (from U+FE00) are listed with the combining marks because they take no column
    // either.
    static constexpr range combining[] = {{0x0300, 0x036F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
                                          {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
                                          {0xFE20, 0xFE2F}};
    static constexpr range wide[] = {{0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},
                                     {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
                                     {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},
                                     {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
                                     {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}};
    auto within = [point](const range& span) { return point >= span.first && point <= span.last; };
    if (std::any_of(std::begin(combining), std::end(combining), within))
        return 0;
    return std::any_of(std::begin(wide), std::end(wide), within) ? 2 : 1;
}

} // namespace

std::size_t columns_in(std::string_view text) {
    std::size_t columns = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = utf8_length(text, at);
        // A byte of no valid sequence counts as one column here, but terminal_safe_utf8 makes four
        // characters of it. Text to be shown escaped has to be measured after the escaping.
        columns += length == 0 ? 1 : columns_of(code_point(text, at, length));
        at += std::max<std::size_t>(length, 1);
    }
    return columns;
}

std::string terminal_safe_utf8(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = utf8_length(text, at);
        auto lead = static_cast<unsigned char>(text[at]);
        // C0 controls and DEL are one byte; C1 controls, U+0080 to U+009F, are 0xC2 0x80-0x9F.
        bool control =
            (length == 1 && (lead < 0x20 || lead == 0x7F)) ||
            (length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0);
        if (length != 0 && !control) {
            shown.append(text.substr(at, length));
            at += length;
            continue;
        }
        // A control character or a byte of no valid sequence: escaped, a byte at a time.
        for (std::size_t end = at + std::max<std::size_t>(length, 1); at < end; ++at) {
            auto value = static_cast<unsigned char>(text[at]);
            shown += "\\x";
            shown += hex[value >> 4];
            shown += hex[value & 0xF];
        }
    }
    return shown;
}

std::string listing_text(const std::vector<dir_entry>& entries,
                         const std::vector<std::string>& files, std::size_t width,
                         const std::vector<bool>& included, std::string_view line_end,
                         const std::vector<std::string>& notes) {
    return list_text(listing_of(entries, files, width), included, line_end, notes);
}

bool lines_in_order_within(std::string_view part, std::string_view whole) {
    if (!part.empty() && part.back() != '\n')
        return false; // a line cut short is no line of a list
    // One pass over `whole`, with `at` moving only forward: "a\nc\n" is found in "a\nb\nc\n", but
    // "c\na\n" is not. An empty `part` is in any list.
    std::size_t at = 0;
    for (std::size_t start = 0; start < part.size();) {
        // This search finds a line feed each time, because `part` was checked to end in one.
        std::size_t end = part.find('\n', start) + 1;
        std::string_view line = part.substr(start, end - start);
        for (;;) {
            if (at >= whole.size())
                return false;
            std::size_t next = whole.find('\n', at) + 1;
            // npos + 1 wraps to 0, which marks a last line without a line feed. It is compared
            // too, but cannot equal a line of `part`, which has one.
            if (next == 0)
                next = whole.size();
            bool same = whole.substr(at, next - at) == line;
            // Moves on after a match as well, so a line that `part` holds twice must be in `whole`
            // twice.
            at = next;
            if (same)
                break;
        }
        start = end;
    }
    return true;
}

} // namespace quarn
