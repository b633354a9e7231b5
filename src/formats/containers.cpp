/*
 * Tells which kind of container a file is and sends the reading of its directory and members to
 * that kind's functions. Each kind has a table row with a quick test on the first bytes and the
 * size, for some a second test on bytes from elsewhere in the file, and its readers.
 * tell_container walks the rows and takes the first that fits; afterwards the kind kept in an
 * entry's place finds the row again, for copying a member and for wording its errors.
 */
#include "formats/containers.hpp"

#include <algorithm>
#include <array>
#include <cerrno>

#include "formats/arc.hpp"
#include "formats/disk_reader.hpp"
#include "formats/layers.hpp"
#include "formats/lynx.hpp"
#include "formats/t64.hpp"
#include "formats/zip.hpp"

namespace quarn {

namespace {

// A library: its signature, and its members the next bytes of its stream.
bool may_be_library(std::string_view first, std::int64_t) {
    return first.starts_with("DWB");
}

copy_result read_library_member(std::FILE* file, const dir_entry& entry, const byte_sink* sink,
                                std::span<char> block, member_reading reading) {
    // Nothing seeks here, so the stream must already stand at the member's first byte. Without a
    // sink the bytes are still passed over, which leaves the stream at the next member.
    return sink != nullptr ? copy_to(file, entry.size, *sink, block, reading.undo)
                           : pass_over(file, entry.size, reading.undo);
}

// A disk image has no signature: one of its drive's sizes, and its
// header's format byte.
template <disk_kind drive> bool may_be_disk(std::string_view, std::int64_t size) {
    // The size is tested before the cast, as a negative one would turn into a huge unsigned
    // number.
    std::optional<disk_shape> shape =
        size > 0 ? disk_shape_of_size(static_cast<std::size_t>(size)) : std::nullopt;
    return shape && shape->kind == drive;
}

std::optional<further_bytes> format_byte_place(std::string_view, std::int64_t size) {
    // The shape is taken unchecked, here and in has_format_byte: tell_container calls both only
    // after may_be_disk has found a shape for the same size.
    format_byte expected = format_byte_of(*disk_shape_of_size(static_cast<std::size_t>(size)));
    return further_bytes{static_cast<std::int64_t>(expected.at), 1};
}

bool has_format_byte(std::string_view, std::int64_t size, std::string_view further) {
    format_byte expected = format_byte_of(*disk_shape_of_size(static_cast<std::size_t>(size)));
    // The length is tested first, so a read that gave nothing is a plain no and the index is never
    // out of range.
    return further.size() == 1 && further[0] == expected.value;
}

bool may_be_t64(std::string_view first, std::int64_t) {
    return is_t64(first);
}

std::optional<archive_directory> read_t64_file(const container_file& file) {
    // The first bytes say how long the directory is, so no more than that is read before parsing.
    return read_t64_directory(file.bytes(0, t64_directory_size(file.first)), file.size);
}

bool may_be_lynx(std::string_view first, std::int64_t) {
    return lynx_directory_start(first).has_value();
}

std::optional<archive_directory> read_lynx_file(const container_file& file) {
    return read_lynx_directory(file.bytes(0, lynx_head_limit), file.size);
}

bool may_be_zip(std::string_view first, std::int64_t) {
    return is_zip(first);
}

// An ARC begins with its first entry's header.
bool may_be_arc(std::string_view first, std::int64_t) {
    std::optional<arc_start> start = find_arc_start(first);
    // An SDA is turned away here so that its own row, further down the table, can take it.
    return start && !start->self_dissolving && parse_arc_header(first).has_value();
}

// An SDA's stub says where its first entry is, which may lie past the
// first bytes: the header there tells it.
std::optional<arc_start> sda_start(std::string_view first, std::int64_t size) {
    std::optional<arc_start> start = find_arc_start(first);
    if (!start || !start->self_dissolving || start->offset + 2 >= size)
        return std::nullopt; // an entry needs its magic byte and mode
    return start;
}

bool may_be_sda(std::string_view first, std::int64_t size) {
    std::optional<arc_start> start = sda_start(first, size);
    if (!start)
        return false;
    auto at = static_cast<std::size_t>(start->offset);
    // When the header could run past `first`, the answer is a provisional yes, and has_arc_header
    // decides from the bytes sda_entry_place asks for. With 2,048 first bytes, an entry at 2,020
    // could reach to 2,052 and is left to that second test. The order of the two conditions
    // matters: substr throws when `at` is beyond the end.
    return at + arc_header_limit > first.size() || parse_arc_header(first.substr(at)).has_value();
}

std::optional<further_bytes> sda_entry_place(std::string_view first, std::int64_t size) {
    // Taken unchecked, since may_be_sda has already found a start for the same arguments.
    return further_bytes{sda_start(first, size)->offset, arc_header_limit};
}

bool has_arc_header(std::string_view, std::int64_t, std::string_view further) {
    return parse_arc_header(further).has_value();
}

// Lynx and T64 files: stored as they are, after a lead the directory
// holds (a tape file's load address).
copy_result read_stored_member(std::FILE* file, const dir_entry& entry, const byte_sink* sink,
                               std::span<char> block, member_reading) {
    copy_result result;
    // The lead is part of the member and goes out before the file's bytes, cut to the entry's
    // size. The max keeps a negative size from becoming a huge length.
    hand_over(result, sink, lead_of(entry.place).substr(0, std::max(entry.size, 0)));
    // With a size of 1,000 and 2 lead bytes already counted, at most 998 come from the file, or
    // fewer when the archive stores fewer.
    std::int64_t stored =
        std::min<std::int64_t>(entry.place.stored, entry.size - result.bytes_read);
    if (stored <= 0)
        return result;
    if (std::fseek(file, static_cast<long>(entry.place.at), SEEK_SET) != 0) {
        result.read_error = errno;
        return result;
    }
    // Once writing the lead has failed, the rest is only passed over: the count of bytes read
    // stays complete, and the first write error is the one reported.
    copy_result rest = sink != nullptr && result.write_error == 0
                           ? copy_to(file, static_cast<std::int32_t>(stored), *sink, block)
                           : pass_over(file, stored);
    rest.bytes_read += result.bytes_read;
    rest.write_error = result.write_error != 0 ? result.write_error : rest.write_error;
    return rest;
}

// A disk image of a drive: told by its size and format byte, read whole.
constexpr container_row disk_row(container_kind kind, std::string_view name, std::string_view words,
                                 disk_kind drive, bool (*may_be)(std::string_view, std::int64_t)) {
    // The three drives differ only in their names and size test. That test is a template instance
    // per drive because a plain function pointer cannot carry the drive with it.
    return {.kind = kind,
            .name = name,
            .words = words,
            .drive = drive,
            .read_whole = true,
            .may_be = may_be,
            .look_further = format_byte_place,
            .confirmed_by = has_format_byte,
            .read_directory = read_disk_file,
            .read_member = read_disk_member};
}

} // namespace

// The order is also the order of trial. A row without look_further is decided by may_be alone, and
// one without cannot_read refuses no entry beforehand.
constexpr std::array<container_row, container_kind_count> container_table{{
    {.kind = container_kind::library,
     .name = "library",
     .words = "C64 library",
     .streamed = true,
     .called = "library",
     .held_short = "library ends early: ",
     .may_be = may_be_library,
     .read_member = read_library_member},
    disk_row(container_kind::d64, "d64", "d64 disk image", disk_kind::d64,
             may_be_disk<disk_kind::d64>),
    disk_row(container_kind::d71, "d71", "d71 disk image", disk_kind::d71,
             may_be_disk<disk_kind::d71>),
    disk_row(container_kind::d81, "d81", "d81 disk image", disk_kind::d81,
             may_be_disk<disk_kind::d81>),
    {.kind = container_kind::zip,
     .name = "zip",
     .words = "zip",
     .host_names = true,
     .held_short = "the zip entry holds ",
     .held_short_end = " bytes its directory gives",
     .may_be = may_be_zip,
     .read_directory = read_zip_file,
     .cannot_read = zip_entry_method_problem,
     .read_member = read_zip_member},
    {.kind = container_kind::t64,
     .name = "t64",
     .words = "T64 archive",
     .may_be = may_be_t64,
     .read_directory = read_t64_file,
     .read_member = read_stored_member},
    {.kind = container_kind::lynx,
     .name = "lynx",
     .words = "Lynx archive",
     .basic_stub = true,
     .may_be = may_be_lynx,
     .read_directory = read_lynx_file,
     .read_member = read_stored_member},
    {.kind = container_kind::arc,
     .name = "arc",
     .words = "ARC archive",
     .may_be = may_be_arc,
     .read_directory = read_arc_file,
     .read_member = read_arc_member},
    {.kind = container_kind::sda,
     .name = "sda",
     .words = "SDA archive",
     .basic_stub = true,
     .may_be = may_be_sda,
     .look_further = sda_entry_place,
     .confirmed_by = has_arc_header,
     .read_directory = read_arc_file,
     .read_member = read_arc_member},
}};

// Each row stands at its kind's number.
constexpr bool rows_in_order() {
    for (std::size_t at = 0; at < container_table.size(); ++at)
        if (static_cast<std::size_t>(container_table[at].kind) != at)
            return false;
    return true;
}
// A row moved without its enum value stops the build here, before a kind's number could lead to
// another kind's reader.
static_assert(rows_in_order());

namespace {

constexpr std::span<const container_row> rows = container_table;

} // namespace

std::span<const container_row> container_rows() {
    return rows;
}

container_kind container_kind_of_disk(disk_kind drive) {
    for (const container_row& row : rows)
        if (row.drive == drive)
            return row.kind;
    return container_kind::d64;
}

std::optional<container_kind> tell_container(std::string_view first, std::int64_t size,
                                             const further_reader& read_further) {
    for (const container_row& row : rows) {
        if (!row.may_be(first, size))
            continue;
        if (row.look_further == nullptr)
            return row.kind;
        std::optional<further_bytes> further = row.look_further(first, size);
        // A row that its further bytes do not confirm is passed by, and the later rows still get
        // their turn. The extra read happens only for rows whose first test has passed.
        if (further && row.confirmed_by(first, size, read_further(*further)))
            return row.kind;
    }
    return std::nullopt;
}

bool read_whole_at(std::int64_t size) {
    // No first bytes are known here, so may_be gets an empty view. That works because the rows
    // with read_whole judge by size alone, and a new one must do so too.
    return std::any_of(rows.begin(), rows.end(), [size](const container_row& row) {
        return row.read_whole && row.may_be({}, size);
    });
}

bool may_hold_members(std::string_view first, std::int64_t size) {
    // Only the first tests are asked, without look_further, so a yes may still end with
    // tell_container finding nothing.
    return wraps_a_container(first) ||
           std::any_of(rows.begin(), rows.end(),
                       [&](const container_row& row) { return row.may_be(first, size); });
}

copy_result copy_member(std::FILE* file, const dir_entry& entry, const byte_sink* sink,
                        std::span<char> block, member_reading reading) {
    return row_of(entry.place.kind).read_member(file, entry, sink, block, reading);
}

std::string unreadable_member(const dir_entry& entry) {
    const container_row& row = row_of(entry.place.kind);
    return row.cannot_read != nullptr ? row.cannot_read(entry) : std::string();
}

std::string member_held_short(const dir_entry& entry, std::int64_t bytes_read) {
    const container_row& row = row_of(entry.place.kind);
    // For 300 of 1000 bytes a library gives "library ends early: 300 of 1000", and a zip "the zip
    // entry holds 300 of 1000 bytes its directory gives".
    return std::string(row.held_short) + std::to_string(bytes_read) + " of " +
           std::to_string(entry.size) + std::string(row.held_short_end);
}

std::string member_unreadable_after(const dir_entry& entry, std::int64_t bytes_read) {
    const container_row& row = row_of(entry.place.kind);
    return std::string(row.called.empty() ? row.words : row.called) + " unreadable after " +
           std::to_string(bytes_read) + " of " + std::to_string(entry.size) + " bytes";
}

std::int64_t stored_offset(const member_place& place) {
    // An offset is given only where the member lies in the file unchanged and in one piece. A T64
    // member with a load address as its lead gets -1, since those bytes are not at `place.at`; an
    // ARC entry counts only in mode 0, which is stored. Comparing the reader functions covers T64
    // and Lynx, or ARC and SDA, in one test.
    const container_row& row = row_of(place.kind);
    bool stored = row.read_member == read_stored_member && place.lead_size == 0;
    bool arc_stored = row.read_member == read_arc_member && place.arc_mode == 0;
    return stored || arc_stored ? place.at : -1;
}

} // namespace quarn
