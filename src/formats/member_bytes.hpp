// Taking a member's bytes out of its container, block by block, into what
// the run writes them to. Memory stays within one block whatever a
// member's size; every kind's reader hands its bytes over through here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "formats/crlf_repair.hpp"

namespace quarn {

// A block of 1 MiB, with member files unbuffered, lets a large member go
// from its container into the block and out of it in one read and one
// write per MiB, with no stream buffer copy between; it measured fastest.
inline constexpr std::size_t copy_block_size = 1 << 20;

struct copy_result {
    std::int64_t bytes_read = 0; // bytes taken from the container
    int read_error = 0;          // the system's error number, or 0
    int write_error = 0;         // first failed write; later blocks are read, not written
    bool buffer_unavailable = false;
    std::string damage{}; // what is wrong with a packed member's bytes; the caller says it
};

// One copy block for a run of members, left unfilled so that a small member
// touches only the pages it needs. Its span is empty when memory is short:
// each copy then tries for a block of its own.
struct copy_block {
    std::unique_ptr<char[]> memory;
    std::span<char> bytes;
};
copy_block new_copy_block();

// Takes the bytes of a member block by block; returns 0 or the system's error number.
using byte_sink = std::function<int(const char* bytes, std::size_t size)>;

// Hands `bytes` to `sink` when there is one, as a member's next bytes.
void hand_over(copy_result& result, const byte_sink* sink, std::string_view bytes);

// Reads `count` bytes from the stream's position in blocks and hands them
// to `sink` until it fails; the rest is still read, so that the next member
// starts at its own first byte. A count of 0 or below reads nothing. The
// block is `block`, or one allocated for the call when it is empty; without
// one nothing is handed over (buffer_unavailable), and the caller says so.
// With `undo`, the bytes are read with the LF after each CR taken out, and
// `count` is counted in what is left.
copy_result copy_to(std::FILE* stream, std::int32_t count, const byte_sink& sink,
                    std::span<char> block = {}, crlf_undo* undo = nullptr);

// Moves the stream forward by reading; it never seeks, so pipes work too.
copy_result pass_over(std::FILE* stream, std::int64_t count, crlf_undo* undo = nullptr);

// Copies `count` bytes from the stream's position to `member` in blocks.
// After a failed write the rest is still read, so that the next member
// starts at its own first byte. A count of 0 or below copies nothing.
copy_result copy_bytes(std::FILE* stream, std::FILE* member, std::int32_t count);

// `size` bytes at `offset` of a file that can seek, as many as it holds;
// `error` is set after a failed read.
std::string bytes_at(std::FILE* file, std::int64_t offset, std::size_t size, int* error = nullptr);

// What reading a member takes besides its place: a repaired library's
// CR LF undo, or a disk image's bytes, read whole when it was opened.
struct member_reading {
    crlf_undo* undo = nullptr;
    std::string_view image{};
};

} // namespace quarn
