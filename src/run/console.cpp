#include "run/console.hpp"

#include <cstdio>
#include <cstring>

#include "formats/listing.hpp"
#include "host/host.hpp"

namespace quarn {

namespace {

void write_now(const console& where, const console::piece& piece) {
    if (!piece.report) {
        if (where.write_output == nullptr || !where.write_output(stdout, piece.text))
            write_text(stdout, piece.text);
        return;
    }
    std::fflush(stdout);
    write_text(stderr, piece.text);
    std::fflush(stderr); // not every C library leaves standard error unbuffered
}

void emit(console& where, console::piece piece) {
    if (where.deferred)
        where.kept.push_back(std::move(piece));
    else
        write_now(where, piece);
}

} // namespace

void say(console& where, std::string_view text) {
    if (where.quiet)
        return;
    if (where.deferred)
        where.kept.push_back({false, std::string(text)});
    else if (where.write_output == nullptr || !where.write_output(stdout, text))
        write_text(stdout, text);
}

std::string shown(const console& where, std::string_view text) {
    return where.safe_output ? terminal_safe(text) : std::string(text);
}

console deferred_like(const console& real) {
    console kept = real;
    kept.deferred = true;
    kept.kept.clear();
    kept.reports.clear();
    return kept;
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
        write_now(kept, piece);
    kept.kept.clear();
}

} // namespace quarn
