#include "formats/crlf_repair.hpp"

#include <cstring>

namespace quarn {

undone_directory directory_before_crlf(const directory_table& read) {
    static constexpr const char* line_names[] = {"name", "type", "size"};
    std::vector<record_lines> lines = read.lines;
    for (std::size_t index = 0; index < lines.size(); ++index)
        for (std::size_t line = 0; line < 3; ++line) {
            std::string& text = lines[index][line];
            std::string where =
                "member " + std::to_string(index + 1) + ", " + line_names[line] + " line";
            // A line that filled the limit was split where the original was not.
            if (text.size() >= static_cast<std::size_t>(line_limit))
                return {std::nullopt, where + " is too long"};
            if (!text.starts_with('\n'))
                return {std::nullopt, where + " has no line feed before it"};
            text.erase(0, 1);
        }
    return {directory_of_lines(std::move(lines)), ""};
}

std::size_t undo_crlf(crlf_undo& state, char* bytes, std::size_t size) {
    std::size_t kept = 0;
    std::size_t at = 0;
    // Each CR wants an LF next: take it out, or note the first CR without one.
    auto after_cr = [&] {
        if (at == size) {
            state.after_cr = true;
            return;
        }
        if (bytes[at] == '\n') {
            ++state.removed;
            ++at;
        } else if (!state.lone_cr) {
            state.lone_cr = state.seen + static_cast<std::int64_t>(at) - 1;
        }
    };
    if (state.after_cr) {
        state.after_cr = false;
        after_cr();
    }
    // Runs up to and with each CR move down as a whole.
    while (at < size) {
        const void* found = std::memchr(bytes + at, '\r', size - at);
        std::size_t end =
            found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes) + 1
                             : size;
        std::memmove(bytes + kept, bytes + at, end - at);
        kept += end - at;
        at = end;
        if (found != nullptr)
            after_cr();
    }
    state.seen += static_cast<std::int64_t>(size);
    return kept;
}

void end_crlf(crlf_undo& state) {
    if (state.after_cr && !state.lone_cr)
        state.lone_cr = state.seen - 1;
    state.after_cr = false;
}

} // namespace quarn
