/*
 * Turns a set's header, games and roms into the text of an XML catalogue, with nothing kept
 * between calls. The caller joins the pieces in order: dat_begin once, dat_game_xml for each game,
 * dat_end once, since the first opens the datafile element and the last closes it. Values pass
 * through xml_text inside the two small builders, while element and attribute names are written as
 * given.
 */
#include "formats/dat.hpp"

namespace quarn {

namespace {

// The length of the UTF-8 sequence at `text[at]`, or 0 when there is none.
std::size_t utf8_length(std::string_view text, std::size_t at) {
    auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte's top bits give the length: 0xC3 >> 5 is 6, so two bytes. A continuation byte
    // such as 0x82 matches no row and gives 0.
    std::size_t length = lead < 0x80       ? 1
                         : lead >> 5 == 6  ? 2
                         : lead >> 4 == 14 ? 3
                         : lead >> 3 == 30 ? 4
                                           : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    for (std::size_t next = 1; next < length; ++next)
        if (static_cast<unsigned char>(text[at + next]) >> 6 != 2)
            return 0;
    return length;
}

// Built by appending: GCC's Release build warns falsely of an overlap in
// a chain of string additions that begins with a literal.
std::string attribute(std::string_view name, std::string_view value) {
    std::string text(1, ' ');
    return text.append(name).append("=\"").append(xml_text(value)).append(1, '"');
}

std::string element(std::string_view indent, std::string_view name, std::string_view value) {
    std::string text(indent);
    return text.append(1, '<')
        .append(name)
        .append(1, '>')
        .append(xml_text(value))
        .append("</")
        .append(name)
        .append(">\n");
}

} // namespace

std::string xml_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        char character = text[at];
        std::size_t length = utf8_length(text, at);
        auto byte = static_cast<unsigned char>(character);
        // Broken bytes are replaced one at a time, so a three-byte sequence cut to two gives two
        // U+FFFD, and copying picks up again at the next good character. A control character has
        // length 1 and becomes one U+FFFD.
        if (length == 0 || (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r')) {
            out += "\xEF\xBF\xBD";
            at += length == 0 ? 1 : length;
            continue;
        }
        switch (character) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            // The cases above match one-byte characters alone, as the lead of a longer sequence is
            // 0x80 or more; the whole sequence is copied here.
            out.append(text.substr(at, length));
        }
        at += length;
    }
    return out;
}

std::string dat_begin(const dat_header& header) {
    std::string xml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
                    "\"http://www.logiqx.com/Dats/datafile.dtd\">\n"
                    "<datafile>\n"
                    "\t<header>\n");
    return xml.append(element("\t\t", "name", header.name))
        .append(element("\t\t", "description", header.name))
        .append(element("\t\t", "date", header.date))
        .append(element("\t\t", "author", header.author))
        .append("\t</header>\n");
}

std::string dat_game_xml(const dat_game& game) {
    std::string xml("\t<game");
    xml.append(attribute("name", game.name)).append(">\n");
    xml.append(element("\t\t", "description", game.name));
    for (const dat_rom& rom : game.roms) {
        xml.append("\t\t<rom")
            .append(attribute("name", rom.name))
            .append(attribute("size", std::to_string(rom.size)))
            .append(attribute("crc", rom.crc32));
        // A catalogue read may give no MD5 or SHA-1; a fixdat leaves them out too.
        if (!rom.md5.empty())
            xml.append(attribute("md5", rom.md5));
        if (!rom.sha1.empty())
            xml.append(attribute("sha1", rom.sha1));
        xml.append("/>\n");
    }
    return xml.append("\t</game>\n");
}

std::string dat_end() {
    return "</datafile>\n";
}

} // namespace quarn
