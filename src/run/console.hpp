// What a run says: text on standard output and error reports on standard
// error ("subject: message"). Said at once, or, for a library that runs
// beside others in a batch, kept in order and said when its turn comes, so
// that a batch reads exactly as if its libraries ran one after another.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/charset.hpp"

namespace quarn {

struct console {
    bool deferred = false;
    // Each stream that is a terminal gets no byte that could drive it; the
    // driver tells, and a deferred console takes its flags from the real one.
    bool safe_output = false;     // standard output
    bool safe_reports = false;    // standard error
    bool utf8_reports = false;    // standard error is a terminal that shows UTF-8
    bool quiet = false;           // --quiet: nothing on standard output, reports still
    charset names = charset::raw; // how C64 names show on standard output
    // How standard output's text reaches a console that takes Unicode
    // rather than bytes; false from it means the bytes go as they are.
    bool (*write_output)(std::FILE* stream, std::string_view text) = nullptr;
    struct piece {
        bool report; // standard error rather than standard output
        std::string text;
        bool kept_file = false; // a "File exists" report, which may say how to replace
    };
    // Set once the first "File exists" of the run has said how to replace:
    // one flag for the whole run, the run's own, shared by the consoles of
    // a batch; none, and nothing is said of --force.
    std::atomic<bool>* told_force = nullptr;
    std::vector<piece> kept{}; // what a deferred console has not said yet
    std::size_t kept_bytes = 0;
    // Told after each piece a deferred console keeps: a batch lets a
    // library whose turn has come say its words at once, and holds one that
    // has kept too much until its turn comes.
    std::function<void(console&)> on_kept{};
    // --json: each report of the library running is kept for its line too.
    bool keep_reports = false;
    std::vector<std::string> reports{};
};

void say(console& where, std::string_view text);

// Outside text (a path, a name) as it may stand on standard output.
std::string shown(const console& where, std::string_view text);

// Standard output is flushed first so that each report stands in its place.
void report_problem(console& where, std::string_view subject, std::string_view message);

// A note: something worth knowing that is no problem (a name changed so
// that a file loads, a repair made). Said on standard error like a report,
// unless --quiet; it never fails a run.
void note(console& where, std::string_view subject, std::string_view message);

// "File exists" for an output kept because it holds other bytes; the
// first of a run, in the order said, adds how to replace it.
void report_kept(console& where, std::string_view subject);

// The subject and the system's message for `error`.
void report_error(console& where, std::string_view subject, int error);

// A console that keeps what it is told, for a library of a batch.
console deferred_like(const console& real);

// Says what a deferred console kept, in order.
void replay(console& kept);

// What `from` kept goes to `to`, said now or kept in turn, with its reports.
void pass_on(console& from, console& to);

// Says what a deferred console kept, and from then on says everything at once.
void speak_now(console& kept);

} // namespace quarn
