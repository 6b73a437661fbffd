// Each input's output and plot, decided and checked before any audio is read: a name two inputs would
// share, an output that is an input, an existing plot without --force, a folder that cannot take a new
// file, and with --skip-existing an output that is already complete.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "command_line.h"
#include "job.h"

namespace deess {

// One input as planned: where its results go, and for one that will not run, why (or that its output
// is there complete). A record this small per input keeps a long list's memory small.
struct PlannedInput {
    JobPlan plan;
    std::string error;
    bool skipped = false;
};

struct Plan {
    std::vector<PlannedInput> inputs;
    std::vector<bool> runnable;
    std::vector<JobResult> results; // filled by the run, in input order, when a report needs them
};

Plan planOutputs(const CommandLine& line);

bool exists(const std::string& path);

// The inputs' files by device and inode, looked up without a pass over the list, so that the
// output-is-an-input checks of a long list do not grow as its square.
class InputFiles {
public:
    explicit InputFiles(const std::vector<std::string>& inputs);
    bool contains(const std::string& path) const;

private:
    std::set<std::pair<unsigned long long, unsigned long long>> files_;
};

// Every folder of dir, as mkdir -p makes them: one another run creates at the same moment is as good as
// one made here. false with "FOLDER: reason" in error.
bool makeFolders(const std::string& dir, std::string& error);

// The absolute path without "." and ".." parts or doubled slashes, by its spelling alone.
std::string lexicalPath(const std::string& path);
// Whether path names one of the inputs, by any name: device and inode, not spelling.
bool isAnInput(const std::string& path, const std::vector<std::string>& inputs);

} // namespace deess
