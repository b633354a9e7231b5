// The deflate decoder under inflate.cpp: zlib's inflate, or in a browser
// build pako's, which is zlib's own code carried into JavaScript. Both take
// input and give output until either runs out, as zlib's inflate() does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "formats/inflate.hpp"

namespace quarn {

enum class engine_result {
    going,      // more may come with more input or room
    stream_end, // the deflate stream (or the gzip member) ended
    stuck,      // nothing could be done with what was given
    wrong,      // the bytes are not deflate data
};

struct engine_run {
    std::size_t taken = 0;
    std::size_t given = 0;
    engine_result result = engine_result::going;
    std::string problem{}; // the decoder's own words, for wrong
};

// The decoder's state for one stream; nullptr when it cannot start.
inflater::state* start_engine(deflate_wrapping wrapping);
void end_engine(inflater::state* state);
// Ready for the next gzip member.
void reset_engine(inflater::state& state);
engine_run run_engine(inflater::state& state, std::string_view input, std::span<char> output);

std::uint32_t engine_crc32(std::uint32_t crc, std::string_view bytes);

} // namespace quarn
