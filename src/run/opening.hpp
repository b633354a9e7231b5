// Opening a download or a container inside one: finding it (ignoring case
// as DOS did), telling its kind through the table of kinds once its layers
// are peeled, reading and checking its directory within the bound on what
// a download gives, and undoing a text-mode transfer of a C64 library when
// that is proven.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/archive.hpp"
#include "formats/crlf_repair.hpp"
#include "formats/disk_layout.hpp"
#include "formats/layers.hpp"
#include "formats/library_reader.hpp"
#include "host/host.hpp"
#include "run/console.hpp"
#include "run/extraction.hpp"
#include "run/manifest_lines.hpp"
#include "run/options.hpp"
#include "run/packs.hpp"

namespace quarn {

struct nesting;

struct container_job {
    std::string argument;         // as typed: names the library in headers and test lines
    std::string path;             // the resolved path, which reports name
    std::string directory;        // where its files go; "" for the current directory
    bool own_folder = false;      // `directory` ends in a folder named after the library
    std::string image_name;       // the disk image's file name in `directory`, for --d64
    bool folder_of_disks = false; // `image_name` is the library's own, in a folder of disks
    disk_kind disk = disk_kind::d64;
    std::string disk_name; // C64 bytes
    std::string disk_id;   // two C64 bytes
    // -x -D in a batch: the names its disk images kept whole take, so that
    // no two libraries' images share one.
    std::vector<std::string> kept_names{};
    std::span<char> read_buffer; // the library stream's buffer
    // Every library of the run: none of them may be written over.
    const file_index* run_libraries = nullptr;
    container_manifest* manifest = nullptr; // --json: where the members' lines are made
    // --nested: where the library stands below the one named (the library's
    // own level for one named), and a container's scratch file, open
    // already, which opening the job takes over.
    const nesting* within = nullptr;
    std::FILE* opened = nullptr;
    // The file the download was opened from, known before a gzip layer or
    // a pipe puts a scratch file in its place: it is never written over.
    std::optional<known_file> download{};
    // Files told by their names to be one download (a ZipCode pack): its
    // parts, or the part it lacks. It, or such a container met inside, is
    // told by the layer its names say, not by its bytes.
    std::optional<pack_found> pack{};
    std::optional<layer_kind> layer_by_name{};
    // A catalogue's: a download of no container kind is a file like any
    // other, no problem; its manifest's kind says so (plain_file_kind).
    bool any_file = false;
};

inline constexpr std::string_view plain_file_kind = "file";

struct container_directory {
    std::vector<dir_entry> entries;
    bool damaged = false;
    std::optional<crlf_undo> repair{}; // --repair: members are read undoing CR LF
    container_kind kind = container_kind::library;
    // A text-mode transfer changed it and it was not repaired: its names
    // and sizes are the transfer's, not the library's.
    bool transferred = false;
    std::vector<std::string> checks{}; // what -t says besides damage
    std::string title{};               // a disk image's name and ID, for the listing's head
    whole_file image{};                // a disk image's bytes, its files read from them
    // A gzip layer around it: the download's size and what the layer gave,
    // from which the bound on what -x produces counts.
    std::int64_t packed_size = -1;
    std::int64_t layer_bytes = 0;
    std::vector<layer_kind> layers{}; // the layers peeled to reach it, outermost first
    // A layer decoded whole (a G64's): its own bytes, which a folder of
    // disks keeps in place of the disk it gave, and what did not decode.
    std::optional<layer_kind> decoded_from{};
    std::string layer_own_bytes{};
    std::vector<std::string> undecoded{};

    crlf_undo* undo() { return repair ? &*repair : nullptr; }
    member_reading reading() { return {undo(), image.view()}; }
};

// The name a container met inside and told by its parts' names goes by
// (a ZipCode pack's "game", in "games.zip: game"): its own, not a part's.
std::string name_of_pack(const container_job& inner);

// What a disk image kept whole keeps: its bytes, as its layers give them;
// one decoded from a layer kept as itself (a G64) keeps that layer's bytes,
// under its suffix, for its GCR holds what a .d64 cannot. `around` are the
// layers peeled to reach what is kept.
struct kept_form {
    std::string_view bytes;
    std::string_view suffix; // ".g64"; empty for the disk's own kind
    std::vector<layer_kind> around;
};
kept_form kept_form_of(const container_directory& image);

// Cuts the directory before the first member that would take what it
// gives, `produced` bytes given already, past `limit`: said, and damage.
void cut_to_bound(console& io, const std::string& path, container_directory& directory,
                  std::int64_t limit, std::int64_t produced);

// What a download's outputs are named after: its file name without its
// extension, or "stdin" for what comes on standard input ("-").
std::string download_stem(const std::string& path);
inline constexpr std::string_view standard_input_stem = "stdin";

// DOS ignored case in file names, and libraries copied from DOS media carry
// names in capitals: a name that is not there is looked up once more in its
// directory ignoring case, and exactly one match is opened. `path` becomes
// the one opened; nothing after a report.
file_handle open_ignoring_case(console& io, std::string& path);

// The names in `path`'s folder that equal its file name ignoring case,
// sorted; `directory` becomes that folder.
std::vector<std::string> matches_ignoring_case(const std::string& path, std::string& directory);

enum class count_line { shown, hidden };

// The signature, the count and the whole directory, every damage reported;
// with `other_kinds`, a Lynx, ARC, SDA, T64 archive's or disk image's
// directory instead. An archive that comes through a pipe is kept in a
// scratch file, which then takes the place of `library`. Nothing when the
// library cannot be taken any further; `kind` then says what the file is
// when it is not a C64 library.
std::optional<container_directory> read_container_directory(console& io, file_handle& library,
                                                            const std::string& path,
                                                            count_line shown, std::string& kind,
                                                            bool repair, bool other_kinds,
                                                            std::optional<layer_kind> named = {});

// The download's file, looked up ignoring case, or a ZipCode pack's parts
// one after another; nothing after a report.
file_handle open_download_of(console& io, container_job& job);

// Opens the library and reads its directory; a file that is not a library
// is reported as the original did in the one-argument form, and named
// otherwise.
std::optional<container_directory> open_directory(console& io, const settings& chosen,
                                                  container_job& job, file_handle& library);

// The output folder, made when missing; false after a report. A folder
// named after the library is never reached through a link: what is there
// under its name is not the run's to follow.
bool make_output_directory(console& io, const std::string& directory, bool own_folder = false);

// A library opened for its members, with its directory read (and undone
// with --repair, when that is proven); nothing after a report.
struct opened_container {
    file_handle stream;
    std::string path;
    std::vector<dir_entry> entries;
    bool damaged = false;
    std::optional<crlf_undo> repair{};
    whole_file image{};

    member_reading reading() { return {repair ? &*repair : nullptr, image.view()}; }
};
std::optional<opened_container> open_for_members(console& io, std::string path, bool repair);

} // namespace quarn
