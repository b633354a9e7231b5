// C64 ARC archives (versions 1 and 2) and SDA, an ARC behind a BASIC stub
// that dissolves itself. No signature: an archive is known by a first
// entry header that holds together. Each entry is a header, its packed
// bytes, and padding to whole blocks of 254 bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "formats/archive.hpp"

namespace quarn {

// At most this many bytes of an entry's start make its header.
inline constexpr std::size_t arc_header_limit = 32;

struct arc_header {
    std::uint8_t version = 0; // 1 or 2
    std::uint8_t mode = 0;    // 0 stored ... 5 one-pass LZW
    std::uint16_t checksum = 0;
    std::int64_t size = 0;   // unpacked; not valid in mode 5
    std::int64_t blocks = 0; // the entry's blocks, header included
    char type = 'P';
    std::string name;
    std::uint8_t record_length = 0;
    std::size_t length = 0; // of the header, the run-length escape of mode 1 included
    std::uint8_t escape = 0xFE;
};

// The header at the start of `bytes`, when it is one.
std::optional<arc_header> parse_arc_header(std::string_view bytes);

// Where the archive begins in a file that starts with `first`, and whether
// it is an SDA; nothing when it is no ARC.
struct arc_start {
    std::int64_t offset = 0;
    bool self_dissolving = false;
};
std::optional<arc_start> find_arc_start(std::string_view first);

// An entry's bytes unpacked from its packed bytes (those after its header),
// at most `limit` of them; `problem` says what is wrong, or is empty. In
// mode 5 the size comes from the packed bytes themselves.
struct arc_unpacked {
    std::string bytes;
    std::string problem;
};
arc_unpacked unpack_arc(const arc_header& header, std::string_view packed, std::int64_t limit);

// What a one-pass LZW entry keeps after its end code: its checksum and
// size. Found by reading the codes alone, with nothing unpacked; nothing
// when the packed bytes end first.
struct arc_trailer {
    std::uint16_t checksum = 0;
    std::int64_t size = 0;
};
std::optional<arc_trailer> one_pass_trailer(std::string_view packed);

// The sum an ARC keeps of unpacked bytes: of the bytes in version 1, of
// each byte XOR a counter from 1 in version 2; the low 16 bits.
std::uint16_t arc_checksum(std::string_view bytes, std::uint8_t version);

// The member an entry becomes, at `at` in the file with `unpacked` bytes.
dir_entry arc_member(const arc_header& header, std::int64_t at, std::int64_t unpacked);

// What unpack_arc needs of an entry, from the member it became.
arc_header arc_header_of(const dir_entry& entry);

// An ARC's or SDA's entries, from their headers; an entry is unpacked, and
// its checksum proven, when its bytes are read (a one-pass LZW entry also
// here, as only its packed bytes say its size). Nothing when the file is
// no ARC or SDA.
std::optional<archive_directory> read_arc_file(const container_file& file);

// An entry's bytes, unpacked and checked, handed to `sink`.
copy_result read_arc_member(std::FILE* archive, const dir_entry& entry, const byte_sink* sink,
                            std::span<char> block, member_reading reading);

} // namespace quarn
