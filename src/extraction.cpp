/*
 * Takes members from the library stream in order and writes each to a numbered file. Nothing here
 * seeks, so a member starts wherever reading stopped for the one before it; its bytes are
 * therefore consumed even when its file cannot be created or written. Copying and passing over
 * share one loop, transfer. A failure on one member's file lets the next go on, while a read error
 * on the library ends the extraction.
 */
#include "extraction.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <span>

#include "host.hpp"
#include "listing.hpp"

namespace quarn {

namespace {

// Reads `count` bytes in blocks of at most `size`; writes them to `member`
// unless it is null or a write has already failed.
copy_result transfer(std::FILE* library, std::FILE* member, std::int64_t count, char* buffer,
                     std::size_t size) {
    copy_result result;
    for (std::int64_t remainder = count; remainder > 0;) {
        // A count of 20000 in blocks of 8192 is read as 8192, 8192 and 3616 bytes.
        auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(remainder, size));
        remainder -= static_cast<std::int64_t>(wanted);
        std::size_t got = std::fread(buffer, 1, wanted, library);
        result.bytes_read += static_cast<std::int64_t>(got);
        if (member != nullptr && result.write_error == 0 && got > 0 &&
            std::fwrite(buffer, 1, got, member) != got)
            result.write_error = errno;
        if (got < wanted) {
            // A short read without a stream error is the end of the library: read_error stays 0,
            // and the caller can tell only from bytes_read.
            if (std::ferror(library))
                result.read_error = errno;
            break; // the end of the library: every later block would come up empty
        }
    }
    return result;
}

enum class member_outcome { written, failed, library_unreadable };

member_outcome extract_member(std::FILE* library, const std::string& library_path,
                              const dir_entry& entry, int number, bool terminal,
                              std::span<char> member_buffer) {
    // The name is made safe in a copy, for the listing line alone.
    dir_entry shown = entry;
    if (terminal)
        shown.name = terminal_safe(entry.name);
    std::string line = listing_line(number, shown);
    std::fwrite(line.data(), 1, line.size(), stdout);

    std::string name = member_file_name(number);
    file_result file = create_output_file(name.c_str(), file_mode::binary);
    copy_result copied;
    if (file.error != 0) {
        report_error(name, file.error);
        copied = pass_over(library, entry.size);
    } else {
        // setvbuf has to come before any write to the stream. The same buffer is lent to the next
        // member, so this stream must be closed before then.
        std::setvbuf(file.stream.get(), member_buffer.data(), _IOFBF, member_buffer.size());
        copied = copy_bytes(library, file.stream.get(), entry.size);
        int close_error = close_output_file(file.stream);
        // Buffered bytes may first fail to reach the file at the close, so its error counts as a
        // write error unless an earlier one is already known.
        if (copied.write_error == 0)
            copied.write_error = close_error;
        if (copied.write_error != 0)
            report_error(name, copied.write_error);
    }
    if (copied.read_error != 0) {
        report_error(library_path, copied.read_error);
        return member_outcome::library_unreadable;
    }
    bool whole = file.error == 0 && copied.write_error == 0 && !copied.buffer_unavailable;
    // Once the library has ended, later members read 0 bytes and are reported here too, except
    // those of size 0.
    if (file.error == 0 && copied.bytes_read < entry.size) {
        report_problem(name, "library ends early: " + std::to_string(copied.bytes_read) + " of " +
                                 std::to_string(entry.size) + " bytes");
        whole = false;
    }
    return whole ? member_outcome::written : member_outcome::failed;
}

} // namespace

std::string member_file_name(int number) {
    return "lbrfile." + std::to_string(number);
}

copy_result copy_bytes(std::FILE* library, std::FILE* member, std::int32_t count) {
    if (count <= 0)
        return {};
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[copy_block_size]);
    if (!buffer) {
        report_error("", ENOMEM);
        copy_result passed = pass_over(library, count);
        passed.buffer_unavailable = true;
        return passed;
    }
    return transfer(library, member, count, buffer.get(), copy_block_size);
}

copy_result pass_over(std::FILE* library, std::int64_t count) {
    // On the stack, so that copy_bytes can still pass over a member when it gets no memory for its
    // own block.
    char scratch[4096];
    return transfer(library, nullptr, count, scratch, sizeof scratch);
}

bool extract_members(std::FILE* library, const std::string& library_path,
                     const std::vector<dir_entry>& entries, bool terminal) {
    auto member_buffer = std::make_unique_for_overwrite<char[]>(member_buffer_size);
    bool all_written = true;
    int number = 0;
    for (const dir_entry& entry : entries) {
        member_outcome outcome = extract_member(library, library_path, entry, ++number, terminal,
                                                {member_buffer.get(), member_buffer_size});
        // After a read error the start of the next member is no longer certain, so no more are
        // tried.
        if (outcome == member_outcome::library_unreadable)
            return false;
        all_written = all_written && outcome == member_outcome::written;
    }
    return all_written;
}

} // namespace quarn
