#include "run/output_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace quarn {

namespace {

constexpr std::size_t compare_block = 8192;

// Room is asked for only where it pays: a large file goes out measurably
// faster, a small one would pay a system call for nothing.
constexpr std::int64_t reserve_from = 1 << 20;

void start_writing(output_file& file, file_handle stream) {
    file.stream = std::move(stream);
    std::setvbuf(file.stream.get(), nullptr, _IONBF, 0);
    if (file.expected >= reserve_from) {
        reserve_space(file.stream.get(), file.expected);
        file.reserved = true;
    }
}

// The existing file holds other bytes: it stays, or a fresh file beside it
// takes the equal part and the rest.
void diverge(output_file& file) {
    if (file.existing == existing_file::keep) {
        file.kept = true;
        file.old.reset();
        return;
    }
    temporary_file fresh = create_temporary_beside(file.path);
    if (fresh.error != 0) {
        file.error = fresh.error;
        file.old.reset();
        return;
    }
    file.temporary = fresh.path;
    start_writing(file, std::move(fresh.stream));
    std::rewind(file.old.get());
    char block[compare_block];
    for (std::int64_t left = file.compared; left > 0 && file.error == 0;) {
        auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(left, compare_block));
        std::size_t got = std::fread(block, 1, wanted, file.old.get());
        if (got < wanted)
            file.error = std::ferror(file.old.get()) ? errno : EIO;
        else if (std::fwrite(block, 1, got, file.stream.get()) != got)
            file.error = errno;
        left -= static_cast<std::int64_t>(got);
        file.written += static_cast<std::int64_t>(got);
    }
    file.old.reset();
}

} // namespace

output_file open_output(const std::string& path, existing_file existing, std::int64_t size) {
    output_file file{path, existing};
    file.expected = size;
    file_result created = create_output_file(path, file_mode::binary, existing_file::keep);
    if (created.error == 0) {
        start_writing(file, std::move(created.stream));
        return file;
    }
    if (created.error != EEXIST) {
        file.error = created.error;
        return file;
    }
    existing_result found = open_existing_file(path);
    if (found.error == 0 && found.size == size) {
        file.old = std::move(found.stream);
        file.old_size = found.size;
        return file;
    }
    if (existing == existing_file::keep) {
        file.kept = true;
        return file;
    }
    created = create_output_file(path, file_mode::binary, existing_file::replace);
    if (created.error != 0)
        file.error = created.error;
    else
        start_writing(file, std::move(created.stream));
    return file;
}

int write_output(output_file& file, const char* bytes, std::size_t size) {
    if (file.error != 0 || file.kept)
        return file.error;
    if (file.old) {
        if (file.compared + static_cast<std::int64_t>(size) <= file.old_size &&
            stream_continues_with(file.old.get(), std::string_view(bytes, size))) {
            file.compared += static_cast<std::int64_t>(size);
            return 0;
        }
        diverge(file);
        if (file.error != 0 || file.kept)
            return file.error;
    }
    if (std::fwrite(bytes, 1, size, file.stream.get()) != size)
        file.error = errno;
    file.written += static_cast<std::int64_t>(size);
    return file.error;
}

output_result finish_output(output_file& file) {
    if (file.old && file.error == 0) {
        if (file.compared == file.old_size) {
            file.old.reset();
            return output_result::unchanged;
        }
        diverge(file); // the new bytes end before the old file does
    }
    if (file.kept)
        return output_result::kept;
    if (file.stream) {
        if (file.reserved && file.written < file.expected)
            release_space_beyond_end(file.stream.get());
        int close_error = close_output_file(file.stream);
        if (file.error == 0)
            file.error = close_error;
    }
    if (!file.temporary.empty()) {
        if (file.error == 0)
            file.error = publish_file(file.temporary, file.path, existing_file::replace);
        if (file.error != 0)
            remove_file(file.temporary);
    }
    return file.error == 0 ? output_result::written : output_result::failed;
}

whole_output write_output_file(const std::string& path, existing_file existing,
                               std::string_view bytes) {
    output_file file = open_output(path, existing, static_cast<std::int64_t>(bytes.size()));
    write_output(file, bytes.data(), bytes.size());
    output_result result = finish_output(file);
    return {result, file.error};
}

} // namespace quarn
