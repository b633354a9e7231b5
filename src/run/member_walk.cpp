#include "run/member_walk.hpp"

#include "run/extraction.hpp"
#include "run/nesting.hpp"

namespace quarn {

bool member_read_whole(const dir_entry& entry, const copy_result& read) {
    return read.read_error == 0 && read.damage.empty() && read.bytes_read >= entry.size;
}

void report_member_read(console& io, const std::string& path, std::size_t index,
                        const dir_entry& entry, const copy_result& read) {
    if (!read.damage.empty())
        report_problem(io, path, member_damage(index + 1, entry, read.damage));
    else if (read.bytes_read < entry.size)
        report_problem(io, path, member_ends_early(index + 1, entry, read.bytes_read));
}

member_catch::member_catch(const container_job& job)
    : job(job), sink([this](const char* bytes, std::size_t size) {
          catch_bytes(caught, this->job, *streaming, {bytes, size});
          return 0;
      }) {}

bool member_catch::open(console& io, std::size_t index, const dir_entry& entry, bool whole,
                        const std::function<bool(container_job& inner)>& inside, bool& opened) {
    return open_nested(io, job, entry, index + 1, caught, whole, [&](container_job& inner) {
        opened = true;
        return inside(inner);
    });
}

bool member_catch::would_open(const dir_entry& entry, bool whole) {
    return may_open(caught, job, entry, whole);
}

namespace {

// A form of parts that may each be left out, walked as any form is.
struct function_form {
    const member_form& parts;
    const dir_entry* streaming = nullptr;
    const byte_sink* caught = nullptr;
    // The form's bytes, after the catch when the member's are caught.
    byte_sink both = [this](const char* bytes, std::size_t size) {
        if (caught != nullptr)
            (*caught)(bytes, size);
        return parts.bytes ? parts.bytes(bytes, size) : 0;
    };

    bool nested() const { return static_cast<bool>(parts.inside) || parts.only_look; }
    bool only_look() const { return parts.only_look; }
    console& judged_on(console& io) const {
        return parts.judged_on != nullptr ? *parts.judged_on : io;
    }
    walk_step begin(std::size_t index, const dir_entry& entry) const {
        return parts.begin ? parts.begin(index, entry) : walk_step::read;
    }
    copy_result read(std::size_t index, const dir_entry& entry, std::FILE* stream,
                     std::span<char> block, member_reading reading, const byte_sink* sink) {
        caught = sink;
        if (parts.read)
            return parts.read(index, entry, both);
        bool reads = sink != nullptr || static_cast<bool>(parts.bytes);
        return copy_member(stream, entry, reads ? &both : nullptr, block, reading);
    }
    bool end(std::size_t index, const dir_entry& entry, const copy_result& read) const {
        return !parts.end || parts.end(index, entry, read);
    }
    bool inside(std::size_t index, container_job& inner) const {
        return parts.inside(index, inner);
    }
    bool after(std::size_t index, bool opened) const {
        return !parts.after || parts.after(index, opened);
    }
};

} // namespace

walk_result walk_members(console& io, const container_job& job, std::FILE* stream,
                         const std::vector<dir_entry>& entries, member_reading reading,
                         std::span<char> block, const member_form& form) {
    function_form walked{form};
    return walk_members_with(io, job, stream, entries, reading, block, walked);
}

} // namespace quarn
