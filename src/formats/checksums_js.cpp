// The browser build's sums: pako's CRC-32 and JavaScript MD5 and SHA-1
// (web/src/codecs.js), fed as the bytes stream by, as libgcrypt is elsewhere.
#include <emscripten.h>

#include <algorithm>
#include <climits>

#include "formats/checksums.hpp"

namespace quarn {

// The running sums live in JavaScript; this number is all that ties a hasher to them, so the
// deleter must hand it back to end them.
struct checksum_state {
    int id = 0;
};

namespace {

// clang-format off
EM_JS(void, codecs_hash_end, (int id), { quarnCodecs.hashEnd(id); });
EM_JS(int, codecs_hash_start, (int md5, int sha1), { return quarnCodecs.hashStart(md5, sha1); });
EM_JS(void, codecs_hash_bytes, (int id, const char* bytes, int size), {
    quarnCodecs.hashBytes(id, HEAPU8, bytes, size);
});
EM_JS(void, codecs_hash_finish, (int id, char* into, int size), {
    stringToUTF8(quarnCodecs.hashFinish(id), into, size);
});
// clang-format on

} // namespace

void checksum_state_deleter::operator()(checksum_state* state) const {
    codecs_hash_end(state->id);
    delete state;
}

std::optional<member_hasher> new_member_hasher(sum_set sums) {
    int id = codecs_hash_start(sums.md5 ? 1 : 0, sums.sha1 ? 1 : 0);
    return member_hasher{
        std::unique_ptr<checksum_state, checksum_state_deleter>(new checksum_state{id})};
}

void hash_bytes(member_hasher& hasher, std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        // The JavaScript call takes an int, so a longer view goes over in parts of at most INT_MAX
        // bytes; an empty view makes no call.
        int part = static_cast<int>(std::min<std::size_t>(bytes.size() - at, INT_MAX));
        codecs_hash_bytes(hasher.state->id, bytes.data() + at, part);
        at += static_cast<std::size_t>(part);
    }
}

checksums finish_member(member_hasher& hasher) {
    // Room for 8, 32 and 40 hex digits, two spaces between them and the closing zero: 83 bytes.
    char text[8 + 1 + 32 + 1 + 40 + 1];
    codecs_hash_finish(hasher.state->id, text, sizeof text);
    std::string_view sums = text;
    std::size_t first = sums.find(' ');
    // Both spaces must be there even when a sum is left out: with no MD5 they stand at 8 and 9,
    // and the middle part has length 0.
    std::size_t second = sums.find(' ', first + 1);
    return {std::string(sums.substr(0, first)),
            std::string(sums.substr(first + 1, second - first - 1)),
            std::string(sums.substr(second + 1))};
}

} // namespace quarn
