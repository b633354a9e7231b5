/*
 * Builds ARC entries in memory from test members. For each member, arc_entry sums the unpacked
 * bytes, packs them by mode and then writes a header with the sum, size and block count, so
 * packing must come before the header. From mode 3 on, run-length output feeds the LZW or Huffman
 * packer, and both of those write through bit_writer. arc_bytes joins the entries, each already
 * padded to whole blocks.
 */
#include "arc_writer.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <queue>
#include <stdexcept>

namespace quarn::testing {

namespace {

// Fills each byte from its lowest bit up, whichever end of a value goes first. The count of 8 at
// the start makes the first bit open a byte, so an empty stream has no bytes.
struct bit_writer {
    std::string bytes;
    int used = 8; // bits used in the last byte
    void bit(int value) {
        if (used == 8) {
            bytes += '\0';
            used = 0;
        }
        if (value)
            bytes.back() = static_cast<char>(bytes.back() | (1 << used));
        ++used;
    }
    void low_first(std::uint32_t value, int width) {
        for (int index = 0; index < width; ++index)
            bit(value >> index & 1);
    }
    void high_first(std::uint32_t value, int width) {
        for (int index = width; index-- > 0;)
            bit(value >> index & 1);
    }
};

// Version 1 adds the plain bytes; otherwise each is XORed with a counter that starts at 1 and
// wraps after 255. The bytes 41 41 hex give 82 in version 1 and 40 + 43 = 83 in version 2. Only
// the low 16 bits are kept.
std::uint16_t checksum(const std::string& bytes, int version) {
    std::uint32_t sum = 0;
    std::uint8_t counter = 0;
    for (char byte : bytes)
        sum += version == 1
                   ? static_cast<unsigned char>(byte)
                   : static_cast<std::uint8_t>(static_cast<unsigned char>(byte) ^ ++counter);
    return static_cast<std::uint16_t>(sum);
}

// Runs of three or more, and every escape byte, as escape, count, value.
std::string run_length(const std::string& bytes, unsigned char escape) {
    std::string out;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t run = 1;
        while (at + run < bytes.size() && bytes[at + run] == bytes[at] && run < 255)
            ++run;
        auto value = static_cast<unsigned char>(bytes[at]);
        // A lone escape byte must take the long form too, or it would read as the start of a run.
        // Since a count has to fit one byte, 300 equal bytes become runs of 255 and 45.
        if (run >= 3 || value == escape) {
            out += static_cast<char>(escape);
            out += static_cast<char>(run);
            out += bytes[at];
        } else {
            out.append(run, bytes[at]);
        }
        at += run;
    }
    return out;
}

// Huffman code lengths from the byte counts (at most 24 for the tests' inputs).
std::array<int, 256> code_lengths(const std::string& bytes) {
    std::array<std::uint64_t, 256> counts{};
    for (char byte : bytes)
        ++counts[static_cast<unsigned char>(byte)];
    std::array<int, 256> lengths{};
    using node = std::pair<std::uint64_t, std::vector<int>>;
    auto heavier = [](const node& a, const node& b) { return a.first > b.first; };
    std::priority_queue<node, std::vector<node>, decltype(heavier)> nodes(heavier);
    for (int value = 0; value < 256; ++value)
        if (counts[value] > 0)
            nodes.push({counts[value], {value}});
    // With a single distinct value nothing would be merged and its length would stay 0, so it gets
    // a one-bit code. Empty input leaves all lengths 0.
    if (nodes.size() == 1) {
        lengths[nodes.top().second[0]] = 1;
        return lengths;
    }
    // Each merge puts the values of both nodes one level deeper, hence one bit longer. For aabc, b
    // and c merge first and then join a, giving 1 bit for a and 2 for b and c.
    while (nodes.size() > 1) {
        node a = nodes.top();
        nodes.pop();
        node b = nodes.top();
        nodes.pop();
        for (int value : a.second)
            ++lengths[value];
        for (int value : b.second)
            ++lengths[value];
        a.second.insert(a.second.end(), b.second.begin(), b.second.end());
        nodes.push({a.first + b.first, a.second});
    }
    return lengths;
}

// Canonical codes, sent first bit first: the code's bits reversed.
std::string huffman(const std::string& bytes) {
    std::array<int, 256> lengths = code_lengths(bytes);
    std::array<std::uint32_t, 256> codes{};
    std::uint32_t code = 0;
    // Codes of one length count upwards, and the shift carries the count to the next length:
    // lengths 1, 2, 2 give 0, 10 and 11.
    for (int length = 1; length <= 24; ++length) {
        for (int value = 0; value < 256; ++value)
            if (lengths[value] == length) {
                std::uint32_t reversed = 0;
                for (int bit = 0; bit < length; ++bit)
                    reversed |= (code >> bit & 1) << (length - 1 - bit);
                codes[value] = reversed;
                ++code;
            }
        code <<= 1;
    }
    bit_writer out;
    for (int value = 0; value < 256; ++value) {
        if (lengths[value] > 24)
            throw std::runtime_error("a Huffman code longer than 24 bits");
        out.low_first(static_cast<std::uint32_t>(lengths[value]), 5);
        out.low_first(codes[value], lengths[value]);
    }
    for (char byte : bytes) {
        auto value = static_cast<unsigned char>(byte);
        out.low_first(codes[value], lengths[value]);
    }
    return out.bytes;
}

// While the table grows, each code sent adds an entry from 258 on, so after 254 codes the next
// entry is 512 and the width becomes ten bits. It depends on the count alone, so a reader can keep
// in step.
int lzw_width(std::size_t codes_sent) {
    if (codes_sent < 254)
        return 9;
    if (codes_sent < 254 + 512)
        return 10;
    return codes_sent < 254 + 512 + 1024 ? 11 : 12;
}

// current is the code of the longest match so far, or -1 before the first byte. ABABA sends 65,
// 66, 258 (for AB), 65 and the end code 256; empty input sends only 256.
std::string lzw(const std::string& bytes, bool one_pass, std::uint16_t sum, std::size_t size) {
    std::map<std::pair<int, unsigned char>, int> table;
    int next = 258;
    bit_writer out;
    std::size_t sent = 0;
    auto send = [&](int code) {
        out.high_first(static_cast<std::uint32_t>(code), lzw_width(sent++));
    };
    int current = -1;
    for (char byte : bytes) {
        auto value = static_cast<unsigned char>(byte);
        if (current < 0) {
            current = value;
            continue;
        }
        if (auto found = table.find({current, value}); found != table.end()) {
            current = found->second;
            continue;
        }
        send(current);
        // Twelve bits reach 4095, so from then on the table stays as it is.
        if (next < 4096)
            table[{current, value}] = next++;
        current = value;
    }
    if (current >= 0)
        send(current);
    send(256);
    if (one_pass) {
        out.high_first(sum, 16);
        out.high_first(static_cast<std::uint32_t>(size), 24);
        out.high_first(0, 16);
    }
    return out.bytes;
}

} // namespace

std::string arc_entry(const arc_member_input& member, int version) {
    std::uint16_t sum = checksum(member.bytes, version);
    std::string packed;
    switch (member.mode) {
    case 0:
        packed = member.bytes;
        break;
    case 1:
        packed = std::string(1, '\xDB') + run_length(member.bytes, 0xDB);
        break;
    case 2:
        packed = huffman(member.bytes);
        break;
    case 3:
        packed = lzw(run_length(member.bytes, 0xFE), false, 0, 0);
        break;
    case 4:
        packed = huffman(run_length(member.bytes, 0xFE));
        break;
    default:
        packed = lzw(run_length(member.bytes, 0xFE), true, sum, member.bytes.size());
        break;
    }
    std::size_t size = member.mode == 5 ? 0 : member.bytes.size();
    std::string header;
    header += static_cast<char>(version);
    header += static_cast<char>(member.mode);
    header += {static_cast<char>(sum & 0xFF), static_cast<char>(sum >> 8)};
    header += {static_cast<char>(size & 0xFF), static_cast<char>(size >> 8 & 0xFF),
               static_cast<char>(size >> 16 & 0xFF)};
    // The header counts towards the blocks it records, so its size is worked out ahead. Adding 253
    // rounds up: 300 bytes make 2 blocks.
    std::size_t header_size = 11 + member.name.size() + (version == 2 ? 3 : 0);
    std::size_t blocks = (header_size + packed.size() + 253) / 254;
    header += {static_cast<char>(blocks & 0xFF), static_cast<char>(blocks >> 8)};
    header += member.type;
    header += static_cast<char>(member.name.size());
    header += member.name;
    if (version == 2)
        header += {static_cast<char>(member.record_length), '\x21', '\x5A'}; // a date
    std::string entry = header + packed;
    entry.resize(blocks * 254, '\0');
    return entry;
}

std::string arc_bytes(const std::vector<arc_member_input>& members, int version, bool sda) {
    std::string bytes;
    // The length 14 is passed because the literal holds zero bytes, and 2063 has a literal of its
    // own to keep its digits out of the hex escape.
    if (sda) {
        // 10 SYS 2063 at 0x0801, the archive from block 1 (line number 7).
        bytes = std::string("\x01\x08\x0d\x08\x07\x00\x9e"
                            "2063\0\0\0",
                            14);
        bytes.resize(254, '\0');
    }
    for (const arc_member_input& member : members)
        bytes += arc_entry(member, version);
    return bytes;
}

} // namespace quarn::testing
