// --json for one library: its members' lines, made as their bytes stream
// by (checksums and first bytes), and the library's line at its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/checksums.hpp"
#include "formats/library_reader.hpp"
#include "formats/manifest.hpp"
#include "formats/member_kind.hpp"
#include "run/console.hpp"

namespace quarn {

struct container_manifest {
    std::string library; // as named on the command line
    std::string path;    // the file opened
    std::string kind = "library";
    member_hasher hasher;
    sum_set sums{}; // what the hasher makes, and the containers inside make too
    std::optional<std::int64_t> data_start{}; // unknown on a pipe
    // The member streaming by.
    std::string first{};
    deep_look deep{};
    std::int64_t bytes_read = 0;
    std::int64_t offset = 0; // of the member in the data area, by the sizes before it
    // The library so far.
    std::int64_t members = 0;
    std::int64_t bytes = 0;
    std::optional<std::int64_t> bytes_after{};
    // --nested: the containers its members are inside (none for the library's own).
    const std::vector<std::string>* nested_path = nullptr;
    std::size_t nested_host_names = 0;    // how many of them name host files
    std::vector<std::string> layers{};    // the download's layers, outermost first
    std::vector<std::string> undecoded{}; // what a GCR layer's decoding did not read
    // Each member's record, taken in place of its JSON line (a catalogue's
    // rom), and handed down to the containers inside.
    std::function<void(const member_record& record)> take_record{};
};

// Nothing when checksums cannot be made; that is reported.
std::optional<container_manifest> new_container_manifest(console& io, const std::string& library,
                                                         sum_set sums = {});

void take_member_bytes(container_manifest& manifest, const dir_entry& entry,
                       std::string_view bytes);

// Back to before the first member, to read the members again.
void restart_manifest(container_manifest& manifest);

// The member's record once its bytes are in; the manifest moves on to the
// next member. `right`: the bytes read are the member's own (false when an
// archive's checksum or unpacking says otherwise). When dissolving, the
// caller adds the file that holds it.
member_record end_member(container_manifest& manifest, const dir_entry& entry, std::size_t number,
                         bool right = true);

} // namespace quarn
