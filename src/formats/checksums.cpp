// What every build's sums share; the sums themselves come from libgcrypt
// (checksums_gcrypt.cpp) or, in the browser, from JavaScript (checksums_js.cpp).
#include "formats/checksums.hpp"

namespace quarn {

std::optional<checksums> checksums_of(std::string_view bytes) {
    std::optional<member_hasher> hasher = new_member_hasher();
    if (!hasher)
        return std::nullopt;
    hash_bytes(*hasher, bytes);
    return finish_member(*hasher);
}

} // namespace quarn
