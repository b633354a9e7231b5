// Arbitrary bytes as a zip's tail, central directory and local headers,
// and as a raw deflate and a gzip stream, unpacked through zlib in small
// steps so that members and blocks end at every place.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/inflate.hpp"
#include "formats/zip.hpp"

namespace {

void read_as_zip(std::string_view bytes) {
    std::optional<quarn::zip_end> end = quarn::find_zip_end(bytes);
    if (!end)
        return;
    if (end->zip64_end_offset && *end->zip64_end_offset < bytes.size())
        quarn::read_zip64_end(bytes.substr(*end->zip64_end_offset), *end);
    if (end->directory_offset > bytes.size())
        return;
    quarn::zip_directory directory =
        quarn::read_zip_directory(bytes.substr(end->directory_offset), *end);
    std::vector<std::uint64_t> data;
    for (const quarn::zip_entry& entry : directory.entries) {
        std::string problem;
        std::string_view local =
            entry.header_offset < bytes.size() ? bytes.substr(entry.header_offset) : "";
        data.push_back(quarn::zip_data_offset(local, entry, problem).value_or(0));
        quarn::zip_name_text(entry);
        quarn::zip_method_name(entry.method);
    }
    quarn::zip_overlaps(directory.entries, data, end->directory_offset);
}

void unpack(std::string_view bytes, quarn::deflate_wrapping wrapping) {
    quarn::inflater unpacking = quarn::new_inflater(wrapping);
    std::array<char, 4096> out;
    std::size_t given = 0;
    // Input in pieces of 7 bytes, carried over as a caller does.
    std::string pending;
    for (std::size_t at = 0; at <= bytes.size() && given < (1u << 22);) {
        std::size_t piece = std::min<std::size_t>(7, bytes.size() - at);
        pending.append(bytes.substr(at, piece));
        at += piece;
        quarn::inflate_step step = quarn::inflate_some(unpacking, pending, out);
        pending.erase(0, step.taken);
        given += step.given;
        if (piece == 0 && step.taken == 0 && step.given == 0)
            break;
        if (unpacking.finished || !unpacking.problem.empty())
            break;
    }
    quarn::inflate_complete(unpacking);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    read_as_zip(bytes);
    unpack(bytes, quarn::deflate_wrapping::raw);
    unpack(bytes, quarn::deflate_wrapping::gzip);
    return 0;
}
