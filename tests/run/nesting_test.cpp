// A member's bytes caught as they stream by and handed on as a container,
// within the bound that one library's containers may produce.
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

#include "library_builder.hpp"
#include "run/nesting.hpp"

namespace quarn {
namespace {

// A job that has already taken in a member's bytes, ready for open_nested. The root and the
// library file live beside the job, so what enter_nesting is given lasts as long as the job does.
struct caught_member {
    console io{true}; // keeps its words
    nesting_root root;
    container_job job;
    dir_entry entry;
    container_catch caught;
    file_result library = open_scratch_file(); // an empty library file: the bound is its own

    caught_member(const std::string& bytes, std::int64_t limit) {
        job.path = "games.lbr";
        enter_nesting(root, job, library.stream.get(), container_directory{});
        // enter_nesting sets a limit of its own, so the test's limit has to be written after that
        // call or it would be lost.
        root.budget.limit = limit;
        entry.stored_name = "INNER";
        entry.size = static_cast<std::int32_t>(bytes.size());
        // In pieces, as blocks of a stream come.
        for (std::size_t at = 0; at < bytes.size(); at += 700)
            catch_bytes(caught, job, entry, std::string_view(bytes).substr(at, 700));
    }

    // Joins the kept pieces into one text, so that a test can search it or check that nothing was
    // said.
    std::string said() const {
        std::string text;
        for (const console::piece& piece : io.kept)
            text += piece.text;
        return text;
    }
};

TEST(Nesting, AContainerIsHandedOnOneLevelDownWithItsBytes) {
    std::string library = testing::library_bytes({{"DEMO", "P", std::string(3000, 'd')}});
    caught_member member(library, 1 << 20);
    std::string read;
    // The 2 is the member's number, which messages repeat as "member 2"; the true says that the
    // member arrived whole.
    bool opened = open_nested(
        member.io, member.job, member.entry, 2, member.caught, true, [&](container_job& inner) {
            EXPECT_EQ(inner.path, "games.lbr: INNER");
            EXPECT_EQ(depth_of(inner), 1u);
            file_handle scratch(inner.opened);
            // Room for one byte more than expected: if the scratch file held too much, read would
            // end up longer than library and the comparison would fail. There is no rewind, so the
            // stream must be handed over standing at its first byte.
            read.resize(library.size() + 1);
            read.resize(std::fread(read.data(), 1, read.size(), scratch.get()));
            return true;
        });
    EXPECT_TRUE(opened);
    EXPECT_EQ(read, library);
    EXPECT_EQ(member.said(), "");
}

// Behind a gzip layer the bound is the download's own, and what the layer
// gave is spent already.
TEST(Nesting, AGzipLayerCountsAgainstTheBound) {
    nesting_root root;
    container_job job;
    job.path = "games.lbr.gz";
    file_result unpacked = open_scratch_file();
    container_directory directory;
    directory.packed_size = 2'000'000;
    directory.layer_bytes = 300'000'000;
    enter_nesting(root, job, unpacked.stream.get(), directory);
    // The 2,000,000 packed bytes give a bound a thousand times as large. It cannot come from the
    // unpacked file, which is empty here. With 300,000,000 already produced by the layer,
    // 1,700,000,000 remain for the containers inside.
    EXPECT_EQ(root.budget.limit, 2'000'000'000);
    EXPECT_EQ(root.budget.produced, 300'000'000);
}

TEST(Nesting, ContainersThatGiveMoreThanTheBoundAreNotOpened) {
    std::string library = testing::library_bytes({{"DEMO", "P", std::string(3000, 'd')}});
    // The one member's data is 3000 bytes, so the library is over the bound of 2000 before
    // anything in it is opened.
    caught_member member(library, 2000);
    bool called = false;
    // The callback would record its call and report success, so a false result together with an
    // unset flag shows that the refusal came from open_nested itself.
    EXPECT_FALSE(open_nested(member.io, member.job, member.entry, 2, member.caught, true,
                             [&](container_job&) { return called = true; }));
    EXPECT_FALSE(called);
    EXPECT_NE(member.said().find("games.lbr: member 2 \"INNER\": not opened: what the download "
                                 "holds has given more than 2000 bytes"),
              std::string::npos)
        << member.said();
}

// Neither case is a failure: open_nested returns true, says nothing and does not call back. That
// differs from going over the bound, which returns false with a message.
TEST(Nesting, AMemberCutShortOrNoContainerIsLeftAlone) {
    std::string library = testing::library_bytes({{"DEMO", "P", std::string(3000, 'd')}});
    // whole picks the input too: true pairs a complete member with 5000 bytes of 'x' that are no
    // container, false pairs a real library with the news that it was cut short. Each pass thus
    // has a single reason not to open.
    for (bool whole : {true, false}) {
        caught_member member(whole ? std::string(5000, 'x') : library, 1 << 20);
        bool called = false;
        EXPECT_TRUE(open_nested(member.io, member.job, member.entry, 1, member.caught, whole,
                                [&](container_job&) { return called = true; }));
        EXPECT_FALSE(called);
        EXPECT_EQ(member.said(), "");
    }
}

} // namespace
} // namespace quarn
