#include "run/member_walk.hpp"

#include "run/extraction.hpp"
#include "run/nesting.hpp"

namespace quarn {

bool read_whole(const dir_entry& entry, const copy_result& read) {
    return read.read_error == 0 && read.damage.empty() && read.bytes_read >= entry.size;
}

void report_member_read(console& io, const std::string& path, std::size_t index,
                        const dir_entry& entry, const copy_result& read) {
    if (!read.damage.empty())
        report_problem(io, path, member_damage(index + 1, entry, read.damage));
    else if (read.bytes_read < entry.size)
        report_problem(io, path, member_ends_early(index + 1, entry, read.bytes_read));
}

walk_result walk_members(console& io, const container_job& job, std::FILE* stream,
                         const std::vector<dir_entry>& entries, member_reading reading,
                         std::span<char> block, const member_form& form) {
    walk_result result;
    bool nested = static_cast<bool>(form.inside) || form.only_look;
    container_catch caught;
    const dir_entry* streaming = nullptr;
    bool catching = false;
    byte_sink sink = [&](const char* bytes, std::size_t size) {
        if (catching)
            catch_bytes(caught, job, *streaming, {bytes, size});
        return form.bytes ? form.bytes(bytes, size) : 0;
    };
    bool reads = nested || static_cast<bool>(form.bytes);
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const dir_entry& entry = entries[index];
        walk_step step = form.begin ? form.begin(index, entry) : walk_step::read;
        if (step == walk_step::stop) {
            result.completed = false;
            return result;
        }
        if (step == walk_step::skip)
            continue;
        streaming = &entry;
        catching = nested && step == walk_step::read;
        copy_result read =
            form.read ? form.read(index, entry, sink)
                      : copy_member(stream, entry, reads ? &sink : nullptr, block, reading);
        if (form.end && !form.end(index, entry, read)) {
            result.completed = false;
            return result;
        }
        bool opened = false;
        if (nested && step == walk_step::read && form.only_look) {
            opened = may_open(caught, job, entry, read_whole(entry, read));
        } else if (nested && step == walk_step::read) {
            console& judged = form.judged_on != nullptr ? *form.judged_on : io;
            result.inside_whole =
                open_nested(judged, job, entry, index + 1, caught, read_whole(entry, read),
                            [&](container_job& inner) {
                                opened = true;
                                return form.inside(index, inner);
                            }) &&
                result.inside_whole;
        }
        if (form.after && !form.after(index, opened)) {
            result.completed = false;
            return result;
        }
    }
    return result;
}

} // namespace quarn
