/*
 * Writes files to 1541 disk images in memory and checks the raw bytes that result. new_d64 formats
 * an image; each file then goes through d64_begin_file, d64_write and d64_end_file in that order,
 * with the d64_file carrying its place between the calls. The tests find sectors through
 * sector_offset, follow the links themselves, and let testing::d64_problems judge the finished
 * image as a whole.
 */
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "c64_reader.hpp"
#include "formats/disk_image.hpp"

namespace quarn {
namespace {

std::string as_text(const d64_image& image) {
    return {image.bytes.begin(), image.bytes.end()};
}

// The chain of a file's sectors, from its entry.
std::vector<std::pair<int, int>> chain_of(const d64_image& image, const d64_file& file) {
    std::vector<std::pair<int, int>> chain;
    // Bytes 3 and 4 of the entry give the first sector. Each sector's first two bytes then give
    // the next one, and track 0 marks the last.
    int track = image.bytes[file.entry_offset + 3], sector = image.bytes[file.entry_offset + 4];
    while (track != 0) {
        chain.emplace_back(track, sector);
        std::size_t at = sector_offset(track, sector);
        track = image.bytes[at];
        sector = image.bytes[at + 1];
    }
    return chain;
}

d64_file add_file(d64_image& image, std::string_view name, std::size_t size) {
    d64_file file = d64_begin_file(image, name, 0x82);
    std::string bytes(size, 'x');
    d64_write(image, file, bytes.data(), bytes.size());
    d64_end_file(image, file);
    return file;
}

TEST(DiskImage, BlocksAre254DataBytesAndAnEmptyFileTakesOne) {
    // Sizes of zero and below still take one block. 8193 bytes fill 32 blocks (8128 bytes) and
    // leave 65 for a 33rd.
    for (auto [size, blocks] : std::vector<std::pair<std::int64_t, int>>{
             {-5, 1}, {0, 1}, {1, 1}, {254, 1}, {255, 2}, {508, 2}, {509, 3}, {8193, 33}})
        EXPECT_EQ(blocks_for(size), blocks) << size;
    // Tracks 1 to 17 have 21 sectors each, so 357 sectors of 256 bytes come before track 18:
    // 91392, or 0x16500.
    EXPECT_EQ(sector_offset(18, 0), 0x16500u);
    EXPECT_EQ(sector_offset(35, 16) + 256, d64_size);
}

TEST(DiskImage, AFreshDiskIsFormattedAsThe1541Does) {
    d64_image image = new_d64("games");
    const std::uint8_t* bam = image.bytes.data() + sector_offset(18, 0);
    EXPECT_EQ(bam[0], 18);
    EXPECT_EQ(bam[1], 1);
    EXPECT_EQ(bam[2], 0x41);
    EXPECT_EQ(std::string(bam + 144, bam + 160), "GAMES" + std::string(11, '\xA0'));
    EXPECT_EQ(std::string(bam + 165, bam + 167), "2A");
    // The BAM keeps four bytes a track from offset 4, the free count first; track 18 is the 18th,
    // hence 17. Of its 19 sectors, two are used.
    EXPECT_EQ(bam[4 + 4 * 17], 17); // track 18: the BAM and one directory sector in use
    EXPECT_EQ(d64_blocks_free(image), 664);
    EXPECT_EQ(image.bytes[sector_offset(18, 1) + 1], 0xFF);
    EXPECT_EQ(testing::d64_problems(as_text(image)), std::vector<std::string>{});
}

TEST(DiskImage, FilesStartNearTheDirectoryAndStepTenSectors) {
    d64_image image = new_d64("x");
    // After sector 20 a step of ten passes the end of the 21 sectors: 30 - 21 is 9, and one less
    // gives 8. The last step, from 12, comes to 0 in this way, which is taken, so the next free
    // sector, 1, is used.
    d64_file first = add_file(image, "FIRST", 12 * 254);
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
    d64_file second = add_file(image, "SECOND", 10 * 254);
    std::vector<std::pair<int, int>> chain = chain_of(image, second);
    EXPECT_EQ(chain.front().first, 17);
    EXPECT_EQ(chain.back().first, 16);
    // The last sector says how much of it is used.
    d64_file third = add_file(image, "THIRD", 300);
    std::size_t last =
        sector_offset(chain_of(image, third).back().first, chain_of(image, third).back().second);
    EXPECT_EQ(image.bytes[last], 0);
    // The second block holds 300 - 254 = 46 bytes from offset 2 on, so the last used byte is at
    // 47.
    EXPECT_EQ(image.bytes[last + 1], 1 + 300 - 254);
    EXPECT_EQ(d64_blocks_free(image), 664 - 12 - 10 - 2);
    EXPECT_EQ(testing::d64_problems(as_text(image)), std::vector<std::string>{});
}

TEST(DiskImage, AFullDiskHolds144FilesAnd664Blocks) {
    d64_image image = new_d64("full");
    // The first file takes 521 blocks and the 143 empty ones a block each, 664 in all, so blocks
    // and directory entries run out together.
    for (int number = 0; number < 144; ++number)
        add_file(image, "F" + std::to_string(number), number == 0 ? (664 - 143) * 254 : 0);
    EXPECT_EQ(d64_blocks_free(image), 0);
    // 18 directory sectors, chained 3 apart: 1, 4, 7, ... 16, then 2, 5, ...
    EXPECT_EQ(image.bytes[sector_offset(18, 1)], 18);
    EXPECT_EQ(image.bytes[sector_offset(18, 1) + 1], 4);
    EXPECT_EQ(image.bytes[sector_offset(18, 16) + 1], 2);
    EXPECT_EQ(testing::d64_problems(as_text(image)), std::vector<std::string>{});

    // One more file finds no room and changes nothing.
    std::vector<std::uint8_t> before = image.bytes;
    d64_file more = d64_begin_file(image, "MORE", 0x81);
    EXPECT_TRUE(more.full);
    EXPECT_FALSE(d64_write(image, more, "x", 1));
    d64_end_file(image, more);
    EXPECT_EQ(image.bytes, before);
}

TEST(DiskImage, WhatDoesNotFitIsSaid) {
    EXPECT_EQ(d64_refusal({664, 144}), "");
    EXPECT_EQ(d64_refusal({665, 2}), "does not fit a 1541 disk: it needs 665 blocks and 2 files; "
                                     "a disk holds 664 blocks and 144 files");
    // 145 blocks would fit; the number of files alone is one too many.
    EXPECT_NE(d64_refusal({145, 145}), "");
}

} // namespace
} // namespace quarn
