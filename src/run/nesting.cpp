/*
 * Catches a member's bytes as they stream by and, when they prove to be a container, opens them as
 * a job of its own one level down. enter_nesting comes first for the library, since the catching
 * and judging read job.within and its budget without a check. Blocks then pass through
 * catch_bytes, which decides on a short probe and spools candidates to a scratch file. After the
 * last block open_nested or may_open judges the catch and resets it for the next member. Every
 * level points at the one budget held by the root, so depth buys no new allowance.
 */
#include "run/nesting.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "formats/arc.hpp"
#include "formats/archive.hpp"
#include "formats/containers.hpp"
#include "formats/disk_reader.hpp"
#include "formats/layers.hpp"
#include "formats/library_path.hpp"
#include "run/extraction.hpp"

namespace quarn {

namespace {

constexpr std::size_t container_buffer_size = 64 * 1024;

int write_scratch(std::FILE* scratch, std::string_view bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), scratch) == bytes.size() ? 0 : errno;
}

// Appends to the scratch file unless an earlier block already settled the matter: after a write
// error or a crossed bound the remaining blocks are dropped, and judge later turns the flag or
// error into a verdict.
void spool(container_catch& caught, const container_job& job, std::string_view bytes) {
    nesting_budget& budget = *job.within->budget;
    if (!caught.candidate || caught.error != 0 || caught.over_budget || bytes.empty())
        return;
    if (job.within->names.empty()) // below the library, every byte counts already
        budget.produced += static_cast<std::int64_t>(bytes.size());
    // The block is charged before this test, so the one that crosses the bound is not written.
    // With a limit of 1,000 and 990 produced, 10 more bytes still go in, and the next single byte
    // sets over_budget.
    if (budget.produced > budget.limit) {
        caught.over_budget = true;
        return;
    }
    caught.error = write_scratch(caught.scratch.get(), bytes);
}

// The member may be a container: its bytes from here on go to a scratch file.
void decide(container_catch& caught, const container_job& job, const dir_entry& entry) {
    caught.decided = true;
    caught.candidate = may_hold_members(caught.first, entry.size);
    if (!caught.candidate)
        return;
    file_result scratch = open_scratch_file();
    caught.scratch = std::move(scratch.stream);
    // A failed open leaves its error here, which makes the spool below return at once, so nothing
    // is written through a stream that did not open.
    caught.error = scratch.error;
    spool(caught, job, caught.first);
}

// Told as opening tells it: the bytes past the first that a kind asks
// for are read from the scratch file.
bool confirmed(container_catch& caught) {
    std::FILE* scratch = caught.scratch.get();
    return caught.named || wraps_a_container(caught.first) ||
           tell_container(caught.first, caught.seen, [scratch](further_bytes further) {
               return bytes_at(scratch, further.at, further.size);
           }).has_value();
}

// Every field goes back to its initial state, the scratch file closed with it unless open_nested
// has released it first. A leftover `named` or `seen` would misjudge the next member.
void reset(container_catch& caught) {
    caught.first.clear();
    caught.scratch.reset();
    caught.seen = 0;
    caught.decided = caught.candidate = caught.over_budget = false;
    caught.error = 0;
    caught.named.reset();
}

} // namespace

// The job and its manifest are left pointing into `root`, so `root` must outlive both and must not
// move. For "in/games.lbr" the trail is "games.lbr" and host_text 9: the whole trail is host text
// until a level below adds a name that is not.
void enter_nesting(nesting_root& root, container_job& job, std::FILE* library,
                   const container_directory& directory) {
    if (job.within != nullptr)
        return;
    // Behind a gzip layer the bound is the download's, and what the layer
    // gave counts against it.
    std::int64_t size =
        directory.packed_size >= 0 ? directory.packed_size : regular_file_size(library).value_or(0);
    root.budget.limit = download_bound(size);
    root.budget.produced = directory.layer_bytes;
    std::string_view path = job.path;
    std::size_t separator = path.find_last_of(path_separators);
    root.top.trail =
        path == standard_input_name
            ? std::string(standard_input_stem)
            : std::string(separator == std::string_view::npos ? path : path.substr(separator + 1));
    root.top.host_text = root.top.trail.size();
    root.top.budget = &root.budget;
    job.within = &root.top;
    if (job.manifest != nullptr)
        job.manifest->nested_path = &root.top.names;
}

// `made` belongs to the caller and must outlive `inner`, whose manifest points into it. The
// manifest in turn points at the names of inner.within, so that has to be set before this call and
// live as long.
bool manifest_inside(console& io, const container_job& outer, container_job& inner,
                     std::optional<container_manifest>& made) {
    if (outer.manifest == nullptr)
        return true;
    made = new_container_manifest(io, outer.argument, outer.manifest->sums);
    if (!made)
        return false;
    made->nested_path = &inner.within->names;
    made->nested_host_names = host_names_of(*inner.within);
    made->take_record = outer.manifest->take_record;
    inner.manifest = &*made;
    return true;
}

void catch_bytes(container_catch& caught, const container_job& job, const dir_entry& entry,
                 std::string_view bytes) {
    caught.seen += static_cast<std::int64_t>(bytes.size());
    // What a library gives: every byte inside its containers, and its own
    // containers' bytes as they are read again.
    if (!job.within->names.empty())
        job.within->budget->produced += static_cast<std::int64_t>(bytes.size());
    if (caught.decided) {
        if (caught.candidate)
            spool(caught, job, bytes);
        return;
    }
    // Never zero here, because filling the probe sets `decided`. If the probe were 512 bytes with
    // 500 held, a block of 100 would give it 12, and the other 88 would go to the scratch file
    // after decide has written the first 512, keeping the bytes in order.
    std::size_t wanted = container_probe_size - caught.first.size();
    caught.first.append(bytes.substr(0, wanted));
    if (caught.first.size() < container_probe_size)
        return;
    decide(caught, job, entry);
    if (bytes.size() > wanted)
        spool(caught, job, bytes.substr(wanted));
}

namespace {

// `none` covers a member read short or damaged as well as a plain file, which is why open_nested
// says nothing for it.
enum class container_verdict { none, over_budget, scratch_failed, too_deep, opens };

// What the member just read turned out to be, nothing said; a scratch
// file's failure is left in `caught.error`.
container_verdict judge(container_catch& caught, const container_job& job, const dir_entry& entry,
                        bool whole) {
    // A member shorter than the probe never filled it, so catch_bytes left the decision open; it
    // is made now on what there is.
    if (!caught.decided)
        decide(caught, job, entry);
    // A member cut short or damaged is reported as such, and not looked into.
    if (!caught.candidate || !whole || caught.seen != entry.size)
        return container_verdict::none;
    if (caught.over_budget)
        return container_verdict::over_budget;
    // Buffered writes may fail only now, and confirmed reads the file back, so the flush has to
    // come before it. The error test goes first because the stream may not exist when opening it
    // failed.
    if (caught.error == 0 && std::fflush(caught.scratch.get()) != 0)
        caught.error = errno;
    if (caught.error != 0)
        return container_verdict::scratch_failed;
    // A program may only look like a self-dissolving archive.
    if (!confirmed(caught))
        return container_verdict::none;
    // The library has 0 names and a container directly in it is opened with 1. At 8 names the job
    // already stands at the deepest level, and a container in it would be the ninth.
    if (job.within->names.size() >= nesting_limit)
        return container_verdict::too_deep;
    return container_verdict::opens;
}

} // namespace

bool open_nested(console& io, const container_job& job, const dir_entry& entry, std::size_t number,
                 container_catch& caught, bool whole,
                 const std::function<bool(container_job&)>& open) {
    container_verdict verdict = judge(caught, job, entry, whole);
    bool nothing_wrong = true;
    switch (verdict) {
    case container_verdict::none:
        break;
    case container_verdict::over_budget:
        report_problem(io, job.path,
                       member_damage(number, entry,
                                     "not opened: what the download holds has given more than " +
                                         std::to_string(job.within->budget->limit) +
                                         " bytes, the most one download may give (1 GiB, or "
                                         "1,000 times its size)"));
        nothing_wrong = false;
        break;
    case container_verdict::scratch_failed:
        report_problem(io, job.path,
                       member_damage(number, entry,
                                     "not opened: a scratch file: " +
                                         std::string(std::strerror(caught.error))));
        nothing_wrong = false;
        break;
    // A limit reached is no damage: the member stays a file, a note says so, and the result
    // remains true.
    case container_verdict::too_deep:
        note(io, job.path,
             member_damage(number, entry,
                           "a container " + std::to_string(nesting_limit + 1) +
                               " levels down, kept as a file (--nested opens " +
                               std::to_string(nesting_limit) + ")"));
        break;
    case container_verdict::opens:
        // Writing left the position at the end, and confirmed may have moved it; the inner job
        // must read from the first byte.
        if (std::fseek(caught.scratch.get(), 0, SEEK_SET) != 0) {
            report_error(io, job.path, errno);
            nothing_wrong = false;
            break;
        }
        // `below` and the read buffer live only for this call, so `open` must close the stream and
        // drop what points at either before it returns.
        nesting below{job.within->names, trail_of(*job.within, entry),
                      host_text_of(*job.within, entry), job.within->budget};
        below.names.push_back(entry.stored_name);
        container_job inner = job;
        inner.path = job.path + ": " + entry.stored_name;
        // Ownership passes to the inner job as a bare pointer, which open_directory puts back into
        // a handle. Release and the copy of `named` must precede the reset, which would close the
        // file and clear the layer.
        inner.opened = caught.scratch.release();
        inner.layer_by_name = caught.named;
        // Read in large blocks, as the library is: the default buffer
        // would take a system call for every 4 KiB. The same memory comes
        // back for the next container, its pages mapped already.
        std::unique_ptr<char[]> buffer(new char[container_buffer_size]);
        inner.read_buffer = {buffer.get(), container_buffer_size};
        inner.within = &below;
        // The copied job still points at the outer container's manifest; manifest_inside gives the
        // inner one its own.
        inner.manifest = nullptr;
        reset(caught);
        return open(inner);
    }
    reset(caught);
    return nothing_wrong;
}

// Over the bound and a failed scratch file count as yes, since the member is a container whose
// opening will report the trouble. One too deep counts as no, because it is kept as a plain file.
bool may_open(container_catch& caught, const container_job& job, const dir_entry& entry,
              bool whole) {
    container_verdict verdict = judge(caught, job, entry, whole);
    reset(caught);
    // What stops a container from opening is said when it is opened.
    return verdict == container_verdict::opens || verdict == container_verdict::over_budget ||
           verdict == container_verdict::scratch_failed;
}

void keep_within_bound(console& io, const container_job& job, container_directory& directory) {
    const nesting_budget& budget = *job.within->budget;
    // The count starts from what was already produced, and the budget itself is not changed. With
    // a limit of 1,000 and 700 produced, members of 200, 150 and 10 bytes add up to 900, then
    // 1,050: the first stays and the other two are dropped.
    cut_to_bound(io, job.path, directory, budget.limit, budget.produced);
}

std::string nested_folder_name(const std::string& file) {
    return file + ".d";
}

std::string claim_nested_folder(name_book& book, const std::vector<std::string>& files,
                                const std::string& file) {
    // The book is filled on the first claim only, so one book must serve one level and its one set
    // of files. For "a/b/c" it takes "a", "a/b" and "a/b/c", in lower case so that names differing
    // only in ASCII case count as the same.
    if (book.taken.empty())
        for (const std::string& path : files)
            for (std::size_t slash = path.find('/');; slash = path.find('/', slash + 1)) {
                book.taken.insert(lowered_ascii(std::string_view(path).substr(0, slash)));
                // The whole path was just inserted. Leaving here matters: npos + 1 wraps to 0, and
                // the search would start over without end.
                if (slash == std::string::npos)
                    break;
            }
    return book.claim(file, ".d");
}

} // namespace quarn
