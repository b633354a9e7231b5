#include "formats/arc.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

namespace quarn {

namespace {

constexpr std::string_view type_letters = "PSUR";

// Every 12-bit value with its bits in the other order.
constexpr std::array<std::uint16_t, 4096> reversed_12 = [] {
    std::array<std::uint16_t, 4096> table{};
    for (std::uint32_t value = 0; value < table.size(); ++value)
        for (int bit = 0; bit < 12; ++bit)
            table[value] =
                static_cast<std::uint16_t>(table[value] | (value >> bit & 1) << (11 - bit));
    return table;
}();

// Bits taken from each byte least significant first, through a window of
// up to 64 of them.
struct bit_reader {
    std::string_view bytes;
    std::size_t at = 0; // the next byte to enter the window
    std::uint64_t window = 0;
    int held = 0;

    // The next `width` bits (at most 32) as a field built lowest bit first.
    std::optional<std::uint32_t> low_first(int width) {
        while (held < width && held <= 56) {
            if (at == bytes.size())
                break;
            window |= std::uint64_t{static_cast<unsigned char>(bytes[at++])} << held;
            held += 8;
        }
        if (held < width)
            return std::nullopt;
        auto value = static_cast<std::uint32_t>(window & ((std::uint64_t{1} << width) - 1));
        window >>= width;
        held -= width;
        return value;
    }
    int next() {
        std::optional<std::uint32_t> bit = low_first(1);
        return bit ? static_cast<int>(*bit) : -1;
    }
    // A field built highest bit first, as LZW codes are: the same bits reversed.
    std::optional<std::uint32_t> high_first(int width) {
        std::optional<std::uint32_t> value = low_first(width);
        if (!value)
            return std::nullopt;
        if (width <= 12)
            return static_cast<std::uint32_t>(reversed_12[*value] >> (12 - width));
        std::uint32_t reversed = 0;
        for (int index = 0; index < width; ++index, *value >>= 1)
            reversed = reversed << 1 | (*value & 1);
        return reversed;
    }
};

// Unpacked bytes go into `out`, up to `limit`; run-length coding, where the
// mode has it, is undone on the way. The string grows ahead of what is
// written and is cut to it at the end, so that a byte costs a store.
struct output {
    std::string& out;
    std::int64_t limit;
    bool run_length = false;
    std::uint8_t escape = 0xFE;
    std::uint8_t version = 2;
    int stage = 0; // 0 plain, 1 after the escape, 2 after the count
    int count = 0;
    std::size_t used = 0;

    bool full() const { return static_cast<std::int64_t>(used) >= limit; }
    // Room for `more` bytes, or as many as the limit leaves.
    std::size_t room(std::size_t more) {
        auto wanted = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(used + more), limit));
        if (wanted > out.size())
            out.resize(std::max(wanted, std::min(static_cast<std::size_t>(limit),
                                                 std::max<std::size_t>(out.size() * 2, 4096))));
        return wanted - used;
    }
    void put(char byte) {
        auto code = static_cast<unsigned char>(byte);
        if (run_length && stage == 1) {
            count = code != 0 ? code : (version == 1 ? 255 : 256);
            stage = 2;
            return;
        }
        std::size_t copies = 1;
        if (run_length && stage == 2) {
            copies = static_cast<std::size_t>(count);
            stage = 0;
        } else if (run_length && code == escape) {
            stage = 1;
            return;
        }
        if (copies == 1 && used < out.size()) { // the string never outgrows the limit
            out[used++] = byte;
            return;
        }
        std::size_t fits = std::min(room(copies), copies);
        std::memset(out.data() + used, byte, fits);
        used += fits;
    }
    // Bytes in order; the runs between escape bytes are copied whole.
    void put_all(std::string_view bytes) {
        for (std::size_t at = 0; at < bytes.size();) {
            if (run_length && stage != 0) {
                put(bytes[at++]);
                continue;
            }
            std::size_t end = run_length ? bytes.find(static_cast<char>(escape), at) : bytes.npos;
            end = std::min(end, bytes.size());
            std::size_t fits = std::min(room(end - at), end - at);
            std::memcpy(out.data() + used, bytes.data() + at, fits);
            used += fits;
            at = end;
            if (at < bytes.size()) { // the escape byte
                stage = 1;
                ++at;
            }
        }
    }
    void finish() { out.resize(used); }
};

std::string unpack_huffman(bit_reader& bits, output& out) {
    // The table: per byte value a 5-bit code length, then the code.
    std::unordered_map<std::uint64_t, std::uint8_t> codes;
    for (int value = 0; value < 256; ++value) {
        std::optional<std::uint32_t> length = bits.low_first(5);
        if (!length)
            return "the Huffman table is cut short";
        if (*length > 24)
            return "a Huffman code length over 24";
        if (*length == 0)
            continue;
        std::optional<std::uint32_t> code = bits.low_first(static_cast<int>(*length));
        if (!code)
            return "the Huffman table is cut short";
        codes[std::uint64_t{*length} << 32 | *code] = static_cast<std::uint8_t>(value);
    }
    while (!out.full()) {
        std::uint32_t code = 0;
        for (std::uint32_t length = 1;; ++length) {
            int bit = bits.next();
            if (bit < 0)
                return "the packed bytes end early";
            code |= static_cast<std::uint32_t>(bit) << (length - 1);
            if (auto found = codes.find(std::uint64_t{length} << 32 | code); found != codes.end()) {
                out.put(static_cast<char>(found->second));
                break;
            }
            if (length == 24)
                return "a Huffman code that is not in its table";
        }
    }
    return "";
}

constexpr std::uint32_t lzw_end = 256;
constexpr std::uint32_t lzw_first_free = 258;
constexpr std::uint32_t lzw_table_size = 4096;

// Codes are 9 bits wide for the first 254, then 10 for 512, 11 for 1024, then 12.
int lzw_width(std::uint32_t codes_read) {
    if (codes_read < 254)
        return 9;
    if (codes_read < 254 + 512)
        return 10;
    return codes_read < 254 + 512 + 1024 ? 11 : 12;
}

// Every string of the table is the string before it in the output and one
// byte more, so a code is kept as where its string lies in the output and
// how long it is, and is unpacked by a copy. The output is that of LZW
// alone; run-length coding is undone after. It may be at most three times
// as long as the bytes that come of it (an escape byte costs three).
std::string unpack_lzw(bit_reader& bits, output& out, bool one_pass, std::int64_t& size,
                       std::uint16_t& checksum) {
    std::vector<std::uint32_t> place(lzw_table_size);
    std::vector<std::uint32_t> length(lzw_table_size);
    // Grown by doubling, never filled before it is written.
    std::unique_ptr<char[]> lzw;
    std::size_t used = 0;
    std::size_t held = 0;
    auto grow = [&](std::size_t more) {
        if (used + more <= held)
            return;
        std::size_t bigger = std::max<std::size_t>({held * 2, used + more, 4096});
        std::unique_ptr<char[]> moved(new char[bigger]);
        if (used > 0)
            std::memcpy(moved.get(), lzw.get(), used);
        lzw = std::move(moved);
        held = bigger;
    };
    const std::size_t cap = static_cast<std::size_t>(out.limit) * 3 + 3;
    std::uint32_t next = lzw_first_free;
    std::uint32_t codes_read = 0;
    bool first = true;
    std::size_t last_at = 0;
    std::size_t last_length = 0;
    // What came before a fault is kept, as for any member cut short.
    auto fault = [&](const char* problem) {
        out.put_all(std::string_view(lzw.get(), used));
        return std::string(problem);
    };
    for (;;) {
        std::optional<std::uint32_t> code = bits.high_first(lzw_width(codes_read++));
        if (!code)
            return fault("the packed bytes end before their end code");
        if (*code == lzw_end)
            break;
        std::size_t at = used;
        if (*code < 256) {
            grow(1);
            lzw[used++] = static_cast<char>(*code);
        } else if (!first && *code >= lzw_first_free && *code < next) {
            grow(length[*code]);
            std::memcpy(lzw.get() + at, lzw.get() + place[*code], length[*code]);
            used += length[*code];
        } else if (!first && *code == next && next < lzw_table_size) {
            // The string being made: the last one, then its own first byte.
            grow(last_length + 1);
            std::memcpy(lzw.get() + at, lzw.get() + last_at, last_length);
            lzw[at + last_length] = lzw[last_at];
            used += last_length + 1;
        } else {
            return fault("an LZW code that is not in its table");
        }
        if (!first && next < lzw_table_size) {
            place[next] = static_cast<std::uint32_t>(last_at);
            length[next] = static_cast<std::uint32_t>(last_length + 1);
            ++next;
        }
        first = false;
        last_at = at;
        last_length = used - at;
        if (used > cap)
            return fault("it unpacks to more than a C64 file holds");
    }
    out.put_all(std::string_view(lzw.get(), used));
    if (one_pass) {
        std::optional<std::uint32_t> sum = bits.high_first(16);
        std::optional<std::uint32_t> bytes = bits.high_first(24);
        if (!sum || !bytes)
            return "the packed bytes end before their size";
        checksum = static_cast<std::uint16_t>(*sum);
        size = *bytes;
    }
    return "";
}

} // namespace

std::optional<arc_header> parse_arc_header(std::string_view bytes) {
    if (bytes.size() < 10)
        return std::nullopt;
    arc_header header;
    header.version = static_cast<std::uint8_t>(bytes[0]);
    header.mode = static_cast<std::uint8_t>(bytes[1]);
    header.checksum = static_cast<std::uint16_t>(little_endian(bytes, 2, 2));
    header.size = little_endian(bytes, 4, 3);
    header.blocks = little_endian(bytes, 7, 2);
    header.type = bytes[9];
    std::size_t name_length = bytes.size() > 10 ? static_cast<unsigned char>(bytes[10]) : 0;
    if ((header.version != 1 && header.version != 2) ||
        header.mode > (header.version == 1 ? 2 : 5) ||
        type_letters.find(header.type) == std::string_view::npos || name_length == 0 ||
        name_length > name_limit || header.blocks == 0)
        return std::nullopt;
    header.length = 11 + name_length + (header.version == 2 ? 3 : 0) + (header.mode == 1 ? 1 : 0);
    if (bytes.size() < header.length ||
        static_cast<std::int64_t>(header.length) > header.blocks * c64_block)
        return std::nullopt;
    header.name = std::string(bytes.substr(11, name_length));
    if (header.version == 2)
        header.record_length = static_cast<std::uint8_t>(bytes[11 + name_length]);
    if (header.mode == 1)
        header.escape = static_cast<std::uint8_t>(bytes[header.length - 1]);
    return header;
}

std::optional<arc_start> find_arc_start(std::string_view first) {
    if (first.empty() || (first[0] != 1 && first[0] != 2))
        return std::nullopt;
    if (first[0] == 1 && first.size() > 7 && static_cast<unsigned char>(first[6]) == 0x9E) {
        std::int64_t line = little_endian(first, 4, 2);
        if (line < 7)
            return std::nullopt;
        std::size_t digit = first.find_first_not_of(' ', 7);
        bool c128 = line == 15 && digit != std::string_view::npos && first[digit] == '7';
        return arc_start{(line - 6) * c64_block - (c128 ? 1 : 0), true};
    }
    return arc_start{0, false};
}

arc_unpacked unpack_arc(const arc_header& header, std::string_view packed, std::int64_t limit) {
    arc_unpacked result;
    std::int64_t size = header.size;
    std::uint16_t checksum = header.checksum;
    bit_reader bits{packed};
    output out{result.bytes, header.mode == 5 ? limit : std::min(size, limit)};
    out.run_length = header.mode != 0 && header.mode != 2;
    out.escape = header.escape;
    out.version = header.version;
    switch (header.mode) {
    case 0:
        result.bytes = std::string(packed.substr(0, static_cast<std::size_t>(out.limit)));
        break;
    case 1:
        for (char byte : packed) {
            if (out.full())
                break;
            out.put(byte);
        }
        break;
    case 2:
    case 4:
        result.problem = unpack_huffman(bits, out);
        break;
    default:
        result.problem = unpack_lzw(bits, out, header.mode == 5, size, checksum);
        break;
    }
    if (header.mode != 0)
        out.finish();
    if (!result.problem.empty())
        return result;
    auto got = static_cast<std::int64_t>(result.bytes.size());
    if (got < std::min(size, limit))
        result.problem = "the packed bytes give " + std::to_string(got) + " of " +
                         std::to_string(size) + " bytes";
    else if (size > limit)
        result.problem =
            "it unpacks to " + std::to_string(size) + " bytes, more than a C64 file holds";
    else if (std::uint16_t sum = arc_checksum(result.bytes, header.version); sum != checksum) {
        char text[40];
        std::snprintf(text, sizeof text, "checksum %04x, decoded bytes give %04x", checksum, sum);
        result.problem = text;
    }
    return result;
}

std::optional<arc_trailer> one_pass_trailer(std::string_view packed) {
    // A code's width depends only on how many came before it, so the codes
    // are passed over without building a string of them.
    bit_reader bits{packed};
    for (std::uint32_t codes_read = 0;; ++codes_read) {
        std::optional<std::uint32_t> code = bits.high_first(lzw_width(codes_read));
        if (!code)
            return std::nullopt;
        if (*code == lzw_end)
            break;
    }
    std::optional<std::uint32_t> sum = bits.high_first(16);
    std::optional<std::uint32_t> size = bits.high_first(24);
    if (!sum || !size)
        return std::nullopt;
    return arc_trailer{static_cast<std::uint16_t>(*sum), *size};
}

std::uint16_t arc_checksum(std::string_view bytes, std::uint8_t version) {
    std::uint32_t sum = 0;
    std::uint8_t counter = 0;
    for (char byte : bytes) {
        auto value = static_cast<unsigned char>(byte);
        sum += version == 1 ? value : static_cast<std::uint8_t>(value ^ ++counter);
    }
    return static_cast<std::uint16_t>(sum);
}

dir_entry arc_member(const arc_header& header, std::int64_t at, std::int64_t unpacked) {
    dir_entry entry = archive_entry(header.name, header.type, unpacked);
    entry.record_length = header.record_length;
    entry.place.at = at + static_cast<std::int64_t>(header.length);
    entry.place.stored = header.blocks * c64_block - static_cast<std::int64_t>(header.length);
    entry.place.kind = container_kind::arc;
    entry.place.arc_mode = header.mode;
    entry.place.arc_version = header.version;
    entry.place.arc_escape = header.escape;
    entry.place.arc_checksum = header.checksum;
    if (header.mode == 0)
        entry.place.stored = std::min(entry.place.stored, unpacked);
    return entry;
}

arc_header arc_header_of(const dir_entry& entry) {
    arc_header header;
    header.version = entry.place.arc_version;
    header.mode = entry.place.arc_mode;
    header.checksum = entry.place.arc_checksum;
    header.size = entry.size;
    header.escape = entry.place.arc_escape;
    return header;
}

namespace {

// An entry's packed bytes, as many as the file holds of them.
std::string packed_bytes(std::FILE* archive, const dir_entry& entry, int& read_error) {
    return bytes_at(archive, entry.place.at,
                    static_cast<std::size_t>(std::max<std::int64_t>(entry.place.stored, 0)),
                    &read_error);
}

// An entry's packed bytes, read whole (a C64 file's at most) from its
// place and unpacked to at most `limit` bytes; a read error is left in
// `read_error`.
arc_unpacked unpack_member(std::FILE* archive, const dir_entry& entry, std::int64_t limit,
                           int& read_error) {
    std::string packed = packed_bytes(archive, entry, read_error);
    if (read_error != 0)
        return {};
    arc_unpacked unpacked = unpack_arc(arc_header_of(entry), packed, limit);
    // Packed bytes that stop short of their blocks and do not unpack: the
    // archive was cut inside them.
    if (!unpacked.problem.empty() && static_cast<std::int64_t>(packed.size()) < entry.place.stored)
        unpacked.problem = "the archive ends early, after " + std::to_string(packed.size()) +
                           " of its " + std::to_string(entry.place.stored) + " packed bytes (" +
                           unpacked.problem + ")";
    return unpacked;
}

// The size a one-pass LZW entry keeps after its codes, found without
// unpacking them. Codes that end first are unpacked as far as they go,
// which is the size; what is wrong with an entry is said when its bytes
// are read. Nothing after a read error.
std::optional<std::int64_t> one_pass_size(std::FILE* file, const arc_header& header,
                                          std::int64_t at) {
    int read_error = 0;
    dir_entry entry = arc_member(header, at, 0);
    std::string packed = packed_bytes(file, entry, read_error);
    if (read_error != 0)
        return std::nullopt;
    if (std::optional<arc_trailer> trailer = one_pass_trailer(packed))
        return trailer->size;
    return static_cast<std::int64_t>(
        unpack_arc(arc_header_of(entry), packed, c64_file_limit).bytes.size());
}

} // namespace

copy_result read_arc_member(std::FILE* archive, const dir_entry& entry, const byte_sink* sink,
                            std::span<char>, member_reading) {
    copy_result result;
    arc_unpacked unpacked =
        unpack_member(archive, entry, std::max(entry.size, 0), result.read_error);
    if (result.read_error != 0)
        return result;
    result.damage = std::move(unpacked.problem);
    hand_over(result, sink, unpacked.bytes);
    return result;
}

std::optional<archive_directory> read_arc_file(const container_file& file) {
    std::optional<arc_start> start = find_arc_start(file.first);
    auto header_at = [&](std::int64_t at) -> std::optional<arc_header> {
        if (at >= file.size)
            return std::nullopt;
        return parse_arc_header(bytes_at(file.file, at, arc_header_limit));
    };
    std::optional<arc_header> header;
    if (!start || !(header = header_at(start->offset)))
        return std::nullopt;
    archive_directory read;
    container_kind kind = start->self_dissolving ? container_kind::sda : container_kind::arc;
    std::int64_t at = start->offset;
    for (std::size_t number = 1; header; ++number, header = header_at(at)) {
        std::int64_t unpacked_size = header->size;
        if (header->mode == 5) {
            std::optional<std::int64_t> size = one_pass_size(file.file, *header, at);
            if (!size)
                break;
            unpacked_size = *size;
        }
        if (unpacked_size > c64_file_limit) {
            read.damage.push_back("member " + std::to_string(number) + " \"" +
                                  archive_entry(header->name, 'S', 0).stored_name +
                                  "\": it declares " + std::to_string(unpacked_size) +
                                  " bytes, more than a C64 file holds");
            unpacked_size = c64_file_limit;
        }
        read.entries.push_back(arc_member(*header, at, unpacked_size));
        read.entries.back().place.kind = kind;
        at += header->blocks * c64_block;
    }
    return read;
}

} // namespace quarn
