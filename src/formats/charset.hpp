// C64 names as the C64 shows them: each byte through one of its two
// character sets into Unicode (UTF-8), or into plain ASCII. Control codes,
// which have no glyph, are shown as {$xx}.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

enum class charset {
    lower, // the lower/upper-case set: 0x41-0x5A small letters, 0xC1-0xDA capitals
    upper, // the power-on set: capitals and graphics
    ascii, // letters, digits and signs as `lower` reads them, anything else '?'
    raw,   // the listing's bytes as ever: A to Z lowered, every other byte as stored
};

// "lower", "upper", "ascii" or "raw".
std::optional<charset> charset_named(std::string_view name);

struct shown_text {
    std::string text;        // UTF-8
    std::size_t columns = 0; // characters shown, for aligning columns
};

// A stored name shown in `set` (not raw).
shown_text show_name(std::string_view stored, charset set);

// The length of the valid UTF-8 sequence at `at`, or 0 when there is none
// (no overlong forms, no surrogates, nothing above U+10FFFF).
std::size_t utf8_length(std::string_view text, std::size_t at);

} // namespace quarn
