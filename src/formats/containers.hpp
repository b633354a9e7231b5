// The table of container kinds: one row per kind says what it is called,
// how a file is told to be one, how its directory is read and how a
// member's bytes are read. Everything that opens, lists or catches a
// container goes through the rows; a new kind is a reader and a row.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "formats/archive.hpp"
#include "formats/container_kind.hpp"
#include "formats/disk_layout.hpp"
#include "formats/library_reader.hpp"
#include "formats/member_bytes.hpp"

namespace quarn {

// How many first bytes a file is told by.
inline constexpr std::size_t container_probe_size = 1024;

// Bytes further into a file than its first, which tell a kind for sure.
struct further_bytes {
    std::int64_t at = 0;
    std::size_t size = 0;
};

struct container_row {
    container_kind kind;
    std::string_view name;  // "lynx": what the JSON record says, a kept image's suffix
    std::string_view words; // "Lynx archive": what -lv and --json say of a member that is one
    std::optional<disk_kind> drive{}; // a disk image's drive; nothing for archives
    bool basic_stub = false; // it begins with a BASIC program, whose load address is shown too
    bool host_names = false; // its members are named by host paths, UTF-8 with folders (a zip's)
    bool read_whole = false; // its directory and members are read from all its bytes, held at once
    // Its members are the next bytes of one stream, read in order, and
    // what follows the last is the file's own (a library's).
    bool streamed = false;
    // What reports call it: "zip unreadable after 120 of 300 bytes".
    std::string_view called{};
    // What is said of a member that holds fewer bytes than it should:
    // `held_short` "120 of 300" `held_short_end`.
    std::string_view held_short = "ends early: ";
    std::string_view held_short_end = " bytes";
    // Whether a file that begins with `first` (container_probe_size bytes,
    // or all of it) and holds `size` bytes may be one.
    bool (*may_be)(std::string_view first, std::int64_t size) = nullptr;
    // Where the bytes lie that make it sure, past `first`; none when
    // may_be is sure already.
    std::optional<further_bytes> (*look_further)(std::string_view first,
                                                 std::int64_t size) = nullptr;
    bool (*confirmed_by)(std::string_view first, std::int64_t size,
                         std::string_view further) = nullptr;
    // Its directory; nothing when the file is none after all. A library's
    // is read as it streams, by the run's own rules (none here).
    std::optional<archive_directory> (*read_directory)(const container_file& file) = nullptr;
    // Why nothing can be read of a member (a zip entry's method); none for
    // a kind whose members can all be read.
    std::string (*cannot_read)(const dir_entry& entry) = nullptr;
    // A member's bytes, handed to `sink` (read and passed over without one).
    copy_result (*read_member)(std::FILE* file, const dir_entry& entry, const byte_sink* sink,
                               std::span<char> block, member_reading reading) = nullptr;
};

// The table: a kind's row stands at its number. A constant, read by
// every opening and every member, looked up inline.
extern const std::array<container_row, container_kind_count> container_table;

// Every kind's row, in the order they are told: a library by its
// signature; a disk image by its size and format byte, before the
// archives its first sector might pass for; a zip by its signature, before
// the kinds its first entry, stored, might pass for; a T64 by its
// signature; then the kinds told by what their first bytes hold further
// in (Lynx, ARC, SDA).
std::span<const container_row> container_rows();

inline const container_row& row_of(container_kind kind) {
    return container_table[static_cast<std::size_t>(kind)];
}

// "lynx", "arc", ...: what the JSON record says.
inline std::string_view container_kind_name(container_kind kind) {
    return row_of(kind).name;
}

inline bool is_disk_image(container_kind kind) {
    return row_of(kind).drive.has_value();
}

inline bool is_streamed(container_kind kind) {
    return row_of(kind).streamed;
}

// A disk image's kind, from the drive it is for.
container_kind container_kind_of_disk(disk_kind drive);

// The bytes at `further`, as far as the file holds them.
using further_reader = std::function<std::string(further_bytes further)>;

// The kind of container a file is that begins with `first` and holds
// `size` bytes, told by the rows in order; `read_further` gives the bytes a
// row asks for past the first. Nothing when it is none.
std::optional<container_kind> tell_container(std::string_view first, std::int64_t size,
                                             const further_reader& read_further);

// Whether a file of `size` bytes may be of a kind read whole, by its size
// alone: such a file is read whole before its stream is read at all.
bool read_whole_at(std::int64_t size);

// Whether such a file may be a container, from its first bytes and size
// alone, or is wrapped in a layer that gives one (a G64): what decides
// whether a member's bytes are kept to be opened.
bool may_hold_members(std::string_view first, std::int64_t size);

// A member's bytes wherever its container keeps them, handed to `sink`
// (read and passed over without one): one call through its kind's row.
copy_result copy_member(std::FILE* file, const dir_entry& entry, const byte_sink* sink,
                        std::span<char> block = {}, member_reading reading = {});

// Why nothing can be read of a member, said before a file is made for it;
// empty when its bytes can be read.
std::string unreadable_member(const dir_entry& entry);

// What is said of a member that holds fewer bytes than its container gives
// it: a library's data area ended ("library ends early: 120 of 300
// bytes"), a zip's entry holds less than its directory says.
std::string member_held_short(const dir_entry& entry, std::int64_t bytes_read);

// A host file (a zip's entry): its name is its path, UTF-8, which real
// names keep with its folders, and no type is added to it.
inline bool is_host_file(const member_place& place) {
    return row_of(place.kind).host_names;
}

// "library unreadable after 120 of 300 bytes": a member a read error cut.
std::string member_unreadable_after(const dir_entry& entry, std::int64_t bytes_read);

// Where a member's bytes begin in the file when all of them are stored
// there as they are; -1 otherwise.
std::int64_t stored_offset(const member_place& place);

} // namespace quarn
