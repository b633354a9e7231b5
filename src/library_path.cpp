/*
 * Builds the path in one pass over the argument, split at each '/', starting from the current
 * directory or from nothing when the argument is absolute. The extension goes on after the last
 * component, and the length is checked last so that it counts the extension too.
 */
#include "library_path.hpp"

#include <cerrno>

namespace quarn {

namespace {

void append_component(std::string& path, std::string_view component, bool ends_argument) {
    if (component == ".")
        return;
    if (component.empty()) {
        // Only a trailing slash is kept; inner repeats name nothing new.
        if (ends_argument && !path.ends_with('/'))
            path += '/';
        return;
    }
    if (!path.ends_with('/'))
        path += '/';
    path += component;
}

bool has_extension(std::string_view path) {
    std::size_t last_separator = path.rfind('/');
    std::string_view name =
        last_separator == std::string_view::npos ? path : path.substr(last_separator + 1);
    // Only the last component counts: "v1.2/games" still gets the extension, while ".." has a dot
    // and gets none.
    return name.find('.') != std::string_view::npos;
}

} // namespace

resolved_path resolve_library_path(std::string_view argument, std::string_view current_directory,
                                   std::size_t path_limit) {
    std::string path = argument.starts_with('/') ? std::string() : std::string(current_directory);
    std::size_t start = 0;
    // <= rather than < lets the empty component after a trailing slash be seen: in "games/" it
    // starts at 6, the argument's size.
    while (start <= argument.size()) {
        std::size_t end = argument.find('/', start);
        if (end == std::string_view::npos)
            end = argument.size();
        // An empty argument is no component at all, not a trailing slash.
        bool ends_argument = end == argument.size() && start > 0;
        append_component(path, argument.substr(start, end - start), ends_argument);
        start = end + 1;
    }
    // Reached with "/.", for example, whose two components add nothing.
    if (path.empty())
        path.push_back('/'); // the root itself
    if (!has_extension(path))
        path += default_extension;
    if (path.size() > path_limit)
        return {{}, ENAMETOOLONG};
    return {path, 0};
}

} // namespace quarn
