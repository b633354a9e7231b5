/*
 * Makes a member's sums with one libgcrypt handle, on which each wanted algorithm is enabled, so
 * that a single write feeds them all. A hasher is opened once, fed any number of times and
 * finished once per member; finishing resets it, and it then serves the next member.
 */
#include "formats/checksums.hpp"

#include <gcrypt.h>

namespace quarn {

struct checksum_state {
    gcry_md_hd_t handle;
    sum_set sums;
};

void checksum_state_deleter::operator()(checksum_state* state) const {
    gcry_md_close(state->handle);
    delete state;
}

namespace {

// libgcrypt is set up once per process, before its first use; a function's
// static is made once even when libraries of a batch ask at the same time.
bool library_ready() {
    static const bool ready = [] {
        // This call also initializes the library, so it comes before the control calls; it gives
        // null when the library is older than the header built against.
        if (gcry_check_version(GCRYPT_VERSION) == nullptr)
            return false;
        // Only sums are made: no secure memory, no keys.
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    return ready;
}

std::string hex_of(const unsigned char* bytes, unsigned int length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int index = 0; index < length; ++index) {
        hex += digits[bytes[index] >> 4];
        hex += digits[bytes[index] & 15];
    }
    return hex;
}

std::string read_sum(gcry_md_hd_t handle, int algorithm) {
    return hex_of(gcry_md_read(handle, algorithm), gcry_md_get_algo_dlen(algorithm));
}

} // namespace

std::optional<member_hasher> new_member_hasher(sum_set sums) {
    if (!library_ready())
        return std::nullopt;
    gcry_md_hd_t handle = nullptr;
    if (gcry_md_open(&handle, 0, 0) != 0)
        return std::nullopt;
    // The handle gets its owner before anything is enabled, so the early return below closes it
    // through the deleter.
    member_hasher hasher{
        std::unique_ptr<checksum_state, checksum_state_deleter>(new checksum_state{handle, sums})};
    if (gcry_md_enable(handle, GCRY_MD_CRC32) != 0 ||
        (sums.md5 && gcry_md_enable(handle, GCRY_MD_MD5) != 0) ||
        (sums.sha1 && gcry_md_enable(handle, GCRY_MD_SHA1) != 0))
        return std::nullopt;
    return hasher;
}

void hash_bytes(member_hasher& hasher, std::string_view bytes) {
    gcry_md_write(hasher.state->handle, bytes.data(), bytes.size());
}

checksums finish_member(member_hasher& hasher) {
    gcry_md_hd_t handle = hasher.state->handle;
    gcry_md_final(handle);
    // The choice made at opening decides what is read here: an algorithm that was not enabled has
    // no digest in the handle.
    const sum_set& sums = hasher.state->sums;
    checksums result{read_sum(handle, GCRY_MD_CRC32),
                     sums.md5 ? read_sum(handle, GCRY_MD_MD5) : std::string(),
                     sums.sha1 ? read_sum(handle, GCRY_MD_SHA1) : std::string()};
    // Must follow the copies into hex, because the digests live in the handle and the reset clears
    // them. The enabled algorithms stay enabled.
    gcry_md_reset(handle);
    return result;
}

} // namespace quarn
