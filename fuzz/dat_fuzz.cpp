// Arbitrary bytes as a catalogue, through both XML readers and the
// ClrMamePro reader: whatever they hold, each entry names a game read, and
// our own XML reader hands over nothing expat would not have to hold.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "formats/dat_reader.hpp"
#include "formats/xml_reader.hpp"

namespace {

quarn::byte_source source_of(std::string_view bytes) {
    return [bytes, at = std::size_t{0}](std::span<char> into) mutable {
        std::size_t count = std::min(into.size(), bytes.size() - at);
        std::copy_n(bytes.data() + at, count, into.data());
        at += count;
        return count;
    };
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    quarn::dat_read read = quarn::read_dat(source_of(bytes));
    if (read.problem.empty())
        for (const quarn::dat_entry& entry : read.contents.entries)
            if (entry.game >= read.contents.games.size())
                std::abort();
    std::size_t held = 0;
    quarn::xml_handlers handlers{
        [&](std::string_view, std::span<const quarn::xml_attribute> attributes) {
            for (const auto& [key, value] : attributes)
                held = std::max(held, key.size() + value.size());
            return std::string();
        },
        [&](std::string_view, std::string_view text) {
            held = std::max(held, text.size());
            return std::string();
        }};
    quarn::read_xml_subset(source_of(bytes), handlers);
    if (held > bytes.size() + quarn::xml_token_limit)
        std::abort();
    return 0;
}
