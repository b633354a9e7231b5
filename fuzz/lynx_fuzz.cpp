// Arbitrary bytes as the head of a Lynx archive of several sizes.
#include <cstddef>
#include <cstdint>

#include "archive_fuzz.hpp"
#include "formats/lynx.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return quarn::fuzzing::check_reader(data, size, quarn::read_lynx_directory);
}
