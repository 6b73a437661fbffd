// Lines that are not JSON objects (the cut-short last line of a killed run) are skipped and counted. An
// input listed more than once takes its best line, processed over skipped over failed, the later among
// equals: a resumed run's "skipped" does not hide the figures of the run that made the output.
#include "summarize.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <unordered_map>

#include "atomic_file.h"
#include "report.h"
#include "version.h"

namespace deess {
namespace {

// A status other than the two named ranks 1, so an unfamiliar one competes as a failure, and the
// totals loop counts it as one too.
int rank(const std::string& status) { return status == "processed" ? 3 : status == "skipped" ? 2 : 1; }

// The default rank 0 lies below whatever rank() returns, so the first line met for an input is
// stored whatever its status.
struct Entry {
    nlohmann::json line;
    int rank = 0;
};

// The "Hex" field wins over the plain one when both are strings. An empty result means that
// neither was usable, and the reading loop rejects such a line.
std::string key(const nlohmann::json& line, const char* name) {
    const std::string hex = std::string(name) + "Hex";
    if (line.contains(hex) && line[hex].is_string()) return line[hex].get<std::string>();
    return line.contains(name) && line[name].is_string() ? line[name].get<std::string>() : "";
}

// The contains() test has to come first, because operator[] on a const json object needs the key
// to be there.
double numberOr(const nlohmann::json& line, const char* name, double otherwise = 0) {
    return line.contains(name) && line[name].is_number() ? line[name].get<double>() : otherwise;
}

// Elements that are not numbers add nothing, and a missing or non-array field sums to 0.
double sumOf(const nlohmann::json& line, const char* name) {
    double sum = 0;
    if (line.contains(name) && line[name].is_array())
        for (const auto& v : line[name])
            if (v.is_number()) sum += v.get<double>();
    return sum;
}

} // namespace

int summarizeManifests(const std::vector<std::string>& manifests, const std::string& reportPath, bool force) {
    std::vector<std::string> order; // each input's key, in the order first met
    // The map iterates in no useful order, so this list fixes the order of the report's files.
    std::unordered_map<std::string, Entry> entries;
    size_t skippedLines = 0;
    bool unreadable = false;
    for (const std::string& path : manifests) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "deess: %s: cannot be read\n", path.c_str());
            // The remaining manifests are still merged and the report still written; only the exit
            // status records this.
            unreadable = true;
            continue;
        }
        for (std::string text; std::getline(in, text);) {
            if (text.empty()) continue;
            // With exceptions turned off, bad text comes back as a discarded value, which the next
            // test catches.
            nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
            // The order matters: the object test guards the lookups, and a line that passes has a
            // string status, which the second loop reads unchecked.
            if (line.is_discarded() || !line.is_object() || !line.contains("status") ||
                !line["status"].is_string() || key(line, "input").empty()) {
                // Objects without a string status or a usable input are counted here too.
                ++skippedLines;
                continue;
            }
            const std::string input = key(line, "input");
            const int r = rank(line["status"].get<std::string>());
            auto [at, fresh] = entries.try_emplace(input);
            if (fresh) order.push_back(input);
            // Statuses failed, processed, skipped give ranks 1, 3, 2: the second replaces the
            // first and the third is refused. A further processed line would replace the stored
            // one, since equal ranks pass.
            if (r >= at->second.rank) at->second = {std::move(line), r};
        }
    }

    size_t processed = 0, skipped = 0, failed = 0, truncated = 0;
    double frames = 0, seconds = 0, clipped = 0, nonFinite = 0, largest = 0;
    std::string files;
    for (const std::string& input : order) {
        const nlohmann::json& line = entries[input].line;
        const std::string status = line["status"].get<std::string>();
        nlohmann::json file = {{"status", status}, {"input", line["input"]}};
        for (const char* extra : {"inputHex", "output", "outputHex", "error"})
            if (line.contains(extra)) file[extra] = line[extra];
        if (status == "processed") {
            ++processed;
            const double n = numberOr(line, "frames"), rate = numberOr(line, "sampleRate");
            frames += n;
            // 480000 frames at 48000 add 10 seconds; without a positive rate the frames count but
            // no time does.
            if (rate > 0) seconds += n / rate;
            clipped += sumOf(line, "clippedSamples");
            nonFinite += numberOr(line, "nonFiniteSamples");
            if (line.contains("truncated") && line["truncated"] == true) ++truncated;
            largest = std::max(largest, numberOr(line, "largestReductionDb"));
            for (const char* figure : {"frames", "sampleRate", "largestReductionDb", "averageReductionDb"})
                if (line.contains(figure)) file[figure] = line[figure];
        } else if (status == "skipped") {
            ++skipped;
        } else {
            ++failed;
        }
        // The separator precedes each object except the first, so the array has no trailing comma.
        files += std::string(files.empty() ? "" : ",\n") + "    " + file.dump();
    }
    char totals[512];
    std::snprintf(totals, sizeof totals,
                  "{\"frames\": %.0f, \"seconds\": %.3f, \"truncated\": %zu, \"clippedSamples\": %.0f, "
                  "\"nonFiniteSamples\": %.0f, \"largestReductionDb\": %.3f}",
                  frames, seconds, truncated, clipped, nonFinite, largest);
    const std::string text =
        "{\n  \"schemaVersion\": " + std::to_string(kSchemaVersion) +
        ",\n  \"tool\": \"deess\",\n  \"version\": \"" + kToolVersion +
        "\",\n  \"summary\": {\"manifests\": " + std::to_string(manifests.size()) +
        ", \"inputs\": " + std::to_string(order.size()) + ", \"processed\": " + std::to_string(processed) +
        ", \"skipped\": " + std::to_string(skipped) + ", \"failed\": " + std::to_string(failed) +
        ", \"unreadableLines\": " + std::to_string(skippedLines) + ",\n    \"totals\": " + totals +
        "},\n  \"files\": [\n" + files + "\n  ]\n}\n";
    // The notice goes to stderr, which keeps a report on standard output parseable.
    if (skippedLines > 0)
        std::fprintf(stderr, "deess: %zu manifest line%s not JSON (cut short by a kill?) skipped\n",
                     skippedLines, skippedLines == 1 ? "" : "s");
    if (reportPath.empty() || reportPath == "-") {
        std::fputs(text.c_str(), stdout);
        // Output is buffered, so a failed write may show only at the flush.
        if (std::fflush(stdout) != 0) {
            std::fprintf(stderr, "deess: standard output: cannot write\n");
            return 1;
        }
    } else if (const std::string error = writeTextFile(reportPath, text, force); !error.empty()) {
        std::fprintf(stderr, "deess: %s: %s\n", reportPath.c_str(), error.c_str());
        return 1;
    }
    // Failures are counted after merging: an input that failed in one manifest and was processed
    // in another does not raise the status, nor do skipped lines.
    return failed > 0 || unreadable ? 1 : 0;
}

} // namespace deess
