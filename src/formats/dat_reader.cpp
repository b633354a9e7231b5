/*
 * Reads a catalogue in either of two forms into one list of games and entries. read_dat looks at
 * the first bytes, picks the form and passes the stream on with those bytes put back in front.
 * Both readers track which blocks or elements are open, gather a rom's fields as text and hand
 * them to entry_of, which checks and converts them. An entry names its game by index, so a game is
 * added to the list before its roms. Handlers return a problem as text, empty when reading may go
 * on.
 */
#include "formats/dat_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <optional>

namespace quarn {

namespace {

// A rom as the catalogue writes it, before it is checked.
struct rom_fields {
    // Views into the reader's own text, good only while entry_of runs; it copies what it keeps.
    std::string_view name, size, crc, md5, sha1, status;
};

// Empty text passes, so callers test for emptiness or length themselves.
bool all_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char digit) {
        return (digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f') ||
               (digit >= 'A' && digit <= 'F');
    });
}

// Text of any other length leaves the digest all zero, which given() reads as not given. After the
// checks in entry_of that means an empty field.
template <std::size_t digit_count> hex_digest<digit_count> lowered(std::string_view text) {
    hex_digest<digit_count> digest;
    if (text.size() == digit_count)
        std::transform(text.begin(), text.end(), digest.digits.begin(), [](char digit) {
            return digit >= 'A' && digit <= 'F' ? static_cast<char>(digit - 'A' + 'a') : digit;
        });
    return digest;
}

std::optional<std::int64_t> decimal(std::string_view text) {
    // Nineteen digits at most keep the sum below from wrapping: 9999999999999999999 still fits 64
    // unsigned bits. The test after the loop then turns away what is above the signed maximum. A
    // sign or a blank is refused like any other non-digit.
    if (text.empty() || text.size() > 19)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char digit : text) {
        if (digit < '0' || digit > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(digit - '0');
    }
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

// An empty or unknown word counts as good.
dump_status status_named(std::string_view word) {
    return word == "baddump"    ? dump_status::baddump
           : word == "nodump"   ? dump_status::nodump
           : word == "verified" ? dump_status::verified
                                : dump_status::good;
}

std::string quoted(std::string_view text) {
    std::string out(1, '"');
    return out.append(text.substr(0, 64)).append(text.size() > 64 ? "...\"" : "\"");
}

// The entry, or why the rom cannot be one. A CRC of 0 on a file that is
// not empty marks one never dumped, as an explicit nodump does.
std::string entry_of(const rom_fields& rom, std::uint32_t game, dat_entry& entry) {
    // Starts from a blank entry, so a size or CRC that is not given keeps its default: -1 for the
    // size, has_crc false for the CRC.
    entry = {};
    entry.game = game;
    entry.name = std::string(rom.name);
    entry.status = status_named(rom.status);
    std::string subject = "rom " + quoted(rom.name) + ": ";
    if (rom.name.empty())
        return "a rom with no name";
    if (!rom.size.empty()) {
        std::optional<std::int64_t> size = decimal(rom.size);
        if (!size)
            return subject + "size " + quoted(rom.size) + " is not a size in bytes";
        entry.size = *size;
    }
    if (!rom.crc.empty()) {
        // Fewer than 8 digits are taken as a number whose leading zeros were dropped: "1F" is read
        // as 0x0000001F. Eight hex digits at most fit the 32 bits, so the conversion cannot
        // overflow.
        if (rom.crc.size() > 8 || !all_hex(rom.crc))
            return subject + "crc " + quoted(rom.crc) + " is not 8 hex digits";
        std::from_chars(rom.crc.data(), rom.crc.data() + rom.crc.size(), entry.crc32, 16);
        entry.has_crc = true;
    }
    if (!rom.md5.empty() && (rom.md5.size() != 32 || !all_hex(rom.md5)))
        return subject + "md5 " + quoted(rom.md5) + " is not 32 hex digits";
    if (!rom.sha1.empty() && (rom.sha1.size() != 40 || !all_hex(rom.sha1)))
        return subject + "sha1 " + quoted(rom.sha1) + " is not 40 hex digits";
    entry.md5 = lowered<32>(rom.md5);
    entry.sha1 = lowered<40>(rom.sha1);
    // An empty file's CRC-32 really is 0, so the rule needs a size above 0. It overrides a status
    // the catalogue gave, such as verified.
    if (entry.has_crc && entry.crc32 == 0 && entry.size > 0)
        entry.status = dump_status::nodump;
    // A file never dumped has nothing to match, so it may lack a size and a CRC; fields it does
    // give have been checked above all the same.
    if (entry.status == dump_status::nodump)
        return "";
    if (entry.size < 0)
        return subject + "no size";
    if (!entry.has_crc)
        return subject + "no crc, by which files are matched";
    return "";
}

// Logiqx XML: <datafile> (or MAME's <mame>), its <header>'s <name>, and
// each <game> or <machine> with its <rom>s. Everything else is passed by.
struct logiqx_state {
    // Refers into the dat_read being filled, which must outlive the state.
    dat_contents& contents;
    std::vector<std::string> open{}; // the elements open, outermost first
    bool in_game = false;
};

// Bounds the list of open elements or blocks in both forms: 64 may be open at once, and the next
// is refused.
constexpr std::size_t deepest_nesting = 64;

std::string logiqx_opened(logiqx_state& state, std::string_view element,
                          std::span<const xml_attribute> attributes) {
    // A missing attribute and an empty one look alike to the caller: both give an empty view.
    auto attribute = [&](std::string_view name) {
        for (const auto& [key, value] : attributes)
            if (key == name)
                return value;
        return std::string_view();
    };
    // How many elements were open before this one: 0 for the root, 1 for a game, 2 for a rom in
    // it.
    std::size_t depth = state.open.size();
    if (depth == 0 && element != "datafile" && element != "mame")
        return "not a catalogue: its root element is <" + std::string(element.substr(0, 64)) +
               ">, not <datafile>";
    if (depth >= deepest_nesting)
        return "elements nested deeper than a catalogue's";
    if (depth == 1 && (element == "game" || element == "machine")) {
        std::string_view name = attribute("name");
        if (name.empty())
            return "a <" + std::string(element) + "> with no name";
        state.contents.games.emplace_back(name);
        state.in_game = true;
    } else if (depth == 2 && state.in_game && element == "rom") {
        rom_fields rom{attribute("name"), attribute("size"), attribute("crc"),
                       attribute("md5"),  attribute("sha1"), attribute("status")};
        dat_entry entry;
        // in_game is set only after a game was added, so the list is not empty and its last is
        // this rom's.
        auto game = static_cast<std::uint32_t>(state.contents.games.size() - 1);
        if (std::string problem = entry_of(rom, game, entry); !problem.empty())
            return problem;
        state.contents.entries.push_back(std::move(entry));
    }
    // Elements that are passed by are pushed too, or the depth would be wrong for what follows
    // them.
    state.open.emplace_back(element);
    return "";
}

std::string logiqx_closed(logiqx_state& state, std::string_view element, std::string_view text) {
    // Popped first, so what stays open is the element's parents. For the set's name that is the
    // root and the header, hence 2; the first name that is not empty is kept.
    state.open.pop_back();
    if (state.open.size() == 2 && element == "name" && state.open[1] == "header" &&
        state.contents.name.empty())
        state.contents.name = text;
    if (state.open.size() == 1)
        state.in_game = false;
    return "";
}

dat_read read_logiqx(const byte_source& source) {
    dat_read read;
    logiqx_state state{read.contents};
    xml_handlers handlers{[&](std::string_view element, std::span<const xml_attribute> attributes) {
                              return logiqx_opened(state, element, attributes);
                          },
                          [&](std::string_view element, std::string_view text) {
                              return logiqx_closed(state, element, text);
                          }};
    xml_result result = read_xml(source, handlers);
    // What was gathered before a problem stays in the contents, so a caller must look at the
    // problem first.
    read.problem = std::move(result.problem);
    read.line = result.line;
    return read;
}

// ClrMamePro text: blocks of `key value` pairs, where a value is a word, a
// quoted text or a block in parentheses.
struct clrmamepro_state {
    dat_contents& contents;
    std::vector<std::string> blocks{}; // the blocks open, outermost first
    // An empty quoted text can be a key, so has_key, not the key's own text, says whether one is
    // waiting.
    std::string key{};                 // a key waiting for its value
    bool has_key = false;
    // The order is shared by the keys in clrmamepro_value and the fields in clrmamepro_close;
    // change all three together.
    std::array<std::string, 6> rom{}; // name, size, crc, md5, sha1, status
};

bool is_game_block(std::string_view name) {
    return name == "game" || name == "machine" || name == "resource";
}

std::string clrmamepro_value(clrmamepro_state& state, std::string value) {
    const auto& blocks = state.blocks;
    if (blocks.size() == 1 && state.key == "name") {
        // The game was added with an empty name when its block opened, and its name is filled in
        // here.
        if (blocks[0] == "clrmamepro" && state.contents.name.empty())
            state.contents.name = std::move(value);
        else if (is_game_block(blocks[0]))
            state.contents.games.back() = std::move(value);
    } else if (blocks.size() == 2 && blocks[1] == "rom" && is_game_block(blocks[0])) {
        constexpr std::string_view keys[] = {"name", "size", "crc", "md5", "sha1", "status"};
        std::string_view key = state.key == "flags" ? "status" : std::string_view(state.key);
        // The names differ, so the value is moved once at most. When a key is repeated in a rom,
        // the later value replaces the earlier.
        for (std::size_t field = 0; field < std::size(keys); ++field)
            if (key == keys[field])
                state.rom[field] = std::move(value);
    }
    return "";
}

std::string clrmamepro_open(clrmamepro_state& state) {
    if (!state.has_key)
        return "a block with no name";
    if (state.blocks.size() >= deepest_nesting)
        return "blocks nested deeper than a catalogue's";
    state.blocks.push_back(std::move(state.key));
    state.has_key = false;
    // Added before its name is known, so that roms standing ahead of the name still get the right
    // index. clrmamepro_close checks that a name came.
    if (state.blocks.size() == 1 && is_game_block(state.blocks[0]))
        state.contents.games.emplace_back();
    // Cleared, or a field this rom leaves out would keep the value of the rom before.
    if (state.blocks.size() == 2 && state.blocks[1] == "rom")
        state.rom = {};
    return "";
}

std::string clrmamepro_close(clrmamepro_state& state) {
    if (state.blocks.empty())
        return "a ) that closes no block";
    state.has_key = false; // a key with no value (a flag) says nothing we need
    // The block is popped at the end, so the names still tell what is being closed.
    if (state.blocks.size() == 2 && state.blocks[1] == "rom" && is_game_block(state.blocks[0])) {
        dat_entry entry;
        auto game = static_cast<std::uint32_t>(state.contents.games.size() - 1);
        const auto& rom = state.rom;
        rom_fields fields{rom[0], rom[1], rom[2], rom[3], rom[4], rom[5]};
        if (std::string problem = entry_of(fields, game, entry); !problem.empty())
            return problem;
        state.contents.entries.push_back(std::move(entry));
    }
    if (state.blocks.size() == 1 && is_game_block(state.blocks[0]) &&
        state.contents.games.back().empty())
        return "a game with no name";
    state.blocks.pop_back();
    return "";
}

// One token from `text` at `at`: "(", ")", a quoted text or a word; its
// length is 0 when it may go on past the end of what has been read.
struct token {
    // For a quoted text the bytes lie between the quotes and `next` lies past the closing one:
    // "Ab" from 0 gives begin 1, end 3, next 4.
    std::size_t begin = 0, end = 0; // the token's bytes, quotes left out
    std::size_t next = 0;           // where the following one may begin
    bool complete = false;
    bool quoted = false;
};

bool is_blank(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n' || byte == '\f' ||
           byte == '\v';
}

// Needs `at` on a byte that is not blank: a blank would give an empty word whose `next` is `at`,
// and the caller would not move on.
token next_token(std::string_view text, std::size_t at, bool last) {
    token found{at, at, at, false, false};
    if (text[at] == '(' || text[at] == ')') {
        found.end = found.next = at + 1;
        found.complete = true;
    } else if (text[at] == '"') {
        std::size_t close = text.find('"', at + 1);
        if (close == std::string_view::npos)
            return found; // incomplete, or unterminated at the end
        found = {at + 1, close, close + 1, true, true};
    } else {
        std::size_t end = at;
        while (end < text.size() && !is_blank(text[end]) && text[end] != '(' && text[end] != ')')
            ++end;
        // A word that touches the end of the bytes may continue in the next chunk, unless there is
        // none.
        if (end == text.size() && !last)
            return found;
        found = {at, end, end, true, false};
    }
    return found;
}

dat_read read_clrmamepro(const byte_source& source) {
    dat_read read;
    clrmamepro_state state{read.contents};
    std::string pending;
    std::size_t line = 1;
    std::array<char, 1 << 16> chunk;
    auto fail = [&](std::string problem) {
        read.problem = std::move(problem);
        read.line = line;
        return read;
    };
    // The last round comes with no new bytes; it lets a word at the very end count as complete.
    for (bool last = false; !last;) {
        std::size_t got = source(chunk);
        last = got == 0;
        pending.append(chunk.data(), got);
        std::size_t at = 0;
        for (;;) {
            while (at < pending.size() && is_blank(pending[at]))
                line += pending[at++] == '\n' ? 1 : 0;
            if (at == pending.size())
                break;
            token found = next_token(pending, at, last);
            // With no more to come a word is complete, so what remains here is an open quote,
            // reported at the line where it starts.
            if (!found.complete) {
                if (last)
                    return fail("a quoted text that does not end");
                break;
            }
            std::string problem;
            std::string text = pending.substr(found.begin, found.end - found.begin);
            line += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
            // In quotes, a parenthesis is ordinary text and opens or closes nothing.
            if (!found.quoted && text == "(")
                problem = clrmamepro_open(state);
            else if (!found.quoted && text == ")")
                problem = clrmamepro_close(state);
            else if (!state.has_key) {
                state.key = std::move(text);
                state.has_key = true;
            } else {
                problem = clrmamepro_value(state, std::move(text));
                state.has_key = false;
            }
            if (!problem.empty())
                return fail(std::move(problem));
            at = found.next;
        }
        // Keeps just the unfinished token for the next chunk. Its line feeds are not counted yet,
        // so they are not counted twice.
        pending.erase(0, at);
        if (pending.size() > xml_token_limit)
            return fail("a word longer than 1 MiB; not a catalogue");
    }
    if (!state.blocks.empty())
        return fail("the catalogue ends inside a block");
    // Plain text can pass as key and value pairs: "hello world" reads without a problem but gives
    // no game and no set name. An empty file ends here too.
    if (state.contents.games.empty() && state.contents.name.empty())
        return fail("not a catalogue: neither XML nor ClrMamePro text");
    return read;
}

} // namespace

dat_read read_dat(const byte_source& source) {
    // The first bytes tell the form; they are handed on first.
    std::array<char, 4096> first;
    std::size_t have = source(first);
    std::size_t at = 0;
    while (at < have && is_blank(first[at]))
        ++at;
    // A byte order mark before the XML declaration.
    bool xml = (at < have && first[at] == '<') ||
               (have >= 3 && std::string_view(first.data(), 3) == "\xEF\xBB\xBF");
    std::size_t given = 0;
    // Gives out the bytes already taken before asking the source for more. A reader may ask for
    // fewer than are held, so `given` marks how far they have gone.
    byte_source rest = [&](std::span<char> into) {
        if (given < have) {
            std::size_t count = std::min(into.size(), have - given);
            std::copy_n(first.data() + given, count, into.data());
            given += count;
            return count;
        }
        return source(into);
    };
    return xml ? read_logiqx(rest) : read_clrmamepro(rest);
}

} // namespace quarn
