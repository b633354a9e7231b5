// Before anything is read or written: each library argument resolved, told
// where its outputs go, and checked against the other libraries of the run.
#pragma once

#include <string>
#include <vector>

#include "formats/library_path.hpp"
#include "host/host.hpp"
#include "run/opening.hpp"
#include "run/options.hpp"

namespace quarn {

struct planned_library {
    container_job job;
    std::string subject; // what a failed resolution is reported under
    int error = 0;
    std::string clash{}; // why it writes nothing: another library of the run would write there too
    bool folder = false; // the argument names a folder
    // Its outputs take a name of their own, as another library's take its
    // name (GAMES.LBR and games.lbr): what is said before it runs.
    std::string renamed{};
    // --dat=FILE: where its game of the catalogue goes, to be written in
    // the downloads' order once all are read.
    std::string* catalogue = nullptr;
};

// The library path, or what its failure is reported under.
struct resolution {
    resolved_path resolved;
    std::string subject;
};

// One library resolved, as named: for a run that plans each as it comes.
planned_library plan_library(const settings& chosen, const std::string& argument);

// Every library of the run, in the order given.
std::vector<planned_library> plan_libraries(const settings& chosen);

// The run's libraries as files, so that a library's outputs can be checked
// against all of them at the cost of one.
file_index index_run_libraries(const std::vector<planned_library>& plan);

// A library named on the command line (also by --members-of).
resolution resolve_argument(const std::string& argument);

// Why a single image named without a disk kind is not written; "" when it is.
std::string unnamed_disk_kind(const settings& chosen);

} // namespace quarn
