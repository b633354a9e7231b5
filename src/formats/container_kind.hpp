// The kinds of container quarn reads members from. What each kind is and
// how it is read is one row of the table in formats/containers.
#pragma once

#include <cstdint>

namespace quarn {

enum class container_kind : std::uint8_t { library, lynx, arc, sda, t64, zip, d64, d71, d81 };

} // namespace quarn
