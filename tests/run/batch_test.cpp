// A batch says its jobs' words in their order, whether they run on
// threads beside each other or, with no thread to spare, here in turn.
#include <gtest/gtest.h>
#include <string>

#include "run/batch.hpp"
#include "run/console.hpp"

namespace quarn {
namespace {

TEST(Batch, WordsComeInTheJobsOrderOnThreadsOrNone) {
    for (std::size_t workers : {std::size_t{1}, std::size_t{4}}) {
        console io;
        ::testing::internal::CaptureStdout();
        std::size_t failed = run_in_order(
            io, 6, workers, 16,
            [](std::size_t index, console& kept, std::span<char> scratch) {
                EXPECT_EQ(scratch.size(), 16u);
                say(kept, "job " + std::to_string(index) + " begins\n");
                say(kept, "job " + std::to_string(index) + " ends\n");
                return index % 3 != 0;
            },
            [&](std::size_t index) { say(io, "== " + std::to_string(index) + "\n"); });
        std::string said = ::testing::internal::GetCapturedStdout();
        std::string expected;
        for (int index = 0; index < 6; ++index)
            expected += "== " + std::to_string(index) + "\njob " + std::to_string(index) +
                        " begins\njob " + std::to_string(index) + " ends\n";
        EXPECT_EQ(said, expected) << workers;
        EXPECT_EQ(failed, 2u) << workers;
    }
}

} // namespace
} // namespace quarn
