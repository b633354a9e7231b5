// The kinds of container quarn reads members from. What each kind is and
// how it is read is one row of the table in formats/containers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn {

// Numbered in the order the table tells them, which is each row's place.
enum class container_kind : std::uint8_t { library, d64, d71, d81, zip, t64, lynx, arc, sda };

inline constexpr std::size_t container_kind_count = 9;

} // namespace quarn
