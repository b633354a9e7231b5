// The run from the command line to the last library.
#pragma once

#include <span>

namespace quarn {

inline constexpr int exit_success = 0;
inline constexpr int exit_failure = 1; // after any error report or refusal
inline constexpr int exit_usage = 2;

inline constexpr const char* usage_text = "Syntax: QUARN [path]filename[.lbr]\n  by Morvath\n";

// `arguments` excludes the program name.
int run(std::span<const char* const> arguments);

} // namespace quarn
