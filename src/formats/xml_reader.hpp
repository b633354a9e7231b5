// The few things a catalogue needs of an XML document: its elements as they
// open, with their attributes, their text and their ends. Nothing outside
// the document is ever read: a DOCTYPE's external file is never fetched, a
// document that declares entities is refused (their expansion is how a
// small file asks for gigabytes), and no tag or text may run past
// `xml_token_limit`, so memory stays bounded however the file is made.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace quarn {

// Where a reader gets its bytes: fills the span and says how many it gave;
// 0 at the end.
using byte_source = std::function<std::size_t(std::span<char>)>;

using xml_attribute = std::pair<std::string_view, std::string_view>;

// Each returns "" to go on, or the problem that stops the reading.
struct xml_handlers {
    std::function<std::string(std::string_view element, std::span<const xml_attribute> attributes)>
        opened;
    std::function<std::string(std::string_view element, std::string_view text)> closed;
};

inline constexpr std::size_t xml_token_limit = 1 << 20;

struct xml_result {
    std::string problem;  // "" when the whole document was read
    std::size_t line = 0; // where the problem is
};

// Reads the document from `source`, calling `handlers` in document order.
// An element's text is what it holds outside its children, whole.
// Through expat, or, in a build that has none, through the reader below.
xml_result read_xml(const byte_source& source, const xml_handlers& handlers);

// Our own reader of the part of XML catalogues use, which the tests hold
// to expat's reading.
xml_result read_xml_subset(const byte_source& source, const xml_handlers& handlers);

} // namespace quarn
