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

void start_writing(output_file& file, descriptor stream) {
    file.stream = std::move(stream);
    std::int64_t room = std::min(file.expected, file.rules.reserve_limit);
    if (room >= reserve_from) {
        reserve_space(file.stream, room);
        file.reserved = true;
    }
}

// A fresh file beside the old one takes its equal part, then the rest, and
// its name at the end.
void stage(output_file& file) {
    temporary_file fresh = create_temporary_beside(file.path);
    if (fresh.error != 0) {
        file.error = fresh.error;
        file.old.reset();
        return;
    }
    file.temporary = fresh.path;
    start_writing(file, std::move(fresh.file));
    if (file.old)
        std::rewind(file.old.get());
    char block[compare_block];
    for (std::int64_t left = file.compared; left > 0 && file.error == 0;) {
        auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(left, compare_block));
        std::size_t got = std::fread(block, 1, wanted, file.old.get());
        if (got < wanted)
            file.error = std::ferror(file.old.get()) ? errno : EIO;
        else
            file.error = write_bytes(file.stream, block, got);
        left -= static_cast<std::int64_t>(got);
        file.written += static_cast<std::int64_t>(got);
    }
    file.old.reset();
}

// The existing file holds other bytes: it stays, or is replaced.
void diverge(output_file& file) {
    if (file.rules.existing == existing_file::keep) {
        file.kept = true;
        file.old.reset();
        return;
    }
    stage(file);
}

// The existing file holds the first part of the bytes and nothing else:
// the rest is appended to it. A file of other names too is not written
// through them: it is completed beside and renamed.
void complete(output_file& file) {
    if (file.old_links == 1) {
        note_unfinished(file.path, file.old_size);
        if (descriptor_result appended = open_to_append(file.path, file.old.get()); appended.file) {
            file.completing = true;
            file.old.reset();
            start_writing(file, std::move(appended.file));
            return;
        }
        forget_unfinished(file.path);
    }
    stage(file);
}

void make_fresh(output_file& file, existing_file existing) {
    bool noted = !file.rules.in_place;
    if (noted)
        note_unfinished(file.path);
    descriptor_result created = create_output_file(file.path, existing);
    file.error = created.error;
    if (created.error == 0) {
        file.fresh = true;
        start_writing(file, std::move(created.file));
    } else if (noted) {
        forget_unfinished(file.path);
    }
}

// What a failed file leaves: nothing it made, and what it found as it was.
void take_back(output_file& file) {
    if (!file.temporary.empty())
        remove_file(file.temporary);
    else if (file.fresh && !file.rules.in_place)
        remove_file(file.path);
    else if (file.completing)
        forget_unfinished(file.path); // cut back before it was closed
}

} // namespace

output_file open_output(std::string path, const output_rules& rules, std::int64_t size) {
    output_file file{std::move(path), rules};
    file.expected = size;
    make_fresh(file, existing_file::keep);
    if (file.error != EEXIST)
        return file;
    file.error = 0;
    existing_result found = open_existing_file(file.path);
    if (found.kind == entry_kind::special) {
        file.special = true;
        return file;
    }
    if (found.error == 0 && found.size <= size) {
        file.old = std::move(found.stream);
        file.old_size = found.size;
        file.old_links = found.links;
        return file;
    }
    if (rules.existing == existing_file::keep) {
        file.kept = true;
    } else if (rules.in_place) {
        make_fresh(file, existing_file::replace); // the system says what is in the way
    } else if (found.kind == entry_kind::directory) {
        file.error = EISDIR;
    } else {
        stage(file);
    }
    return file;
}

int write_output(output_file& file, const char* bytes, std::size_t size) {
    if (file.error != 0 || file.kept || file.special)
        return file.error;
    if (file.old) {
        auto within = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(size), file.old_size - file.compared));
        if (stream_continues_with(file.old.get(), std::string_view(bytes, within))) {
            file.compared += static_cast<std::int64_t>(within);
            bytes += within;
            size -= within;
            if (size == 0)
                return 0;
            complete(file);
        } else {
            diverge(file);
        }
        if (file.error != 0 || file.kept)
            return file.error;
    }
    file.error = write_bytes(file.stream, bytes, size);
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
    if (file.special)
        return output_result::not_regular;
    if (file.stream) {
        if (file.error != 0 && file.completing)
            truncate_file(file.stream, file.old_size);
        else if (file.reserved && file.written < file.expected)
            release_space_beyond_end(file.stream);
        int close_error = close_descriptor(file.stream);
        if (file.error == 0)
            file.error = close_error;
    }
    if (file.error == 0 && !file.temporary.empty())
        file.error = publish_file(file.temporary, file.path, existing_file::replace);
    if (file.error != 0) {
        take_back(file);
        return output_result::failed;
    }
    if ((file.fresh && !file.rules.in_place) || file.completing)
        forget_unfinished(file.path);
    return output_result::written;
}

void abandon_output(output_file& file) {
    file.old.reset();
    if (file.stream) {
        if (file.completing)
            truncate_file(file.stream, file.old_size);
        close_descriptor(file.stream);
    }
    take_back(file);
}

whole_output write_output_file(const std::string& path, const output_rules& rules,
                               std::string_view bytes) {
    output_file file = open_output(path, rules, static_cast<std::int64_t>(bytes.size()));
    write_output(file, bytes.data(), bytes.size());
    output_result result = finish_output(file);
    return {result, file.error};
}

} // namespace quarn
