// The one walk over a container's members that every form takes: each
// member's bytes come through its kind's row, one call a member, to what
// the form does with them, and under -x they are caught as they stream by,
// so that a member that is a container is opened one level down once its
// bytes are in. What is told of a group of members, or of one member, is
// told here for every form alike.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "formats/containers.hpp"
#include "formats/layers.hpp"
#include "formats/member_bytes.hpp"
#include "run/console.hpp"
#include "run/nesting.hpp"
#include "run/opening.hpp"

namespace quarn {

enum class walk_step {
    read,         // read the member, and under -x look inside it
    read_as_file, // read it, known to be no container to open
    skip,         // pass over it unread: the form said why
    stop,         // end the walk: the form said why
};

// What a form does with each member as the walk reads it. Each part may
// be left out.
struct member_form {
    // Before member `index` is read.
    std::function<walk_step(std::size_t index, const dir_entry& entry)> begin{};
    // How member `index` is read, where a form needs less than every byte
    // of a library's (its first bytes, to tell a container); through its
    // kind's row otherwise.
    std::function<copy_result(std::size_t index, const dir_entry& entry, const byte_sink& sink)>
        read{};
    // Its bytes, block by block: 0, or the system's error number after a
    // failed write. Without it the member's bytes are passed over.
    byte_sink bytes{};
    // What reading it gave; false ends the walk (the form said why).
    std::function<bool(std::size_t index, const dir_entry& entry, const copy_result& read)> end{};
    // -x: what is done with a member that is a container once its bytes
    // are in, opened as `inner` one level down; false when it was not whole.
    std::function<bool(std::size_t index, container_job& inner)> inside{};
    // After member `index` and, under -x, what was inside it: whether it
    // was opened as a container. False ends the walk (the form said why).
    std::function<bool(std::size_t index, bool opened)> after{};
    // The console containers inside are judged on (one that says nothing
    // for a walk that repeats another's).
    console* judged_on = nullptr;
    // Only whether a member would be opened is asked: `inside` is not run,
    // nothing is said, and `after` is told it was opened.
    bool only_look = false;
};

// Whether a member may be part of a container told by names (a ZipCode
// pack's part), whose bytes are all kept whatever they look like.
bool told_by_name(const dir_entry& entry);

// Whether reading a member gave all of it, undamaged.
bool member_read_whole(const dir_entry& entry, const copy_result& read);

struct walk_result {
    bool completed = true;    // every member was met; false after a form's `stop` or `end`
    bool inside_whole = true; // every container opened inside was whole
};

// Walks the members of `entries`, read from `stream` as `reading` says,
// through `form`. `block` is the copy block for every member.
walk_result walk_members(console& io, const container_job& job, std::FILE* stream,
                         const std::vector<dir_entry>& entries, member_reading reading,
                         std::span<char> block, const member_form& form);

// Under -x: each member's bytes caught as they stream by, and a container
// among them opened, or only looked at, once its bytes are in.
struct member_catch {
    explicit member_catch(const container_job& job);
    member_catch(const member_catch&) = delete;
    member_catch& operator=(const member_catch&) = delete;

    const container_job& job;
    container_catch caught{};
    const dir_entry* streaming = nullptr;
    byte_sink sink; // catches the bytes of `streaming`
    // Members that are one container together, told by their names (a
    // ZipCode pack's parts): the bytes of each whole group's parts, kept as
    // they stream by, and the group opened after the last of them.
    std::vector<named_group> packs{};
    std::vector<std::vector<std::string>> pack_bytes{};
    std::vector<bool> pack_whole{};
    std::string* keeping = nullptr;
    bool looking = false; // the bytes streaming are caught to tell a container

    // Finds the packs among `entries`; a pack that lacks a part is said.
    void find_packs(console& io, const std::vector<dir_entry>& entries);
    // Member `index` is about to be read: its bytes are kept when it is a
    // pack's part, and then true.
    bool keep_if_part(std::size_t index);
    // Member `index` read: when it was a pack's last part, the pack is
    // opened as `open` opens a container, or only looked at.
    bool open_pack(console& io, std::size_t index, const std::vector<dir_entry>& entries,
                   bool whole,
                   const std::function<bool(std::size_t first, container_job& inner)>& inside,
                   bool only_look, bool& opened);

    // Member `index` read (whole or not): when it is a container, `inside`
    // runs on it one level down and `opened` is set; false when what was
    // inside was not whole, or it could not be opened.
    bool open(console& io, std::size_t index, const dir_entry& entry, bool whole,
              const std::function<bool(container_job& inner)>& inside, bool& opened);
    // Whether it would be opened, with nothing said.
    bool would_open(const dir_entry& entry, bool whole);
};

// The walk over any form that has member_form's parts as functions:
// nested(), only_look(), judged_on(io), begin, read (given the catch's sink
// when the member's bytes are caught), end, inside and after. Dissolving's
// form is such a struct, so that the walk costs its hot path no call.
template <typename Form>
walk_result walk_members_with(console& io, const container_job& job, std::FILE* stream,
                              const std::vector<dir_entry>& entries, member_reading reading,
                              std::span<char> block, Form& form) {
    walk_result result;
    std::optional<member_catch> catching;
    if (form.nested()) {
        catching.emplace(job);
        catching->find_packs(form.judged_on(io), entries);
    }
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const dir_entry& entry = entries[index];
        walk_step step = form.begin(index, entry);
        if (step == walk_step::stop) {
            result.completed = false;
            return result;
        }
        if (step == walk_step::skip)
            continue;
        bool looks = catching && step == walk_step::read;
        // A pack's part is kept even when read as a file: it is one, and
        // its pack is opened after its last part.
        bool part = catching && catching->keep_if_part(index);
        if (looks || part) {
            catching->streaming = &entry;
            catching->looking = looks;
        }
        copy_result read = form.read(index, entry, stream, block, reading,
                                     looks || part ? &catching->sink : nullptr);
        if (!form.end(index, entry, read)) {
            result.completed = false;
            return result;
        }
        bool opened = false;
        if (looks && form.only_look()) {
            opened = catching->would_open(entry, member_read_whole(entry, read));
        } else if (looks) {
            result.inside_whole =
                catching->open(
                    form.judged_on(io), index, entry, member_read_whole(entry, read),
                    [&](container_job& inner) { return form.inside(index, inner); }, opened) &&
                result.inside_whole;
        }
        // The pack stands beside its parts, each of them a file too; only
        // a look asks whether anything is opened.
        bool pack_opened = false;
        if (part)
            result.inside_whole =
                catching->open_pack(
                    form.judged_on(io), index, entries, member_read_whole(entry, read),
                    [&](std::size_t first, container_job& inner) {
                        return form.inside(first, inner);
                    },
                    form.only_look(), pack_opened) &&
                result.inside_whole;
        opened = opened || (pack_opened && form.only_look());
        if (!form.after(index, opened)) {
            result.completed = false;
            return result;
        }
    }
    return result;
}

// Says what reading member `index` gave when it is not the whole member:
// damage in its bytes, or fewer bytes than it holds. A read error is said
// by the caller, which must stop.
void report_member_read(console& io, const std::string& path, std::size_t index,
                        const dir_entry& entry, const copy_result& read);

} // namespace quarn
