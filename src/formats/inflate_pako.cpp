// The browser build's decoder: pako's inflate, zlib's own code carried into
// JavaScript, driven through zlib's interface over the program's memory
// (web/src/codecs.js, bundled ahead of the program).
#include <emscripten.h>

#include <algorithm>
#include <climits>

#include "formats/inflate_engine.hpp"

namespace quarn {

namespace {

// clang-format off
EM_JS(int, codecs_inflate_start, (int gzip), { return quarnCodecs.inflateStart(gzip); });
EM_JS(void, codecs_inflate_reset, (int id), { quarnCodecs.inflateReset(id); });
EM_JS(void, codecs_inflate_end, (int id), { quarnCodecs.inflateEnd(id); });
// `counts` is a byte address, and shifting it by 2 makes it an index into HEAP32's four-byte
// cells: address 4096 is cell 1024. The heap views are handed over at each call, not kept, since
// memory growth can replace them.
EM_JS(int, codecs_inflate_run, (int id, const char* input, int input_size, char* output,
                                int output_size, int* counts), {
    return quarnCodecs.inflateRun(id, HEAPU8, input, input_size, output, output_size, HEAP32,
                                  counts >> 2);
});
// stringToUTF8 writes no more than `size` bytes, the closing zero among them, so a long message is
// cut.
EM_JS(void, codecs_inflate_message, (int id, char* into, int size), {
    stringToUTF8(quarnCodecs.inflateMessage(id), into, size);
});
EM_JS(unsigned, codecs_crc32, (unsigned crc, const char* bytes, int size), {
    return quarnCodecs.crc32(crc, HEAPU8, bytes, size);
});
// clang-format on

int at_most_int(std::size_t size) {
    // The JavaScript side takes sizes as int; a larger one is capped, and the caller goes on with
    // the rest in a later round.
    return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

} // namespace

struct inflater::state {
    int id = 0;
};

inflater::state* start_engine(deflate_wrapping wrapping) {
    int id = codecs_inflate_start(wrapping == deflate_wrapping::gzip ? 1 : 0);
    // An id of 0 means that the start failed, and it becomes the nullptr that new_inflater tests
    // for.
    return id == 0 ? nullptr : new inflater::state{id};
}

void end_engine(inflater::state* state) {
    // The decoder on the JavaScript side is let go by its id, so this must come before the state
    // that holds the id is deleted.
    codecs_inflate_end(state->id);
    delete state;
}

void reset_engine(inflater::state& state) {
    codecs_inflate_reset(state.id);
}

engine_run run_engine(inflater::state& state, std::string_view input, std::span<char> output) {
    // Filled in by the call: the bytes taken from the input, then the bytes given to the output.
    int counts[2] = {0, 0};
    int result = codecs_inflate_run(state.id, input.data(), at_most_int(input.size()),
                                    output.data(), at_most_int(output.size()), counts);
    engine_run run{static_cast<std::size_t>(counts[0]), static_cast<std::size_t>(counts[1])};
    // inflateRun's number picks from this list, 0 for going up to 3 for wrong, so the order here
    // must match its numbers and the number must stay within them.
    constexpr engine_result results[] = {engine_result::going, engine_result::stream_end,
                                         engine_result::stuck, engine_result::wrong};
    run.result = results[result];
    if (run.result == engine_result::wrong) {
        char message[256];
        codecs_inflate_message(state.id, message, sizeof message);
        run.problem = message;
    }
    return run;
}

std::uint32_t engine_crc32(std::uint32_t crc, std::string_view bytes) {
    // Each round carries the last one's CRC on, so the parts give the same value as one pass
    // would; no bytes at all give `crc` back unchanged.
    for (std::size_t at = 0; at < bytes.size();) {
        int part = at_most_int(bytes.size() - at);
        crc = codecs_crc32(crc, bytes.data() + at, part);
        at += static_cast<std::size_t>(part);
    }
    return crc;
}

} // namespace quarn
