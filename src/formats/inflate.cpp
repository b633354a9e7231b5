/*
 * Unpacks a deflated stream piece by piece over whichever engine is built in, and adds what the
 * engine does not know: how gzip members follow one another. An inflater comes from new_inflater
 * and is passed to inflate_some again and again, its flags and problem carrying the state between
 * calls. Once the input has run out, inflate_complete tells whether it ended at a sound place.
 */
#include "formats/inflate.hpp"

#include "formats/inflate_engine.hpp"

namespace quarn {

std::uint32_t crc32_after(std::uint32_t crc, std::string_view bytes) {
    return engine_crc32(crc, bytes);
}

bool is_gzip(std::string_view first) {
    return first.size() >= 3 && first[0] == '\x1F' && first[1] == '\x8B' && first[2] == 8;
}

inflater new_inflater(deflate_wrapping wrapping) {
    // end_engine is the pointer's deleter, and a unique_ptr does not call it when start_engine
    // gave nullptr.
    inflater unpacking{{start_engine(wrapping), end_engine}, wrapping};
    if (!unpacking.stream)
        unpacking.problem = "the inflater could not start";
    return unpacking;
}

inflate_step inflate_some(inflater& unpacking, std::string_view input, std::span<char> output) {
    inflate_step step;
    while (!unpacking.finished && unpacking.problem.empty() && step.given < output.size()) {
        std::string_view rest = input.substr(step.taken);
        if (unpacking.between_members) {
            // One or two bytes that begin with 0x1F may still become a member's start, so they
            // wait; one or two that begin otherwise go on to is_gzip, which ends the stream.
            if (rest.size() < 3 && (rest.empty() || rest[0] == '\x1F'))
                break; // the end, or a member's start not all here yet
            if (!is_gzip(rest)) {
                unpacking.finished = true;
                break;
            }
            reset_engine(*unpacking.stream);
            unpacking.between_members = false;
        }
        if (rest.empty())
            break;
        engine_run run = run_engine(*unpacking.stream, rest, output.subspan(step.given));
        step.taken += run.taken;
        step.given += run.given;
        if (run.result == engine_result::stream_end) {
            if (unpacking.wrapping == deflate_wrapping::gzip)
                unpacking.between_members = true;
            else
                unpacking.finished = true;
        } else if (run.result == engine_result::stuck) {
            break; // nothing to do until there is more input or room
        } else if (run.result == engine_result::wrong) {
            // The problem stays set, so this loop ends and later calls take and give nothing.
            unpacking.problem = run.problem;
        }
    }
    return step;
}

bool inflate_complete(const inflater& unpacking) {
    // A gzip stream is finished only when other bytes follow its last member, so input that stops
    // right after a member counts as complete too.
    return unpacking.problem.empty() && (unpacking.finished || unpacking.between_members);
}

} // namespace quarn
