#include "library_builder.hpp"

#include <cstdio>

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
        lines.insert(lines.end(), {each.name, each.type_line, std::to_string(each.bytes.size())});
        data += each.bytes;
    }
    std::string count_line(1, ' ');
    count_line += std::to_string(members.size());
    return library_bytes(count_line, lines, data);
}

bool save_bytes(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool saved =
        file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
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
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

} // namespace quarn::testing
