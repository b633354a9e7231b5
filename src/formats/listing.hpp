// The listing line that tells which file holds which member. It is written
// once into "lbrfile.lst" and once on standard output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "formats/charset.hpp"
#include "formats/library_reader.hpp"

namespace quarn {

inline constexpr const char* list_file_name = "lbrfile.lst";

// The file column of "lbrfile.N  ": wide enough for "lbrfile." and three digits.
inline constexpr std::size_t file_column_width = 11;

// "lbrfile.1   => name             prg    254 bytes\n": the file name
// left-aligned in `width` columns; no field is ever cut.
std::string listing_line(std::string_view file, const dir_entry& entry,
                         std::size_t width = file_column_width);

// The same line with the name as shown in a character set: padded to 16 by
// the characters shown, not by bytes.
std::string listing_line(std::string_view file, const dir_entry& entry, std::size_t width,
                         const shown_text& name);

// The same line appended to `out`: a run reuses one buffer for all its lines.
// The name takes `name_width` columns, or its own when those are more.
void append_listing_line(std::string& out, std::string_view file, const dir_entry& entry,
                         std::size_t width, std::string_view name, std::size_t columns,
                         std::size_t name_width = name_limit);

// What --verbose adds to a listing line: the letter of the C64 type the
// member is written as (P, S, U, R or D) and the blocks it takes on a 1541
// disk.
std::string verbose_details(const dir_entry& entry);

// The file column that fits every name, and never narrower than the original's.
std::size_t file_column_for(const std::vector<std::string>& files);

// Bytes that could drive a terminal (C0 controls, DEL, C1 controls) shown as '?'.
std::string terminal_safe(std::string_view name);

// The same for a terminal that shows UTF-8: valid UTF-8 stays as it is
// (Cyrillic, accented letters), and only control characters (C0, DEL, C1)
// and bytes that are no UTF-8 become visible escapes, \xNN.
std::string terminal_safe_utf8(std::string_view text);

// The columns UTF-8 text takes on a terminal: two for a wide character
// (CJK, Hangul, full-width forms, emoji), none for a combining mark, one
// for any other.
std::size_t columns_in(std::string_view text);

// The lines of the entries whose `included` flag is set (all when it is
// empty), each ended by `line_end` in place of '\n', as a text stream
// would write them.
std::string listing_text(const std::vector<dir_entry>& entries,
                         const std::vector<std::string>& files, std::size_t width,
                         const std::vector<bool>& included, std::string_view line_end,
                         const std::vector<std::string>& notes = {});

// Each entry's listing line, made once: the lines back to back in `text`,
// each ended by '\n', and where each begins and ends.
struct listing_lines {
    std::string text;
    std::vector<std::size_t> ends; // line k is text[ends[k-1] .. ends[k])

    std::string_view line(std::size_t index) const {
        std::size_t start = index == 0 ? 0 : ends[index - 1];
        return std::string_view(text).substr(start, ends[index] - start);
    }
};
listing_lines listing_of(const std::vector<dir_entry>& entries,
                         const std::vector<std::string>& files, std::size_t width);

// The lines `included` marks (all when it is empty), each '\n' written as
// `line_end`, as a text stream would write them. A line with a note (a
// member cut short or missing) ends with it in brackets.
std::string list_text(const listing_lines& lines, const std::vector<bool>& included,
                      std::string_view line_end, const std::vector<std::string>& notes = {});

// What a list file says of a member that is not whole under its name.
std::string cut_short_note(std::int64_t bytes_kept);
inline constexpr std::string_view missing_note = "missing: no file written";

// True when each line of `part` is a line of `whole`, in the same order:
// the list a failed run left, which names only some of the members a
// later run lists. Lines are compared with their line ends.
bool lines_in_order_within(std::string_view part, std::string_view whole);

} // namespace quarn
