// The table of layers: a layer wraps a download whole and gives other bytes
// in its place (a gzip layer gives what it packs). A download is peeled
// until no layer bids for what is left, and what is left is told as a
// container. A new layer is a row here and its peeling in run/layers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarn {

enum class layer_kind : std::uint8_t { gzip };

struct layer_row {
    layer_kind kind;
    std::string_view name;   // "gzip": what the JSON record says
    std::string_view words;  // what -lv and --json say of a member that is one
    std::string_view suffix; // ".gz": what a file's name ends in when it has the layer
    // Whether a file that begins with `first` (at least its first three
    // bytes) is one.
    bool (*bids)(std::string_view first) = nullptr;
};

const layer_row& layer_row_of(layer_kind kind);

// The layer a file that begins with `first` is wrapped in, if any.
std::optional<layer_kind> tell_layer(std::string_view first);

} // namespace quarn
