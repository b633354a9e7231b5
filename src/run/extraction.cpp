#include "run/extraction.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>

#include "formats/arc.hpp"
#include "formats/archive.hpp"
#include "formats/disk_reader.hpp"
#include "formats/geos.hpp"
#include "formats/inflate.hpp"
#include "formats/listing.hpp"
#include "formats/pc64.hpp"
#include "formats/zip.hpp"
#include "run/output_file.hpp"

namespace quarn {

namespace {

// Reads `count` bytes in blocks of at most `size` and hands them to `sink`
// (when there is one) until it fails.
copy_result transfer(std::FILE* library, const byte_sink* sink, std::int64_t count, char* buffer,
                     std::size_t size, crlf_undo* undo) {
    copy_result result;
    for (std::int64_t remainder = count; remainder > 0;) {
        auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(remainder, size));
        std::size_t got = std::fread(buffer, 1, wanted, library);
        // Undone, the bytes read can only shrink: reading `remainder` never
        // reaches into the next member.
        std::size_t kept = undo != nullptr ? undo_crlf(*undo, buffer, got) : got;
        remainder -= static_cast<std::int64_t>(kept);
        result.bytes_read += static_cast<std::int64_t>(kept);
        if (sink != nullptr && result.write_error == 0 && kept > 0)
            result.write_error = (*sink)(buffer, kept);
        if (got < wanted) {
            if (std::ferror(library))
                result.read_error = errno;
            break; // the end of the library: every later block would come up empty
        }
    }
    return result;
}

// The file's bytes before the member's own: a PC64 file's header.
std::string file_header(const dir_entry& entry, const member_outputs& outputs) {
    return outputs.pc64 ? pc64_header(entry.stored_name, entry.record_length) : std::string();
}

// Room is asked for a member's file only from this size on; below it the
// library's remaining size is not worth a look.
constexpr std::int64_t room_worth_asking = 1 << 20;

// What the library can still give: a member that declares more than that
// gets no more room than it can fill. Nothing is known of a pipe.
std::int64_t bytes_left(std::FILE* library) {
    std::optional<std::int64_t> size = regular_file_size(library);
    long at = std::ftell(library);
    return size && at >= 0 ? std::max<std::int64_t>(*size - at, 0) : 0;
}

struct member_result {
    member_outcome outcome;
    int folder_error = 0;        // for folder_fault: what the folder said
    std::int64_t bytes_read = 0; // for short_written: what its file holds
};

// What the list file says of a member whose file is not whole.
std::string list_note(const member_result& member, const dir_entry& entry) {
    if (member.outcome == member_outcome::missing)
        return std::string(missing_note);
    if (member.outcome != member_outcome::short_written)
        return {};
    return member.bytes_read < entry.size ? cut_short_note(member.bytes_read) : "damaged";
}

// A member's listing line, made already or made now.
void show_member_line(console& io, std::size_t index, const member_outputs& outputs,
                      const dir_entry& entry) {
    if (outputs.prepared != nullptr && outputs.show_listing && !outputs.verbose &&
        outputs.indent == 0)
        say(io, outputs.prepared->line(index));
    else
        show_listing_line(io, outputs.files[index], entry, outputs);
}

member_result extract_member(console& io, std::FILE* library, const std::string& library_path,
                             std::size_t index, const dir_entry& entry,
                             const member_outputs& outputs, std::span<char> block) {
    const std::string& file = outputs.files[index];
    // An entry nothing can be read of gets no file.
    if (std::string why = zip_entry_unreadable(entry); !why.empty()) {
        report_problem(io, library_path, member_damage(index + 1, entry, why));
        return {member_outcome::failed};
    }
    if (!outputs.lines_after)
        show_member_line(io, index, outputs, entry);
    std::string header = file_header(entry, outputs);
    std::int64_t size = static_cast<std::int64_t>(header.size()) + std::max(entry.size, 0);
    output_rules rules = outputs.rules;
    if (size >= room_worth_asking)
        rules.reserve_limit = static_cast<std::int64_t>(header.size()) + bytes_left(library);
    output_file member = open_output(path_in(outputs.directory, file), rules, size);
    const std::string& path = member.path;
    if (member.error != 0 && outputs.folder_faults_stop && is_folder_fault(member.error))
        return {member_outcome::folder_fault, member.error};
    write_output(member, header.data(), header.size());
    byte_sink sink = [&member, &outputs](const char* bytes, std::size_t count) {
        if (outputs.on_bytes)
            outputs.on_bytes({bytes, count});
        return write_output(member, bytes, count);
    };
    copy_result copied = copy_member(library, entry, &sink, block, outputs.reading);
    // The option forms write no file of a member of which nothing was
    // read: a file under a member's name holds it, or its first part where
    // the list file says so. The original wrote an empty one.
    if (!outputs.rules.in_place && copied.read_error == 0 && copied.bytes_read == 0 &&
        entry.size > 0) {
        abandon_output(member);
        report_problem(io, library_path,
                       copied.damage.empty() ? member_missing(index + 1, entry)
                                             : member_damage(index + 1, entry, copied.damage));
        return {member_outcome::missing};
    }
    output_result result = finish_output(member);
    // A full disk fails every member after this one too: said once, by the caller.
    if (result == output_result::failed && outputs.folder_faults_stop &&
        is_folder_fault(member.error) && copied.read_error == 0)
        return {member_outcome::folder_fault, member.error};
    if (result == output_result::kept)
        report_kept(io, path);
    else if (result == output_result::not_regular)
        report_problem(io, path, not_regular_text);
    else if (result == output_result::failed)
        report_error(io, path, member.error);
    if (copied.buffer_unavailable)
        report_error(io, "", ENOMEM);
    bool holds = result == output_result::written || result == output_result::unchanged;
    if (copied.read_error != 0) {
        report_error(io, library_path, copied.read_error);
        if (holds)
            report_problem(io, path, unreadable_after(copied.bytes_read, entry.size));
        return {member_outcome::library_unreadable};
    }
    if (!copied.damage.empty())
        report_problem(io, library_path, member_damage(index + 1, entry, copied.damage));
    if (holds && copied.bytes_read < entry.size && copied.damage.empty())
        report_problem(io, path, ends_early(entry, copied.bytes_read));
    if (holds && outputs.lines_after)
        show_member_line(io, index, outputs, entry);
    if (!holds || copied.buffer_unavailable)
        return {member_outcome::failed};
    if (copied.bytes_read < entry.size || !copied.damage.empty())
        return {member_outcome::short_written, 0, copied.bytes_read};
    return {member_outcome::written};
}

} // namespace

std::string unreadable_after(std::int64_t bytes_read, std::int32_t size) {
    return "library unreadable after " + std::to_string(bytes_read) + " of " +
           std::to_string(size) + " bytes";
}

void report_unwritten(console& io, const member_outputs& outputs, std::size_t first) {
    const std::vector<std::string>& files = outputs.files;
    if (first >= files.size())
        return;
    std::string subject = path_in(outputs.directory, files[first]);
    if (first + 1 < files.size())
        subject += " to " + path_in(outputs.directory, files.back());
    report_problem(io, subject, "not written");
}

namespace {

// A member's name as a console shows it: a C64 name through the chosen
// character set; a host file's path (UTF-8 already) as it is, made safe.
shown_text shown_member_name(const dir_entry& entry, charset names) {
    if (!is_host_file(entry.place))
        return show_name(entry.stored_name, names);
    std::string text = terminal_safe_utf8(entry.name);
    std::size_t columns = columns_in(text);
    return {std::move(text), columns};
}

} // namespace

std::size_t shown_name_width(const std::vector<dir_entry>& entries, charset names) {
    std::size_t width = name_limit;
    if (names != charset::raw)
        for (const dir_entry& entry : entries)
            width = std::max(width, shown_member_name(entry, names).columns);
    return width;
}

void show_listing_line(console& io, const std::string& file, const dir_entry& entry,
                       const member_outputs& outputs, std::string_view extra) {
    if (!outputs.show_listing)
        return;
    std::string& line = outputs.line;
    line.assign(outputs.indent, ' ');
    if (outputs.names_shown != charset::raw) {
        // Safe by construction: control codes come out as {$xx}.
        shown_text name = shown_member_name(entry, outputs.names_shown);
        append_listing_line(line, outputs.terminal ? terminal_safe_utf8(file) : file, entry,
                            outputs.width, name.text, name.columns, outputs.name_width);
    } else if (outputs.terminal) {
        std::string name = terminal_safe(entry.name);
        append_listing_line(line, terminal_safe(file), entry, outputs.width, name, name.size());
    } else {
        append_listing_line(line, file, entry, outputs.width, entry.name, entry.name.size());
    }
    if (outputs.verbose)
        line.insert(line.size() - 1, verbose_details(entry));
    // Member bytes can be anything: on a terminal they are shown safely,
    // and what was shown through a character set is UTF-8 already.
    if (!extra.empty()) {
        std::string safe = !outputs.terminal                     ? std::string(extra)
                           : outputs.names_shown != charset::raw ? terminal_safe_utf8(extra)
                                                                 : terminal_safe(extra);
        line.insert(line.size() - 1, safe);
    }
    say(io, line);
}

copy_result copy_to(std::FILE* library, std::int32_t count, const byte_sink& sink,
                    std::span<char> block, crlf_undo* undo) {
    if (count <= 0)
        return {};
    if (!block.empty())
        return transfer(library, &sink, count, block.data(), block.size(), undo);
    copy_block own = new_copy_block();
    if (own.bytes.empty()) {
        copy_result passed = pass_over(library, count, undo);
        passed.buffer_unavailable = true;
        return passed;
    }
    return transfer(library, &sink, count, own.bytes.data(), own.bytes.size(), undo);
}

std::string packed_bytes(std::FILE* archive, const dir_entry& entry, int& read_error) {
    if (std::fseek(archive, static_cast<long>(entry.place.at), SEEK_SET) != 0) {
        read_error = errno;
        return {};
    }
    std::string packed(static_cast<std::size_t>(std::max<std::int64_t>(entry.place.stored, 0)),
                       '\0');
    packed.resize(std::fread(packed.data(), 1, packed.size(), archive));
    if (std::ferror(archive))
        read_error = errno;
    return packed;
}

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

namespace {

// A packed member: its packed bytes read whole (a C64 file's at most),
// unpacked, and handed over.
copy_result copy_unpacked(std::FILE* archive, const dir_entry& entry, const byte_sink* sink) {
    copy_result result;
    arc_unpacked unpacked =
        unpack_member(archive, entry, std::max(entry.size, 0), result.read_error);
    if (result.read_error != 0)
        return result;
    const std::string& bytes = unpacked.bytes;
    result.damage = std::move(unpacked.problem);
    result.bytes_read = static_cast<std::int64_t>(bytes.size());
    if (sink != nullptr && !bytes.empty())
        result.write_error = (*sink)(bytes.data(), bytes.size());
    return result;
}

// A GEOS file in the Convert form: its parts lie all over the disk, so it
// is composed from the whole image.
copy_result copy_geos_file(std::string_view image, const dir_entry& entry, const byte_sink* sink,
                           const disk_shape& shape) {
    copy_result result;
    std::string convert =
        read_geos_file(image, shape, static_cast<std::size_t>(entry.place.at)).convert;
    convert.resize(static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(convert.size()), entry.size)));
    result.bytes_read = static_cast<std::int64_t>(convert.size());
    if (sink != nullptr)
        result.write_error = (*sink)(convert.data(), convert.size());
    return result;
}

// A disk image's file along its links. The directory followed the whole
// chain already, so its first `stored` bytes come from sectors it found
// sound, and no more are read. The sectors' data are gathered in the
// block, so that a file goes out in one write however its sectors lie.
copy_result copy_disk_file(std::string_view image, const dir_entry& entry, const byte_sink* sink,
                           std::span<char> block) {
    disk_shape shape = shape_of_number(entry.place.packing & disk_shape_bits);
    if ((entry.place.packing & geos_convert_packing) != 0)
        return copy_geos_file(image, entry, sink, shape);
    copy_result result;
    std::array<char, 16 * 254> small; // used only when there is no block
    std::span<char> gathered = block.size() >= small.size() ? block : std::span<char>(small);
    std::size_t filled = 0;
    auto hand_over = [&] {
        if (sink != nullptr && result.write_error == 0 && filled > 0)
            result.write_error = (*sink)(gathered.data(), filled);
        filled = 0;
    };
    std::optional<std::size_t> at = static_cast<std::size_t>(entry.place.at);
    std::int64_t left = std::min<std::int64_t>(entry.place.stored, std::max(entry.size, 0));
    while (left > 0 && at) {
        if (*at + 256 > image.size()) {
            result.read_error = EIO;
            break;
        }
        const char* sector = image.data() + *at;
        auto part = static_cast<std::size_t>(std::min<std::int64_t>(left, 254));
        if (gathered.size() - filled < part)
            hand_over();
        std::memcpy(gathered.data() + filled, sector + 2, part);
        filled += part;
        result.bytes_read += static_cast<std::int64_t>(part);
        left -= static_cast<std::int64_t>(part);
        at = shape_sector_offset(shape, static_cast<unsigned char>(sector[0]),
                                 static_cast<unsigned char>(sector[1]));
    }
    hand_over();
    return result;
}

// A zip entry: stored bytes copied, deflated ones unpacked by zlib into
// the block, its CRC-32 proven either way. A method zlib does not know,
// or encryption, is said by name and nothing is read.
copy_result copy_zip_entry(std::FILE* archive, const dir_entry& entry, const byte_sink* sink,
                           std::span<char> block) {
    copy_result result;
    std::uint16_t method = entry.place.checksum;
    if (std::string why = zip_entry_unreadable(entry); !why.empty()) {
        result.damage = why;
        return result;
    }
    if (std::fseek(archive, static_cast<long>(entry.place.at), SEEK_SET) != 0) {
        result.read_error = errno;
        return result;
    }
    std::array<char, 16 * 1024> small; // used only when there is no block
    std::span<char> out = block.size() >= small.size() ? block : std::span<char>(small);
    constexpr std::size_t packed_size = 64 * 1024;
    std::unique_ptr<char[]> packed(new char[packed_size]); // filled before it is read
    inflater unpacking = new_inflater(deflate_wrapping::raw);
    std::uint32_t crc = 0;
    auto size = static_cast<std::int64_t>(std::max(entry.size, 0));
    std::int64_t left = entry.place.stored;
    std::string pending;
    auto hand_over = [&](const char* bytes, std::size_t count) {
        count = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(count), size - result.bytes_read));
        crc = crc32_after(crc, {bytes, count});
        result.bytes_read += static_cast<std::int64_t>(count);
        if (sink != nullptr && result.write_error == 0 && count > 0)
            result.write_error = (*sink)(bytes, count);
    };
    while (result.bytes_read < size) {
        // More packed bytes only once those held are used up: a deflate
        // stream expands a thousandfold, and memory stays bounded.
        std::size_t room = pending.size() < packed_size ? packed_size : 0;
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
        pending.erase(0, step.taken);
        hand_over(out.data(), step.given);
        if (!unpacking.problem.empty()) {
            result.damage = "its deflated bytes are damaged: " + unpacking.problem;
            return result;
        }
        if (unpacking.finished || (got == 0 && step.given == 0))
            break;
    }
    if (result.bytes_read == size && crc != entry.crc32)
        result.damage = "its CRC-32 is not the one the zip gives";
    return result;
}

// The same, with the image read for the file alone.
copy_result copy_disk_file(std::FILE* archive, const dir_entry& entry, const byte_sink* sink,
                           std::span<char> block) {
    disk_shape shape = shape_of_number(entry.place.packing & disk_shape_bits);
    whole_file image = read_whole(archive, shape_image_size(shape));
    if (image.error != 0) {
        copy_result result;
        result.read_error = image.error;
        return result;
    }
    return copy_disk_file(image.view(), entry, sink, block);
}

} // namespace

copy_result copy_member(std::FILE* archive, const dir_entry& entry, const byte_sink* sink,
                        std::span<char> block, member_reading reading) {
    if (entry.place.at < 0)
        return sink != nullptr ? copy_to(archive, entry.size, *sink, block, reading.undo)
                               : pass_over(archive, entry.size, reading.undo);
    if (entry.place.version != 0) // an ARC entry, checked as it is unpacked
        return copy_unpacked(archive, entry, sink);
    if (is_host_file(entry.place))
        return copy_zip_entry(archive, entry, sink, block);
    if ((entry.place.packing & disk_chain_packing) != 0)
        return reading.image.empty() ? copy_disk_file(archive, entry, sink, block)
                                     : copy_disk_file(reading.image, entry, sink, block);
    copy_result result;
    std::string_view lead = lead_of(entry.place).substr(0, std::max(entry.size, 0));
    if (!lead.empty()) {
        result.bytes_read = static_cast<std::int64_t>(lead.size());
        if (sink != nullptr)
            result.write_error = (*sink)(lead.data(), lead.size());
    }
    std::int64_t stored =
        std::min<std::int64_t>(entry.place.stored, entry.size - result.bytes_read);
    if (stored <= 0)
        return result;
    if (std::fseek(archive, static_cast<long>(entry.place.at), SEEK_SET) != 0) {
        result.read_error = errno;
        return result;
    }
    copy_result rest = sink != nullptr && result.write_error == 0
                           ? copy_to(archive, static_cast<std::int32_t>(stored), *sink, block)
                           : pass_over(archive, stored);
    rest.bytes_read += result.bytes_read;
    rest.write_error = result.write_error != 0 ? result.write_error : rest.write_error;
    return rest;
}

copy_block new_copy_block() {
    std::unique_ptr<char[]> memory(new (std::nothrow) char[copy_block_size]);
    std::span<char> bytes = memory ? std::span(memory.get(), copy_block_size) : std::span<char>();
    return {std::move(memory), bytes};
}

copy_result copy_bytes(std::FILE* library, std::FILE* member, std::int32_t count) {
    return copy_to(library, count,
                   [member](const char* bytes, std::size_t size) {
                       return std::fwrite(bytes, 1, size, member) == size ? 0 : errno;
                   },
                   {});
}

std::string ends_early(const dir_entry& entry, std::int64_t bytes_read) {
    return member_held_short(entry, bytes_read);
}

std::string member_damage(std::size_t number, const dir_entry& entry, const std::string& damage) {
    return "member " + std::to_string(number) + " \"" + entry.stored_name + "\": " + damage;
}

std::string member_missing(std::size_t number, const dir_entry& entry) {
    return member_damage(number, entry,
                         "missing, none of its " + std::to_string(entry.size) +
                             " bytes is there; no file written");
}

std::string member_ends_early(std::size_t number, const dir_entry& entry, std::int64_t bytes_read) {
    return "member " + std::to_string(number) + ": " + ends_early(entry, bytes_read);
}

copy_result pass_over(std::FILE* library, std::int64_t count, crlf_undo* undo) {
    char scratch[4096];
    return transfer(library, nullptr, count, scratch, sizeof scratch, undo);
}

extraction_result extract_members(console& io, std::FILE* library, const std::string& library_path,
                                  const std::vector<dir_entry>& entries,
                                  const member_outputs& outputs) {
    copy_block block = new_copy_block();
    extraction_result result;
    result.holds.assign(entries.size(), false);
    for (std::size_t index = 0; index < entries.size(); ++index) {
        member_result member =
            extract_member(io, library, library_path, index, entries[index], outputs, block.bytes);
        member_outcome outcome = member.outcome;
        if (outcome == member_outcome::folder_fault) {
            // Every later member would fail the same way: said once, with its
            // cost, which includes the list file that would have come last.
            report_problem(io, outputs.directory.empty() ? "." : outputs.directory,
                           std::string(std::strerror(member.folder_error)) + "; " +
                               std::to_string(entries.size() - index) + " members and " +
                               list_file_name + " not written");
            result.all_written = false;
            result.folder_fault = true;
            return result;
        }
        bool holds = outcome == member_outcome::written || outcome == member_outcome::short_written;
        if (outputs.on_member_end)
            outputs.on_member_end(index, outcome);
        if (outcome == member_outcome::library_unreadable) {
            report_unwritten(io, outputs, index + 1);
            result.all_written = false;
            return result;
        }
        result.holds[index] = holds;
        if (outcome == member_outcome::missing || outcome == member_outcome::short_written) {
            result.notes.resize(entries.size()); // made only when a member needs one
            result.notes[index] = list_note(member, entries[index]);
        }
        result.all_written = result.all_written && outcome == member_outcome::written;
    }
    return result;
}

naming naming_of(const settings& chosen) {
    if (chosen.pc64)
        return naming::pc64;
    return chosen.real_names ? naming::real : naming::numbered;
}

std::size_t file_column(naming form, const std::vector<std::string>& files) {
    return form == naming::numbered ? file_column_width : file_column_for(files);
}

} // namespace quarn
