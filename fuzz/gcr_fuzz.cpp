// Arbitrary bytes as one track's GCR bits (read as a whole turn and as a
// nibbler's read), and as a G64 and a NIB image: every sector found holds
// 256 bytes or none, and every disk decoded has a .d64's size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "formats/disk_layout.hpp"
#include "formats/gcr.hpp"

namespace {

void check(const quarn::decoded_disk& disk) {
    if (!disk.problem.empty())
        return;
    if (!quarn::disk_shape_of_size(disk.image.size()))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (bool circular : {true, false})
        for (const quarn::gcr_sector& sector : quarn::sectors_on_track(bytes, circular).sectors)
            if (!sector.data.empty() && sector.data.size() != 256)
                std::abort();
    check(quarn::decode_g64(quarn::is_g64(bytes) ? std::string(bytes)
                                                 : "GCR-1541" + std::string(bytes)));
    check(quarn::decode_nib(quarn::is_nib(bytes) ? std::string(bytes)
                                                 : "MNIB-1541-RAW" + std::string(bytes)));
    return 0;
}
