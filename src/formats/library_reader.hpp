// The library format: "DWB", the count line, three directory lines per
// member (name, type, size), then the members' bytes back to back. Lines end
// with a carriage return. The stream is only ever read forward.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "formats/container_kind.hpp"

namespace quarn {

inline constexpr int line_limit = 80;
inline constexpr std::size_t name_limit = 16;

// Where a container keeps a member's bytes; the kind says how they are
// read. Kept small: a batch holds the directories of the containers its
// workers are on.
struct member_place {
    container_kind kind = container_kind::library;
    // A library's member is the next bytes of its stream, read in order
    // (-1). Otherwise: Lynx, T64: where its bytes are stored as they are,
    // after the lead; ARC, SDA: its packed bytes; zip: its data; a disk
    // image's file: its first sector, or a GEOS file's directory entry.
    std::int64_t at = -1;
    // The bytes from `at`: stored, packed (ARC, zip), or a disk file's
    // size (a GEOS file's in its Convert form).
    std::int64_t stored = 0;
    std::uint8_t lead_size = 0;
    std::array<char, 2> lead{}; // what a tape file leaves out: its load address
    // ARC and SDA: the entry's header, by which it is unpacked and checked.
    std::uint8_t arc_version = 0;   // 1 or 2
    std::uint8_t arc_mode = 0;      // 0: stored; 1 to 5: packed
    std::uint8_t arc_escape = 0;    // the run-length escape byte
    std::uint16_t arc_checksum = 0; // of the unpacked bytes
    // zip: how the data are packed, and the CRC-32 of what they give.
    std::uint16_t zip_method = 0;
    bool zip_encrypted = false;
    std::uint32_t zip_crc32 = 0;
    // A disk image's file: the image's shape number (formats/disk_layout).
    std::uint8_t disk_shape = 0;
};

inline std::string_view lead_of(const member_place& place) {
    return {place.lead.data(), place.lead_size};
}

struct dir_entry {
    std::string name;      // at most name_limit bytes, A to Z lowered
    std::string_view type; // "prg" or "seq", a literal's
    std::int32_t size = 0;
    std::string stored_name{}; // the name as the library holds it, cut to name_limit
    std::string type_line{};   // the type line as the library holds it
    // Archives of other kinds: a relative file and its record length, and
    // how its bytes are read (a library's are read in order).
    bool relative = false;
    bool del = false;      // a DEL entry (type D), most often a separator in a listing
    std::uint8_t geos = 0; // a GEOS file's type, its bytes in the Convert form; 0 for others
    std::uint8_t record_length = 0;
    member_place place{};
};

// A to Z lowered, every other byte kept: how names are listed.
std::string lowered_ascii(std::string_view text);

// The C64's own file types: "P" marks a program, "U" a user file, anything
// else in a library is sequential; other archives also hold relative files
// and DEL entries.
enum class c64_type { prg, seq, usr, rel, del };
c64_type c64_type_of(const dir_entry& entry);

// 'P', 'S', 'U', 'R' or 'D': the type a member is written as ("PRG" is no "P").
char c64_type_letter(const dir_entry& entry);

// "prg", "seq", "usr", "rel" or "del": the type word the option forms list.
// The one-argument form keeps the original's two words, "prg" and "seq".
std::string_view c64_type_word(const dir_entry& entry);

enum class read_status { ok, end_of_file, read_error };

struct read_outcome {
    read_status status = read_status::ok;
    int error = 0;         // the system's error number after a read error
    bool too_long = false; // the line filled the limit without a carriage return
};

// Reads one line of at most line_limit bytes into `text`, every byte of it; a
// name or type ends at its first zero byte (see text_of), while a number
// with a zero byte in it is damage. A line that reaches the limit leaves its
// remainder for the next call. end_of_file means the line began at the end
// of the stream.
read_outcome read_line(std::FILE* stream, std::string& text);

// A line as C text: the bytes before its first zero byte.
std::string_view text_of(std::string_view line);

// Blanks and tabs, an optional sign, then digits gathered modulo 2^32.
std::uint32_t parse_number(std::string_view text);

// True for blanks or tabs, an optional sign, at least one digit, blanks or
// tabs: what a writer of the format puts in a count or size line.
bool is_plain_number(std::string_view text);

struct signature_result {
    bool is_library = false;
    read_outcome read;
    std::string first_bytes; // what was read in place of the signature
};
signature_result check_signature(std::FILE* stream);

// The other ".lbr": a CP/M library opens with a directory entry whose first
// byte is 0 and whose next eleven are blanks.
bool is_cpm_library(std::string_view first_bytes);
inline constexpr std::size_t cpm_probe_size = 12;

struct count_result {
    std::int16_t count = 0; // the low 16 bits of the number, signed
    read_outcome read;
    bool crlf_line_ends = false;     // the count line's carriage return is followed by a line feed
    bool misread = false;            // the count line filled the limit: what follows is misread
    std::vector<std::string> damage; // what is wrong with the count line
};
count_result read_count(std::FILE* stream);

// end_of_file: one of the record's lines began at the end of the stream.
read_outcome read_record(std::FILE* stream, dir_entry& entry);

// The name, type and size lines of one record, every byte of them.
using record_lines = std::array<std::string, 3>;

struct directory_table {
    std::vector<dir_entry> entries;  // the complete records, in order
    std::vector<record_lines> lines; // their lines, as read, when kept
    read_outcome read;
    // Lines that no writer of the format produces, each named by member and
    // line. Checking stops at a line that fills the limit: from there on the
    // directory is misread anyway.
    std::vector<std::string> damage;
};
// `keep_lines`: the lines are kept too, as undoing a transfer needs them.
directory_table read_directory(std::FILE* stream, std::int16_t count, bool keep_lines = false);

// The entries and damage of records whose lines are known (none too long).
directory_table directory_of_lines(std::vector<record_lines> lines);

inline constexpr const char* crlf_damage =
    "lines end with CR LF: the file was changed by a text-mode transfer";

inline constexpr std::size_t damage_report_limit = 20;

// The damage reports for a library, in order: a text-mode transfer makes
// every line look damaged, so it is said once instead; a count line that
// fills the limit is the last thing said, as the directory after it is
// misread; beyond the first
// damage_report_limit lines one more report says how many were left unsaid.
std::vector<std::string> library_damage(const count_result& count,
                                        const directory_table& directory);

} // namespace quarn
