/*
 * Checks disk images and PC64 files by two separate routes. One runs cbmconvert twice through the
 * shell, takes the names of the written files from its log and compares both sets of output. The
 * other, disk_problems, needs no tool: it follows the directory and file chains in the image
 * bytes, collects the sectors they use and compares these with the BAM. A run of cc1541 on a copy
 * serves as a further check for .d64 images.
 */
#include "c64_reader.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "process.hpp"

namespace quarn::testing {

namespace {

namespace fs = std::filesystem;

// The files cbmconvert wrote, in the order it says it wrote them.
std::vector<fs::path> converted_files(const std::vector<fs::path>& inputs, char kind,
                                      const char* output, const fs::path& where) {
    fs::path log = where / "cbmconvert.log";
    std::string command = "cd '" + where.string() + "' && cbmconvert -v2 " + output + " -" + kind;
    // The paths must be absolute, since the command has changed directory by the time the tool
    // opens them.
    for (const fs::path& input : inputs)
        command += " '" + fs::absolute(input).string() + "'";
    command += " > '" + log.string() + "' 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("cbmconvert failed:\n" + read_file(log));
    std::vector<fs::path> files;
    std::istringstream lines(read_file(log));
    // Each file it writes is said as: Writing 300 bytes to "hello.prg"
    constexpr std::string_view marker = " bytes to \"";
    for (std::string line; std::getline(lines, line);) {
        std::size_t at = line.find(marker);
        // The name lies between the marker and the closing quote. In the example above, 32
        // characters less 11, 11 and 1 leave the 9 of hello.prg.
        if (line.find("Writing ") != std::string::npos && at != std::string::npos &&
            line.ends_with('"'))
            files.push_back(where /
                            line.substr(at + marker.size(), line.size() - at - marker.size() - 1));
    }
    return files;
}

// The checker works out each disk's geometry itself, from the drives'
// published facts, rather than use the tool's, so that a mistake there
// cannot hide in both.
struct layout {
    int tracks;
    int directory_track;
    int first_directory_sector;
    int blocks;         // "blocks free" on an empty disk
    std::set<int> kept; // tracks no file may use
    int (*sectors_in)(int track);
};

int d64_sectors(int track) {
    return track <= 17 ? 21 : track <= 24 ? 19 : track <= 30 ? 18 : 17;
}

// The second side repeats the first, so track 53 has the 19 sectors of track 18.
int d71_sectors(int track) {
    return d64_sectors(track > 35 ? track - 35 : track);
}

int d81_sectors(int) {
    return 40;
}

// Tracks count from 1 and sectors from 0. Track 18, sector 0 of a .d64 lies behind 17 tracks of 21
// sectors, at 357 * 256 = 91392.
std::size_t offset_of(const layout& disk, int track, int sector) {
    std::size_t sectors = 0;
    for (int below = 1; below < track; ++below)
        sectors += static_cast<std::size_t>(disk.sectors_in(below));
    return 256 * (sectors + static_cast<std::size_t>(sector));
}

// Where the BAM keeps a track's free count and its bitmap.
std::pair<std::size_t, std::size_t> bam_of(const layout& disk, int track) {
    // Sector 1 of track 40 describes tracks 1 to 40 and sector 2 the rest. Entries start at byte
    // 16 and take six bytes: the count, then five of bitmap.
    if (disk.tracks == 80) {
        std::size_t entry = offset_of(disk, 40, track <= 40 ? 1 : 2) + 16 +
                            6 * static_cast<std::size_t>(track <= 40 ? track - 1 : track - 41);
        return {entry, entry + 1};
    }
    std::size_t bam = offset_of(disk, 18, 0);
    if (track <= 35)
        return {bam + 4 * static_cast<std::size_t>(track),
                bam + 4 * static_cast<std::size_t>(track) + 1};
    // On the second side the two lie apart, which is why a pair is returned: counts from byte 221
    // of 18/0, bitmaps of three bytes a track in 53/0.
    return {bam + 221 + static_cast<std::size_t>(track - 36),
            offset_of(disk, 53, 0) + 3 * static_cast<std::size_t>(track - 36)};
}

} // namespace

void PrintTo(const c64_file& file, std::ostream* out) {
    *out << '"';
    for (char byte : file.name) {
        auto code = static_cast<unsigned char>(byte);
        if (code >= 0x20 && code < 0x7F)
            *out << byte;
        else
            *out << "\\x"
                 << "0123456789abcdef"[code >> 4] << "0123456789abcdef"[code & 15];
    }
    *out << "\" " << file.type << ' ' << file.bytes.size() << " bytes";
}

bool have_cbmconvert() {
    return std::system("command -v cbmconvert > /dev/null 2>&1") == 0;
}

bool have_cc1541() {
    return std::system("command -v cc1541 > /dev/null 2>&1") == 0;
}

// Passing takes both an exit status of 0 and the message in the log. The copy has a fixed name, so
// the image's own name never reaches the shell.
bool cc1541_validates(const fs::path& image) {
    scratch_directory copy;
    fs::copy_file(image, copy.path / "image.d64");
    fs::path log = copy.path / "cc1541.log";
    std::string command =
        "cd '" + copy.path.string() + "' && cc1541 -V image.d64 > '" + log.string() + "' 2>&1";
    return std::system(command.c_str()) == 0 &&
           read_file(log).find("CBM DOS validation passed") != std::string::npos;
}

// The two passes are matched by position, so both must list the files in the same order. The name
// comes from the PC64 header, while type and contents must agree in both.
std::vector<c64_file> read_with_cbmconvert(const std::vector<fs::path>& inputs, char kind) {
    scratch_directory pc64_side;
    scratch_directory native_side;
    std::vector<fs::path> pc64 = converted_files(inputs, kind, "-P", pc64_side.path);
    std::vector<fs::path> native = converted_files(inputs, kind, "-N", native_side.path);
    if (pc64.size() != native.size())
        throw std::runtime_error("cbmconvert found different files in the two passes");
    std::vector<c64_file> files;
    for (std::size_t index = 0; index < pc64.size(); ++index) {
        std::string bytes = read_file(pc64[index]);
        // The name fills 16 bytes from byte 8, and the contents start at byte 26. If the name is
        // nothing but fill, find_last_not_of returns npos, adding 1 gives 0, and all of it is
        // erased.
        std::string name = bytes.substr(8, 16);
        // cbmconvert fills with 0xA0 as a directory does, the PC64 format with zero bytes.
        name.erase(name.find_last_not_of(std::string("\0\xA0", 2)) + 1);
        c64_file file{name, pc64[index].extension().string().at(1), bytes.substr(26)};
        // A native relative file is named .lNN, NN its record length in hex.
        char native_type = native[index].extension().string().at(1);
        if (native_type == 'l')
            native_type = 'r';
        if (read_file(native[index]) != file.bytes || native_type != file.type)
            throw std::runtime_error("cbmconvert's native file differs: " + native[index].string());
        files.push_back(file);
    }
    return files;
}

// Works in three steps: set aside the system's sectors, claim each sector reached from the
// directory, then compare the claimed set with the BAM track by track. Problems are collected
// rather than thrown, so one fault in a chain can also show up later as a wrong block count.
std::vector<std::string> disk_problems(const std::string& image) {
    std::vector<std::string> problems;
    layout disk{};
    // The size is the sector count times 256: 683, 1366 or 3200 sectors. The block totals leave
    // out the kept tracks, as in 683 - 19 = 664. Without a known size nothing can be located, so
    // that is the only problem returned.
    if (image.size() == 174848)
        disk = {35, 18, 1, 664, {18}, d64_sectors};
    else if (image.size() == 349696)
        disk = {70, 18, 1, 1328, {18, 53}, d71_sectors};
    else if (image.size() == 819200)
        disk = {80, 40, 3, 3160, {40}, d81_sectors};
    else
        return {"size " + std::to_string(image.size())};
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(image[at]); };
    // A set bit means free, counted from the low end: sector 10 is bit 2 of the second bitmap
    // byte.
    auto is_free = [&](int track, int sector) {
        return (byte(bam_of(disk, track).second + static_cast<std::size_t>(sector / 8)) >>
                    (sector % 8) &
                1) != 0;
    };
    // The system's own sectors: the BAM and header sectors before the directory.
    std::set<std::pair<int, int>> used;
    // No chain reaches these sectors, so they are entered here; otherwise the last check would
    // report them as marked used by nothing.
    for (int sector = 0; sector < disk.first_directory_sector; ++sector)
        used.insert({disk.directory_track, sector});
    if (disk.tracks == 70)
        for (int sector = 0; sector < d71_sectors(53); ++sector)
            used.insert({53, sector});
    // The range check must come first, because is_free would otherwise look up a place that does
    // not exist. Refusing a sector already used also ends a chain that links back into itself, so
    // the walks below cannot run forever.
    auto claim = [&](int track, int sector, const std::string& what) {
        if (track < 1 || track > disk.tracks || sector < 0 || sector >= disk.sectors_in(track)) {
            problems.push_back(what + " leaves the disk at " + std::to_string(track) + "/" +
                               std::to_string(sector));
            return false;
        }
        if (!used.insert({track, sector}).second)
            problems.push_back(what + " uses " + std::to_string(track) + "/" +
                               std::to_string(sector) + " a second time");
        else if (is_free(track, sector))
            problems.push_back(what + " uses " + std::to_string(track) + "/" +
                               std::to_string(sector) + ", which the BAM calls free");
        else if (what != "the directory" && disk.kept.contains(track))
            problems.push_back(what + " uses track " + std::to_string(track) +
                               ", which is kept from files");
        else
            return true;
        return false;
    };
    // The directory chain, then each file's chain.
    int blocks_in_files = 0;
    for (int track = disk.directory_track, sector = disk.first_directory_sector; track != 0;) {
        if (!claim(track, sector, "the directory"))
            break;
        std::size_t at = offset_of(disk, track, sector);
        for (std::size_t entry = at; entry < at + 256; entry += 32) {
            // A type byte of 0 marks an empty slot among the eight of each sector.
            if (byte(entry + 2) == 0)
                continue;
            std::string what = "entry " + image.substr(entry + 5, 16);
            int length = 0;
            // Both chains of a relative file add to the same length. A refused sector ends the
            // walk and is not counted.
            auto walk = [&](int t, int s) {
                for (; t != 0; ++length) {
                    if (!claim(t, s, what))
                        break;
                    std::size_t data = offset_of(disk, t, s);
                    t = byte(data);
                    s = byte(data + 1);
                }
            };
            walk(byte(entry + 3), byte(entry + 4));
            // A relative file's side sectors form a chain of their own; a
            // 1581's super side sector links to the first of them.
            if ((byte(entry + 2) & 0x0F) == 4)
                walk(byte(entry + 21), byte(entry + 22));
            int count = byte(entry + 30) | byte(entry + 31) << 8;
            if (count != length)
                problems.push_back(what + ": " + std::to_string(count) + " blocks listed, " +
                                   std::to_string(length) + " in its chain");
            blocks_in_files += length;
        }
        // The sector's first two bytes link to the next one; track 0 ends the chain.
        track = byte(at);
        sector = byte(at + 1);
    }
    // Adds up the stored counts, not the bits, outside the kept tracks. On a .d64 whose files take
    // 10 blocks the sum must be 654.
    int free_for_files = 0;
    for (int track = 1; track <= disk.tracks; ++track) {
        int bits = 0;
        for (int sector = 0; sector < disk.sectors_in(track); ++sector)
            bits += is_free(track, sector) ? 1 : 0;
        int count = byte(bam_of(disk, track).first);
        if (count != bits)
            problems.push_back("track " + std::to_string(track) + ": free count " +
                               std::to_string(count) + ", free bits " + std::to_string(bits));
        for (int sector = 0; sector < disk.sectors_in(track); ++sector)
            if (!is_free(track, sector) && !used.contains({track, sector}))
                problems.push_back("track " + std::to_string(track) + " sector " +
                                   std::to_string(sector) + " is marked used by nothing");
        if (!disk.kept.contains(track))
            free_for_files += count;
    }
    if (free_for_files != disk.blocks - blocks_in_files)
        problems.push_back("blocks free " + std::to_string(free_for_files) + ", but files use " +
                           std::to_string(blocks_in_files));
    return problems;
}

// directory_iterator promises no order, so sorting the paths makes the result repeatable.
std::vector<c64_file> pc64_files_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() != ".lst")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return read_with_cbmconvert(files, 'p');
}

// Only names are compared, so files that share a name may come out in either order.
std::vector<c64_file> by_name(std::vector<c64_file> files) {
    std::sort(files.begin(), files.end(),
              [](const c64_file& a, const c64_file& b) { return a.name < b.name; });
    return files;
}

} // namespace quarn::testing
