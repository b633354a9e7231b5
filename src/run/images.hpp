// A container's files written into Commodore disk images, as a C64 drive lays them
// out: one disk, or with --split a set of them, and a list file that says
// which disk holds which member.
#pragma once

#include <string>
#include <vector>

#include "run/console.hpp"
#include "run/disk_members.hpp"
#include "run/opening.hpp"
#include "run/options.hpp"

namespace quarn {

// The list file beside an image: NAME.lst beside NAME.d64; beside any
// other image its whole name and ".lst" (NAME.d81.lst), so that images of
// two kinds in one folder each have their own.
std::string image_list_name(const std::string& image_name);

// Every file a library's run would write into its folder: its image or
// set and the list file. A set's size comes from the library's directory,
// which is read for it without a word; a library that cannot be read or
// planned is taken to write its first image and list alone.
std::vector<std::string> image_files_of(const settings& chosen, container_job job);

// -x -D: the disk images a library's containers hold, which its run keeps
// whole, each with the name it would take alone, and whether it writes
// disks of its own beside them (none when images are all it holds); found
// without a word.
struct kept_plan {
    std::vector<kept_image> images;
    bool own_disks = true;
};
kept_plan kept_images_of(const settings& chosen, container_job job);

// Writes the library's image or set and its list file; reports its own
// failures and returns true only when the library came out whole.
bool image_library(console& io, const settings& chosen, container_job job);

} // namespace quarn
