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
    std::string settingsFrom; // --settings-from: the report or manifest whose settings the run takes
    int jobs = 1;
    bool analyze = false, skipExisting = false;
    bool batch = false;     // given by list or shard, even when its share is empty
    bool demoAsked = false; // --demo
    bool demo() const { return demoAsked; }
    // What goes to standard output besides the summaries: audio (-o -), the report or the manifest.
    bool stdoutTaken() const;
};

// Reads argv. Bad usage (no argument at all among it) prints the reason and exits 2; --help and --version
// print and exit 0; a file list or a record of settings that cannot be read exits 1.
CommandLine parseCommandLine(int argc, char** argv);

} // namespace deess
