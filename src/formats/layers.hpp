// The table of layers: a layer wraps a download whole and gives other bytes
// in its place (a gzip layer gives what it packs; a G64 or NIB, the disk
// its GCR tracks carry). A download is peeled until no layer bids for what
// is left, and what is left is told as a container. A new layer is a row
// here; a layer read whole is decoded by its row, a streamed one peeled in
// run/layers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/gcr.hpp"

namespace quarn {

enum class layer_kind : std::uint8_t { gzip, g64, nib, zipcode };

// Files that are one download together, told by their names (a ZipCode
// pack's 1!game to 4!game): the group's name, each part's place among the
// names it was found in, in the parts' order, and the part it lacks, said.
struct named_group {
    layer_kind layer{};
    std::string name;
    std::vector<std::optional<std::size_t>> parts;
    std::string missing; // empty when it has every part it needs
};

struct layer_row {
    layer_kind kind;
    std::string_view name;   // "gzip": what the JSON record says
    std::string_view words;  // what -lv and --json say of a member that is one
    std::string_view suffix; // ".gz": what a file's name ends in when it has the layer
    // Whether a file that begins with `first` is one: its first three bytes
    // at least, as far as they go. A layer found by names alone (a ZipCode
    // pack's parts) never bids.
    bool (*bids)(std::string_view first) = nullptr;
    // A layer read whole and decoded at once (a GCR image): what it gives.
    // Nothing for one unpacked as it streams (gzip).
    decoded_disk (*decode)(std::string_view whole) = nullptr;
    // A layer whose download is several files told by their names: the
    // groups among `names` (file names, no folders), and how a part's bytes
    // stand in the group's, which `decode` reads. Nothing for a layer told
    // by its bytes.
    std::vector<named_group> (*groups_among)(const std::vector<std::string>& names) = nullptr;
    bool (*names_part)(std::string_view file_name) = nullptr; // may a file so named be a part
    std::string (*framed_part)(std::string_view part) = nullptr;
    // It always gives a container, so that a member that is one is opened
    // with -x; what a gzip layer gives may be anything.
    bool gives_container = false;
    // What it gives is not what it is: a disk kept whole from it keeps the
    // layer's own bytes (a G64's GCR, which a .d64 cannot hold).
    bool kept_as_itself = false;
};

const layer_row& layer_row_of(layer_kind kind);

// Every layer's row.
std::span<const layer_row> layer_rows();

// The layer a file that begins with `first` is wrapped in, if any.
std::optional<layer_kind> tell_layer(std::string_view first);

// Whether a file that begins with `first` is wrapped in a layer that
// always gives a container, told by its whole signature: a member that is
// one is opened as a container is.
bool wraps_a_container(std::string_view first);

// The groups of files among `names` of every layer told by names, in the
// order their first part comes.
std::vector<named_group> groups_among(const std::vector<std::string>& names);

// Whether a file so named may be a part of such a group: its bytes are all
// kept, whatever they look like.
bool names_a_part(std::string_view file_name);

// A group's bytes, as its layer decodes them, from its parts' bytes in order.
std::string group_bytes(const named_group& group, const std::vector<std::string>& parts);

// The most bytes a layer read whole may hold: a G64 of 84 half tracks of
// the longest tracks, or a NIB of as many reads, is far less.
inline constexpr std::int64_t whole_layer_limit = 4 << 20;

} // namespace quarn
