// Peeling a download's layers: each gives other bytes in the file's place,
// unpacked into a scratch file that then takes the layer's place, within
// the bound on what one download may give.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/layers.hpp"
#include "host/host.hpp"
#include "run/console.hpp"

namespace quarn {

// What peeling a layer found: the download's size, what it gave.
struct peeled_layer {
    layer_kind kind = layer_kind::gzip;
    const peeled_layer* outer = nullptr; // the layer around it, if any
    std::int64_t packed_size = 0;        // the download's own size, under every layer
    std::int64_t given = 0;              // what it and the layers around it gave
    bool damaged = false;                // said already
    whole_file held{}; // all it gave, when a kind reads that size whole (a disk image)
    // A layer decoded whole (a GCR image): its own bytes, which a disk kept
    // whole keeps, and each sector that did not decode.
    std::string own_bytes{};
    std::vector<std::string> faults{};
};

// Whether `kind` was peeled already on the way to `layer`: each kind is
// peeled once, as a gzip inside a gzip is no C64 download.
bool peeled_already(const peeled_layer* layer, layer_kind kind);

// The bytes the layer `kind` holds in place of `stream`, whose first bytes
// `first` were read already; `layer.outer` says the layers peeled before.
// What all of them give is bounded as one download is. False after a
// report that leaves nothing to read; `damaged` when the layer was damaged
// or cut short, said, with what came before the fault kept.
bool peel_layer(console& io, file_handle& stream, const std::string& path, std::string_view first,
                layer_kind kind, peeled_layer& layer);

} // namespace quarn
