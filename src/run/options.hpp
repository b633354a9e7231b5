// The command line: the original form (one library, no option) and the
// options that go beyond it. One plain struct of settings comes out.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/charset.hpp"
#include "formats/disk_layout.hpp"

namespace quarn {

enum class run_mode {
    dissolve,      // write the members
    list,          // print the listing, write nothing
    test,          // read every byte, write nothing
    create,        // write a new library
    help,          // print help_text
    version,       // print the version
    classic_usage, // no option and not one argument: the original usage text
    usage_error,   // `problem` says what is wrong
};

// An input of --create: a file, or a library whose members it takes.
struct create_input {
    std::string path; // as typed
    bool members_of = false;
    std::string resolved{}; // a --members-of library's path on disk
};

struct settings {
    run_mode mode = run_mode::dissolve;
    bool classic = false; // one argument and no option: the original tool exactly
    bool real_names = false;
    bool pc64 = false; // PC64 files instead of raw ones
    bool quiet = false;
    bool force = false;
    bool verbose = false;          // the listing shows type letters and 1541 blocks
    bool subfolders = false;       // each library into a folder (or image) of its own, however many
    std::string directory;         // empty: the current directory
    std::string image;             // a disk image; with several libraries, their folder
    std::optional<disk_kind> disk; // --disk: the kind for a folder of images
    std::string disk_name;         // --disk-name, as typed
    std::string disk_id;           // --disk-id: two letters or digits
    bool split = false;            // --split: a set of disks for what one does not hold
    std::optional<charset> names;  // --charset: how C64 names show on standard output
    bool json = false;             // --json: JSON Lines on standard output
    bool dat = false;              // --dat: a catalogue (Logiqx XML)
    std::string dat_file;          // --dat=FILE: where it goes; standard output when empty
    std::string dat_name;          // --dat-name: the set the catalogue names
    std::vector<std::string> check_dats; // --check: the catalogues a collection is checked against
    std::string fixdat_file;             // --fixdat: where what is not had goes, as a catalogue
    bool repair = false;                 // --repair: undo a text-mode transfer's CR LF when proven
    bool nested = false;                 // --nested: containers inside are dissolved in turn
    std::vector<std::string> libraries;
    std::string created;                // --create: the library to write
    std::vector<create_input> inputs{}; // its files and --members-of, in order
    std::string problem;                // for usage_error, one line without its end
};

// `arguments` excludes the program name.
settings parse_command_line(std::span<const char* const> arguments);

extern const char* const help_text;

} // namespace quarn
