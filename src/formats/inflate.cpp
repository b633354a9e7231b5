#include "formats/inflate.hpp"

#include <algorithm>

#include <zlib.h>

namespace quarn {

struct inflater::state {
    z_stream stream{};
};

namespace {

void end_state(inflater::state* state) {
    inflateEnd(&state->stream);
    delete state;
}

int window_bits(deflate_wrapping wrapping) {
    return wrapping == deflate_wrapping::raw ? -MAX_WBITS : MAX_WBITS + 16;
}

} // namespace

std::uint32_t crc32_after(std::uint32_t crc, std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        auto part = static_cast<uInt>(std::min<std::size_t>(bytes.size() - at, 1u << 30));
        crc = static_cast<std::uint32_t>(
            crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + at), part));
        at += part;
    }
    return crc;
}

bool is_gzip(std::string_view first) {
    return first.size() >= 3 && first[0] == '\x1F' && first[1] == '\x8B' && first[2] == 8;
}

inflater new_inflater(deflate_wrapping wrapping) {
    inflater unpacking{{new inflater::state, end_state}, wrapping};
    if (inflateInit2(&unpacking.stream->stream, window_bits(wrapping)) != Z_OK)
        unpacking.problem = "zlib could not start";
    return unpacking;
}

inflate_step inflate_some(inflater& unpacking, std::string_view input, std::span<char> output) {
    inflate_step step;
    z_stream& stream = unpacking.stream->stream;
    while (!unpacking.finished && unpacking.problem.empty() && step.given < output.size()) {
        std::string_view rest = input.substr(step.taken);
        if (unpacking.between_members) {
            if (rest.size() < 3 && (rest.empty() || rest[0] == '\x1F'))
                break; // the end, or a member's start not all here yet
            if (!is_gzip(rest)) {
                unpacking.finished = true;
                break;
            }
            inflateReset(&stream);
            unpacking.between_members = false;
        }
        if (rest.empty())
            break;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rest.data()));
        stream.avail_in = static_cast<uInt>(std::min<std::size_t>(rest.size(), 1u << 30));
        stream.next_out = reinterpret_cast<Bytef*>(output.data() + step.given);
        stream.avail_out =
            static_cast<uInt>(std::min<std::size_t>(output.size() - step.given, 1u << 30));
        uInt had_in = stream.avail_in;
        uInt had_out = stream.avail_out;
        int result = inflate(&stream, Z_NO_FLUSH);
        step.taken += had_in - stream.avail_in;
        step.given += had_out - stream.avail_out;
        if (result == Z_STREAM_END) {
            if (unpacking.wrapping == deflate_wrapping::gzip)
                unpacking.between_members = true;
            else
                unpacking.finished = true;
        } else if (result == Z_BUF_ERROR) {
            break; // nothing to do until there is more input or room
        } else if (result != Z_OK) {
            unpacking.problem = stream.msg != nullptr ? stream.msg : "the deflated bytes are wrong";
        }
    }
    return step;
}

bool inflate_complete(const inflater& unpacking) {
    return unpacking.problem.empty() && (unpacking.finished || unpacking.between_members);
}

} // namespace quarn
