// Turns the command-line argument into the path the library is opened under.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

inline constexpr std::string_view default_extension = ".lbr";

struct resolved_path {
    std::string path;
    int error = 0; // a system error number when the path cannot be made
};

// POSIX form: a relative argument is taken against current_directory, '.'
// components and repeated slashes drop out, and '..' is kept as written so
// that the kernel, which knows about symbolic links, resolves it. ".lbr" is
// added when the last component has no dot at all.
resolved_path resolve_library_path(std::string_view argument, std::string_view current_directory,
                                   std::size_t path_limit);

// The DOS form's view of the system: drives are numbered by the low five
// bits of their letter (A and a are 1), and each known drive's current
// directory is given as the system reports it: C:\WORK, or C:\ at the root.
struct dos_drives {
    int current_drive = 3;
    std::map<int, std::string> current_directories;
};

inline constexpr std::size_t dos_path_limit = 259;

// The drive whose current directory a relative argument needs, or 0 when
// the argument is absolute or a network path.
int dos_drive_needed(std::string_view argument, int current_drive);

// DOS form: drive letters, backslash and slash both separators (written as
// backslashes), a network prefix (two separators, server, share), '.' dropped
// and '..' applied as text, every step held to 259 characters, then ".lbr"
// when the name has no extension.
resolved_path resolve_dos_library_path(std::string_view argument, const dos_drives& drives);

// What separates a path's components on this system.
#ifdef _WIN32
inline constexpr std::string_view path_separators = "\\/:";
#else
inline constexpr std::string_view path_separators = "/";
#endif

// The folder a library goes into in a batch: its file name without the
// extension ("games" for dl/GAMES.LBR is "GAMES"; a .gz after another
// extension goes too, dl/game.d64.gz is "game"), or the whole file name
// when that would leave nothing, "." or "..".
std::string library_stem(std::string_view argument);

// The names among `names` that equal `name` when ASCII case is ignored, as
// DOS compared file names.
std::vector<std::string> names_ignoring_case(std::string_view name,
                                             const std::vector<std::string>& names);

// True when the two names are equal once A to Z are lowered.
bool same_ignoring_case(std::string_view one, std::string_view other);

} // namespace quarn
