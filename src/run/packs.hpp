// Downloads of several files told by their names, given as files (a
// ZipCode pack, 1!name to 4!name): the parts of one are found side by side
// in their folder and read as one download, never as four; their bytes, as
// the group's layer reads them, stand in one scratch file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "formats/layers.hpp"
#include "host/host.hpp"
#include "run/console.hpp"

namespace quarn {

// The arguments, each group given part by part kept once, at its first
// part's place: the parts of one pack are one download.
std::vector<std::string> one_argument_a_pack(const std::vector<std::string>& arguments);

// For an argument that names a part: its group, found beside it.
struct pack_found {
    layer_kind layer{};
    std::string path;               // the group's folder and name: "disks/game"
    std::vector<std::string> parts; // the paths of the parts it has, in order
    std::string missing;            // "ZipCode part 3!game is missing", or empty
};
std::optional<pack_found> pack_of_argument(const std::string& argument);

// The parts' bytes as the group's layer reads them, in a scratch file, each
// within the bound on what a layer read whole holds; nothing after a
// report.
file_handle open_pack(console& io, const pack_found& pack);

} // namespace quarn
