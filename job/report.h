// The figures of a run in the three forms a user meets them: a summary on stdout, an SVG picture and a
// JSON document for pipelines.
#pragma once

#include <string>
#include <vector>

#include "job.h"

namespace deess {

std::string summaryText(const Figures& f, const std::string& memberName);

// Two panels over one time axis: the sibilant-band level against the threshold, and the reduction heard.
std::string plotSvg(const Figures& f);

// What every report and manifest line says about the run besides the files: the member, and the preset
// the settings started from ("" for none), for information only (the settings themselves are recorded).
struct RunInfo {
    std::string memberName;
    std::string preset;
};

// One object per file; failed files carry their error instead of figures.
std::string reportJson(const std::vector<JobResult>& results, const RunInfo& run);

// One input of a batch as the manifest lists it; result stays owned by the caller.
struct ManifestEntry {
    std::string input, output;
    const JobResult* result;
};

// One JSON object a line per input, processed, skipped or failed, so that the manifests of a job
// array's shards merge by concatenation.
std::string manifestJsonl(const std::vector<ManifestEntry>& entries, const RunInfo& run);

// Text as JSON and SVG can carry it: valid UTF-8 is kept, and each byte that is not is written as
// U+FFFD. validUtf8 says whether there was any such byte (then the JSON also gives the name in hex).
std::string validUtf8(const std::string& text, bool* changed = nullptr);

} // namespace deess
