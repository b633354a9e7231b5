#include "run/own_output.hpp"

#include "formats/library_path.hpp"
#include "run/nesting.hpp"

namespace quarn {

bool refuse_own_output(console& io, const container_job& job,
                       const std::vector<std::string>& names) {
    // The file named as well as the file opened: standard input may be
    // the download itself, and a link may name it under another name.
    std::vector<known_file> selves;
    if (job.download && job.download->identity.links > 0)
        selves.push_back(*job.download);
    // A container's path names it inside the library: it cannot be an output.
    bool contained = job.within != nullptr && !job.within->names.empty();
    if (std::optional<known_file> named = contained ? std::nullopt : know_download(job.path))
        selves.push_back(*named);
    if (!selves.empty() && find_among_outputs(job.directory, names, index_files(selves))) {
        report_problem(io, job.path,
                       "the library is one of its own output files; "
                       "rename it or run in another directory");
        return true;
    }
    std::optional<output_match> other;
    if (job.run_libraries != nullptr)
        other = find_among_outputs(job.directory, names, *job.run_libraries);
    if (!other)
        return false;
    report_problem(io, job.path,
                   path_in(job.directory, other->name) +
                       ", one of its output files, is another library of this run; "
                       "nothing written");
    return true;
}

std::optional<known_file> know_download(const std::string& path) {
    if (std::optional<known_file> found = know_path(path))
        return found;
    std::string directory;
    std::vector<std::string> matches = matches_ignoring_case(path, directory);
    if (matches.size() != 1)
        return std::nullopt;
    return know_path(directory + matches[0]);
}

} // namespace quarn
