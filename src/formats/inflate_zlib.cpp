/*
 * Runs zlib's inflate and CRC-32 behind the engine functions that inflate.cpp calls. A state made
 * by start_engine is fed through run_engine, may be reset between gzip members, and must go to
 * end_engine in the end.
 */
#include <algorithm>

#include <zlib.h>

#include "formats/inflate_engine.hpp"

namespace quarn {

struct inflater::state {
    z_stream stream{};
};

inflater::state* start_engine(deflate_wrapping wrapping) {
    auto* state = new inflater::state;
    // A negative window size tells zlib to expect raw deflate with no header or trailer; 16 added
    // to it asks for the gzip wrapping, whose checksum zlib then tests itself.
    int window_bits = wrapping == deflate_wrapping::raw ? -MAX_WBITS : MAX_WBITS + 16;
    if (inflateInit2(&state->stream, window_bits) != Z_OK) {
        delete state;
        return nullptr;
    }
    return state;
}

void end_engine(inflater::state* state) {
    inflateEnd(&state->stream);
    delete state;
}

void reset_engine(inflater::state& state) {
    inflateReset(&state.stream);
}

engine_run run_engine(inflater::state& state, std::string_view input, std::span<char> output) {
    z_stream& stream = state.stream;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    // zlib counts in uInt, which may be narrower than size_t, so one run is given at most 1 GiB
    // each way.
    stream.avail_in = static_cast<uInt>(std::min<std::size_t>(input.size(), 1u << 30));
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = static_cast<uInt>(std::min<std::size_t>(output.size(), 1u << 30));
    uInt had_in = stream.avail_in;
    uInt had_out = stream.avail_out;
    int result = inflate(&stream, Z_NO_FLUSH);
    engine_run run{had_in - stream.avail_in, had_out - stream.avail_out};
    // Z_BUF_ERROR only means that no progress was possible, and the stream can go on. The codes
    // not named here, such as Z_DATA_ERROR or Z_NEED_DICT, count as wrong.
    run.result = result == Z_STREAM_END  ? engine_result::stream_end
                 : result == Z_BUF_ERROR ? engine_result::stuck
                 : result == Z_OK        ? engine_result::going
                                         : engine_result::wrong;
    // zlib does not set a message for each failure, and `problem` must not be empty, because
    // inflate_some goes on while it is.
    if (run.result == engine_result::wrong)
        run.problem = stream.msg != nullptr ? stream.msg : "the deflated bytes are wrong";
    return run;
}

std::uint32_t engine_crc32(std::uint32_t crc, std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        auto part = static_cast<uInt>(std::min<std::size_t>(bytes.size() - at, 1u << 30));
        crc = static_cast<std::uint32_t>(
            crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + at), part));
        at += part;
    }
    return crc;
}

} // namespace quarn
