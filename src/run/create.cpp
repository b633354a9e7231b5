#include "run/create.hpp"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "formats/disk_layout.hpp"
#include "formats/library_path.hpp"
#include "formats/library_reader.hpp"
#include "formats/library_writer.hpp"
#include "formats/listing.hpp"
#include "host/host.hpp"
#include "run/extraction.hpp"
#include "run/opening.hpp"

namespace quarn {

namespace {

// One member of the new library and where its bytes come from.
struct source {
    new_member member;
    std::string shown;       // the listing's file column: a file, or library:number
    std::string file;        // a file to read from, or ""
    std::size_t skip = 0;    // header bytes before the member's own
    std::size_t library = 0; // otherwise: the library it is a member of
    std::size_t entry = 0;   // and which of its members
};

struct plan {
    std::vector<source> sources;
    std::vector<opened_container> libraries;
    bool refused = false;
};

void plan_file(console& io, const std::string& path, plan& planned) {
    file_result opened = open_download(path);
    if (opened.error != 0) {
        report_error(io, path, opened.error);
        planned.refused = true;
        return;
    }
    std::optional<std::int64_t> size = regular_file_size(opened.stream.get());
    if (!size) {
        report_problem(io, path, "not a regular file: its size must be known first");
        planned.refused = true;
        return;
    }
    std::string first(std::min<std::int64_t>(*size, 26), '\0');
    first.resize(std::fread(first.data(), 1, first.size(), opened.stream.get()));
    std::size_t separator = path.find_last_of(path_separators);
    std::string name = path.substr(separator == std::string::npos ? 0 : separator + 1);
    host_member member = member_of_host_file(name, first);
    std::int64_t bytes = *size - static_cast<std::int64_t>(member.data_offset);
    if (bytes >= member_size_limit) {
        report_problem(io, path, "2 GiB or more: a member holds less");
        planned.refused = true;
    } else if (member.name.find('\r') != std::string::npos) {
        report_problem(io, path, "its C64 name holds a carriage return, which ends a line");
        planned.refused = true;
    } else if (member.cut) {
        note(io, path,
             "stored as \"" + lowered_ascii(member.name) + "\": a C64 name holds 16 characters");
    }
    planned.sources.push_back(
        {{member.name, member.type_line, bytes}, path, path, member.data_offset});
}

void plan_members_of(console& io, const create_input& input, bool repair, plan& planned) {
    std::optional<opened_container> library = open_for_members(io, input.resolved, repair);
    if (!library || library->damaged) {
        if (library)
            report_problem(io, library->path, "damaged: its members are not taken");
        planned.refused = true;
        return;
    }
    for (std::size_t index = 0; index < library->entries.size(); ++index) {
        const dir_entry& entry = library->entries[index];
        // A zip's entries are host files: named as a C64 names them on a disk.
        std::string name = is_host_file(entry.place) ? c64_name_of(entry) : entry.stored_name;
        planned.sources.push_back({{name, entry.type_line, entry.size},
                                   input.path + ":" + std::to_string(index + 1),
                                   "",
                                   0,
                                   planned.libraries.size(),
                                   index});
    }
    planned.libraries.push_back(std::move(*library));
}

// Copies one member's bytes into the new library: 0, the system's error
// number for a failed write, or -1 after a report.
int copy_source(console& io, source& from, plan& planned, const byte_sink& sink,
                std::span<char> block) {
    copy_result copied;
    std::string subject = from.shown;
    if (!from.file.empty()) {
        file_result opened = open_download(from.file);
        if (opened.error != 0) {
            report_error(io, from.file, opened.error);
            return -1;
        }
        copied = pass_over(opened.stream.get(), static_cast<std::int64_t>(from.skip));
        if (copied.read_error == 0)
            copied = copy_to(opened.stream.get(), static_cast<std::int32_t>(from.member.size), sink,
                             block);
    } else {
        opened_container& library = planned.libraries[from.library];
        subject = library.path;
        copied = copy_member(library.stream.get(), library.entries[from.entry], &sink, block,
                             library.reading());
    }
    if (copied.read_error != 0) {
        report_error(io, subject, copied.read_error);
        return -1;
    }
    if (!copied.damage.empty()) {
        report_problem(io, subject, copied.damage);
        return -1;
    }
    if (copied.write_error != 0)
        return copied.write_error;
    if (copied.bytes_read < from.member.size) {
        // A file that shrank since it was looked at, or a library cut short.
        report_problem(io, from.shown,
                       "ends early: " + std::to_string(copied.bytes_read) + " of " +
                           std::to_string(from.member.size) + " bytes");
        return -1;
    }
    return 0;
}

// The new library goes into a temporary beside it and takes its name once
// whole. An existing library of that name is compared as the new one is
// written: one that holds exactly its bytes is left as it is, anything
// else is refused unless forced.
struct new_library {
    temporary_file part;
    existing_result old{}; // what has the name already, when it is kept
    bool same = true;      // the bytes so far equal the old one's
    int error = 0;
};

int take_bytes(new_library& made, const char* bytes, std::size_t size) {
    if (made.old.stream && made.same)
        made.same = stream_continues_with(made.old.stream.get(), std::string_view(bytes, size));
    if (made.error == 0)
        made.error = write_bytes(made.part.file, bytes, size);
    return made.error;
}

bool refuse_existing(console& io, const std::string& created) {
    report_problem(io, created, "already exists (--force replaces it); nothing written");
    return false;
}

} // namespace

bool create_library(console& io, const settings& chosen) {
    existing_file existing = chosen.force ? existing_file::replace : existing_file::keep;
    new_library made;
    if (existing == existing_file::keep && entry_exists(chosen.created)) {
        made.old = open_existing_file(chosen.created);
        if (made.old.error != 0)
            return refuse_existing(io, chosen.created);
    }
    plan planned;
    for (const create_input& input : chosen.inputs) {
        if (input.members_of)
            plan_members_of(io, input, chosen.repair, planned);
        else
            plan_file(io, input.path, planned);
    }
    if (planned.sources.size() > most_members) {
        report_problem(io, chosen.created,
                       std::to_string(planned.sources.size()) +
                           " members: a library holds at most 32767");
        planned.refused = true;
    }
    if (planned.refused) {
        report_problem(io, chosen.created, "nothing written");
        return false;
    }

    std::vector<new_member> members;
    auto total = std::int64_t{0};
    for (const source& from : planned.sources) {
        members.push_back(from.member);
        total += from.member.size;
    }
    std::string directory = library_directory_text(members);
    total += static_cast<std::int64_t>(directory.size());
    if (made.old.stream && made.old.size != total)
        return refuse_existing(io, chosen.created);
    made.part = create_temporary_beside(chosen.created);
    if (made.part.error != 0) {
        report_error(io, chosen.created, made.part.error); // the folder it would go into
        return false;
    }
    byte_sink sink = [&made](const char* bytes, std::size_t size) {
        return take_bytes(made, bytes, size);
    };
    int error = sink(directory.data(), directory.size());
    copy_block block = new_copy_block();
    for (std::size_t index = 0; index < planned.sources.size() && error == 0; ++index)
        error = copy_source(io, planned.sources[index], planned, sink, block.bytes);
    if (error == -1) {
        remove_file(made.part.path);
        report_problem(io, chosen.created, "nothing written");
        return false;
    }
    if (int closed = close_descriptor(made.part.file); error == 0)
        error = closed;
    if (error == 0 && made.old.stream) {
        // Left as it is when it holds the new library already.
        remove_file(made.part.path);
        if (!made.same)
            return refuse_existing(io, chosen.created);
    } else if (error == 0) {
        error = publish_file(made.part.path, chosen.created, existing);
    }
    if (error != 0) {
        remove_file(made.part.path);
        report_error(io, chosen.created, error);
        return false;
    }
    // Each member's line, as a listing of the new library shows it.
    member_outputs outputs{"", {}};
    std::vector<record_lines> lines;
    for (const source& from : planned.sources) {
        outputs.files.push_back(from.shown);
        lines.push_back(
            {from.member.name, from.member.type_line, std::to_string(from.member.size)});
    }
    std::vector<dir_entry> entries = directory_of_lines(std::move(lines)).entries;
    outputs.width = file_column_for(outputs.files);
    outputs.terminal = io.safe_output;
    outputs.names_shown = io.names;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        entries[index].type = c64_type_word(entries[index]);
        show_listing_line(io, outputs.files[index], entries[index], outputs);
    }
    return true;
}

} // namespace quarn
