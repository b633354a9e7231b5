// The CRC32, MD5 and SHA-1 of a member's bytes, as an archive's checksum
// lists give them: lower-case hex. One pass: the bytes are fed as they
// stream by, all three sums at once. The sums come from libgcrypt.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

struct checksums {
    std::string crc32; // 8 hex digits, as zlib's crc32 and `cksfv` give it
    std::string md5;   // empty when not asked for
    std::string sha1;
};

// Which sums besides the CRC32 are made: a catalogue check makes only those
// its catalogues give, and MD5 costs more than the other two together.
struct sum_set {
    bool md5 = true;
    bool sha1 = true;
};

struct checksum_state; // libgcrypt's handle
struct checksum_state_deleter {
    void operator()(checksum_state* state) const;
};

struct member_hasher {
    std::unique_ptr<checksum_state, checksum_state_deleter> state;
};

// Nothing when the library cannot give the sums (a system that allows no
// MD5, or no memory).
std::optional<member_hasher> new_member_hasher(sum_set sums = {});

void hash_bytes(member_hasher& hasher, std::string_view bytes);

// The sums of every byte fed since the last call; the hasher starts again.
checksums finish_member(member_hasher& hasher);

// The sums of `bytes` in one call, for tests and small inputs.
std::optional<checksums> checksums_of(std::string_view bytes);

} // namespace quarn
