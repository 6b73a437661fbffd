// The jobs of a plan on --jobs worker threads, each result printed in input order as soon as it and all
// before it are done: summaries to the given stream, warnings, notes and errors to stderr, and between
// them, on a terminal, the progress bar.
#pragma once

#include <cstdio>
#include <string>

#include "command_line.h"
#include "manifest.h"
#include "member.h"
#include "plan.h"
#include "report.h"

namespace deess {

struct RunCounts {
    size_t failed = 0, skipped = 0;
    std::string manifestError;  // why the manifest could not take a line, or ""
    size_t plotsLost = 0;       // plots that could not be written (their audio was)
    bool summariesLost = false; // standard output's reader went away: the run stopped there
};

// Each input's manifest line goes to manifest (when given) as soon as the input ends, unless kept[i] says
// an earlier run's line for it is there already. With keepFigures (a report to write) each result goes
// into plan.results once printed; without, it is dropped, so that memory does not grow with the list.
struct RunOutputs {
    ManifestWriter* manifest = nullptr;
    const std::vector<char>* kept = nullptr;
    RunInfo info;
    bool keepFigures = true;
};

RunCounts runJobs(const CommandLine& line, const Member& member, Plan& plan, FILE* summaries,
                  const RunOutputs& outputs);

} // namespace deess
