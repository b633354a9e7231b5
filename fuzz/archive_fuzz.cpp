// Feeds arbitrary bytes to the Lynx and T64 directory readers, as the head
// of a file of every size around them: each member must lie inside the
// file and within a C64 file's size, whatever the directory claims. The
// same bytes as an ARC entry must unpack to no more than the limit asked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "formats/arc.hpp"
#include "formats/lynx.hpp"
#include "formats/t64.hpp"

namespace {

void check(const quarn::archive_directory& read, std::int64_t file_size) {
    for (const quarn::dir_entry& entry : read.entries) {
        if (entry.size < 0 || entry.size > quarn::c64_file_limit || entry.place.at < 0 ||
            entry.place.stored < 0 ||
            entry.place.stored + static_cast<std::int64_t>(entry.place.lead.size()) < entry.size ||
            (entry.place.stored > 0 && entry.place.at + entry.place.stored > file_size))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (std::int64_t extra : {0, 1, 300, 1 << 20}) {
        std::int64_t file_size = static_cast<std::int64_t>(size) + extra;
        check(quarn::read_lynx_directory(bytes, file_size), file_size);
        check(quarn::read_t64_directory(bytes, file_size), file_size);
    }
    if (std::optional<quarn::arc_header> header = quarn::parse_arc_header(bytes)) {
        constexpr std::int64_t limit = 1 << 20;
        if (quarn::unpack_arc(*header, bytes.substr(header->length), limit).bytes.size() > limit)
            std::abort();
    }
    return 0;
}
