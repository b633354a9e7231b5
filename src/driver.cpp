#include "driver.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "extraction.hpp"
#include "host.hpp"
#include "library_path.hpp"
#include "library_reader.hpp"
#include "listing.hpp"

namespace quarn {

namespace {

// Members are read in few, large system calls.
constexpr std::size_t library_buffer_size = 256 * 1024;

#ifdef _WIN32
// DOS rules: drive letters, each drive's current directory, 259 characters.
resolved_path resolve_argument(std::string_view argument) {
    dos_drives drives{current_drive(), {}};
    if (int drive = dos_drive_needed(argument, drives.current_drive); drive != 0) {
        directory_result here = drive_current_directory(drive);
        if (here.error != 0)
            return {{}, here.error};
        drives.current_directories[drive] = here.path;
    }
    return resolve_dos_library_path(argument, drives);
}
#else
resolved_path resolve_argument(std::string_view argument) {
    directory_result here;
    if (!argument.starts_with('/')) {
        here = current_directory();
        if (here.error != 0)
            return {{}, here.error};
    }
    return resolve_library_path(argument, here.path, path_limit());
}
#endif

// An empty string after a report naming the argument.
std::string library_path_for(const char* argument) {
    resolved_path resolved = resolve_argument(argument);
    if (resolved.error != 0)
        report_error(argument, resolved.error);
    return resolved.path;
}

bool is_output_name(std::string_view name, int count) {
    if (name == list_file_name)
        return true;
    std::string_view digits = name.starts_with("lbrfile.") ? name.substr(8) : "";
    if (digits.empty() || digits.size() > 5 || digits[0] == '0' ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    return std::stoi(std::string(digits)) <= count;
}

// Dissolving a library into itself would destroy it: refuse when any name
// this run replaces is the library's own directory entry.
bool library_among_outputs(std::FILE* library, const std::string& library_path, int count) {
    std::optional<stream_identity> identity = identify_stream(library);
    if (!identity)
        return false;
    if (identity->links == 1) {
        // Its one name is the one that was opened: only that name can matter.
        entry_location entry = locate_entry(library_path);
        if (entry.known)
            return entry.in_current_directory && is_output_name(entry.name, count);
    }
    if (entry_is_file(list_file_name, identity->id))
        return true;
    for (int number = 1; number <= count; ++number)
        if (entry_is_file(member_file_name(number).c_str(), identity->id))
            return true;
    return false;
}

// A list file that cannot be created or written is reported; the run goes on.
bool write_list_file(const std::vector<dir_entry>& entries) {
    file_result list = create_output_file(list_file_name, file_mode::text);
    if (list.error != 0) {
        report_error(list_file_name, list.error);
        return false;
    }
    int error = write_listing(list.stream.get(), entries);
    int close_error = close_output_file(list.stream);
    if (error == 0)
        error = close_error;
    if (error != 0)
        report_error(list_file_name, error);
    return error == 0;
}

bool dissolve(std::FILE* library, const std::string& library_path) {
    signature_result signature = check_signature(library);
    if (signature.read.status == read_status::read_error) {
        report_error(library_path, signature.read.error);
        return false;
    }
    if (!signature.is_library) {
        std::fputs(not_a_library_text, stdout);
        return false;
    }
    count_result count = read_count(library);
    if (count.read.status == read_status::read_error) {
        report_error(library_path, count.read.error);
        return false;
    }
    std::printf("%d files to dissolve\n", count.count);

    // The whole directory is read before any file is created, so a library
    // that cannot be read or is cut short leaves nothing behind.
    directory_table directory = read_directory(library, count.count);
    if (directory.read.status == read_status::read_error) {
        report_error(library_path, directory.read.error);
        return false;
    }
    if (directory.read.status == read_status::end_of_file) {
        report_problem(library_path,
                       "directory ends early: " + std::to_string(directory.entries.size()) +
                           " of " + std::to_string(count.count) + " members");
        return false;
    }
    if (library_among_outputs(library, library_path, count.count)) {
        report_problem(library_path, "the library is one of its own output files; "
                                     "rename it or run in another directory");
        return false;
    }
    bool listed = write_list_file(directory.entries);
    bool extracted = extract_members(library, library_path, directory.entries, is_terminal(stdout));
    return listed && extracted;
}

} // namespace

int run(std::span<const char* const> arguments) {
    if (arguments.size() != 1) {
        std::fputs(usage_text, stdout);
        return std::fflush(stdout) == 0 ? exit_usage : exit_failure;
    }
    std::string library_path = library_path_for(arguments[0]);
    if (library_path.empty())
        return exit_failure;
    // Declared first so that it outlives the stream; left unfilled, so a small
    // library touches only the pages it needs.
    auto library_buffer = std::make_unique_for_overwrite<char[]>(library_buffer_size);
    file_result library = open_library(library_path);
    if (library.error != 0) {
        report_error(library_path, library.error);
        return exit_failure;
    }
    std::setvbuf(library.stream.get(), library_buffer.get(), _IOFBF, library_buffer_size);
    bool dissolved = dissolve(library.stream.get(), library_path);
    library.stream.reset();
    // A listing lost on a full disk or closed pipe is a failure too.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        report_error("standard output", errno);
        return exit_failure;
    }
    return dissolved ? exit_success : exit_failure;
}

} // namespace quarn
