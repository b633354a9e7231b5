#include "formats/library_path.hpp"

#include <algorithm>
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
    return name.find('.') != std::string_view::npos;
}

char lowered(char byte) {
    return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
}

} // namespace

std::string library_stem(std::string_view argument) {
    std::size_t separator = argument.find_last_of(path_separators);
    std::string_view name =
        separator == std::string_view::npos ? argument : argument.substr(separator + 1);
    // A gzip layer is peeled first: games.lbr.gz is games, as games.lbr is.
    if (name.size() > 3 && same_ignoring_case(name.substr(name.size() - 3), ".gz") &&
        name.substr(0, name.size() - 3).find('.') != std::string_view::npos)
        name.remove_suffix(3);
    std::string_view stem = name.substr(0, name.rfind('.'));
    if (stem.empty() || stem == "." || stem == "..")
        stem = name;
    return std::string(stem);
}

bool same_ignoring_case(std::string_view one, std::string_view other) {
    if (one.size() != other.size())
        return false;
    for (std::size_t at = 0; at < one.size(); ++at)
        if (lowered(one[at]) != lowered(other[at]))
            return false;
    return true;
}

std::vector<std::string> names_ignoring_case(std::string_view name,
                                             const std::vector<std::string>& names) {
    std::vector<std::string> matches;
    for (const std::string& candidate : names)
        if (same_ignoring_case(name, candidate))
            matches.push_back(candidate);
    return matches;
}

resolved_path resolve_library_path(std::string_view argument, std::string_view current_directory,
                                   std::size_t path_limit) {
    std::string path = argument.starts_with('/') ? std::string() : std::string(current_directory);
    std::size_t start = 0;
    while (start <= argument.size()) {
        std::size_t end = argument.find('/', start);
        if (end == std::string_view::npos)
            end = argument.size();
        // An empty argument is no component at all, not a trailing slash.
        bool ends_argument = end == argument.size() && start > 0;
        append_component(path, argument.substr(start, end - start), ends_argument);
        start = end + 1;
    }
    if (path.empty())
        path.push_back('/'); // the root itself
    if (!has_extension(path))
        path += default_extension;
    if (path.size() > path_limit)
        return {{}, ENAMETOOLONG};
    return {path, 0};
}

} // namespace quarn

namespace quarn {

namespace {

bool is_dos_separator(char byte) {
    return byte == '\\' || byte == '/';
}

bool has_drive(std::string_view argument) {
    return argument.size() >= 2 && argument[1] == ':';
}

bool is_network(std::string_view argument) {
    return argument.size() >= 2 && is_dos_separator(argument[0]) && is_dos_separator(argument[1]);
}

// The full path as it is built: `root` characters (drive and colon, or the
// network prefix) that '..' never removes, then components.
struct dos_builder {
    std::string path;
    std::size_t root = 0;
    bool root_ends_in_separator = false; // a network prefix up to its fourth separator
    bool too_long = false;
    bool above_root = false;

    void append(std::string_view component) {
        if (!(root_ends_in_separator && path.size() == root))
            path += '\\';
        path += component;
        too_long = too_long || path.size() > dos_path_limit;
    }

    void go_up() {
        if (path.size() == root) {
            above_root = true;
            return;
        }
        std::size_t last = path.rfind('\\');
        path.resize(std::max(last, root));
    }

    void take_components(std::string_view rest) {
        std::size_t start = 0;
        while (!rest.empty() && start <= rest.size() && !too_long && !above_root) {
            std::size_t end = start;
            while (end < rest.size() && !is_dos_separator(rest[end]))
                ++end;
            std::string_view component = rest.substr(start, end - start);
            if (component == "..")
                go_up();
            else if (component != ".")
                append(component);
            start = end + 1;
        }
    }
};

// Copies the network prefix up to and including its fourth separator, each
// separator as a backslash; returns the rest of the argument.
std::string_view take_network_prefix(std::string_view argument, dos_builder& built) {
    int separators = 0;
    std::size_t at = 0;
    for (; at < argument.size() && separators < 4; ++at) {
        bool separator = is_dos_separator(argument[at]);
        separators += separator ? 1 : 0;
        built.path += separator ? '\\' : argument[at];
        built.too_long = built.too_long || built.path.size() > dos_path_limit;
    }
    built.root = built.path.size();
    built.root_ends_in_separator = separators == 4;
    return argument.substr(at);
}

// Starts from the drive's current directory; false when it is not known or
// does not fit.
bool start_from_current_directory(int drive, const dos_drives& drives, dos_builder& built) {
    auto found = drives.current_directories.find(drive);
    if (found == drives.current_directories.end() || found->second.size() > dos_path_limit ||
        found->second.size() < 2)
        return false;
    built.path = found->second;
    if (built.path.ends_with('\\'))
        built.path.pop_back(); // the root, reported as C:\, is the drive alone here
    built.root = 2;
    return true;
}

char drive_letter(int drive) {
    return static_cast<char>('A' + drive - 1);
}

// Split into drive, directory, base name and extension; ".lbr" for no extension.
resolved_path add_default_extension(const std::string& full) {
    std::size_t drive = has_drive(full) ? 2 : 0;
    std::size_t last_separator = full.find_last_of("\\/");
    std::size_t name_start =
        last_separator == std::string::npos || last_separator < drive ? drive : last_separator + 1;
    std::size_t dot = full.rfind('.');
    bool has_extension = dot != std::string::npos && dot >= name_start;
    std::size_t extension_size = has_extension ? full.size() - dot : 0;
    std::size_t base_size = full.size() - name_start - extension_size;
    // A part longer than the system's 255 would be cut and name another file.
    if (name_start - drive > 255 || base_size > 255 || extension_size > 255)
        return {{}, ENAMETOOLONG};
    std::string path = full;
    if (!has_extension)
        path += default_extension;
    if (path.size() > dos_path_limit)
        return {{}, ENAMETOOLONG};
    return {path, 0};
}

} // namespace

int dos_drive_needed(std::string_view argument, int current_drive) {
    if (is_network(argument))
        return 0;
    std::string_view rest = has_drive(argument) ? argument.substr(2) : argument;
    if (!rest.empty() && is_dos_separator(rest[0]))
        return 0;
    return has_drive(argument) ? (argument[0] & 0x1F) : current_drive;
}

resolved_path resolve_dos_library_path(std::string_view argument, const dos_drives& drives) {
    dos_builder built;
    std::string_view rest = argument;
    if (is_network(argument)) {
        rest = take_network_prefix(argument, built);
    } else {
        int drive = has_drive(argument) ? (argument[0] & 0x1F) : drives.current_drive;
        rest = has_drive(argument) ? argument.substr(2) : argument;
        if (!rest.empty() && is_dos_separator(rest[0])) {
            // Absolute: a typed drive stays as typed; the current one is upper case.
            built.path = has_drive(argument) ? std::string(argument.substr(0, 2))
                                             : std::string{drive_letter(drive), ':'};
            built.root = 2;
            rest.remove_prefix(1);
        } else if (!start_from_current_directory(drive, drives, built)) {
            return {{}, ENODEV};
        }
    }
    built.take_components(rest);
    if (built.too_long)
        return {{}, ENAMETOOLONG};
    if (built.above_root)
        return {{}, ENOENT};
    if (built.path.size() == 2 && has_drive(built.path))
        built.path += '\\'; // a drive root on its own
    return add_default_extension(built.path);
}

} // namespace quarn
