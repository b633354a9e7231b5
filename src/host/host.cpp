// The parts of the host that standard C covers on every system.
#include "host/host.hpp"

#include <cerrno>
#include <cstring>

#include "formats/library_path.hpp"

namespace quarn {

file_result open_library(const std::string& path) {
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr)
        return {nullptr, errno};
    return {file_handle(stream), 0};
}

std::string path_in(std::string_view directory, std::string_view name) {
    std::string path(directory);
#ifdef _WIN32
    bool drive_only = path.size() == 2 && path[1] == ':'; // C:name is relative to drive C
#else
    bool drive_only = false;
#endif
    if (!path.empty() && path.back() != '/' && path.back() != path_separator && !drive_only)
        path += path_separator;
    path += name;
    return path;
}

int write_whole_file(const std::string& path, const std::uint8_t* bytes, std::size_t size,
                     existing_file existing) {
    if (existing == existing_file::keep && entry_exists(path))
        return EEXIST;
    std::string temporary;
    file_result part;
    // A short name beside it: the file's own name may already be as long as
    // the system allows.
    std::string folder = path.substr(0, path.find_last_of(path_separators) + 1);
    for (int attempt = 0; attempt < 100 && part.stream == nullptr; ++attempt) {
        temporary = folder + ".quarn" + std::to_string(attempt) + ".part";
        part = create_output_file(temporary, file_mode::binary, existing_file::keep);
        if (part.error != 0 && part.error != EEXIST)
            return part.error;
    }
    if (part.stream == nullptr)
        return part.error;
    std::setvbuf(part.stream.get(), nullptr, _IONBF, 0); // one write of the whole image
    int error = std::fwrite(bytes, 1, size, part.stream.get()) == size ? 0 : errno;
    int close_error = close_output_file(part.stream);
    if (error == 0)
        error = close_error;
    if (error == 0)
        error = publish_file(temporary, path, existing);
    if (error != 0)
        std::remove(temporary.c_str());
    return error;
}

std::optional<output_match> find_among_outputs(const std::string& directory,
                                               const std::vector<std::string>& names,
                                               std::span<const known_file> files) {
    std::string here = folder_key(directory);
    for (std::size_t index = 0; index < files.size(); ++index) {
        const known_file& file = files[index];
        std::vector<std::string> candidates = names;
        // A file of one name can only be reached under that name.
        if (file.identity.links == 1 && file.place.known && !here.empty()) {
            if (file.place.folder != here)
                continue;
            candidates = names_ignoring_case(file.place.name, names);
        }
        for (const std::string& name : candidates)
            if (entry_is_file(path_in(directory, name), file.identity.id))
                return output_match{index, name};
    }
    return std::nullopt;
}

int close_output_file(file_handle& stream) {
    return std::fclose(stream.release()) == 0 ? 0 : errno;
}

} // namespace quarn
