// Arbitrary bytes as the header and entries of a T64 of several sizes.
#include <cstddef>
#include <cstdint>

#include "archive_fuzz.hpp"
#include "formats/t64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return quarn::fuzzing::check_reader(data, size, quarn::read_t64_directory);
}
