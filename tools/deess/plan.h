// Each input's output and plot, decided and checked before any audio is read: a name two inputs would
// share, an output that is an input, an existing plot without --force, a folder that cannot take a new
// file, and with --skip-existing an output that is already complete.
#pragma once

#include <string>
#include <vector>

#include "command_line.h"
#include "job.h"

namespace deess {

struct Plan {
    std::vector<JobResult> results; // per input: its plan, and for one that will not run, why
    std::vector<bool> runnable;
};

Plan planOutputs(const CommandLine& line);

bool exists(const std::string& path);
// Whether path names one of the inputs, by any name: device and inode, not spelling.
bool isAnInput(const std::string& path, const std::vector<std::string>& inputs);

} // namespace deess
