// The manifest of a run as it goes: an earlier run's lines for outputs that are still complete are kept,
// then each input's line is appended the moment it ends, so that a run killed at any point leaves a line
// for every complete output and at most one cut-short last line, which readers skip and the next run drops.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "plan.h"
#include "target.h"

namespace deess {

class ManifestWriter {
public:
    ManifestWriter() = default;
    ~ManifestWriter();
    ManifestWriter(const ManifestWriter&) = delete;
    ManifestWriter& operator=(const ManifestWriter&) = delete;

    // Opens the manifest at name (a file, a device or standard output). A file's earlier lines are read:
    // a processed line of an input the plan skips, for the same output, is kept (kept[i] set), and the
    // file is replaced by those lines alone before any audio. When that cannot be done, no earlier file
    // is left under the name. "" or the reason.
    std::string open(const std::string& name, const Target& target, const Plan& plan,
                     std::vector<char>& kept);
    // Appends one line in one write, at once; safe from any thread. "" or the reason (said once).
    std::string append(const std::string& line);
    bool failed() const { return failed_; }

private:
    std::mutex lock_;
    int fd_ = -1;
    bool owned_ = false;
    bool failed_ = false;
};

// A manifest line's input name, exactly (inputHex where the name is not UTF-8), or "" for a line that is
// not a manifest line (a cut-short last line, another document).
struct ManifestLine {
    std::string input, output, status;
    bool valid = false;
};
ManifestLine readManifestLine(const std::string& text);

} // namespace deess
