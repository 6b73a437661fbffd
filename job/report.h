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

// One object per file; failed files carry their error instead of figures.
std::string reportJson(const std::vector<JobResult>& results, const std::string& memberName);

// One input of a batch as the manifest lists it; result stays owned by the caller.
struct ManifestEntry {
    std::string input, output;
    const JobResult* result;
};

// One JSON object a line per input, processed, skipped or failed, so that the manifests of a job
// array's shards merge by concatenation.
std::string manifestJsonl(const std::vector<ManifestEntry>& entries, const std::string& memberName);

} // namespace deess
