// Arbitrary bytes as a download, through the table of container kinds as
// opening takes it: every row that bids reads its directory, and every
// member is read through its row. Whatever the bytes claim, no member
// gives more bytes than it declares.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/containers.hpp"

namespace {

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.empty())
        return 0;
    std::unique_ptr<std::FILE, file_closer> file(fmemopen(bytes.data(), bytes.size(), "rb"));
    if (!file)
        return 0;
    auto file_size = static_cast<std::int64_t>(size);
    std::string_view first = std::string_view(bytes).substr(0, quarn::container_probe_size);
    auto further = [&](quarn::further_bytes place) {
        return place.at < file_size ? bytes.substr(static_cast<std::size_t>(place.at), place.size)
                                    : std::string();
    };
    (void)quarn::tell_container(first, file_size, further);
    (void)quarn::may_hold_members(first, file_size);
    quarn::copy_block block = quarn::new_copy_block();
    for (const quarn::container_row& row : quarn::container_rows()) {
        if (row.read_directory == nullptr || !row.may_be(first, file_size))
            continue;
        quarn::container_file container{file.get(), file_size, first, bytes};
        std::optional<quarn::archive_directory> read = row.read_directory(container);
        if (!read)
            continue;
        quarn::member_reading reading{nullptr, row.read_whole ? std::string_view(bytes) : ""};
        for (const quarn::dir_entry& entry : read->entries) {
            std::int64_t given = 0;
            quarn::byte_sink sink = [&given](const char*, std::size_t count) {
                given += static_cast<std::int64_t>(count);
                return 0;
            };
            quarn::copy_result copied =
                quarn::copy_member(file.get(), entry, &sink, block.bytes, reading);
            if (entry.size < 0 || given > entry.size || copied.bytes_read > entry.size)
                std::abort();
        }
    }
    return 0;
}
