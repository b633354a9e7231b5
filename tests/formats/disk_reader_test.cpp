// Disk images read back: kinds by size, the directory, and chains that
// loop, leave the disk, end badly or cross a sector marked unreadable.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "c64_reader.hpp"
#include "formats/disk_reader.hpp"
#include "formats/disk_writer.hpp"
#include "library_builder.hpp"
#include "process.hpp"

namespace quarn {
namespace {

std::string as_text(const disk_image& image) {
    return {image.bytes.begin(), image.bytes.end()};
}

// A disk written by our own writer: each file's bytes and its entry's place.
struct written_disk {
    std::string image;
    std::vector<std::string> files;
};

written_disk disk_of(disk_kind kind, const std::vector<std::size_t>& sizes) {
    disk_image image = new_disk(kind, "GAMES", "AB");
    written_disk written;
    for (std::size_t index = 0; index < sizes.size(); ++index) {
        std::string bytes = testing::pattern_bytes(sizes[index], static_cast<std::uint32_t>(index));
        disk_file file = disk_begin_file(image, "FILE" + std::to_string(index), 0x82);
        disk_write(image, file, bytes.data(), bytes.size());
        disk_end_file(image, file);
        written.files.push_back(bytes);
    }
    written.image = as_text(image);
    return written;
}

TEST(DiskShape, IsToldBySizeAlone) {
    struct size_case {
        std::size_t size;
        disk_kind kind;
        int tracks;
        bool errors;
    };
    for (size_case given :
         {size_case{174848, disk_kind::d64, 35, false}, size_case{175531, disk_kind::d64, 35, true},
          size_case{196608, disk_kind::d64, 40, false}, size_case{206114, disk_kind::d64, 42, true},
          size_case{349696, disk_kind::d71, 70, false},
          size_case{822400, disk_kind::d81, 80, true}}) {
        std::optional<disk_shape> shape = disk_shape_of_size(given.size);
        ASSERT_TRUE(shape) << given.size;
        EXPECT_EQ(shape->kind, given.kind);
        EXPECT_EQ(shape->tracks, given.tracks);
        EXPECT_EQ(shape->error_bytes, given.errors);
    }
    EXPECT_FALSE(disk_shape_of_size(174849));
    disk_shape forty{disk_kind::d64, 40, false};
    EXPECT_EQ(shape_sectors_in_track(forty, 40), 17);
    EXPECT_EQ(shape_sectors_in_track(forty, 41), 0);
    EXPECT_EQ(shape_sector_offset(forty, 36, 0), std::optional<std::size_t>(174848));
    EXPECT_FALSE(shape_sector_offset(forty, 18, 19));
}

TEST(DiskReader, GivesBackWhatEachKindOfDiskHolds) {
    for (disk_kind kind : {disk_kind::d64, disk_kind::d71, disk_kind::d81}) {
        // Enough files for a second directory sector; sizes around a block.
        std::vector<std::size_t> sizes{0, 1, 253, 254, 255, 9000};
        for (int more = 0; more < 6; ++more)
            sizes.push_back(100 + static_cast<std::size_t>(more));
        written_disk disk = disk_of(kind, sizes);
        disk_shape shape = *disk_shape_of_size(disk.image.size());
        disk_directory directory = read_disk_directory(disk.image, shape);
        EXPECT_EQ(directory.damage, std::vector<std::string>{});
        EXPECT_EQ(directory.disk_name, "GAMES");
        EXPECT_EQ(directory.disk_id, "AB");
        ASSERT_EQ(directory.entries.size(), sizes.size());
        for (std::size_t index = 0; index < sizes.size(); ++index) {
            const disk_entry& entry = directory.entries[index];
            EXPECT_EQ(entry.stored_name, "FILE" + std::to_string(index));
            EXPECT_EQ(entry.type_byte, 0x82);
            disk_chain chain = read_disk_chain(disk.image, shape, entry.track, entry.sector);
            EXPECT_EQ(chain.problem, "");
            EXPECT_TRUE(chain.bytes == disk.files[index]) << index;
            EXPECT_EQ(chain.blocks, entry.blocks);
        }
    }
}

TEST(DiskReader, ReportsChainsThatLoopLeaveTheDiskOrCrossAnUnreadableSector) {
    written_disk disk = disk_of(disk_kind::d64, {2000});
    disk_shape shape = *disk_shape_of_size(disk.image.size());
    disk_entry entry = read_disk_directory(disk.image, shape).entries.at(0);
    std::size_t first = *shape_sector_offset(shape, entry.track, entry.sector);
    int second_track = static_cast<unsigned char>(disk.image[first]);
    int second_sector = static_cast<unsigned char>(disk.image[first + 1]);
    std::size_t second = *shape_sector_offset(shape, second_track, second_sector);

    std::string looped = disk.image;
    looped[second] = static_cast<char>(entry.track);
    looped[second + 1] = static_cast<char>(entry.sector);
    disk_chain loop = read_disk_chain(looped, shape, entry.track, entry.sector);
    EXPECT_EQ(loop.problem, "its chain loops back to " + std::to_string(entry.track) + "/" +
                                std::to_string(entry.sector) + " after 2 blocks");
    EXPECT_TRUE(loop.bytes == disk.files[0].substr(0, 508));

    std::string off = disk.image;
    off[second] = 36;
    off[second + 1] = 0;
    EXPECT_EQ(read_disk_chain(off, shape, entry.track, entry.sector).problem,
              "its chain leaves the disk at 36/0 after 2 blocks");

    std::string cut = disk.image;
    cut[first] = 0;
    cut[first + 1] = 0;
    EXPECT_NE(read_disk_chain(cut, shape, entry.track, entry.sector).problem.find("ends before"),
              std::string::npos);

    // Error bytes: every sector read, the second's marked as DOS error 23.
    std::string errors = disk.image + std::string(683, '\x01');
    errors[174848 + second / 256] = 0x05;
    disk_shape with_errors = *disk_shape_of_size(errors.size());
    disk_chain marked = read_disk_chain(errors, with_errors, entry.track, entry.sector);
    EXPECT_NE(marked.problem.find("is marked unreadable (DOS error 23)"), std::string::npos)
        << marked.problem;
    EXPECT_TRUE(marked.bytes == disk.files[0]);
}

TEST(DiskReader, ReportsADirectoryThatLoops) {
    written_disk disk = disk_of(disk_kind::d64, {10});
    disk_shape shape = *disk_shape_of_size(disk.image.size());
    std::size_t directory = *shape_sector_offset(shape, 18, 1);
    disk.image[directory] = 18;
    disk.image[directory + 1] = 1;
    disk_directory read = read_disk_directory(disk.image, shape);
    EXPECT_EQ(read.damage, std::vector<std::string>{"the directory loops back to 18/1"});
    EXPECT_EQ(read.entries.size(), 1u);
}

// cc1541 writes images we did not write: 40 tracks, and loop entries that
// share one chain; each entry reads the whole file.
TEST(DiskReader, ReadsImagesCc1541Writes) {
    if (!testing::have_cc1541())
        GTEST_SKIP() << "cc1541 is not installed";
    testing::scratch_directory dir;
    std::string big = testing::pattern_bytes(40000, 7);
    testing::write_file(dir.path / "a.prg", "\x01\x08hello");
    testing::write_file(dir.path / "big.prg", big);
    std::string command = "cd '" + dir.path.string() +
                          "' && cc1541 -4 -n games -i ab -f a -w a.prg -f big -w big.prg "
                          "-f loop -l a x.d64 > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string image = testing::read_file(dir.path / "x.d64");
    std::optional<disk_shape> shape = disk_shape_of_size(image.size());
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->tracks, 40);
    disk_directory directory = read_disk_directory(image, *shape);
    ASSERT_EQ(directory.entries.size(), 3u);
    std::vector<std::string> expected{std::string("\x01\x08hello"), big,
                                      std::string("\x01\x08hello")};
    for (std::size_t index = 0; index < 3; ++index) {
        const disk_entry& entry = directory.entries[index];
        disk_chain chain = read_disk_chain(image, *shape, entry.track, entry.sector);
        EXPECT_EQ(chain.problem, "") << index;
        EXPECT_TRUE(chain.bytes == expected[index]) << index;
    }
    EXPECT_EQ(directory.entries[2].stored_name, "LOOP");
}

} // namespace
} // namespace quarn
