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

RunCounts runJobs(const CommandLine& line, const Member& member, Plan& plan, FILE* summaries);

} // namespace deess
