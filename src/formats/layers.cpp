#include "formats/layers.hpp"

#include <array>

#include "formats/inflate.hpp"

namespace quarn {

namespace {

constexpr std::array<layer_row, 1> rows{{
    {.kind = layer_kind::gzip, .name = "gzip", .words = "gzip", .suffix = ".gz", .bids = is_gzip},
}};

} // namespace

const layer_row& layer_row_of(layer_kind kind) {
    for (const layer_row& row : rows)
        if (row.kind == kind)
            return row;
    return rows.front();
}

std::optional<layer_kind> tell_layer(std::string_view first) {
    for (const layer_row& row : rows)
        if (row.bids(first))
            return row.kind;
    return std::nullopt;
}

} // namespace quarn
