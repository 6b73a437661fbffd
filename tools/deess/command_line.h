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
    // --keep-tree [BASE]: each output at its input's path relative to BASE (default: the inputs' common
    // folder) under --output-dir.
    bool keepTree = false;
    std::string keepBase;
    bool shardByCount = false; // --shard-by count: contiguous parts of equal count, not balanced sizes
    bool summarize = false;    // --summarize: the inputs are manifests to merge into one report
    // A shard's run: the whole list, and each of the shard's inputs' place in it (both empty otherwise,
    // when inputs is the whole list). Every shard checks the whole list for outputs two inputs share.
    std::vector<std::string> list;
    std::vector<size_t> listPlace;
    const std::vector<std::string>& listed() const { return list.empty() ? inputs : list; }
    size_t listIndex(size_t i) const { return listPlace.empty() ? i : listPlace[i]; }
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
