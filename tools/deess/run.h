// The jobs of a plan on --jobs worker threads, each result printed in input order as soon as it and all
// before it are done: summaries to the given stream, warnings, notes and errors to stderr, and between
// them, on a terminal, the progress bar.
#pragma once

#include <cstdio>
#include <string>

#include "command_line.h"
#include "member.h"
#include "plan.h"

namespace deess {

struct RunCounts {
    size_t failed = 0, skipped = 0;
    size_t plotsLost = 0;       // plots that could not be written (their audio was)
    bool summariesLost = false; // standard output's reader went away: the run stopped there
};

// The progress line for a terminal of columns columns: the bar, the files, the rate and the time left,
// never reaching the last column.
struct ProgressFigures {
    long long doneMicros = 0, totalMicros = 0;
    bool totalKnown = true;
    size_t filesDone = 0, files = 0;
    double elapsed = 0;
};
std::string progressLine(const ProgressFigures& figures, int columns);

RunCounts runJobs(const CommandLine& line, const Member& member, Plan& plan, FILE* summaries);

} // namespace deess
