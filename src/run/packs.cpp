#include "run/packs.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "formats/layers.hpp"
#include "formats/library_path.hpp"
#include "formats/library_reader.hpp"
#include "formats/zipcode.hpp"

namespace quarn {

namespace {

struct split_path {
    std::string folder; // with its separator; empty for the current folder
    std::string name;
};

split_path split(const std::string& path) {
    std::size_t separator = path.find_last_of(path_separators);
    if (separator == std::string::npos)
        return {{}, path};
    return {path.substr(0, separator + 1), path.substr(separator + 1)};
}

std::string pack_key(const split_path& path, const zipcode_name& part) {
    return path.folder + '\n' + lowered_ascii(part.pack);
}

} // namespace

std::vector<std::string> one_argument_a_pack(const std::vector<std::string>& arguments) {
    std::vector<std::string> kept;
    std::vector<std::string> packs;
    for (const std::string& argument : arguments) {
        split_path path = split(argument);
        std::optional<zipcode_name> part = zipcode_part_of(path.name);
        if (part) {
            std::string key = pack_key(path, *part);
            if (std::find(packs.begin(), packs.end(), key) != packs.end())
                continue;
            packs.push_back(key);
        }
        kept.push_back(argument);
    }
    return kept;
}

std::optional<pack_found> pack_of_argument(const std::string& argument) {
    split_path path = split(argument);
    std::optional<zipcode_name> given = zipcode_part_of(path.name);
    if (!given)
        return std::nullopt;
    names_result listed = list_directory(path.folder.empty() ? "." : path.folder);
    std::vector<std::string> beside;
    for (std::string& name : listed.names)
        if (std::optional<zipcode_name> part = zipcode_part_of(name);
            part && lowered_ascii(part->pack) == lowered_ascii(given->pack))
            beside.push_back(std::move(name));
    // The one given first, so that its spelling names the pack.
    beside.insert(beside.begin(), path.name);
    zipcode_pack pack = zipcode_packs(beside).front();
    pack_found found{path.folder + given->pack, {}, missing_zipcode_part(pack)};
    for (const std::optional<std::size_t>& part : pack.parts)
        if (part)
            found.parts.push_back(path.folder + beside[*part]);
    return found;
}

file_handle open_pack(console& io, const std::string& path, const std::vector<std::string>& parts) {
    file_result scratch = open_scratch_file();
    if (scratch.error != 0) {
        report_problem(io, path,
                       "a scratch file to read a ZipCode pack into: " +
                           std::string(std::strerror(scratch.error)));
        return {};
    }
    for (const std::string& part : parts) {
        file_result opened = open_download(part);
        if (opened.error != 0) {
            report_error(io, part, opened.error);
            return {};
        }
        std::optional<std::int64_t> size = regular_file_size(opened.stream.get());
        if (!size || *size > whole_layer_limit) {
            report_problem(io, part, "not a ZipCode part: more than any disk holds");
            return {};
        }
        whole_file bytes = read_whole(opened.stream.get(), static_cast<std::size_t>(*size));
        if (bytes.error != 0) {
            report_error(io, part, bytes.error);
            return {};
        }
        std::string frame = zipcode_frame(bytes.view());
        if (std::fwrite(frame.data(), 1, frame.size(), scratch.stream.get()) != frame.size()) {
            report_problem(io, path,
                           "a scratch file to read a ZipCode pack into: " +
                               std::string(std::strerror(errno)));
            return {};
        }
    }
    if (std::fflush(scratch.stream.get()) != 0 ||
        std::fseek(scratch.stream.get(), 0, SEEK_SET) != 0) {
        report_error(io, path, errno);
        return {};
    }
    return std::move(scratch.stream);
}

} // namespace quarn
