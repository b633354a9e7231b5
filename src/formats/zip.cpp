/*
 * Lists the entries of a zip and unpacks them one at a time. read_zip_file finds the end record in
 * the file's last bytes, goes from there (by way of the zip64 record when a locator points to one)
 * to the central directory, and turns what that lists into members, holding each entry against its
 * local header. Trouble with one entry becomes a line of damage beside the entries that could be
 * read. A member's place carries the data offset, packed size, method, encryption and CRC-32,
 * which read_zip_member later works from without looking at the directory again.
 */
#include "formats/zip.hpp"

#include <algorithm>
#include <array>
#include <numeric>

#include "formats/charset.hpp"
#include "formats/inflate.hpp"
#include "formats/library_writer.hpp"

namespace quarn {

namespace {

// Zip numbers are little-endian, so the bytes are taken from the last to the first: 34 12 gives
// 0x12, then 0x1234. The cast to unsigned char keeps a byte such as 0xFF from being widened as -1
// and setting all the higher bits. Nothing here checks the range: the caller must know that at +
// count lies within bytes.
std::uint64_t little(std::string_view bytes, std::size_t at, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t index = count; index-- > 0;)
        value = value << 8 | static_cast<unsigned char>(bytes[at + index]);
    return value;
}

std::uint16_t u16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(little(bytes, at, 2));
}

std::uint32_t u32(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint32_t>(little(bytes, at, 4));
}

constexpr std::string_view end_signature("PK\x05\x06", 4);
constexpr std::string_view locator_signature("PK\x06\x07", 4);
constexpr std::string_view zip64_end_signature("PK\x06\x06", 4);
constexpr std::string_view central_signature("PK\x01\x02", 4);
constexpr std::string_view local_signature("PK\x03\x04", 4);
// All ones in a 32-bit field of the central directory means that the real value stands in the
// zip64 extra field.
constexpr std::uint32_t escape32 = 0xFFFFFFFF;
// The part of a central directory record before its name, extra field and comment, whose lengths
// vary.
constexpr std::size_t central_fixed = 46;

// A zip64 extra field holds, in this order, each of the three that the
// header gives as all ones.
void read_zip64_extra(std::string_view extra, zip_entry& entry) {
    // Extra fields follow one another, each an id and a size of two bytes and then its data. The
    // loop condition leaves room for those four bytes, so the subtraction below cannot wrap, and a
    // size that claims too much is cut to what is there.
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        std::uint16_t id = u16(extra, at);
        std::size_t size = u16(extra, at + 2);
        std::string_view field = extra.substr(at + 4, std::min(size, extra.size() - at - 4));
        at += 4 + size;
        if (id != 0x0001)
            continue;
        std::size_t next = 0;
        // The order of this list is the order in the field, and a value that is not all ones takes
        // no room in it. With size and header_offset escaped and packed_size 100, size comes from
        // bytes 0 to 7 and header_offset from bytes 8 to 15.
        for (std::uint64_t* value : {&entry.size, &entry.packed_size, &entry.header_offset}) {
            if (*value != escape32)
                continue;
            // A field too short for the next value leaves that one and those after it at all ones.
            if (next + 8 > field.size())
                return;
            *value = little(field, next, 8);
            next += 8;
        }
        return;
    }
}

// Steps from character to character; a length of 0 from utf8_length means that no valid one begins
// there. Empty text counts as UTF-8.
bool is_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = utf8_length(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

// Info-ZIP's Unicode path field (0x7075): version 1, the CRC-32 of the
// name it stands for, and that name in UTF-8. A tool that renamed the
// entry without it leaves a CRC-32 that no longer fits: then it is not used.
std::string unicode_path_of(std::string_view extra, std::string_view name) {
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        std::uint16_t id = u16(extra, at);
        std::size_t size = u16(extra, at + 2);
        std::string_view field = extra.substr(at + 4, std::min(size, extra.size() - at - 4));
        at += 4 + size;
        // More than 5 bytes: one of version and four of CRC-32 must leave at least one for the
        // name. A field that fails a test is passed over and the search goes on.
        if (id == 0x7075 && field.size() > 5 && field[0] == 1 &&
            u32(field, 1) == crc32_after(0, name) && is_utf8(field.substr(5)))
            return std::string(field.substr(5));
    }
    return "";
}

// Unicode of CP437's upper half, the code page DOS zips name their entries in.
constexpr std::array<char16_t, 128> cp437_upper{
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Three bytes are enough for a char16_t, and surrogates are not paired, since the codes given here
// are ASCII or from the table above. 0x00E9 becomes C3 A9, and 0x2592 becomes E2 96 92.
void append_utf8(std::string& text, char16_t code) {
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | code >> 6);
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        text += static_cast<char>(0xE0 | code >> 12);
        text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

// Needs the end of the file as its tail, since the search runs backwards from the last place where
// the 22 fixed bytes still fit. In a tail of exactly 22 bytes that is offset 0 alone.
std::optional<zip_end> find_zip_end(std::string_view tail) {
    if (tail.size() < 22)
        return std::nullopt;
    // The last signature whose comment reaches no further than the file.
    for (std::size_t at = tail.size() - 22 + 1; at-- > 0;) {
        // The signature may also turn up by chance inside a comment; the comment length at offset
        // 20 must then fit as well. Bytes left over after the comment are allowed.
        if (tail.substr(at, 4) != end_signature || at + 22 + u16(tail, at + 20) > tail.size())
            continue;
        zip_end end;
        end.entries = u16(tail, at + 10);
        end.directory_size = u32(tail, at + 12);
        end.directory_offset = u32(tail, at + 16);
        // The zip64 locator is 20 bytes long and stands right before the end record. The offset it
        // holds, at its byte 8, is only noted here: the caller has to fetch that record and pass
        // it to read_zip64_end.
        if (at >= 20 && tail.substr(at - 20, 4) == locator_signature)
            end.zip64_end_offset = little(tail, at - 20 + 8, 8);
        return end;
    }
    return std::nullopt;
}

// Replaces all three values of the end record with their 64-bit forms. On false, end is left as it
// was, so the caller can go on with the 16-bit and 32-bit values.
bool read_zip64_end(std::string_view record, zip_end& end) {
    if (record.size() < zip64_end_size || record.substr(0, 4) != zip64_end_signature)
        return false;
    end.entries = little(record, 32, 8);
    end.directory_size = little(record, 40, 8);
    end.directory_offset = little(record, 48, 8);
    return true;
}

// Walks the records one after another; as their lengths vary, the next can be found only through
// the one before. At the first that does not fit, the walk stops with one line of damage, and the
// entries already read are kept. The count in end is not relied on for memory: entries are added
// only as their records are found.
zip_directory read_zip_directory(std::string_view central, const zip_end& end) {
    zip_directory directory;
    std::size_t at = 0;
    for (std::uint64_t number = 1; number <= end.entries; ++number) {
        if (at + central_fixed > central.size() || central.substr(at, 4) != central_signature) {
            directory.damage.push_back("the central directory ends after " +
                                       std::to_string(number - 1) + " of " +
                                       std::to_string(end.entries) + " entries");
            break;
        }
        std::size_t name_size = u16(central, at + 28);
        std::size_t extra_size = u16(central, at + 30);
        std::size_t comment_size = u16(central, at + 32);
        // Checked before the name and extra field are cut out, and with the comment included, so
        // that the step at the loop's end stays within central.
        if (at + central_fixed + name_size + extra_size + comment_size > central.size()) {
            directory.damage.push_back("entry " + std::to_string(number) +
                                       " runs past the central directory");
            break;
        }
        zip_entry entry;
        // Bit 0 marks encryption, bit 3 sizes that follow the data, and bit 11 a name in UTF-8.
        std::uint16_t flags = u16(central, at + 8);
        entry.encrypted = (flags & 0x0001) != 0;
        entry.sizes_after_data = (flags & 0x0008) != 0;
        entry.utf8 = (flags & 0x0800) != 0;
        entry.method = u16(central, at + 10);
        entry.crc32 = u32(central, at + 16);
        entry.packed_size = u32(central, at + 20);
        entry.size = u32(central, at + 24);
        entry.header_offset = u32(central, at + 42);
        entry.name = std::string(central.substr(at + central_fixed, name_size));
        // The high byte of the "version made by" field: the system whose conventions the entry
        // follows. zip_name_text picks the name's character set by it.
        entry.made_on = static_cast<std::uint8_t>(central[at + 5]);
        std::string_view extra = central.substr(at + central_fixed + name_size, extra_size);
        read_zip64_extra(extra, entry);
        entry.unicode_name = unicode_path_of(extra, entry.name);
        directory.entries.push_back(std::move(entry));
        at += central_fixed + name_size + extra_size + comment_size;
    }
    return directory;
}

// Gives where the packed bytes begin; on nullopt, problem says why. local must hold the fixed
// header and the name, but the extra field need not be there, as only its length counts.
std::optional<std::uint64_t> zip_data_offset(std::string_view local, const zip_entry& entry,
                                             std::string& problem) {
    if (local.size() < zip_local_fixed || local.substr(0, 4) != local_signature) {
        problem = "no local header where the central directory says it is";
        return std::nullopt;
    }
    std::size_t name_size = u16(local, 26);
    std::size_t extra_size = u16(local, 28);
    std::string_view name = local.substr(zip_local_fixed, name_size);
    if (u16(local, 8) != entry.method || name != entry.name) {
        problem = "its local header disagrees with the central directory";
        return std::nullopt;
    }
    // The lengths are those of the local header, because its extra field may differ in size from
    // the central one. A header at 100 with a name of 8 bytes and an extra field of 28 puts the
    // data at 100 + 30 + 8 + 28 = 166.
    return entry.header_offset + zip_local_fixed + name_size + extra_size;
}

// data_offsets must run parallel to entries, one for each. The entries are looked at in the order
// they lie in the file, while the numbers in the messages are their places in the directory.
std::vector<std::string> zip_overlaps(const std::vector<zip_entry>& entries,
                                      const std::vector<std::uint64_t>& data_offsets,
                                      std::uint64_t directory_offset) {
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t left, std::size_t right) {
        return entries[left].header_offset < entries[right].header_offset;
    });
    std::vector<std::string> said;
    std::vector<bool> told(entries.size(), false);
    auto tell = [&](std::size_t index, const std::string& problem) {
        if (told[index])
            return;
        told[index] = true;
        said.push_back("entry " + std::to_string(index + 1) + " \"" +
                       zip_name_text(entries[index]) + "\": " + problem);
    };
    // Comparing with the next header alone is enough: bytes that reach any later entry have passed
    // the next one first. Data from 40 with 100 packed bytes ends at 140, which overlaps a header
    // at 120. A gap between entries is no damage.
    for (std::size_t position = 0; position < order.size(); ++position) {
        std::size_t index = order[position];
        std::uint64_t end = data_offsets[index] + entries[index].packed_size;
        std::uint64_t limit = position + 1 < order.size()
                                  ? entries[order[position + 1]].header_offset
                                  : directory_offset;
        // An end below its own start means that the 64-bit sum wrapped around.
        if (end < data_offsets[index] || end > limit)
            tell(index, position + 1 < order.size()
                            ? "its bytes overlap entry " + std::to_string(order[position + 1] + 1)
                            : "its bytes run into the central directory");
    }
    return said;
}

// Two results that do not depend on each other: nullopt with no problem for a folder or a nameless
// entry, and a member together with a problem when its size is over the limit.
std::optional<dir_entry> zip_member(const zip_entry& entry, std::uint64_t data_offset,
                                    std::string& problem) {
    std::string name = zip_name_text(entry);
    if (name.empty() || name.back() == '/' || name.back() == '\\')
        return std::nullopt;
    dir_entry member;
    member.name = name;
    member.stored_name = name;
    char letter = host_file_type(name);
    member.type_line = std::string(1, letter);
    member.type = letter == 'P' ? "prg" : "seq";
    constexpr std::uint64_t size_limit = 0x7FFFFFFF;
    if (entry.size > size_limit)
        problem =
            "it holds " + std::to_string(entry.size) + " bytes, more than quarn reads of an entry";
    // The member's size is a signed 32-bit number, so a larger one is cut to 0x7FFFFFFF instead of
    // turning negative.
    member.size = static_cast<std::int32_t>(std::min(entry.size, size_limit));
    member.place.kind = container_kind::zip;
    member.place.at = static_cast<std::int64_t>(data_offset);
    member.place.stored = static_cast<std::int64_t>(entry.packed_size);
    member.place.zip_method = entry.method;
    member.place.zip_encrypted = entry.encrypted;
    member.place.zip_crc32 = entry.crc32;
    return member;
}

// An empty string means that read_zip_member can unpack the entry. Encryption is told first,
// whatever the method.
std::string zip_entry_method_problem(const dir_entry& member) {
    if (member.place.zip_encrypted)
        return "encrypted, which quarn does not unpack";
    std::uint16_t method = member.place.zip_method;
    if (method != zip_stored && method != zip_deflated)
        return "packed with " + zip_method_name(method) + ", which quarn does not unpack";
    return "";
}

std::string zip_method_name(std::uint16_t method) {
    switch (method) {
    case 1:
        return "shrink";
    case 2:
    case 3:
    case 4:
    case 5:
        return "reduce";
    case 6:
        return "implode";
    case 9:
        return "deflate64";
    case 12:
        return "bzip2";
    case 14:
        return "LZMA";
    case 93:
        return "Zstandard";
    case 95:
        return "xz";
    case 98:
        return "PPMd";
    default:
        // Methods without a name above are given by number, as in "method 97". Stored and deflated
        // would be too, but zip_entry_method_problem rules them out before it asks.
        return "method " + std::to_string(method);
    }
}

// From the surest source to the least: the Unicode path field, the UTF-8 flag, then the system the
// entry was made on. Members and damage messages both take their names from here.
std::string zip_name_text(const zip_entry& entry) {
    if (!entry.unicode_name.empty())
        return entry.unicode_name;
    if (entry.utf8)
        return entry.name;
    // DOS, OS/2 and Windows name entries in CP437; Unix and the others in
    // the bytes their file system holds, UTF-8 as a rule, which a name
    // that is no UTF-8 is not.
    bool from_dos =
        entry.made_on == 0 || entry.made_on == 6 || entry.made_on == 11 || entry.made_on == 14;
    if (!from_dos && is_utf8(entry.name))
        return entry.name;
    std::string text;
    for (char byte : entry.name) {
        auto code = static_cast<unsigned char>(byte);
        // ASCII stays as it is, and the upper half is looked up: byte 0x82 is cp437_upper[2],
        // 0x00E9. The unsigned code matters, as a negative char would pass for a value below 0x80.
        append_utf8(text, code < 0x80 ? char16_t{code} : cp437_upper[code - 0x80]);
    }
    return text;
}

// Only the very first bytes count, so a zip with something else before its first entry is not
// taken for one.
bool is_zip(std::string_view first) {
    // A zip begins with its first entry, or, holding none, with its end record.
    return first.starts_with(local_signature) || first.starts_with(end_signature);
}

namespace {

// Said as the last damage, when there is something to say.
archive_directory unreadable(archive_directory read, std::string why) {
    // An empty reason is for a caller that has already added its own line of damage.
    if (!why.empty())
        read.damage.push_back(std::move(why));
    read.unreadable = true;
    return read;
}

} // namespace

// A zip's entries from its central directory, which is the truth, each
// checked against its local header; entries whose bytes overlap are
// damage. False when there is no end record to find it by, or when it
// lists more entries than are read (said as the last damage).
std::optional<archive_directory> read_zip_file(const container_file& file) {
    // nullopt says that the file is no zip. Past this point a directory is always returned, with
    // whatever went wrong in its damage.
    if (!is_zip(file.first))
        return std::nullopt;
    archive_directory read;
    auto file_size = static_cast<std::uint64_t>(file.size);
    auto bytes_at = [&file](std::uint64_t offset, std::size_t count) {
        return file.bytes(static_cast<std::int64_t>(offset), count);
    };
    std::size_t tail_size =
        static_cast<std::size_t>(std::min<std::uint64_t>(file_size, zip_tail_limit));
    std::optional<zip_end> end = find_zip_end(bytes_at(file_size - tail_size, tail_size));
    if (!end)
        return unreadable(std::move(read), "its zip directory cannot be read");
    // If the zip64 record cannot be read, that is noted and the values of the plain end record are
    // used.
    if (end->zip64_end_offset &&
        !read_zip64_end(bytes_at(*end->zip64_end_offset, zip64_end_size), *end))
        read.damage.push_back("its zip64 end record is not where its locator says");
    // Has to come after the zip64 record, which may replace the count, and before the directory is
    // read.
    if (end->entries > zip_entry_limit) {
        read.damage.push_back("its directory lists " + std::to_string(end->entries) +
                              " entries, more than the " + std::to_string(zip_entry_limit) +
                              " quarn reads of one zip: not read");
        return unreadable(std::move(read), "");
    }
    // Written as a subtraction because the sum of two 64-bit values from the file could wrap; the
    // first test keeps the subtraction from doing so. It also bounds the directory_size read below
    // by the file's size.
    if (end->directory_offset > file_size ||
        end->directory_size > file_size - end->directory_offset) {
        read.damage.push_back("its central directory lies past the file's end");
        return read;
    }
    zip_directory directory = read_zip_directory(
        bytes_at(end->directory_offset, static_cast<std::size_t>(end->directory_size)), *end);
    read.damage = std::move(directory.damage);
    // What the entries give is bounded as a gzip layer's is, by what they
    // declare: an entry is never unpacked past its size.
    std::int64_t bound = download_bound(file.size);
    std::int64_t given = 0;
    std::vector<std::uint64_t> data;
    for (std::size_t index = 0; index < directory.entries.size(); ++index) {
        const zip_entry& entry = directory.entries[index];
        std::string label =
            "entry " + std::to_string(index + 1) + " \"" + zip_name_text(entry) + "\": ";
        std::string problem;
        std::optional<std::uint64_t> at = zip_data_offset(
            bytes_at(entry.header_offset, zip_local_fixed + entry.name.size()), entry, problem);
        // Pushed before any continue, so that data keeps one offset for each directory entry, as
        // zip_overlaps needs. Where the local header is no use, the header's own offset stands in.
        data.push_back(at.value_or(entry.header_offset));
        if (!at) {
            read.damage.push_back(label + problem);
            continue;
        }
        problem.clear();
        std::optional<dir_entry> member = zip_member(entry, *at, problem);
        // An entry that is too large is reported here and still goes on as a member, with its size
        // cut.
        if (!problem.empty())
            read.damage.push_back(label + problem);
        if (!member)
            continue;
        std::int64_t member_size = std::max(member->size, 0);
        // An entry left out adds nothing to given, so a smaller one after it may still fit. With a
        // bound of 1000, sizes 600, 500 and 300 keep the first and the third.
        if (given + member_size > bound) {
            read.damage.push_back(label + "it would bring what the zip gives past " +
                                  std::to_string(bound) + " bytes: not read");
            continue;
        }
        given += member_size;
        read.entries.push_back(std::move(*member));
    }
    // Goes over all the directory's entries, including folders and those left out above. An
    // overlap is only reported: the members stay in the list.
    for (std::string& overlap : zip_overlaps(directory.entries, data, end->directory_offset))
        read.damage.push_back(std::move(overlap));
    return read;
}

// Without a sink the entry is still unpacked and its CRC-32 checked. Failures come back in the
// result: damage for the entry's own bytes, read_error for the archive and write_error for the
// sink.
copy_result read_zip_member(std::FILE* archive, const dir_entry& entry, const byte_sink* sink,
                            std::span<char> block, member_reading) {
    copy_result result;
    std::uint16_t method = entry.place.zip_method;
    if (std::string why = zip_entry_method_problem(entry); !why.empty()) {
        result.damage = why;
        return result;
    }
    if (std::fseek(archive, static_cast<long>(entry.place.at), SEEK_SET) != 0) {
        result.read_error = errno;
        return result;
    }
    std::array<char, 16 * 1024> small; // used only when there is no block
    // A block smaller than 16 KiB counts as none, and small takes its place.
    std::span<char> out = block.size() >= small.size() ? block : std::span<char>(small);
    constexpr std::size_t packed_size = 64 * 1024;
    std::unique_ptr<char[]> packed(new char[packed_size]); // filled before it is read
    // Zip keeps bare deflate data, with no zlib or gzip header around it.
    inflater unpacking = new_inflater(deflate_wrapping::raw);
    std::uint32_t crc = 0;
    // An entry of size 0 skips the loop below, and crc stays 0, which is the CRC-32 of no bytes.
    auto size = static_cast<std::int64_t>(std::max(entry.size, 0));
    std::int64_t left = entry.place.stored;
    std::string pending;
    auto hand_over = [&](const char* bytes, std::size_t count) {
        // Nothing past the declared size is counted, checked or passed on: with size 100 and 90
        // bytes read, 20 more are cut to 10.
        count = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(count), size - result.bytes_read));
        crc = crc32_after(crc, {bytes, count});
        result.bytes_read += static_cast<std::int64_t>(count);
        // After a failed write the sink is not called again, but the reading goes on, so the
        // CRC-32 is still checked.
        if (sink != nullptr && result.write_error == 0 && count > 0)
            result.write_error = (*sink)(bytes, count);
    };
    while (result.bytes_read < size) {
        // More packed bytes only once those held are used up: a deflate
        // stream expands a thousandfold, and memory stays bounded.
        std::size_t room = pending.size() < packed_size ? packed_size : 0;
        // Limited by left as well, so the bytes of the next entry are never read as this one's. As
        // more is read only while pending is under 64 KiB, it stays under 128 KiB.
        std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(room)));
        std::size_t got = want > 0 ? std::fread(packed.get(), 1, want, archive) : 0;
        left -= static_cast<std::int64_t>(got);
        if (got == 0 && std::ferror(archive)) {
            result.read_error = errno;
            return result;
        }
        if (method == zip_stored) {
            if (got == 0)
                break;
            hand_over(packed.get(), got);
            continue;
        }
        pending.append(packed.get(), got);
        inflate_step step = inflate_some(unpacking, pending, out);
        // Bytes the inflater did not take stay at the front of pending for the next round.
        pending.erase(0, step.taken);
        // Done before the problem is looked at, so what was unpacked ahead of the damage still
        // reaches the sink.
        hand_over(out.data(), step.given);
        if (!unpacking.problem.empty()) {
            result.damage = "its deflated bytes are damaged: " + unpacking.problem;
            return result;
        }
        // With no new input and no output nothing can change any more, and the loop would not end.
        // Output without new input is no reason to stop, as the bytes held may give more.
        if (unpacking.finished || (got == 0 && step.given == 0))
            break;
    }
    // The CRC-32 covers the whole entry, so it is compared only when all of it came out. For an
    // entry that ends early, bytes_read falls short of its size.
    if (result.bytes_read == size && crc != entry.place.zip_crc32)
        result.damage = "its CRC-32 is not the one the zip gives";
    return result;
}

} // namespace quarn
