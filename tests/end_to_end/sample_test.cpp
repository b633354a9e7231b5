// The bundled sample library is ours: it is exactly what make_sample writes.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "process.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// Has the generator write a fresh library through the shell, compares it byte for byte with the
// bundled one, then dissolves the bundled one. A generator that fails ends the test, as there
// would be nothing to compare.
TEST(Sample, IsWhatTheGeneratorWritesAndDissolvesCleanly) {
    testing::scratch_directory scratch;
    fs::path made = scratch.path / "made.lbr";
    std::string command = std::string(QUARN_MAKE_SAMPLE) + " '" + made.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    fs::path bundled = fs::path(QUARN_SOURCE_DIR) / "examples/sample.lbr";
    EXPECT_EQ(testing::read_file(bundled), testing::read_file(made));

    testing::run_result run = testing::run_quarn({bundled.string()}, scratch.path);
    EXPECT_EQ(run.status, 0) << run.error;
    // After the count line the console must show exactly what the list file holds.
    EXPECT_EQ(run.output,
              "5 files to dissolve\n" + testing::read_file(scratch.path / "lbrfile.lst"));
    EXPECT_EQ(fs::file_size(scratch.path / "lbrfile.3"), 10240u);
}

} // namespace
} // namespace quarn
