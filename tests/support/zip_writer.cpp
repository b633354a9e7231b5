/*
 * Lays out an archive in memory in one pass over the entries. For each, zip_bytes appends the
 * local header and data to the output and builds the matching central record in a second string,
 * which can join the output only after the last entry, when its offset is known. Numbers go
 * through put, and crc32_of covers both the data and the Unicode path field. Fields that are meant
 * to lie are written as asked, without checks.
 */
#include "zip_writer.hpp"

namespace quarn::testing {

namespace {

void put(std::string& out, std::uint64_t value, int bytes) {
    // Lowest byte first, and anything above `bytes` bytes is dropped: 0x0102 in two bytes becomes
    // 02 01.
    for (int index = 0; index < bytes; ++index)
        out += static_cast<char>(value >> (8 * index) & 0xFF);
}

} // namespace

std::uint32_t crc32_of(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (char byte : bytes) {
        // Without the cast a byte of 0x80 or more would be sign-extended where char is signed and
        // flip the upper 24 bits too. Empty input gives 0.
        crc ^= static_cast<unsigned char>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

std::string zip_bytes(const std::vector<zip_input>& entries, const std::string& comment) {
    std::string out;
    std::string central;
    bool any_zip64 = false;
    for (const zip_input& entry : entries) {
        std::uint64_t offset = out.size();
        std::uint32_t crc = crc32_of(entry.bytes);
        // Only the unpacked size can lie; the packed size stays true, so the data's end can still
        // be found.
        std::uint64_t size = entry.declared_size >= 0
                                 ? static_cast<std::uint64_t>(entry.declared_size)
                                 : entry.bytes.size();
        std::uint16_t flags = entry.utf8 ? 0x0800 : 0;
        const std::string& local_name = entry.local_name.empty() ? entry.name : entry.local_name;
        // A zip64 local header gives both sizes in its extra field.
        std::string local_extra;
        if (entry.zip64) {
            put(local_extra, 0x0001, 2);
            put(local_extra, 16, 2);
            // The zip64 field has the unpacked size first, the reverse of the order in the header
            // proper.
            put(local_extra, size, 8);
            put(local_extra, entry.bytes.size(), 8);
        }
        out += std::string("PK\x03\x04", 4);
        put(out, entry.zip64 ? 45 : 20, 2);
        put(out, flags, 2);
        put(out, entry.method, 2);
        put(out, 0, 4); // time and date
        put(out, crc, 4);
        put(out, entry.zip64 ? 0xFFFFFFFF : entry.bytes.size(), 4);
        put(out, entry.zip64 ? 0xFFFFFFFF : size, 4);
        put(out, local_name.size(), 2);
        put(out, local_extra.size(), 2);
        out += local_name + local_extra + entry.bytes;

        // A false offset goes into the central record alone. Giving a second entry the offset 0
        // makes it point at the first one's local header.
        std::uint64_t at =
            entry.header_offset >= 0 ? static_cast<std::uint64_t>(entry.header_offset) : offset;
        std::string extra;
        if (entry.zip64) {
            any_zip64 = true;
            put(extra, 0x0001, 2);
            put(extra, 24, 2);
            put(extra, size, 8);
            put(extra, entry.bytes.size(), 8);
            put(extra, at, 8);
        }
        if (!entry.unicode_path.empty()) {
            put(extra, 0x7075, 2);
            // The 5 counts the version byte and the four CRC bytes before the path. Readers use
            // the path only if that CRC matches the stored name, so unicode_crc_of can make the
            // field stale.
            put(extra, 5 + entry.unicode_path.size(), 2);
            put(extra, 1, 1);
            put(extra, crc32_of(entry.unicode_crc_of.empty() ? entry.name : entry.unicode_crc_of),
                4);
            extra += entry.unicode_path;
        }
        std::uint64_t escape = 0xFFFFFFFF;
        central += std::string("PK\x01\x02", 4);
        // The system goes in the high byte and the version in the low one: 3 gives 0x0314, stored
        // as 14 03.
        put(central, entry.made_on << 8 | 20, 2);
        put(central, entry.zip64 ? 45 : 20, 2);
        put(central, flags, 2);
        put(central, entry.method, 2);
        put(central, 0, 4);
        put(central, crc, 4);
        put(central, entry.zip64 ? escape : entry.bytes.size(), 4);
        put(central, entry.zip64 ? escape : size, 4);
        put(central, entry.name.size(), 2);
        put(central, extra.size(), 2);
        put(central, 0, 2); // comment
        put(central, 0, 2); // disk
        put(central, 0, 2); // internal attributes
        put(central, 0, 4); // external attributes
        put(central, entry.zip64 ? escape : at, 4);
        central += entry.name + extra;
    }
    std::uint64_t directory_offset = out.size();
    out += central;
    // One zip64 entry is enough to move the counts, size and offset for the whole archive into
    // this record.
    if (any_zip64) {
        std::uint64_t record = out.size();
        out += std::string("PK\x06\x06", 4);
        // The record's length without its signature and this field: 2 + 2 + 4 + 4 and four numbers
        // of 8 bytes make 44.
        put(out, 44, 8);
        put(out, 45, 2);
        put(out, 45, 2);
        put(out, 0, 4);
        put(out, 0, 4);
        put(out, entries.size(), 8);
        put(out, entries.size(), 8);
        put(out, central.size(), 8);
        put(out, directory_offset, 8);
        out += std::string("PK\x06\x07", 4);
        put(out, 0, 4);
        put(out, record, 8);
        put(out, 1, 4);
    }
    out += std::string("PK\x05\x06", 4);
    put(out, 0, 2);
    put(out, 0, 2);
    put(out, any_zip64 ? 0xFFFF : entries.size(), 2);
    put(out, any_zip64 ? 0xFFFF : entries.size(), 2);
    put(out, any_zip64 ? 0xFFFFFFFF : central.size(), 4);
    put(out, any_zip64 ? 0xFFFFFFFF : directory_offset, 4);
    put(out, comment.size(), 2);
    out += comment;
    return out;
}

} // namespace quarn::testing
