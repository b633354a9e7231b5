// What a run says: text on standard output and error reports on standard
// error ("subject: message"). Said at once, or, for a library that runs
// beside others in a batch, kept in order and said when its turn comes, so
// that a batch reads exactly as if its libraries ran one after another.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarn {

struct console {
    bool deferred = false;
    struct piece {
        bool report; // standard error rather than standard output
        std::string text;
    };
    std::vector<piece> kept{}; // what a deferred console has not said yet
};

void say(console& where, std::string_view text);

// Standard output is flushed first so that each report stands in its place.
void report_problem(console& where, std::string_view subject, std::string_view message);

// The subject and the system's message for `error`.
void report_error(console& where, std::string_view subject, int error);

// Says what a deferred console kept, in order.
void replay(console& kept);

} // namespace quarn
