// ZipCode packs given as files: the parts of one pack, 1!name to 4!name
// (5!name too), found side by side in their folder by their names and read
// as one download, never as four; their bytes, one part after another, are
// what the pack's layer decodes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "run/console.hpp"

namespace quarn {

// The arguments, each pack given part by part kept once, at its first
// part's place: the parts of one pack are one download.
std::vector<std::string> one_argument_a_pack(const std::vector<std::string>& arguments);

// For an argument that names a ZipCode part: its pack, found beside it.
struct pack_found {
    std::string path;               // the pack's folder and name: "disks/game"
    std::vector<std::string> parts; // the paths of its parts, in order
    std::string missing;            // "ZipCode part 3!game is missing", or empty
};
std::optional<pack_found> pack_of_argument(const std::string& argument);

// The parts' bytes one after another, in a scratch file, each within the
// bound on what a layer read whole holds; nothing after a report.
file_handle open_pack(console& io, const std::string& path, const std::vector<std::string>& parts);

} // namespace quarn
