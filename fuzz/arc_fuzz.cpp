// Arbitrary bytes as an ARC entry: its header parsed, its packed bytes
// unpacked to no more than the limit asked, whatever they claim, and a
// one-pass entry's size read past its codes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "formats/arc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::optional<quarn::arc_header> header = quarn::parse_arc_header(bytes);
    if (!header)
        return 0;
    constexpr std::int64_t limit = 1 << 20;
    if (header->mode == 5)
        (void)quarn::one_pass_trailer(bytes.substr(header->length));
    quarn::arc_unpacked unpacked = quarn::unpack_arc(*header, bytes.substr(header->length), limit);
    if (static_cast<std::int64_t>(unpacked.bytes.size()) > limit)
        std::abort();
    return 0;
}
