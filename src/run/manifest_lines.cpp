/*
 * Gathers one member's checksums, first bytes and deeper look while its bytes stream by, then
 * turns them into a record. The manifest holds both the current member's state and the library's
 * running totals. Bytes go in through take_member_bytes in stream order; end_member then closes
 * that member and clears its state, so it must run once between one member's bytes and the next's.
 */
#include "run/manifest_lines.hpp"

#include <algorithm>

#include "formats/containers.hpp"
#include "formats/member_kind.hpp"

namespace quarn {

std::optional<container_manifest> new_container_manifest(console& io, const std::string& library,
                                                         sum_set sums) {
    std::optional<member_hasher> hasher = new_member_hasher(sums);
    if (!hasher) {
        report_problem(io, "quarn", "--json: libgcrypt cannot make CRC32, MD5 and SHA-1 here");
        return std::nullopt;
    }
    container_manifest made{library, library, "library", std::move(*hasher)};
    made.sums = sums;
    return made;
}

void take_member_bytes(container_manifest& manifest, const dir_entry& entry,
                       std::string_view bytes) {
    hash_bytes(manifest.hasher, bytes);
    // Chunks may be of any size: a probe 10 bytes short takes just 10 from the next one. It is
    // filled before the deep look, which reads it.
    if (manifest.first.size() < member_probe_size)
        manifest.first.append(bytes.substr(0, member_probe_size - manifest.first.size()));
    manifest.deep.take(manifest.first, entry.size, bytes);
    manifest.bytes_read += static_cast<std::int64_t>(bytes.size());
}

void restart_manifest(container_manifest& manifest) {
    manifest.first.clear();
    manifest.deep = {};
    manifest.bytes_read = 0;
    manifest.offset = 0;
    manifest.members = 0;
    manifest.bytes = 0;
}

member_record end_member(container_manifest& manifest, const dir_entry& entry, std::size_t number,
                         bool right) {
    member_record record{manifest.library, number, &entry};
    record.right = right;
    if (!is_streamed(entry.place.kind)) {
        if (std::int64_t at = stored_offset(entry.place); at >= 0)
            record.offset = at;
    } else if (manifest.data_start) {
        // Uses the offset before this member's size is added: a data start of 256 after members of
        // 100 and 50 gives 406.
        record.offset = *manifest.data_start + manifest.offset;
    }
    record.bytes_read = manifest.bytes_read;
    record.sums = finish_member(manifest.hasher);
    record.look = look_inside(entry, manifest.first, manifest.deep);
    record.path = manifest.nested_path;
    record.host_names = manifest.nested_host_names;
    ++manifest.members;
    manifest.bytes += manifest.bytes_read;
    // Moves on by the directory's size, not the bytes read; a negative size counts as 0.
    manifest.offset += std::max(entry.size, 0);
    manifest.first.clear();
    manifest.deep = {};
    manifest.bytes_read = 0;
    return record;
}

} // namespace quarn
