// What goes onto disk images: a container's members, or with --nested the
// files a C64 loads, found by walking the containers depth first.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/layers.hpp"
#include "formats/library_reader.hpp"
#include "run/console.hpp"
#include "run/extraction.hpp"
#include "run/member_walk.hpp"
#include "run/opening.hpp"
#include "run/options.hpp"

namespace quarn {

// A disk image met inside a container under --nested: it becomes an image
// of the output as it is, never laid out anew, for demos and games load
// sectors by place (fast loaders, directory art, copy protection).
struct kept_image {
    std::size_t met = 0;              // its place among the members met
    std::string trail;                // where it came from: games.zip/disks/game.d64
    std::size_t host_text = 0;        // how much of the trail names host files
    std::string base;                 // its file name, before a clash is settled
    std::string suffix;               // ".d64"
    std::vector<dir_entry> files;     // what it holds, for the listing
    std::vector<layer_kind> layers{}; // peeled to reach what is kept: its bytes are what they give
    std::vector<std::string> undecoded{}; // the sectors a GCR layer's decoding did not read
};

// A kept image's file name before its suffix: the download's own disk's
// name, a dash and its own (dl01-GAME for GAME.D64 in dl01.zip), or its own
// alone where the two are one name (game.d64 in game.zip). It depends on
// its download alone, so that downloads added to a folder of disks never
// move one another's images.
std::string kept_image_base(const std::string& own_image_name, const kept_image& image);

// What goes on the disks, in order: the library's members, or with
// --nested the files a C64 loads, each container in its place replaced by
// its members, depth first; disk images met inside are kept aside whole.
struct disk_members {
    std::vector<dir_entry> entries;
    std::vector<dir_entry> held;        // the same, sized by the bytes there are to read
    std::vector<std::string> trails;    // --nested: where each came from, games.lbr/DEMO/PART1
    std::vector<std::size_t> host_text; // --nested: how much of each trail names host files
    std::vector<bool> opened;           // --nested: each member met, in order: a container opened
    std::vector<kept_image> kept;       // --nested: the disk images met inside containers
    bool whole = true;                  // nothing was reported while they were found
};

// What the second pass does with a leaf, a member that goes on a disk:
// the parts of a member_form, told the level it stands in.
struct leaf_form {
    std::function<walk_step(container_job& level, const dir_entry& entry, std::size_t number)>
        begin;
    std::function<int(const char* bytes, std::size_t size)> bytes;
    std::function<bool(container_job& level, const dir_entry& entry, std::size_t number,
                       const copy_result& read)>
        end;
};

// One pass over the members, depth first. The first finds what goes on
// the disks, reading each member once to tell containers, and says what
// is wrong inside them; the second writes each leaf through `leaves`, opening
// the containers the first opened and saying nothing of what the first
// said. False when reading must stop.
struct disk_walk {
    console& io;
    const settings& chosen;
    disk_members& members;
    const leaf_form* leaves = nullptr; // the second pass
    std::span<char> block;
    std::size_t met = 0;
    // --json, second pass: told of each container once its bytes are in.
    std::function<void(container_job& level, const dir_entry& entry, std::size_t number,
                       bool whole)>
        container_read{};
    // The second pass: a disk image kept whole, opened as `level`; false
    // when writing must stop.
    std::function<bool(container_job& level, std::FILE* stream, container_directory& image,
                       std::size_t met)>
        keep_image{};
};

// Walks the members of `job`'s level, opening containers as the first
// pass decides; false when reading must stop.
bool walk_disk_members(disk_walk& walk, container_job& job, std::FILE* stream,
                       container_directory& directory);

// The members the disks take. With --nested the library is read once to
// find them and then again to write them: it must go back to where its
// members begin, so it must be a file.
std::optional<disk_members> find_disk_members(console& io, const settings& chosen,
                                              container_job& job, std::FILE* library,
                                              container_directory& directory,
                                              std::span<char> block = {});

} // namespace quarn
