// Disk images read back: kinds by size, the directory, and chains that
// loop, leave the disk, end badly or cross a sector marked unreadable.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "c64_reader.hpp"
#include "formats/disk_reader.hpp"
#include "formats/disk_writer.hpp"
#include "formats/geos.hpp"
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

    // A last sector that gives 0 or 1 as its last byte's place: damage
    // after other sectors, the bytes before it kept; alone, an empty file
    // as cbmconvert writes one, which a test only mentions.
    for (char last : {'\0', '\1'}) {
        std::string cut = disk.image;
        cut[second] = 0;
        cut[second + 1] = last;
        disk_chain ended = read_disk_chain(cut, shape, entry.track, entry.sector);
        EXPECT_EQ(ended.problem, "its last sector, " + std::to_string(second_track) + "/" +
                                     std::to_string(second_sector) +
                                     ", says it ends before its data begin");
        EXPECT_TRUE(ended.bytes == disk.files[0].substr(0, 254));
    }
    std::string empty = disk.image;
    empty[first] = 0;
    empty[first + 1] = 0;
    disk_chain nothing = read_disk_chain(empty, shape, entry.track, entry.sector);
    EXPECT_EQ(nothing.problem, "");
    EXPECT_EQ(nothing.size, 0);
    EXPECT_NE(nothing.quirk.find("read as an empty file"), std::string::npos);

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

// A directory chained over tracks 21 to 35, thousands of entries on the
// one file's chain: each gives the whole file, the chain walked once.
TEST(DiskReader, ThousandsOfLoopEntriesShareOneWalk) {
    written_disk disk = disk_of(disk_kind::d64, {2000});
    disk_shape shape = *disk_shape_of_size(disk.image.size());
    std::size_t first = *shape_sector_offset(shape, 18, 1);
    std::string file_entry = disk.image.substr(first + 2, 30);
    ASSERT_LT(static_cast<unsigned char>(file_entry[1]), 21); // the file lies below track 21
    std::size_t previous = first;
    std::size_t sectors = 0;
    for (int track = 21; track <= 35; ++track)
        for (int sector = 0; sector < shape_sectors_in_track(shape, track); ++sector) {
            std::size_t at = *shape_sector_offset(shape, track, sector);
            disk.image[previous] = static_cast<char>(track);
            disk.image[previous + 1] = static_cast<char>(sector);
            for (std::size_t slot = 0; slot < 8; ++slot)
                disk.image.replace(at + slot * 32 + 2, 30, file_entry);
            disk.image[at] = 0;
            disk.image[at + 1] = '\xFF';
            previous = at;
            ++sectors;
        }
    std::optional<archive_directory> read = read_disk_image(disk.image);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->damage, std::vector<std::string>{});
    ASSERT_EQ(read->entries.size(), 1 + 8 * sectors);
    EXPECT_GT(read->entries.size(), 2000u);
    for (const dir_entry& entry : read->entries)
        ASSERT_EQ(entry.size, 2000);
    EXPECT_EQ(std::count_if(read->checks.begin(), read->checks.end(),
                            [](const std::string& check) {
                                return check.find("a loop entry") != std::string::npos;
                            }),
              static_cast<std::ptrdiff_t>(8 * sectors));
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

namespace quarn {
namespace {

// The one file of an image our writer made, read back with nothing to
// report and nothing for a test to note.
std::optional<dir_entry> only_file(const std::string& image) {
    std::optional<archive_directory> read = read_disk_image(image);
    if (!read) {
        ADD_FAILURE() << "not read as a disk image";
        return std::nullopt;
    }
    EXPECT_EQ(read->damage, std::vector<std::string>{});
    EXPECT_EQ(read->checks, std::vector<std::string>{});
    if (read->entries.size() != 1) {
        ADD_FAILURE() << read->entries.size() << " files, not one";
        return std::nullopt;
    }
    return read->entries[0];
}

// A relative file written with its side sectors is read back whole on
// every kind, its entry's blocks agree with its chains, and the BAM with
// every sector used: nothing for -t to say. 900 blocks need two groups of
// side sectors (eight) on a 1581, listed by its super side sector.
TEST(DiskReader, ReadsBackRelativeFilesWithTheirSideSectors) {
    struct kind_case {
        disk_kind kind;
        std::size_t size;
        int side_sectors;
    };
    for (const kind_case& sample :
         {kind_case{disk_kind::d64, 30000, 1}, kind_case{disk_kind::d71, 130000, 5},
          kind_case{disk_kind::d81, 900 * 254, 8}}) {
        disk_image image = new_disk(sample.kind, "RECORDS", "RR");
        std::string bytes = testing::pattern_bytes(sample.size, 7);
        disk_file file = disk_begin_file(image, "DATA", 0x84);
        file.keep_places = true;
        ASSERT_TRUE(disk_write(image, file, bytes.data(), bytes.size()));
        ASSERT_TRUE(disk_end_relative(image, file, 40));
        std::string text = as_text(image);
        std::optional<dir_entry> read = only_file(text);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->record_length, 40);
        EXPECT_EQ(read->size, static_cast<std::int32_t>(sample.size));
        disk_entry entry = read_disk_directory(text, *disk_shape_of_size(text.size())).entries[0];
        EXPECT_EQ(entry.blocks, blocks_for(static_cast<std::int64_t>(sample.size)) +
                                    sample.side_sectors + (sample.kind == disk_kind::d81 ? 1 : 0));
        EXPECT_EQ(read_disk_chain(text, *disk_shape_of_size(text.size()), entry.track, entry.sector)
                      .bytes,
                  bytes);
    }
}

// Side sectors that disagree with the data chain or the record length are
// damage, said with what disagrees; the bytes still come by the chain.
TEST(DiskReader, ReportsSideSectorsThatDisagreeWithTheirFile) {
    disk_image image = new_disk(disk_kind::d71, "RECORDS", "RR");
    std::string bytes = testing::pattern_bytes(40000, 7); // 158 blocks: two side sectors
    disk_file file = disk_begin_file(image, "DATA", 0x84);
    file.keep_places = true;
    ASSERT_TRUE(disk_write(image, file, bytes.data(), bytes.size()));
    ASSERT_TRUE(disk_end_relative(image, file, 40));
    const std::string whole = as_text(image);
    disk_shape shape = *disk_shape_of_size(whole.size());
    disk_entry entry = read_disk_directory(whole, shape).entries[0];
    std::size_t first_side = *shape_sector_offset(shape, entry.side_track, entry.side_sector);
    auto byte_at = [&](std::size_t at) { return static_cast<unsigned char>(whole[at]); };
    std::size_t second_side =
        *shape_sector_offset(shape, byte_at(first_side), byte_at(first_side + 1));
    std::string first_place =
        std::to_string(entry.side_track) + "/" + std::to_string(entry.side_sector);

    struct damage_case {
        std::string what;
        std::size_t at; // the byte changed, and its new value
        char value;
        std::string report;
    };
    for (const damage_case& sample : {
             damage_case{"record length 0", entry.offset + 23, 0,
                         "a relative file of record length 0 (records are 1 to 254 bytes long)"},
             damage_case{"record length 255", entry.offset + 23, '\xff',
                         "a relative file of record length 255 (records are 1 to 254 bytes long)"},
             damage_case{"no side sectors", entry.offset + 21, 0,
                         "a relative file without side sectors"},
             damage_case{"a side sector loop", second_side, static_cast<char>(entry.side_track),
                         "its side sectors: its chain loops back to " + first_place +
                             " after 2 blocks"},
             damage_case{"a data pointer off the disk", first_side + 20, 71,
                         "its side sector " + first_place + " lists 71/" +
                             std::to_string(byte_at(first_side + 21)) + ", which is off the disk"},
             damage_case{"a side sector's record length", first_side + 3, 41,
                         "its side sector " + first_place +
                             " gives record length 41, its entry 40"},
             damage_case{"a side sector's number", first_side + 2, 3,
                         "its side sector " + first_place + " says it is number 3, not 0"},
         }) {
        std::string damaged = whole;
        damaged[sample.at] = sample.value;
        if (sample.what == "a side sector loop")
            damaged[second_side + 1] = static_cast<char>(entry.side_sector);
        std::optional<archive_directory> read = read_disk_image(damaged);
        ASSERT_TRUE(read) << sample.what;
        EXPECT_EQ(read->damage, std::vector<std::string>{"file 1 \"DATA\": " + sample.report})
            << sample.what;
        EXPECT_EQ(read->entries.at(0).size, 40000) << sample.what;
    }
}

// A Convert file taken apart and laid out as GEOS keeps it reads back as
// the same Convert bytes, sequential and VLIR alike (an empty record too).
TEST(DiskReader, GeosFilesComeBackInTheConvertFormTheyWereWrittenFrom) {
    auto convert = [](int structure, const std::string& rest) {
        std::string entry(30, '\0');
        entry[0] = '\x83';
        entry.replace(3, 16, std::string("GEOS") + std::string(12, '\xA0'));
        entry[21] = static_cast<char>(structure);
        entry[22] = 8; // a font file
        std::string head = entry + "PRG formatted GEOS file V1.0";
        head.resize(254, '\0');
        return head + testing::pattern_bytes(254, 3) + rest;
    };
    std::string table(254, '\0');
    table.replace(0, 6, std::string{'\x02', '\x0B', '\0', '\xFF', '\x01', '\x65'});
    std::vector<std::string> samples{convert(0, testing::pattern_bytes(1000, 4)),
                                     convert(1, table + testing::pattern_bytes(264, 5) +
                                                    std::string(244, '\0') +
                                                    testing::pattern_bytes(100, 6))};
    for (const std::string& sample : samples) {
        std::optional<geos_parts> parts = parse_geos_convert(sample);
        ASSERT_TRUE(parts);
        disk_image image = new_disk(disk_kind::d64, "GEOS", "GG");
        ASSERT_TRUE(disk_write_geos(image, "GEOS", *parts));
        std::string text = as_text(image);
        std::optional<dir_entry> read = only_file(text);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->geos, 8);
        geos_file back = read_geos_file(text, *disk_shape_of_size(text.size()),
                                        static_cast<std::size_t>(read->place.at));
        std::string expected = sample;
        expected[28] = static_cast<char>(back.blocks); // the block count is the disk's
        EXPECT_EQ(back.convert, expected);
    }
}

// A VLIR file on a 1581 whose record takes more than 255 blocks has no
// whole Convert form (its record table counts blocks in one byte): it is
// damage and no member, never a Convert file cut short. Entries that share
// a GEOS file's chains are loop entries of it, composed once.
TEST(DiskReader, GeosFilesBeyondTheConvertFormAndLoopEntriesOfThem) {
    geos_parts parts;
    parts.entry = std::string(30, '\0');
    parts.entry[0] = '\x83';
    parts.entry.replace(3, 16, std::string("VLIR") + std::string(12, '\xA0'));
    parts.entry[21] = 1;
    parts.entry[22] = 7;
    parts.info = testing::pattern_bytes(254, 3);
    parts.vlir = true;
    parts.records = {testing::pattern_bytes(300 * 254, 4), testing::pattern_bytes(100, 5)};
    parts.present = {true, true};
    disk_image big = new_disk(disk_kind::d81, "GEOS", "GG");
    ASSERT_TRUE(disk_write_geos(big, "VLIR", parts));
    std::optional<archive_directory> read = read_disk_image(as_text(big));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->damage, std::vector<std::string>{
                                "file 1 \"VLIR\": its record 0 takes 300 blocks, more than a "
                                "Convert file's record table can give (255): not read"});
    EXPECT_TRUE(read->entries.empty());

    parts.records[0] = testing::pattern_bytes(200 * 254, 4);
    disk_image looped = new_disk(disk_kind::d81, "GEOS", "GG");
    ASSERT_TRUE(disk_write_geos(looped, "VLIR", parts));
    std::string image = as_text(looped);
    std::size_t first = *shape_sector_offset(*disk_shape_of_size(image.size()), 40, 3);
    for (std::size_t slot = 1; slot < 8; ++slot) // the same entry, seven more times
        image.replace(first + slot * 32 + 2, 30, image.substr(first + 2, 30));
    read = read_disk_image(image);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->entries.size(), 8u);
    for (const dir_entry& entry : read->entries)
        EXPECT_EQ(entry.size, read->entries[0].size);
    EXPECT_EQ(std::count_if(read->checks.begin(), read->checks.end(),
                            [](const std::string& check) {
                                return check.ends_with("it shares its chain with file 1 "
                                                       "\"VLIR\": a loop entry");
                            }),
              7);
}

// A 1581 partition that holds a directory of its own is read as one: its
// files follow its entry. One that holds none is said and passed over.
TEST(DiskReader, ReadsA1581SubDirectory) {
    disk_image image = new_disk(disk_kind::d81, "OUTER", "OO");
    disk_file outer = disk_begin_file(image, "OUTSIDE", 0x82);
    disk_write(image, outer, "\x01\x08hi", 4);
    disk_end_file(image, outer);
    std::string text = as_text(image);
    disk_shape shape = *disk_shape_of_size(text.size());
    // A partition of tracks 50-52: its header at 50/0 links to its
    // directory at 50/3, which holds one file at 51/0.
    auto at = [&](int track, int sector) { return *shape_sector_offset(shape, track, sector); };
    std::size_t entry = at(40, 3) + 32;
    text[entry + 2] = '\x85';
    text[entry + 3] = 50;
    text[entry + 4] = 0;
    text.replace(entry + 5, 16, std::string("SUB") + std::string(13, '\xA0'));
    text[entry + 30] = 120;
    text.replace(at(50, 0), 3, std::string{50, 3, 'D'});
    text.replace(at(50, 3), 2, std::string{0, '\xFF'});
    std::size_t inner = at(50, 3);
    text[inner + 2] = '\x81';
    text[inner + 3] = 51;
    text[inner + 4] = 0;
    text.replace(inner + 5, 16, std::string("INSIDE") + std::string(10, '\xA0'));
    text[inner + 30] = 1;
    text.replace(at(51, 0), 7, std::string{0, 6, 'h', 'e', 'l', 'l', 'o'});
    std::optional<archive_directory> read = read_disk_image(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->damage, std::vector<std::string>{});
    ASSERT_EQ(read->entries.size(), 2u);
    EXPECT_EQ(read->entries[1].stored_name, "INSIDE");
    EXPECT_EQ(read->entries[1].size, 5);
    EXPECT_EQ(read->notes, std::vector<std::string>{
                               "file 2 \"SUB\": a 1581 sub-directory of 1 files, which follow it"});
    // Without its header the partition is a raw area.
    text[at(50, 0) + 2] = 0;
    read = read_disk_image(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->entries.size(), 1u);
    EXPECT_EQ(read->notes,
              std::vector<std::string>{"file 2 \"SUB\": a 1581 partition of 120 blocks "
                                       "from 50/0 that holds no directory: not "
                                       "dissolved"});
}

} // namespace
} // namespace quarn
