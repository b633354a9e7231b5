/*
 * Sends each piece of text or report to its stream at once, or keeps it when the console is
 * deferred. Reports go through emit, which makes that choice, and write_now does the writing; kept
 * pieces reach write_now later through replay, or another console through pass_on. Order is held
 * because both kinds wait in one list.
 */
#include "run/console.hpp"

#include <cerrno>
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
    // The exchange lets only one console of a batch see false, even across threads. It comes last
    // in the test, so that an ordinary report does not use the flag up.
    if (piece.kept_file && where.told_force != nullptr && !where.told_force->exchange(true)) {
        std::string told = piece.text;
        // Put in before the newline that report() ends each text with.
        told.insert(told.size() - 1, " (--force replaces it)");
        write_text(stderr, told);
    } else {
        write_text(stderr, piece.text);
    }
    std::fflush(stderr); // not every C library leaves standard error unbuffered
}

void keep(console& where, console::piece piece) {
    where.kept_bytes += piece.text.size();
    where.kept.push_back(std::move(piece));
    // Called last, since it may empty the list, as speak_now does.
    if (where.on_kept)
        where.on_kept(where);
}

void emit(console& where, console::piece piece) {
    if (where.deferred)
        keep(where, std::move(piece));
    else
        write_now(where, piece);
}

} // namespace

void say(console& where, std::string_view text) {
    if (where.quiet)
        return;
    if (where.deferred)
        keep(where, {false, std::string(text)});
    else if (where.write_output == nullptr || !where.write_output(stdout, text))
        write_text(stdout, text);
}

std::string shown(const console& where, std::string_view text) {
    return where.safe_output ? terminal_safe(text) : std::string(text);
}

console deferred_like(const console& real) {
    // The copy shares told_force with the real console, so the hint is given once between them.
    console kept = real;
    kept.deferred = true;
    kept.kept.clear();
    kept.kept_bytes = 0;
    kept.reports.clear();
    return kept;
}

namespace {

void report(console& where, std::string_view subject, std::string_view message, bool kept_file) {
    std::string report;
    if (!subject.empty()) {
        report += subject;
        report += ": ";
    }
    report += message;
    // Kept before the text is altered for a terminal and without its newline.
    if (where.keep_reports)
        where.reports.push_back(report);
    // Subjects name files, and a file's name can be a library's bytes.
    if (where.safe_reports)
        report = where.utf8_reports ? terminal_safe_utf8(report) : terminal_safe(report);
    report += '\n';
    emit(where, {true, std::move(report), kept_file});
}

} // namespace

void report_problem(console& where, std::string_view subject, std::string_view message) {
    report(where, subject, message, false);
}

void report_kept(console& where, std::string_view subject) {
    report(where, subject, std::strerror(EEXIST), true);
}

void note(console& where, std::string_view subject, std::string_view message) {
    if (!where.quiet)
        report_problem(where, subject, message);
}

void report_error(console& where, std::string_view subject, int error) {
    report_problem(where, subject, std::strerror(error));
}

void replay(console& kept) {
    // Goes straight to write_now: through emit, a console still deferred would add to the list
    // being walked.
    for (const console::piece& piece : kept.kept)
        write_now(kept, piece);
    kept.kept.clear();
    kept.kept_bytes = 0;
}

void pass_on(console& from, console& to) {
    // Uses emit, so a deferred `to` keeps the pieces in its own turn.
    for (console::piece& piece : from.kept)
        emit(to, std::move(piece));
    if (to.keep_reports)
        to.reports.insert(to.reports.end(), from.reports.begin(), from.reports.end());
    from.kept.clear();
    from.kept_bytes = 0;
    from.reports.clear();
}

void speak_now(console& kept) {
    // What was kept goes out first, or later words would overtake it.
    replay(kept);
    kept.deferred = false;
    kept.on_kept = nullptr;
}

} // namespace quarn
