// Arbitrary bytes as a ZipCode pack's framed parts: whatever the records
// say, the disk given has a .d64's size and each part's faults are said.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "formats/disk_layout.hpp"
#include "formats/zipcode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    quarn::decoded_disk disk = quarn::decode_zipcode(bytes);
    if (disk.problem.empty() && !quarn::disk_shape_of_size(disk.image.size()))
        std::abort();
    if (disk.damaged != !disk.faults.empty())
        std::abort();
    return 0;
}
