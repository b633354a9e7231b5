// Reads back what the emulator-ready outputs hold: through cbmconvert, a
// reader of disk images and PC64 files that we did not write, and through a
// checker of a disk image's own bookkeeping.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace quarn::testing {

struct c64_file {
    std::string name; // PETSCII, as a directory or PC64 header holds it
    char type = 0;    // 'p', 's', 'u' or 'r'
    std::string bytes;
    friend bool operator==(const c64_file&, const c64_file&) = default;
};

// For test failure messages: the name escaped, the type and the size.
void PrintTo(const c64_file& file, std::ostream* out);

bool have_cbmconvert();
bool have_cc1541();

// True when cc1541 -V, run on a copy of a .d64, says "CBM DOS validation
// passed". Its validation knows the 1541's layout only: it fails on the
// .d71 images it writes itself, and refuses a 1581's format byte.
bool cc1541_validates(const std::filesystem::path& image);

// Every file in a disk image ('d') or a PC64 file ('p'), in order, as
// cbmconvert extracts it: once as PC64 files (exact names), once as native
// files (whose bytes and types must agree). Throws when the two disagree or
// cbmconvert fails.
std::vector<c64_file> read_with_cbmconvert(const std::vector<std::filesystem::path>& inputs,
                                           char kind);

// The PC64 files in a folder (list files left out), in name order, as
// cbmconvert reads them.
std::vector<c64_file> pc64_files_in(const std::filesystem::path& folder);

// The files sorted by their names, for sets whose order does not matter.
std::vector<c64_file> by_name(std::vector<c64_file> files);

// What is wrong with a .d64, .d71 or .d81 image (told apart by size): BAM
// free counts against its bits and against the empty disk's blocks minus
// those in use, chains that cross, leave the disk, use a sector the BAM
// calls free or a track kept from files, block counts against chain
// lengths (a relative file's side sectors counted). Empty when the image
// is sound.
std::vector<std::string> disk_problems(const std::string& image);

} // namespace quarn::testing
