/*
 * Moves a member's bytes from a stream to a sink block by block, or reads past them. copy_to,
 * copy_bytes and pass_over all end in transfer, which starts at the stream's current position, so
 * members have to be taken in stream order. Read and write errors are gathered in copy_result, and
 * a failed write does not stop the reading. bytes_at stands apart: it seeks first and leaves the
 * position moved.
 */
#include "formats/member_bytes.hpp"

#include <algorithm>
#include <cerrno>
#include <new>

namespace quarn {

namespace {

// Reads `count` bytes in blocks of at most `size` and hands them to `sink`
// (when there is one) until it fails.
copy_result transfer(std::FILE* stream, const byte_sink* sink, std::int64_t count, char* buffer,
                     std::size_t size, crlf_undo* undo) {
    copy_result result;
    for (std::int64_t remainder = count; remainder > 0;) {
        auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(remainder, size));
        std::size_t got = std::fread(buffer, 1, wanted, stream);
        // Undone, the bytes read can only shrink: reading `remainder` never
        // reaches into the next member.
        std::size_t kept = undo != nullptr ? undo_crlf(*undo, buffer, got) : got;
        // Only kept bytes count: if 100 are wanted and 3 LFs are taken out, 97 are kept and the
        // loop reads for 3 more.
        remainder -= static_cast<std::int64_t>(kept);
        result.bytes_read += static_cast<std::int64_t>(kept);
        if (sink != nullptr && result.write_error == 0 && kept > 0)
            result.write_error = (*sink)(buffer, kept);
        // Tested on `got`, not `kept`, since an undo shrinks full blocks too.
        if (got < wanted) {
            if (std::ferror(stream))
                result.read_error = errno;
            break; // the end of the stream: every later block would come up empty
        }
    }
    return result;
}

} // namespace

copy_block new_copy_block() {
    std::unique_ptr<char[]> memory(new (std::nothrow) char[copy_block_size]);
    std::span<char> bytes = memory ? std::span(memory.get(), copy_block_size) : std::span<char>();
    // Moving the pointer leaves the array where it is, so the span stays valid for as long as
    // `memory` owns it.
    return {std::move(memory), bytes};
}

void hand_over(copy_result& result, const byte_sink* sink, std::string_view bytes) {
    result.bytes_read += static_cast<std::int64_t>(bytes.size());
    if (sink != nullptr && result.write_error == 0 && !bytes.empty())
        result.write_error = (*sink)(bytes.data(), bytes.size());
}

copy_result copy_to(std::FILE* stream, std::int32_t count, const byte_sink& sink,
                    std::span<char> block, crlf_undo* undo) {
    if (count <= 0)
        return {};
    if (!block.empty())
        return transfer(stream, &sink, count, block.data(), block.size(), undo);
    copy_block own = new_copy_block();
    if (own.bytes.empty()) {
        // pass_over reads into a 4096-byte stack buffer, so it needs no block and still brings the
        // stream to the next member.
        copy_result passed = pass_over(stream, count, undo);
        passed.buffer_unavailable = true;
        return passed;
    }
    return transfer(stream, &sink, count, own.bytes.data(), own.bytes.size(), undo);
}

copy_result pass_over(std::FILE* stream, std::int64_t count, crlf_undo* undo) {
    char scratch[4096];
    return transfer(stream, nullptr, count, scratch, sizeof scratch, undo);
}

copy_result copy_bytes(std::FILE* stream, std::FILE* member, std::int32_t count) {
    return copy_to(stream, count,
                   [member](const char* bytes, std::size_t size) {
                       return std::fwrite(bytes, 1, size, member) == size ? 0 : errno;
                   },
                   {});
}

std::string bytes_at(std::FILE* file, std::int64_t offset, std::size_t size, int* error) {
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) {
        if (error != nullptr)
            *error = errno;
        return {};
    }
    std::string bytes(size, '\0');
    // Cut to what was read: asking for 256 bytes where 100 remain gives a string of 100.
    bytes.resize(std::fread(bytes.data(), 1, size, file));
    if (std::ferror(file) && error != nullptr)
        *error = errno;
    return bytes;
}

} // namespace quarn
