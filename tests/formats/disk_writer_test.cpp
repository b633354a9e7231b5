/*
 * Builds disk images in memory and checks them down to single bytes: free block counts, sector
 * chains, directory and BAM layout, refusal messages and the names files get on a disk. Files go
 * in by a fixed order of calls, begin, write, end, which one helper wraps; another follows a
 * file's sector links from its directory entry. A separate checker also goes over whole images as
 * text, and an empty list of problems means it found none.
 */
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "c64_reader.hpp"
#include "formats/disk_writer.hpp"

namespace quarn {
namespace {

const disk_geometry& d64 = geometry_of(disk_kind::d64);

// The iterator pair sets the length, so zero bytes inside the image do not cut the text short.
std::string as_text(const disk_image& image) {
    return {image.bytes.begin(), image.bytes.end()};
}

// The chain of a file's sectors, from its entry.
std::vector<std::pair<int, int>> chain_of(const disk_image& image, const disk_file& file) {
    std::vector<std::pair<int, int>> chain;
    int track = image.bytes[file.entry_offset + 3], sector = image.bytes[file.entry_offset + 4];
    // Tracks count from 1, so a link to track 0 ends the chain; the last sector is already in the
    // list when its link is read.
    while (track != 0) {
        chain.emplace_back(track, sector);
        std::size_t at = sector_offset(*image.disk, track, sector);
        track = image.bytes[at];
        sector = image.bytes[at + 1];
    }
    return chain;
}

// The result of the write is dropped, so a failed write shows only in the caller's later checks.
// The file is returned for its entry_offset, where chain_of begins.
disk_file add_file(disk_image& image, std::string_view name, std::size_t size) {
    disk_file file = disk_begin_file(image, name, 0x82);
    std::string bytes(size, 'x');
    disk_write(image, file, bytes.data(), bytes.size());
    disk_end_file(image, file);
    return file;
}

TEST(DiskImage, BlocksAre254DataBytesAndAnEmptyFileTakesOne) {
    // The link takes two of a sector's 256 bytes. So 8193 bytes fill 32 blocks (8128) and put 65
    // bytes in a 33rd; a negative size counts like an empty file.
    for (auto [size, blocks] : std::vector<std::pair<std::int64_t, int>>{
             {-5, 1}, {0, 1}, {1, 1}, {254, 1}, {255, 2}, {508, 2}, {509, 3}, {8193, 33}})
        EXPECT_EQ(blocks_for(size), blocks) << size;
    // Tracks 1 to 17 have 21 sectors: 17 * 21 * 256 = 91392 = 0x16500.
    EXPECT_EQ(sector_offset(d64, 18, 0), 0x16500u);
    EXPECT_EQ(sector_offset(d64, 35, 16) + 256, d64.size);
}

TEST(DiskImage, AFreshDiskIsFormattedAsThe1541Does) {
    disk_image image = new_disk(disk_kind::d64, "GAMES", "QU");
    const std::uint8_t* bam = image.bytes.data() + sector_offset(d64, 18, 0);
    EXPECT_EQ(bam[0], 18);
    EXPECT_EQ(bam[1], 1);
    EXPECT_EQ(bam[2], 0x41);
    EXPECT_EQ(std::string(bam + 144, bam + 160), "GAMES" + std::string(11, '\xA0'));
    EXPECT_EQ(std::string(bam + 165, bam + 167), "2A");
    // Four bytes per track start at offset 4, the free count first: track 18 is at 4 + 4 * 17 = 72
    // and has 19 - 2 sectors free.
    EXPECT_EQ(bam[4 + 4 * 17], 17); // track 18: the BAM and one directory sector in use
    // All 683 sectors less the 19 of the directory track, which do not count as free.
    EXPECT_EQ(disk_blocks_free(image), 664);
    EXPECT_EQ(image.bytes[sector_offset(d64, 18, 1) + 1], 0xFF);
    EXPECT_EQ(testing::disk_problems(as_text(image)), std::vector<std::string>{});
}

TEST(DiskImage, FilesStartNearTheDirectoryAndStepTenSectors) {
    disk_image image = new_disk(disk_kind::d64, "x", "QU");
    disk_file first = add_file(image, "FIRST", 12 * 254);
    // Past the track's 21 sectors the step takes off 21 and one more: 20 + 10 - 21 - 1 = 8. After
    // 12 that gives 0, already taken, so the file ends on 1.
    EXPECT_EQ(chain_of(image, first), (std::vector<std::pair<int, int>>{{17, 0},
                                                                        {17, 10},
                                                                        {17, 20},
                                                                        {17, 8},
                                                                        {17, 18},
                                                                        {17, 6},
                                                                        {17, 16},
                                                                        {17, 4},
                                                                        {17, 14},
                                                                        {17, 2},
                                                                        {17, 12},
                                                                        {17, 1}}));
    // The rest of track 17, then on away from the directory: track 16.
    disk_file second = add_file(image, "SECOND", 10 * 254);
    // Nine sectors are left on track 17, so the tenth block is the one that moves on.
    std::vector<std::pair<int, int>> chain = chain_of(image, second);
    EXPECT_EQ(chain.front().first, 17);
    EXPECT_EQ(chain.back().first, 16);
    // The last sector says how much of it is used.
    disk_file third = add_file(image, "THIRD", 300);
    std::size_t last = sector_offset(d64, chain_of(image, third).back().first,
                                     chain_of(image, third).back().second);
    EXPECT_EQ(image.bytes[last], 0);
    // The 46 bytes left over lie at offsets 2 to 47, and this byte holds the offset of the last
    // one.
    EXPECT_EQ(image.bytes[last + 1], 1 + 300 - 254);
    EXPECT_EQ(disk_blocks_free(image), 664 - 12 - 10 - 2);
    EXPECT_EQ(testing::disk_problems(as_text(image)), std::vector<std::string>{});
}

TEST(DiskImage, AFullDiskHolds144FilesAnd664Blocks) {
    disk_image image = new_disk(disk_kind::d64, "full", "QU");
    // File 0 takes 521 blocks and the 143 empty files one each, so blocks and entries run out
    // together.
    for (int number = 0; number < 144; ++number)
        add_file(image, "F" + std::to_string(number), number == 0 ? (664 - 143) * 254 : 0);
    EXPECT_EQ(disk_blocks_free(image), 0);
    // 18 directory sectors, chained 3 apart: 1, 4, 7, ... 16, then 2, 5, ...
    EXPECT_EQ(image.bytes[sector_offset(d64, 18, 1)], 18);
    EXPECT_EQ(image.bytes[sector_offset(d64, 18, 1) + 1], 4);
    // 16 + 3 runs past sector 18, the track's last; 0 holds the BAM and 1 is in use, so the chain
    // goes on at 2.
    EXPECT_EQ(image.bytes[sector_offset(d64, 18, 16) + 1], 2);
    EXPECT_EQ(testing::disk_problems(as_text(image)), std::vector<std::string>{});

    // One more file finds no room and changes nothing.
    auto before = image.bytes;
    disk_file more = disk_begin_file(image, "MORE", 0x81);
    // A full file may still go through write and end: the write returns false and the end leaves
    // the image alone.
    EXPECT_TRUE(more.full);
    EXPECT_FALSE(disk_write(image, more, "x", 1));
    disk_end_file(image, more);
    EXPECT_EQ(image.bytes, before);
}

TEST(DiskImage, WhatDoesNotFitIsSaidWithTheDiskThatWouldHoldIt) {
    EXPECT_EQ(disk_refusal({664, 144}, d64), "");
    EXPECT_EQ(disk_refusal({665, 2}, d64),
              "does not fit a 1541 disk: it needs 665 blocks and 2 files; a disk holds 664 "
              "blocks and 144 files (a .d71 disk would hold it)");
    // 2000 blocks are too many for a .d71 with its 1328 as well, so the next larger kind is named.
    EXPECT_EQ(disk_refusal({2000, 200}, d64),
              "does not fit a 1541 disk: it needs 2000 blocks and 200 files; a disk holds 664 "
              "blocks and 144 files (a .d81 disk would hold it)");
    // No larger kind is left to name, so the message ends without a hint.
    EXPECT_EQ(disk_refusal({3161, 2}, geometry_of(disk_kind::d81)),
              "does not fit a 1581 disk: it needs 3161 blocks and 2 files; a disk holds 3160 "
              "blocks and 296 files");
}

// The 1571 and 1581 from the same code: formatted empty, then filled to the
// last block and the last entry, every state checked by the checker.
struct kind_case {
    disk_kind kind;
    // Free blocks on a freshly formatted disk, the directory's own sectors not counted.
    int blocks;
    int entries;
};

class BiggerDisks : public ::testing::TestWithParam<kind_case> {};

TEST_P(BiggerDisks, AreFormattedAndFillToTheirLastBlockAndEntry) {
    disk_image image = new_disk(GetParam().kind, "GAMES", "G1");
    EXPECT_EQ(disk_blocks_free(image), GetParam().blocks);
    EXPECT_EQ(testing::disk_problems(as_text(image)), std::vector<std::string>{});
    int entries = GetParam().entries;
    // For the .d71, file 0 takes 1328 - 144 + 1 = 1185 blocks and the other 143 files one each,
    // 1328 in all.
    for (int number = 0; number < entries; ++number)
        add_file(image, "F" + std::to_string(number),
                 number == 0 ? static_cast<std::size_t>(GetParam().blocks - entries + 1) * 254 : 0);
    EXPECT_EQ(disk_blocks_free(image), 0);
    EXPECT_EQ(testing::disk_problems(as_text(image)), std::vector<std::string>{});
    EXPECT_TRUE(disk_begin_file(image, "MORE", 0x81).full);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BiggerDisks,
                         ::testing::Values(kind_case{disk_kind::d71, 1328, 144},
                                           kind_case{disk_kind::d81, 3160, 296}));

TEST(DiskImage, The1581HeaderAndBamAreWhereThe1581LooksForThem) {
    const disk_geometry& d81 = geometry_of(disk_kind::d81);
    disk_image image = new_disk(disk_kind::d81, "GAMES", "G1");
    const std::uint8_t* header = image.bytes.data() + sector_offset(d81, 40, 0);
    // The literal is split because D is a hex digit and would otherwise be read as part of the
    // \x03 escape.
    EXPECT_EQ(std::string(header, header + 3), "\x28\x03"
                                               "D");
    EXPECT_EQ(std::string(header + 4, header + 20), "GAMES" + std::string(11, '\xA0'));
    EXPECT_EQ(std::string(header + 22, header + 27), "G1\xA0"
                                                     "3D");
    const std::uint8_t* bam = image.bytes.data() + sector_offset(d81, 40, 1);
    EXPECT_EQ(std::string(bam, bam + 7), "\x28\x02\x44\xBBG1\xC0");
    // Six bytes per track start at offset 16, the free count first: 40 sectors less the four in
    // use.
    EXPECT_EQ(bam[16 + 6 * 39], 36); // track 40: header, two BAM sectors, one directory sector
}

TEST(DiskNames, ADuplicateGetsANumberWithinSixteenCharacters) {
    std::vector<dir_entry> entries;
    for (const char* name :
         {"HELLO", "HELLO", "HELLO2", "HELLO", "SIXTEEN CHARS AB", "SIXTEEN CHARS AB"})
        entries.push_back({"", "prg", 1, name, "P"});
    // HELLO2 stands later in the list but is still kept for its own entry, so the second HELLO
    // becomes HELLO3. A name of 16 characters gives up its last one to the number.
    EXPECT_EQ(names_on_disk(entries),
              (std::vector<std::string>{"HELLO", "HELLO3", "HELLO2", "HELLO4", "SIXTEEN CHARS AB",
                                        "SIXTEEN CHARS A2"}));
}

TEST(DiskNames, HostNamesBecomeC64NamesAndIdsDiffer) {
    EXPECT_EQ(c64_name_of_host("games"), "GAMES");
    EXPECT_EQ(c64_name_of_host("Games 2"), "\xC7"
                                           "AMES 2");
    // The two UTF-8 bytes of the first letter become a single question mark, as do the underscore
    // and each brace.
    EXPECT_EQ(c64_name_of_host("\xC3\xA4rger_{x}"), "?RGER??X?");
    EXPECT_EQ(c64_name_of_host("a very long disk name"), "A VERY LONG DISK");
    std::string id = disk_id_for("GAMES");
    EXPECT_EQ(id.size(), 2u);
    EXPECT_EQ(disk_id_for("GAMES"), id);
    // The list holds IDs already in use; the same name must then get another one.
    EXPECT_NE(disk_id_for("GAMES", {id}), id);
}

} // namespace
} // namespace quarn
