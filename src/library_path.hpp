// Turns the command-line argument into the path the library is opened under.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

} // namespace quarn
