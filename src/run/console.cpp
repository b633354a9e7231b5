#include "run/console.hpp"

#include <cstdio>
#include <cstring>

#include "formats/listing.hpp"

namespace quarn {

namespace {

void write_now(const console::piece& piece) {
    if (!piece.report) {
        std::fwrite(piece.text.data(), 1, piece.text.size(), stdout);
        return;
    }
    std::fflush(stdout);
    std::fwrite(piece.text.data(), 1, piece.text.size(), stderr);
    std::fflush(stderr); // not every C library leaves standard error unbuffered
}

void emit(console& where, console::piece piece) {
    if (where.deferred)
        where.kept.push_back(std::move(piece));
    else
        write_now(piece);
}

} // namespace

void say(console& where, std::string_view text) {
    if (!where.quiet)
        emit(where, {false, std::string(text)});
}

std::string shown(const console& where, std::string_view text) {
    return where.safe_output ? terminal_safe(text) : std::string(text);
}

console deferred_like(const console& real) {
    return {true, real.safe_output, real.safe_reports, real.quiet, real.names,
            {},   real.keep_reports};
}

void report_problem(console& where, std::string_view subject, std::string_view message) {
    std::string report;
    if (!subject.empty()) {
        report += subject;
        report += ": ";
    }
    report += message;
    if (where.keep_reports)
        where.reports.push_back(report);
    // Subjects name files, and a file's name can be a library's bytes.
    if (where.safe_reports)
        report = terminal_safe(report);
    report += '\n';
    emit(where, {true, std::move(report)});
}

void report_error(console& where, std::string_view subject, int error) {
    report_problem(where, subject, std::strerror(error));
}

void replay(console& kept) {
    for (const console::piece& piece : kept.kept)
        write_now(piece);
    kept.kept.clear();
}

} // namespace quarn
