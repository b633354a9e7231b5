/*
 * Copies a pipe into a scratch file and hands that back rewound, since a pipe cannot be sought.
 * The bytes already taken from the pipe go in first, then the rest block by block up to a limit.
 * Each failure is reported here, and the caller gets nothing.
 */
#include "run/pipes.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "formats/archive.hpp"

namespace quarn {

namespace {

// The most a pipe may bring: what one download may give at the least,
// more than any C64 download is.
const std::int64_t spool_limit = download_bound(0);

} // namespace

std::optional<file_handle> spool_pipe(console& io, std::FILE* pipe, const std::string& path,
                                      std::string_view first) {
    file_result scratch = open_scratch_file();
    if (scratch.error != 0) {
        report_problem(io, path,
                       "a scratch file to read a pipe into: " +
                           std::string(std::strerror(scratch.error)));
        return std::nullopt;
    }
    std::FILE* spool = scratch.stream.get();
    // Bytes read earlier count towards the limit too.
    std::int64_t kept = static_cast<std::int64_t>(first.size());
    bool written =
        first.empty() || std::fwrite(first.data(), 1, first.size(), spool) == first.size();
    char block[65536];
    for (std::size_t got; written && (got = std::fread(block, 1, sizeof block, pipe)) > 0;) {
        kept += static_cast<std::int64_t>(got);
        // The block that crosses the limit is counted but not written, which ends the loop.
        written = kept <= spool_limit && std::fwrite(block, 1, got, spool) == got;
    }
    // A read of 0 bytes means either the end or a failure; only this tells them apart.
    if (std::ferror(pipe)) {
        report_error(io, path, errno);
        return std::nullopt;
    }
    // Tested before `written`, which is false here as well and would be reported as a scratch file
    // failure.
    if (kept > spool_limit) {
        report_problem(io, path,
                       "more than " + std::to_string(spool_limit) +
                           " bytes through a pipe: no C64 download is that big");
        return std::nullopt;
    }
    if (!written || std::fflush(spool) != 0 || std::fseek(spool, 0, SEEK_SET) != 0) {
        report_problem(io, path,
                       "a scratch file to read a pipe into: " + std::string(std::strerror(errno)));
        return std::nullopt;
    }
    return std::move(scratch.stream);
}

} // namespace quarn
