// Disk images and list files staged in temporaries and published together.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host.hpp"
#include "run/console.hpp"

namespace quarn {

// A library's images and their list file appear together, each whole, or
// none of them: each that differs from what is there goes into a
// temporary as soon as it is built, so that memory holds one disk at a
// time, and all take their names at the end. One that holds the same bytes
// already is left alone; one that holds others stops the library, unless
// forced; a FIFO, socket or device is never replaced.
// A staged image has no name where the system allows it, so that a run
// killed before the end leaves nothing; it is linked into place at the end.
struct staged_images {
    existing_file existing = existing_file::keep;
    std::vector<std::pair<temporary_file, std::string>> staged{}; // temporary, final path
};

// Lets go of every staged file, none of them published.
void discard(staged_images& images);

// Stages the bytes for `path` (with `pages`, only the pages written are
// read); false after a report. Bytes equal to what `path` holds already
// are not staged: that file is left alone.
bool stage_image(console& io, staged_images& images, const std::string& path,
                 std::string_view bytes, written_pages pages = {});

enum class image_outcome { written, unchanged, failed };

// Gives every staged file its name; one that cannot take it is reported,
// and it and those after it are discarded.
image_outcome publish_images(console& io, staged_images& images);

} // namespace quarn
