// One input file through the de-esser: read, design for its rate, process, write beside the target and
// rename, and the figures of the summary, the plot and the report.
#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "deess_design.h"
#include "deess_settings.h"
#include "member.h"
#include "stream.h"

namespace deess {

// What the command line set, by settings-table id; unset settings keep the preset's or the library's
// default.
struct Overrides {
    const char* preset = nullptr;
    std::map<int, double> values;
};

// The settings for one sample rate: defaults, then the preset, then the options.
DeessSettings makeSettings(const Overrides& overrides, double sampleRate);

struct JobOptions {
    Overrides overrides;
    bool force = false;
    // The container written to standard output (output "-"): "wav" (sizes unknown), "flac", "ogg", "au".
    std::string streamType = "wav";
    // FLAC's compression level, 0 (fastest) to 8; unset keeps libsndfile's. Other formats ignore it.
    std::optional<int> compression;
};

// The containers --type accepts, and whether name is one of them.
const char* const* streamTypeNames();
bool isStreamType(const std::string& name);

// What the summary, the plot and the report show, for one file.
struct Figures {
    std::string input, output, format;
    double sampleRate = 0;
    int channels = 0;
    long long frames = 0;
    double thresholdDb = 0, splitFrequency = 0, frequency = 0, rangeDb = 0;
    bool relative = false;
    double relativeDb = 0; // relative mode: the threshold against the voice; thresholdDb its floor
    double lowestThresholdDb = 0, highestThresholdDb = 0; // the threshold in force, over the file
    int stereo = DEESS_STEREO_LINKED;                     // DeessStereo, as run (two-channel files)
    bool delta = false;                                   // the output is what the de-esser took away
    // With one detector (mono, linked, summed) the figures below; unlinked stereo gives them per channel
    // in perDetector, and here over the deeper of the two reductions and the louder of the two levels.
    double detectorPeakDb = 0;     // -inf for silence
    double largestReductionDb = 0; // heard at the sibilant frequency, positive dB
    double averageReductionDb = 0; // over the time spent reducing
    double reducingShare = 0;      // 0 to 1
    struct Detector {
        double detectorPeakDb = 0, largestReductionDb = 0, averageReductionDb = 0, reducingShare = 0;
    };
    int detectors = 1;
    Detector perDetector[2];
    double outputPeakDb[2] = {0, 0};
    long long clipped[2] = {0, 0};
    std::vector<double> levelDb;      // per stretch: detection-band level, dBFS
    std::vector<double> reductionDb;  // per stretch: reduction heard, dB (0 or negative)
    std::vector<double> thresholdsDb; // per stretch: the threshold in force, dBFS
    double stretchSeconds = 0;
};

// A stretch counts as reducing when the reduction heard there reaches this.
constexpr double kReducingDb = 0.5;

// The figures of one detector, summed stretch by stretch in the order of the stream (or over detectors
// from to to - 1, of the louder level and the deeper reduction in each stretch); a stream that runs for
// ever adds its stretches as they come.
struct DetectorSums {
    float envelopePeak = 0.0f, minGain = 1.0f;
    double reducingFrames = 0, reductionSum = 0, allFrames = 0;
    void add(const Stretch& s, const DeessDesign& design, int from, int to);
    Figures::Detector figures(const DeessDesign& design) const;
};

struct Progress {
    std::atomic<long long> done{0};
    std::atomic<long long> total{0};
};

struct JobResult {
    bool ok = false;
    bool skipped = false; // a complete output was there already; the figures are empty
    std::string error;    // "FILE: reason"
    std::string note;     // "FILE: what the rate changed", one line, or empty
    Figures figures;
};

// Reads input, writes output; nothing but a complete output file is ever left behind. Input "-" is
// standard input, output "-" standard output.
JobResult runJob(const JobOptions& options, const Member& member, const std::string& input,
                 const std::string& output, Progress& progress);

// Frames of a readable audio file, or -1 (for the progress total).
long long countFrames(const std::string& path);

} // namespace deess
