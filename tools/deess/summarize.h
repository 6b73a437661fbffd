// deess --summarize MANIFEST...: the manifests of a batch's shards (and of its resumed runs) merged into
// one report, each input once, with totals of the figures.
#pragma once

#include <string>
#include <vector>

namespace deess {

// Writes the summary to reportPath ("" or "-": standard output; an existing file only with force).
// Exit status: 0, or 1 when an input failed or a manifest could not be read.
int summarizeManifests(const std::vector<std::string>& manifests, const std::string& reportPath, bool force);

} // namespace deess
