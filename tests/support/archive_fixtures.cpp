/*
 * Produces archive fixtures in two ways. For Lynx it writes the members as native files, has
 * cbmconvert pack them through the shell and returns the path of the result. For T64 it builds the
 * whole tape in a string: header, directory, then the data in directory order.
 */
#include "archive_fixtures.hpp"

#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "process.hpp"

namespace quarn::testing {

namespace fs = std::filesystem;

namespace {

std::string lowered(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

fs::path lynx_by_cbmconvert(const fs::path& where, const std::vector<c64_file>& members,
                            const std::string& name) {
    std::string names;
    for (const c64_file& file : members) {
        std::string native = lowered(file.name) + (file.type == 'p'   ? ".prg"
                                                   : file.type == 's' ? ".seq"
                                                                      : ".usr");
        write_file(where / native, file.bytes);
        names += " '" + native + "'";
    }
    // The command changes into the folder first, so files go by their bare names. These stand in
    // single quotes and must not contain one.
    std::string command = "cd '" + where.string() + "' && cbmconvert -v0 -n -L '" + name + "'" +
                          names + " > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("cbmconvert could not write " + name);
    return where / name;
}

std::string t64_bytes(const std::vector<tape_entry>& files, bool true_ends) {
    std::string bytes = "C64 tape image file" + std::string(13, '\0');
    auto put16 = [&](std::uint32_t value) {
        bytes += static_cast<char>(value & 0xFF);
        bytes += static_cast<char>(value >> 8 & 0xFF);
    };
    put16(0x0100);
    put16(static_cast<std::uint32_t>(files.size()));
    put16(static_cast<std::uint32_t>(files.size()));
    put16(0);
    bytes += "TAPE" + std::string(20, ' ');
    // Data follows the 64-byte header and a 32-byte entry per file, so with two files the first
    // data starts at 128.
    std::uint32_t offset = 64 + 32 * static_cast<std::uint32_t>(files.size());
    for (const tape_entry& file : files) {
        bytes += '\x01';
        bytes += file.type;
        put16(file.start);
        put16(true_ends ? file.start + file.data.size() : 0xC3C6);
        put16(0);
        put16(offset & 0xFFFF);
        put16(offset >> 16);
        put16(0);
        put16(0);
        // Names must be at most 16 bytes, because the unsigned subtraction would wrap.
        bytes += file.name + std::string(16 - file.name.size(), ' ');
        offset += static_cast<std::uint32_t>(file.data.size());
    }
    for (const tape_entry& file : files)
        bytes += file.data;
    return bytes;
}

} // namespace quarn::testing
