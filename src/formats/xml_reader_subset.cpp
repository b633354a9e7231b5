// Our own reader of the XML catalogues are written in, for builds with no
// expat (Debian has none for MinGW). It reads what a catalogue uses (the
// declaration, comments, processing instructions, a DOCTYPE, elements,
// attributes, text, CDATA, the five entities and character references)
// into the same calls, with the same text, as expat does; the tests hold
// it to expat over every catalogue they read. Like the expat reader it
// refuses entity declarations and any construct longer than the limit.
#include <algorithm>
#include <string>
#include <vector>

#include "formats/xml_reader.hpp"

namespace quarn {

namespace {

struct subset_reading {
    const xml_handlers* handlers = nullptr;
    std::vector<std::string> open{}; // elements open, outermost first
    std::string text{};              // since the last tag
    bool root_seen = false;
    bool root_closed = false;
    bool latin1 = false; // declared ISO-8859-1: bytes become UTF-8 as read
    std::size_t line = 1;
    std::vector<std::pair<std::string, std::string>> attributes{};
};

bool is_space(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n';
}

bool is_name_byte(char byte) {
    return !is_space(byte) && byte != '>' && byte != '/' && byte != '=' && byte != '<' &&
           byte != '"' && byte != '\'' && byte != '&' && byte != ';';
}

void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool is_xml_char(std::uint32_t code) {
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

enum class raw_kind { text, attribute, cdata };

// Text or an attribute's value as XML gives it: line ends as line feeds,
// references replaced; in an attribute each blank a space, as XML asks
// (a blank written as a reference stays what it is). A CDATA section
// holds no references: only its line ends change.
std::string decoded(const subset_reading& state, std::string_view raw, raw_kind kind,
                    std::string& problem) {
    bool attribute = kind == raw_kind::attribute;
    std::string out;
    out.reserve(raw.size());
    for (std::size_t at = 0; at < raw.size(); ++at) {
        char byte = raw[at];
        if (byte == '\r') {
            if (at + 1 < raw.size() && raw[at + 1] == '\n')
                ++at;
            out += attribute ? ' ' : '\n';
        } else if (byte == '&' && kind != raw_kind::cdata) {
            std::size_t end = raw.find(';', at);
            if (end == std::string_view::npos) {
                problem = "not XML: not well-formed (invalid token)";
                return out;
            }
            std::string_view name = raw.substr(at + 1, end - at - 1);
            std::uint32_t code = 0;
            bool known = true;
            if (name == "amp")
                code = '&';
            else if (name == "lt")
                code = '<';
            else if (name == "gt")
                code = '>';
            else if (name == "quot")
                code = '"';
            else if (name == "apos")
                code = '\'';
            else if (name.size() > 1 && name[0] == '#') {
                bool hex = name[1] == 'x';
                std::string_view digits = name.substr(hex ? 2 : 1);
                known = !digits.empty() && digits.size() <= 8;
                for (char digit : digits) {
                    int value = digit >= '0' && digit <= '9'          ? digit - '0'
                                : hex && digit >= 'a' && digit <= 'f' ? digit - 'a' + 10
                                : hex && digit >= 'A' && digit <= 'F' ? digit - 'A' + 10
                                                                      : -1;
                    known = known && value >= 0;
                    code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(std::max(value, 0));
                }
                if (!known || !is_xml_char(code)) {
                    problem = "not XML: reference to invalid character number";
                    return out;
                }
            } else {
                known = false;
            }
            if (!known) {
                problem = "not XML: undefined entity";
                return out;
            }
            append_utf8(out, code);
            at = end;
        } else if (byte == '<' && attribute) {
            problem = "not XML: not well-formed (invalid token)";
            return out;
        } else if (attribute && (byte == '\t' || byte == '\n')) {
            out += ' ';
        } else if (state.latin1 && static_cast<unsigned char>(byte) >= 0x80) {
            append_utf8(out, static_cast<unsigned char>(byte));
        } else {
            out += byte;
        }
    }
    return out;
}

// A start tag's name and attributes; `inner` is what stands between < and > (or />).
std::string read_start_tag(subset_reading& state, std::string_view inner, std::string& name) {
    std::size_t at = 0;
    while (at < inner.size() && is_name_byte(inner[at]))
        ++at;
    name = inner.substr(0, at);
    if (name.empty())
        return "not XML: not well-formed (invalid token)";
    state.attributes.clear();
    for (;;) {
        std::size_t blank = at;
        while (at < inner.size() && is_space(inner[at]))
            ++at;
        if (at == inner.size())
            return "";
        if (at == blank)
            return "not XML: not well-formed (invalid token)";
        std::size_t begin = at;
        while (at < inner.size() && is_name_byte(inner[at]))
            ++at;
        std::string key(inner.substr(begin, at - begin));
        while (at < inner.size() && is_space(inner[at]))
            ++at;
        if (key.empty() || at == inner.size() || inner[at] != '=')
            return "not XML: not well-formed (invalid token)";
        ++at;
        while (at < inner.size() && is_space(inner[at]))
            ++at;
        if (at == inner.size() || (inner[at] != '"' && inner[at] != '\''))
            return "not XML: not well-formed (invalid token)";
        char quote = inner[at];
        std::size_t close = inner.find(quote, at + 1);
        if (close == std::string_view::npos)
            return "not XML: not well-formed (invalid token)";
        std::string problem;
        std::string value =
            decoded(state, inner.substr(at + 1, close - at - 1), raw_kind::attribute, problem);
        if (!problem.empty())
            return problem;
        for (const auto& [seen, ignored] : state.attributes)
            if (seen == key)
                return "not XML: duplicate attribute";
        state.attributes.emplace_back(std::move(key), std::move(value));
        at = close + 1;
    }
}

std::string opened(subset_reading& state, std::string_view inner) {
    bool empty = !inner.empty() && inner.back() == '/';
    if (empty)
        inner.remove_suffix(1);
    std::string name;
    if (std::string problem = read_start_tag(state, inner, name); !problem.empty())
        return problem;
    if (state.root_closed)
        return "not XML: junk after document element";
    state.root_seen = true;
    std::vector<xml_attribute> attributes;
    for (const auto& [key, value] : state.attributes)
        attributes.emplace_back(key, value);
    state.text.clear();
    if (std::string problem = state.handlers->opened(name, attributes); !problem.empty())
        return problem;
    state.open.push_back(name);
    if (!empty)
        return "";
    std::string problem = state.handlers->closed(name, "");
    state.open.pop_back();
    state.root_closed = state.open.empty();
    return problem;
}

std::string closed(subset_reading& state, std::string_view inner) {
    while (!inner.empty() && is_space(inner.back()))
        inner.remove_suffix(1);
    if (state.open.empty() || inner != state.open.back())
        return "not XML: mismatched tag";
    std::string problem = state.handlers->closed(inner, state.text);
    state.text.clear();
    state.open.pop_back();
    state.root_closed = state.open.empty();
    return problem;
}

// The declaration says how the bytes are coded; UTF-8 and its subset
// US-ASCII are read as they are, ISO-8859-1 turned into UTF-8.
std::string declared(subset_reading& state, std::string_view inner) {
    std::size_t at = inner.find("encoding");
    if (at == std::string_view::npos)
        return "";
    at = inner.find_first_of("\"'", at);
    if (at == std::string_view::npos)
        return "not XML: XML declaration not well-formed";
    std::size_t close = inner.find(inner[at], at + 1);
    std::string name(inner.substr(at + 1, close - at - 1));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char byte) { return byte >= 'a' && byte <= 'z' ? byte - 32 : byte; });
    if (name == "ISO-8859-1")
        state.latin1 = true;
    else if (name != "UTF-8" && name != "US-ASCII")
        return "not XML: unknown encoding";
    return "";
}

// Where the construct that begins at `at` (with '<') ends, just past it;
// npos when the bytes read so far do not hold its end.
std::size_t construct_end(std::string_view text, std::size_t at) {
    auto past = [&](std::string_view closing) {
        std::size_t found = text.find(closing, at);
        return found == std::string_view::npos ? found : found + closing.size();
    };
    std::string_view rest = text.substr(at);
    if (rest.starts_with("<!--"))
        return past("-->");
    if (rest.starts_with("<?"))
        return past("?>");
    if (rest.starts_with("<![CDATA["))
        return past("]]>");
    // A tag or a DOCTYPE: '>' inside quotes, or inside a DOCTYPE's [...], ends nothing.
    char quote = 0;
    int brackets = 0;
    for (std::size_t end = at + 1; end < text.size(); ++end) {
        char byte = text[end];
        if (quote != 0)
            quote = byte == quote ? 0 : quote;
        else if (byte == '"' || byte == '\'')
            quote = byte;
        else if (byte == '[')
            ++brackets;
        else if (byte == ']')
            --brackets;
        else if (byte == '>' && brackets <= 0)
            return end + 1;
    }
    return std::string_view::npos;
}

std::string markup(subset_reading& state, std::string_view whole) {
    if (whole.starts_with("<!--")) {
        std::string_view comment = whole.substr(4, whole.size() - 7);
        bool well_formed = comment.find("--") == std::string_view::npos && !comment.ends_with('-');
        return well_formed ? "" : "not XML: not well-formed (invalid token)";
    }
    if (whole.starts_with("<?xml") && whole.size() > 5 && is_space(whole[5]))
        return declared(state, whole);
    if (whole.starts_with("<?"))
        return "";
    if (whole.starts_with("<![CDATA[")) {
        if (state.open.empty())
            return "not XML: syntax error";
        std::string problem;
        state.text += decoded(state, whole.substr(9, whole.size() - 12), raw_kind::cdata, problem);
        return problem;
    }
    if (whole.starts_with("<!DOCTYPE")) {
        if (state.root_seen)
            return "not XML: syntax error";
        // Entities are how a few bytes ask for gigabytes, and an external one
        // how they ask for another file; a catalogue needs neither.
        if (whole.find("<!ENTITY") != std::string_view::npos)
            return "declares an entity, which a catalogue has no need of";
        return "";
    }
    if (whole.starts_with("</"))
        return closed(state, whole.substr(2, whole.size() - 3));
    return opened(state, whole.substr(1, whole.size() - 2));
}

// Text between tags: kept for the element it is in; outside the root only blanks.
std::string text_between(subset_reading& state, std::string_view raw) {
    if (state.open.empty()) {
        bool blank = std::all_of(raw.begin(), raw.end(), is_space);
        return blank               ? ""
               : state.root_closed ? "not XML: junk after document element"
                                   : "not XML: syntax error";
    }
    std::string problem;
    state.text += decoded(state, raw, raw_kind::text, problem);
    if (state.text.size() > xml_token_limit)
        return "a text longer than 1 MiB; not a catalogue";
    return problem;
}

} // namespace

xml_result read_xml_subset(const byte_source& source, const xml_handlers& handlers) {
    subset_reading state{&handlers};
    std::string pending;
    std::string chunk(1 << 16, '\0');
    bool first = true;
    auto failed = [&](std::string problem) { return xml_result{std::move(problem), state.line}; };
    for (bool last = false; !last;) {
        std::size_t got = source(chunk);
        last = got == 0;
        pending.append(chunk.data(), got);
        // A byte order mark, which may come a byte at a time.
        if (first && pending.size() < 3 && !last)
            continue;
        if (first && pending.starts_with("\xEF\xBB\xBF"))
            pending.erase(0, 3);
        first = false;
        std::size_t at = 0;
        while (at < pending.size()) {
            std::string_view view = pending;
            std::size_t end = 0;
            std::string problem;
            if (view[at] == '<') {
                end = construct_end(view, at);
                if (end == std::string_view::npos)
                    break;
                problem = markup(state, view.substr(at, end - at));
            } else {
                end = view.find('<', at);
                if (end == std::string_view::npos) {
                    // A reference cut by the chunk's end waits for the rest.
                    end = view.size();
                    std::size_t reference = view.rfind('&');
                    if (!last && reference != std::string_view::npos && reference >= at &&
                        view.find(';', reference) == std::string_view::npos)
                        end = reference;
                    // So does a CR whose LF may follow.
                    if (!last && end > at && view[end - 1] == '\r')
                        --end;
                    if (end <= at)
                        break;
                }
                problem = text_between(state, view.substr(at, end - at));
            }
            state.line += static_cast<std::size_t>(
                std::count(view.begin() + static_cast<std::ptrdiff_t>(at),
                           view.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
            if (!problem.empty())
                return failed(std::move(problem));
            at = end;
        }
        pending.erase(0, at);
        if (pending.size() > xml_token_limit)
            return failed("a tag longer than 1 MiB; not a catalogue");
    }
    if (!pending.empty())
        return failed("not XML: unclosed token");
    if (!state.root_seen)
        return failed("not XML: no element found");
    if (!state.open.empty())
        return failed("not XML: no element found");
    return {};
}

#ifdef QUARN_XML_SUBSET_ONLY
xml_result read_xml(const byte_source& source, const xml_handlers& handlers) {
    return read_xml_subset(source, handlers);
}
#endif

} // namespace quarn
