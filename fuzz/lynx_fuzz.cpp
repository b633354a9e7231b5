// Arbitrary bytes as the head of a Lynx archive of several sizes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "archive_fuzz.hpp"
#include "formats/lynx.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (std::int64_t extra : quarn::fuzzing::extra_sizes) {
        std::int64_t file_size = static_cast<std::int64_t>(size) + extra;
        quarn::fuzzing::check_members(quarn::read_lynx_directory(bytes, file_size), file_size);
    }
    return 0;
}
