/*
 * Bytes go into temporaries first and take their final names together later. Each successful
 * stage_image may add to the shared list, which publish_images or discard empties. A failed stage
 * leaves earlier entries there, so the caller must then discard.
 */
#include "run/image_staging.hpp"

#include <cerrno>

#include "run/extraction.hpp"

namespace quarn {

void discard(staged_images& images) {
    for (auto& [temporary, path] : images.staged)
        discard_temporary(temporary);
    images.staged.clear();
}

bool stage_image(console& io, staged_images& images, const std::string& path,
                 std::string_view bytes, written_pages pages) {
    // Tested before the kind and keep checks, so a rerun with equal bytes succeeds without force.
    if (file_holds(path, bytes))
        return true;
    entry_kind there = entry_kind_of(path);
    if (there == entry_kind::special) {
        report_problem(io, path, not_regular_text);
        return false;
    }
    if (there == entry_kind::directory) {
        report_error(io, path, EISDIR);
        return false;
    }
    if (there != entry_kind::missing && images.existing == existing_file::keep) {
        report_kept(io, path);
        return false;
    }
    temporary_file part = create_unnamed_beside(path);
    if (part.error != 0) {
        report_error(io, path, part.error);
        return false;
    }
    if (int error = write_with_holes(part.file, bytes.data(), bytes.size(), pages); error != 0) {
        // Not in the list yet, so discard() would never reach it.
        discard_temporary(part);
        report_error(io, path, error);
        return false;
    }
    images.staged.emplace_back(std::move(part), path);
    return true;
}

image_outcome publish_images(console& io, staged_images& images) {
    // Empty also when every file already held its bytes.
    if (images.staged.empty())
        return image_outcome::unchanged;
    for (std::size_t index = 0; index < images.staged.size(); ++index) {
        auto& [temporary, path] = images.staged[index];
        if (int error = publish_temporary(temporary, path, images.existing); error != 0) {
            report_error(io, path, error);
            // Entries before index are already published and must escape discard: if the second of
            // three fails, the first stays and two are dropped.
            images.staged.erase(images.staged.begin(), images.staged.begin() + index);
            discard(images);
            return image_outcome::failed;
        }
    }
    images.staged.clear();
    return image_outcome::written;
}

} // namespace quarn
