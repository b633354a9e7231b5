/*
 * Assembles a library as one string: a signature and count line, then the directory lines, each
 * ended by a CR, then the members' bytes back to back. The builders that take members gather lines
 * and data in step and hand both to the overload for raw lines, which checks nothing, so a test
 * can pass it a directory that doesn't match its data. The generators depend on their arguments
 * alone, so a seed gives the same bytes again.
 */
#include "library_builder.hpp"

#include <cstdio>
#include <random>
#include <string_view>

namespace quarn::testing {

std::string library_bytes(const std::string& count_line, const std::vector<std::string>& lines,
                          const std::string& data) {
    std::string bytes = "DWB" + count_line + '\r';
    for (const std::string& line : lines)
        bytes += line + '\r';
    return bytes + data;
}

std::string library_bytes(const std::vector<member>& members) {
    std::vector<std::string> lines;
    std::string data;
    for (const member& each : members) {
        // A single member A of type P holding xy gives the lines "DWB 1", "A", "P" and "2", each
        // with its CR, and then xy with nothing after it.
        lines.insert(lines.end(), {each.name, each.type_line, std::to_string(each.bytes.size())});
        data += each.bytes;
    }
    std::string count_line(1, ' ');
    count_line += std::to_string(members.size());
    return library_bytes(count_line, lines, data);
}

std::string c64_library_bytes(const std::vector<member>& members) {
    std::vector<std::string> lines;
    std::string data;
    for (const member& each : members) {
        lines.insert(lines.end(),
                     {each.name, each.type_line, " " + std::to_string(each.bytes.size()) + " "});
        data += each.bytes;
    }
    return library_bytes(" " + std::to_string(members.size()) + " ", lines, data);
}

// A CR inside a member's data gains a line feed too, and the size in the directory is then too
// small. A CR LF pair becomes CR LF LF.
std::string with_crlf(const std::string& bytes) {
    std::string damaged;
    for (char byte : bytes) {
        damaged += byte;
        if (byte == '\r')
            damaged += '\n';
    }
    return damaged;
}

std::vector<member> random_members(std::uint32_t seed, int count, std::size_t largest) {
    std::mt19937 random(seed);
    auto below = [&random](std::size_t limit) {
        return static_cast<std::size_t>(random() % static_cast<std::uint32_t>(limit));
    };
    static constexpr std::string_view name_bytes = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .-+";
    static constexpr std::string_view rich_bytes = "\r\n\r\n\x00\xA0\xFF";
    std::vector<member> members;
    for (int index = 0; index < count; ++index) {
        member each;
        for (std::size_t length = 1 + below(16); each.name.size() < length;)
            each.name += name_bytes[below(name_bytes.size())];
        each.type_line = std::string(1, "PSU"[below(3)]);
        // The size is drawn once, before the loop. The + 1 keeps the limit above zero, so a
        // largest of 0 gives empty members.
        for (std::size_t size = below(largest + 1); each.bytes.size() < size;)
            each.bytes += below(4) == 0 ? rich_bytes[below(rich_bytes.size())]
                                        : static_cast<char>(below(256));
        members.push_back(std::move(each));
    }
    return members;
}

bool save_bytes(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool saved =
        file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Buffered bytes may not be written until fclose, so its failure counts as a failed save.
    if (file != nullptr && std::fclose(file) != 0)
        saved = false;
    if (!saved)
        std::perror(path.c_str());
    return saved;
}

std::string pattern_bytes(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1u;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u; // a plain LCG is enough here
        // The top byte is taken because an LCG's low bits repeat after few steps. Seed 0 starts
        // from state 1, steps to 1015568748 and gives 0x3C first.
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

} // namespace quarn::testing
