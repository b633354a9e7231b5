// Arbitrary bytes as the directory track and what follows it on a 1541,
// 1571 or 1581 image (the first byte chooses, and error bytes too): the
// directory and every file's chain are read, and no chain may read more
// sectors than the disk has; then the whole image is read as members
// (GEOS files, relative files, 1581 sub-directories), and each GEOS file's
// Convert form is laid out on a fresh disk again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "formats/disk_reader.hpp"
#include "formats/disk_writer.hpp"
#include "formats/geos.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    static constexpr std::size_t sizes[] = {174848, 175531, 349696, 819200};
    std::string image(sizes[data[0] % 4], '\0');
    std::optional<quarn::disk_shape> shape = quarn::disk_shape_of_size(image.size());
    int track = shape->kind == quarn::disk_kind::d81 ? 40 : 18;
    std::size_t at = *quarn::shape_sector_offset(*shape, track, 0);
    for (std::size_t index = 1; index < size; ++index)
        image[(at + index - 1) % image.size()] = static_cast<char>(data[index]);
    quarn::disk_directory directory = quarn::read_disk_directory(image, *shape);
    for (const quarn::disk_entry& entry : directory.entries) {
        quarn::disk_chain chain = quarn::read_disk_chain(image, *shape, entry.track, entry.sector);
        if (chain.bytes.size() > 254 * (image.size() / 256))
            std::abort();
    }
    std::optional<quarn::archive_directory> read = quarn::read_disk_image(image);
    if (!read)
        return 0;
    for (const quarn::dir_entry& entry : read->entries) {
        if (entry.geos == 0)
            continue;
        quarn::geos_file file =
            quarn::read_geos_file(image, *shape, static_cast<std::size_t>(entry.place.at));
        if (std::optional<quarn::geos_parts> parts = quarn::parse_geos_convert(file.convert)) {
            quarn::disk_image disk = quarn::new_disk(quarn::disk_kind::d81, "FUZZ", "FZ");
            quarn::disk_write_geos(disk, "FUZZ", *parts);
        }
    }
    return 0;
}
