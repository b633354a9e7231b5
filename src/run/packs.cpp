/*
 * Parts of a multi-file download are recognised by their names, folded into one argument, looked
 * up beside each other in their folder and joined into one scratch file. Both the folding and the
 * lookup split a path into folder and name and compare groups by layer and by name, ignoring ASCII
 * case. The lookup yields a list of part paths in which an empty string stands for an absent part,
 * and the reading step relies on that convention.
 */
#include "run/packs.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "formats/library_path.hpp"
#include "formats/library_reader.hpp"

namespace quarn {

namespace {

struct split_path {
    std::string folder; // with its separator; empty for the current folder
    std::string name;
};

// Folder and name joined give the argument back unchanged, as the separator stays with the folder:
// "disks/1!game" splits into "disks/" and "1!game".
split_path split(const std::string& path) {
    std::size_t separator = path.find_last_of(path_separators);
    if (separator == std::string::npos)
        return {{}, path};
    return {path.substr(0, separator + 1), path.substr(separator + 1)};
}

// The group a file name is a part of, alone.
std::optional<named_group> group_of_name(const std::string& name) {
    std::vector<named_group> groups = groups_among({name});
    if (groups.empty())
        return std::nullopt;
    return std::move(groups.front());
}

bool same_group(const named_group& one, const named_group& other) {
    return one.layer == other.layer && lowered_ascii(one.name) == lowered_ascii(other.name);
}

} // namespace

std::vector<std::string> one_argument_a_pack(const std::vector<std::string>& arguments) {
    std::vector<std::string> kept;
    std::vector<std::pair<std::string, named_group>> met;
    for (const std::string& argument : arguments) {
        split_path path = split(argument);
        if (std::optional<named_group> group = group_of_name(path.name)) {
            // Folders are compared as spelled, so "1!game" and "./2!game" are both kept.
            bool again = std::any_of(met.begin(), met.end(), [&](const auto& before) {
                return before.first == path.folder && same_group(before.second, *group);
            });
            if (again)
                continue;
            met.emplace_back(path.folder, std::move(*group));
        }
        kept.push_back(argument);
    }
    return kept;
}

std::optional<pack_found> pack_of_argument(const std::string& argument) {
    split_path path = split(argument);
    std::optional<named_group> given = group_of_name(path.name);
    if (!given)
        return std::nullopt;
    // The one given first, so that its spelling names the group.
    std::vector<std::string> beside{path.name};
    // The given name is in the list already and is skipped here, or it would stand twice in its
    // group. An empty folder is listed as "." but stays empty in the paths built below.
    for (std::string& name : list_directory(path.folder.empty() ? "." : path.folder).names)
        if (std::optional<named_group> group = group_of_name(name);
            group && same_group(*group, *given) && name != path.name)
            beside.push_back(std::move(name));
    for (named_group& group : groups_among(beside)) {
        if (!same_group(group, *given))
            continue;
        pack_found found{group.layer, path.folder + group.name, {}, group.missing};
        // A part is an index into `beside`; a gap becomes an empty path, so that later parts keep
        // their positions.
        for (const std::optional<std::size_t>& part : group.parts)
            found.parts.push_back(part ? path.folder + beside[*part] : std::string());
        return found;
    }
    return std::nullopt;
}

file_handle open_pack(console& io, const pack_found& pack) {
    std::vector<std::string> parts;
    for (const std::string& part : pack.parts) {
        if (part.empty()) {
            parts.emplace_back();
            continue;
        }
        file_result opened = open_download(part);
        if (opened.error != 0) {
            report_error(io, part, opened.error);
            return {};
        }
        std::optional<std::int64_t> size = regular_file_size(opened.stream.get());
        // Checked before the read, which takes the whole part into memory.
        if (!size || *size > whole_layer_limit) {
            report_problem(io, part, "not a part of " + pack.path + ": more than any disk holds");
            return {};
        }
        whole_file bytes = read_whole(opened.stream.get(), static_cast<std::size_t>(*size));
        if (bytes.error != 0) {
            report_error(io, part, bytes.error);
            return {};
        }
        parts.emplace_back(bytes.view());
    }
    // Index 0 only marks a part as present; its bytes stand in `parts` at the same position.
    named_group group{pack.layer, {}, {}, {}};
    for (const std::string& part : pack.parts)
        group.parts.push_back(part.empty() ? std::nullopt : std::optional<std::size_t>(0));
    std::string bytes = group_bytes(group, parts);
    file_result scratch = open_scratch_file();
    std::FILE* spool = scratch.stream.get();
    // The error is tested first, so nothing is written to a stream that did not open. The seek
    // lets the caller read from the first byte.
    if (scratch.error != 0 || std::fwrite(bytes.data(), 1, bytes.size(), spool) != bytes.size() ||
        std::fflush(spool) != 0 || std::fseek(spool, 0, SEEK_SET) != 0) {
        report_problem(io, pack.path,
                       "a scratch file to read its parts into: " +
                           std::string(std::strerror(scratch.error != 0 ? scratch.error : errno)));
        return {};
    }
    return std::move(scratch.stream);
}

} // namespace quarn
