// The command line read into what a run needs: the job options (the settings through the settings table),
// the files and the batch. Bad usage ends the program here, with the reason and status 2.
#pragma once

#include <string>
#include <vector>

#include "job.h"

namespace deess {

struct CommandLine {
    JobOptions options;
    std::vector<std::string> inputs; // as given, with --files-from's, and only the shard's share
    std::string output, outputDir, memberArg, plotPath, reportPath, manifestPath;
    int jobs = 1;
    bool analyze = false, skipExisting = false;
    bool batch = false; // given by list or shard: never the demo, even when its share is empty
    bool demo() const { return inputs.empty() && !batch; }
};

// Reads argv. Bad usage prints the reason and exits 2; --help and --version print and exit 0; a file list
// that cannot be read exits 1.
CommandLine parseCommandLine(int argc, char** argv);

} // namespace deess
