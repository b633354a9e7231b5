// Reads back what the emulator-ready outputs hold: through cbmconvert, a
// reader of disk images and PC64 files that we did not write, and through a
// checker of a 1541 image's own bookkeeping.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace quarn::testing {

struct c64_file {
    std::string name; // PETSCII, as a directory or PC64 header holds it
    char type = 0;    // 'p', 's' or 'u'
    std::string bytes;
    friend bool operator==(const c64_file&, const c64_file&) = default;
};

// For test failure messages: the name escaped, the type and the size.
void PrintTo(const c64_file& file, std::ostream* out);

bool have_cbmconvert();

// Every file in a disk image ('d') or a PC64 file ('p'), in order, as
// cbmconvert extracts it: once as PC64 files (exact names), once as native
// files (whose bytes and types must agree). Throws when the two disagree or
// cbmconvert fails.
std::vector<c64_file> read_with_cbmconvert(const std::vector<std::filesystem::path>& inputs,
                                           char kind);

// What is wrong with a 35-track image: BAM free counts against its bits and
// against 664 minus the blocks in use, chains that cross, leave the disk or
// use a sector the BAM calls free, block counts against chain lengths.
// Empty when the image is sound.
std::vector<std::string> d64_problems(const std::string& image);

} // namespace quarn::testing
