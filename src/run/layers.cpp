/*
 * Unpacks one packing layer of a download and puts a scratch file with its contents in the place
 * of the caller's stream. peel_layer picks the way: a kind with a decoder is read whole into
 * memory and decoded at once, and one without is inflated block by block as gzip. Both take the
 * bytes the caller has already read as `first`, and both fill `layer` and replace `stream` only
 * once the scratch file is complete and rewound. The `outer` chain links nested layers, so sizes
 * add up across them and a repeated kind can be found.
 */
#include "run/layers.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <span>

#include "formats/archive.hpp"
#include "formats/containers.hpp"
#include "formats/inflate.hpp"

namespace quarn {

namespace {

// The size of each refill of packed input and the most that one inflate step may give.
constexpr std::size_t layer_block = 1 << 16;

// A layer whose trailer says it gives a disk image's size: its memory,
// which a layer that gives what it says fills whole.
whole_file disk_image_room(std::FILE* packed) {
    std::optional<std::int64_t> size = regular_file_size(packed);
    char trailer[4];
    // A gzip member takes at least 18 bytes, ten of header and eight of trailer, so a shorter file
    // has no size field to read. A stream with no known size gets no room either.
    if (!size || *size < 18 || read_at(packed, *size - 4, trailer) != 4)
        return {};
    std::size_t given = 0;
    // The size is stored low byte first, so the loop runs from the last byte down. The bytes 00 AB
    // 02 00 become 0x02, then 0x2AB, then 0x2AB00, which is 174848.
    for (int at = 3; at >= 0; --at)
        given = given << 8 | static_cast<unsigned char>(trailer[at]);
    if (!read_whole_at(static_cast<std::int64_t>(given)))
        return {};
    // The allocation may fail without throwing: `bytes` is then null and the caller unpacks
    // through its block instead.
    whole_file room{std::unique_ptr<char[]>(new (std::nothrow) char[given]), given};
    if (room.bytes)
        populate_memory({reinterpret_cast<std::uint8_t*>(room.bytes.get()), given});
    return room;
}

// A gzip layer, unpacked as it streams in (its members one stream).
bool peel_gzip(console& io, file_handle& stream, const std::string& path, std::string_view first,
               peeled_layer& layer) {
    file_result scratch = open_scratch_file();
    if (scratch.error != 0) {
        report_problem(io, path,
                       "a scratch file to unpack a gzip layer into: " +
                           std::string(std::strerror(scratch.error)));
        return false;
    }
    std::FILE* packed = stream.get();
    std::FILE* spool = scratch.stream.get();
    std::int64_t download_size =
        layer.outer != nullptr ? layer.outer->packed_size : regular_file_size(packed).value_or(0);
    // The bound covers the download as a whole, so what the outer layers gave is taken off what
    // this one may still give.
    std::int64_t before = layer.outer != nullptr ? layer.outer->given : 0;
    std::int64_t limit = download_bound(download_size) - before;
    inflater unpacking = new_inflater(deflate_wrapping::gzip);
    std::string pending(first);
    // A disk image is unpacked straight into the memory it is read from,
    // and written to the scratch file once; anything else, or more than
    // the trailer said, goes through a block.
    whole_file held = disk_image_room(packed);
    std::unique_ptr<char[]> block;
    std::int64_t given = 0;
    bool written = true;
    bool at_end = false;
    // Where the next step may write: the unfilled part of the held memory, at most one block at a
    // time, then the block once that memory is full or absent. With 174848 bytes held, 65536 are
    // offered at first, and only 43776 once 131072 are filled.
    auto room = [&]() -> std::span<char> {
        auto at = static_cast<std::size_t>(given);
        if (held.bytes && at < held.size)
            return {held.bytes.get() + at, std::min(held.size - at, layer_block)};
        if (!block)
            block.reset(new char[layer_block]);
        return {block.get(), layer_block};
    };
    // `given` can pass the limit by no more than the last step's output, because the limit is
    // tested again before each step.
    while (written && unpacking.problem.empty() && !unpacking.finished && given <= limit) {
        // Unread input stays in `pending` between steps and is topped up only when less than a
        // block is left, so it stays below two blocks. A read of nothing sets `at_end` for the end
        // of the file and for an error alike; ferror tells them apart after the loop.
        if (!at_end && pending.size() < layer_block) {
            std::size_t had = pending.size();
            pending.resize(had + layer_block);
            std::size_t got = std::fread(pending.data() + had, 1, layer_block, packed);
            pending.resize(had + got);
            at_end = got == 0;
        }
        std::span<char> out = room();
        inflate_step step = inflate_some(unpacking, pending, out);
        pending.erase(0, step.taken);
        given += static_cast<std::int64_t>(step.given);
        // `block` stays null until room() first falls back to it, so output that went into the
        // held memory doesn't match here and is not written yet.
        if (out.data() == block.get()) {
            if (held.bytes && step.given > 0) {
                // More than the trailer said: what the memory holds goes first.
                written = std::fwrite(held.bytes.get(), 1, held.size, spool) == held.size;
                held = {};
            }
            // Output past the limit is not written, as the layer is about to be refused.
            written = written && (given > limit ||
                                  std::fwrite(out.data(), 1, step.given, spool) == step.given);
        }
        // With no input left and a step that neither took nor gave anything, the stream is cut
        // short, and looping on would never end.
        if (at_end && step.taken == 0 && step.given == 0)
            break;
    }
    // Memory still held here has all the output in it, so the scratch file gets it in one write.
    // If the trailer promised more than came, the memory is then dropped, since its tail was never
    // filled.
    if (held.bytes) {
        written = written && std::fwrite(held.bytes.get(), 1, static_cast<std::size_t>(given),
                                         spool) == static_cast<std::size_t>(given);
        if (static_cast<std::size_t>(given) != held.size)
            held = {};
    }
    if (std::ferror(packed)) {
        report_error(io, path, errno);
        return false;
    }
    if (given > limit) {
        report_problem(io, path,
                       "its gzip layer gives more than " + std::to_string(limit) +
                           " bytes: not read (a bomb, or not a C64 download)");
        return false;
    }
    if (!written || std::fflush(spool) != 0 || std::fseek(spool, 0, SEEK_SET) != 0) {
        report_problem(io, path,
                       "a scratch file to unpack a gzip layer into: " +
                           std::string(std::strerror(errno)));
        return false;
    }
    // Damage and an early end are reported but do not fail the peel: the bytes unpacked before the
    // fault are kept and `damaged` is set.
    if (!unpacking.problem.empty()) {
        report_problem(io, path,
                       "its gzip layer is damaged after " + std::to_string(given) +
                           " bytes: " + unpacking.problem);
        layer.damaged = true;
    } else if (!inflate_complete(unpacking)) {
        report_problem(io, path,
                       "its gzip layer ends early, after " + std::to_string(given) + " bytes");
        layer.damaged = true;
    } else if (unpacking.finished) {
        // What follows the last member is no part of the download, as gzip
        // itself says of it.
        std::int64_t after = static_cast<std::int64_t>(pending.size());
        std::array<char, 4096> rest;
        for (std::size_t got; (got = std::fread(rest.data(), 1, rest.size(), packed)) > 0;)
            after += static_cast<std::int64_t>(got);
        if (after > 0)
            note(io, path, std::to_string(after) + " bytes after its gzip layer are not read");
    }
    layer.packed_size = download_size;
    layer.given = before + given;
    layer.held = std::move(held);
    // The packed stream is replaced last, so each failure above leaves the caller its own handle,
    // though read further along.
    stream = std::move(scratch.stream);
    return true;
}

// A layer read whole and decoded at once: the disk it carries takes its
// place, held in memory as a disk image is, and in a scratch file.
bool peel_whole(console& io, file_handle& stream, const std::string& path, std::string_view first,
                const layer_row& row, peeled_layer& layer) {
    std::FILE* packed = stream.get();
    std::string own(first);
    // A known size within the limit saves regrowing the string; otherwise it grows as the bytes
    // arrive.
    if (std::optional<std::int64_t> size = regular_file_size(packed);
        size && *size <= whole_layer_limit)
        own.reserve(static_cast<std::size_t>(*size));
    std::array<char, 1 << 14> block;
    for (std::size_t got; (got = std::fread(block.data(), 1, block.size(), packed)) > 0;) {
        own.append(block.data(), got);
        // Checked after each block, so an endless stream is stopped soon after it passes the
        // limit.
        if (static_cast<std::int64_t>(own.size()) > whole_layer_limit) {
            report_problem(io, path,
                           "its " + std::string(row.name) + " layer holds more than " +
                               std::to_string(whole_layer_limit) +
                               " bytes, more than any disk's: not read");
            return false;
        }
    }
    if (std::ferror(packed)) {
        report_error(io, path, errno);
        return false;
    }
    decoded_disk disk = row.decode(own);
    if (!disk.problem.empty()) {
        report_problem(io, path, disk.problem);
        return false;
    }
    file_result scratch = open_scratch_file();
    std::FILE* spool = scratch.stream.get();
    // The scratch error is tested first, so nothing is written through `spool` when the file could
    // not be opened.
    if (scratch.error != 0 ||
        std::fwrite(disk.image.data(), 1, disk.image.size(), spool) != disk.image.size() ||
        std::fflush(spool) != 0 || std::fseek(spool, 0, SEEK_SET) != 0) {
        report_problem(io, path,
                       "a scratch file to decode a " + std::string(row.name) + " layer into: " +
                           std::string(std::strerror(scratch.error != 0 ? scratch.error : errno)));
        return false;
    }
    layer.packed_size =
        layer.outer != nullptr ? layer.outer->packed_size : static_cast<std::int64_t>(own.size());
    // The image's size is taken here and for `held` before the image is moved out below.
    layer.given = (layer.outer != nullptr ? layer.outer->given : 0) +
                  static_cast<std::int64_t>(disk.image.size());
    layer.held.size = disk.image.size();
    layer.held.made = std::move(disk.image);
    layer.own_bytes = std::move(own);
    // Faults are reported only when the decoder calls the disk damaged; they are handed on in
    // `layer.faults` either way.
    for (const std::string& fault : disk.faults)
        if (disk.damaged)
            report_problem(io, path, fault);
    layer.damaged = disk.damaged;
    layer.faults = std::move(disk.faults);
    stream = std::move(scratch.stream);
    return true;
}

} // namespace

// Walks from `layer` itself outwards, so its own kind counts too; a null layer means nothing was
// peeled yet.
bool peeled_already(const peeled_layer* layer, layer_kind kind) {
    for (; layer != nullptr; layer = layer->outer)
        if (layer->kind == kind)
            return true;
    return false;
}

// The caller sets `layer.outer` beforehand, as both ways read it for their totals.
bool peel_layer(console& io, file_handle& stream, const std::string& path, std::string_view first,
                layer_kind kind, peeled_layer& layer) {
    layer.kind = kind;
    const layer_row& row = layer_row_of(kind);
    if (row.decode != nullptr)
        return peel_whole(io, stream, path, first, row, layer);
    return peel_gzip(io, stream, path, first, layer);
}

} // namespace quarn
