// Deflated bytes unpacked through zlib: a zip entry's raw deflate stream,
// or a gzip file, whose members may follow one another and make one stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quarn {

enum class deflate_wrapping { raw, gzip };

// zlib's state for one stream; ended by its owner going away.
struct inflater {
    struct state;
    std::unique_ptr<state, void (*)(state*)> stream;
    deflate_wrapping wrapping;
    bool finished = false;        // the stream's end, and for gzip no member after it
    bool between_members = false; // gzip: a member ended; another may follow
    std::string problem{};        // what zlib found wrong; the stream goes no further
};

inflater new_inflater(deflate_wrapping wrapping);

struct inflate_step {
    std::size_t taken = 0; // of the input
    std::size_t given = 0; // into the output
};

// Unpacks from `input` into `output` as far as either goes. A gzip member
// that ends is followed by the next when the input goes on with one; the
// bytes after the last member are left untaken, and so are the last two
// or fewer when they cannot yet tell whether a member follows: the caller
// gives them again with what comes next.
inflate_step inflate_some(inflater& unpacking, std::string_view input, std::span<char> output);

// True once the input's end is a sound end of the stream: not inside a
// member.
bool inflate_complete(const inflater& unpacking);

// The CRC-32 that zip and gzip keep, carried on over more bytes (0 to begin).
std::uint32_t crc32_after(std::uint32_t crc, std::string_view bytes);

// True when the bytes begin as a gzip file does.
bool is_gzip(std::string_view first);

} // namespace quarn
