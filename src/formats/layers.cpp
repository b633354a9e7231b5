/*
 * Holds the table of layers and answers questions about a download by walking it. tell_layer asks
 * each row whether it bids for the first bytes, while groups_among and names_a_part ask the rows
 * that go by file names. A group found that way is joined by group_bytes into the one string that
 * its row's `decode` reads.
 */
#include "formats/layers.hpp"

#include <algorithm>
#include <array>

#include "formats/inflate.hpp"
#include "formats/zipcode.hpp"

namespace quarn {

namespace {

// A signature, as far as the first bytes go (three at least).
template <const std::string_view& signature> bool begins_as(std::string_view first) {
    // The shorter of the two lengths is compared: "GCR" alone already bids for a G64, but "GC" is
    // too short to tell.
    std::size_t size = std::min(first.size(), signature.size());
    return size >= 3 && first.substr(0, size) == signature.substr(0, size);
}

constexpr std::string_view g64_start = "GCR-1541";
constexpr std::string_view nib_start = "MNIB-1541-RAW";

// tell_layer calls `bids` without testing for null, so a row told by names needs a function here.
bool never(std::string_view) {
    return false;
}

std::vector<named_group> zipcode_groups(const std::vector<std::string>& names) {
    std::vector<named_group> groups;
    for (const zipcode_pack& pack : zipcode_packs(names))
        groups.push_back(
            {layer_kind::zipcode, pack.name,
             std::vector<std::optional<std::size_t>>(pack.parts.begin(), pack.parts.end()),
             missing_zipcode_part(pack)});
    return groups;
}

// tell_layer takes the first row that bids, so the order matters if two signatures could both
// match. Fields left out keep the defaults of layer_row, and a null function means that the layer
// has no such step.
constexpr std::array<layer_row, 4> rows{{
    {.kind = layer_kind::gzip, .name = "gzip", .words = "gzip", .suffix = ".gz", .bids = is_gzip},
    {.kind = layer_kind::g64,
     .name = "g64",
     .words = "G64 disk image",
     .suffix = ".g64",
     .bids = begins_as<g64_start>,
     .decode = decode_g64,
     .gives_container = true,
     .kept_as_itself = true},
    {.kind = layer_kind::nib,
     .name = "nib",
     .words = "NIB disk image",
     .suffix = ".nib",
     .bids = begins_as<nib_start>,
     .decode = decode_nib,
     .gives_container = true,
     .kept_as_itself = true},
    {.kind = layer_kind::zipcode,
     .name = "zipcode",
     .words = "ZipCode pack",
     .suffix = "",
     .bids = never,
     .decode = decode_zipcode,
     .groups_among = zipcode_groups,
     .names_part = is_zipcode_part_name,
     .framed_part = zipcode_frame,
     .gives_container = true},
}};

} // namespace

const layer_row& layer_row_of(layer_kind kind) {
    for (const layer_row& row : rows)
        if (row.kind == kind)
            return row;
    // A kind with no row would get the gzip row, so each new layer_kind needs a row of its own.
    return rows.front();
}

std::span<const layer_row> layer_rows() {
    return rows;
}

std::optional<layer_kind> tell_layer(std::string_view first) {
    for (const layer_row& row : rows)
        if (row.bids(first))
            return row.kind;
    return std::nullopt;
}

std::vector<named_group> groups_among(const std::vector<std::string>& names) {
    std::vector<named_group> groups;
    for (const layer_row& row : rows)
        if (row.groups_among != nullptr)
            for (named_group& group : row.groups_among(names))
                groups.push_back(std::move(group));
    return groups;
}

bool names_a_part(std::string_view file_name) {
    return std::any_of(rows.begin(), rows.end(), [&](const layer_row& row) {
        return row.names_part != nullptr && row.names_part(file_name);
    });
}

std::string group_bytes(const named_group& group, const std::vector<std::string>& parts) {
    std::string bytes;
    // `parts` runs in the group's own order, with a place for a lacking part too; the number in
    // `group.parts` is only tested for being there. A lacking part adds nothing. The group's layer
    // must have a `framed_part`, as ZipCode has.
    for (std::size_t part = 0; part < group.parts.size() && part < parts.size(); ++part)
        if (group.parts[part])
            bytes += layer_row_of(group.layer).framed_part(parts[part]);
    return bytes;
}

bool wraps_a_container(std::string_view first) {
    // The longest signature here has 13 bytes, so 16 are enough for begins_as to compare a whole
    // one, not just its start.
    std::optional<layer_kind> layer = first.size() >= 16 ? tell_layer(first) : std::nullopt;
    return layer && layer_row_of(*layer).gives_container;
}

} // namespace quarn
