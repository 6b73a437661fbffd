// One input file through the de-esser: read, design for its rate, process, write the output and the plot
// as files that appear whole, and the figures of the summary, the plot and the report.
#pragma once

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "deess_design.h"
#include "deess_settings.h"
#include "member.h"
#include "settings_rule.h"
#include "stream.h"

namespace deess {

// A message of the design library ("frequency: ...") with the setting named as the option that sets it,
// in the user's own spelling where they typed one.
std::string asOption(const Overrides& overrides, const std::string& message);

struct JobOptions {
    Overrides overrides;
    bool force = false;
    // The container --type names ("" when not given: a file's extension, else the input's; WAV on
    // standard output) and the encoding -b/--bits (16, 24, 32) or --float asks for (0: the input's).
    std::string type;
    int bits = 0;
    bool floatSamples = false;
    // --settings-from: the recorded settings of each input by name, and the first entry's for others.
    std::map<std::string, std::map<int, double>> recordedByInput;
    // FLAC's compression level, 0 (fastest) to 8; unset keeps libsndfile's. Other formats ignore it.
    std::optional<int> compression;
};

// Where one input's results go; an empty output is an analysis run (nothing but the figures), an empty
// plot draws none. Input "-" is standard input, output "-" standard output.
struct JobPlan {
    std::string input, output, plot;
    std::string plotProblem; // why the plot asked for will not be written ("PLOT: reason"), or ""
};

// What the summary, the plot and the report show, for one file.
struct Figures {
    std::string input, output, format; // output "" for an analysis run; format: the input's
    std::string outputFormat;          // what was written ("" for an analysis run)
    DeessSettings settings{};          // every setting in force, resolved for the file's rate
    std::string preset;                // the preset the settings started from, or ""
    double sampleRate = 0;
    int channels = 0;
    long long frames = 0;          // frames read and processed
    long long framesExpected = -1; // what the header promised, where the file ends before that; else -1
    bool listen = false;           // the output is the detection band: no reduction was applied
    double thresholdDb = 0, splitFrequency = 0, frequency = 0, rangeDb = 0;
    double rangeInForceDb = 0, rangeCeilingDb = 0; // the range designed, and what the settings deliver
    double frequencyFound = 0; // --frequency auto: the frequency the analysis pass found (and used); else 0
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
    long long nonFiniteSamples = 0; // input samples that were NaN or infinite, processed as 0
    // Per point of stretchSeconds (one stretch or, in a long file, several merged): the detection-band
    // level, dBFS, loudest and quietest; the reduction heard, dB (0 or negative), deepest and least.
    std::vector<double> levelDb, levelLowDb;
    std::vector<double> reductionDb, reductionLeastDb;
    std::vector<double> thresholdsDb; // the threshold in force, dBFS, lowest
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

// Audio processed and to process, in microseconds of audio (files differ in rate); totalKnown is false
// when some input's length cannot be known in advance.
struct Progress {
    std::atomic<long long> doneMicros{0};
    std::atomic<long long> totalMicros{0};
    std::atomic<bool> totalKnown{true};
};

struct JobResult {
    bool ok = false;
    bool skipped = false; // a complete output was there already; the figures are empty
    JobPlan plan;
    std::string error;         // "FILE: reason"
    std::string warning;       // "FILE: what was wrong and what was done", on success
    std::string sampleWarning; // "FILE: N samples were not a number ...", on success, or empty
    std::string note;          // "FILE: what the rate changed", one line, or empty
    std::string rangeNote;     // "FILE: --range: beyond the ceiling, what is in force", one line, or empty
    std::string encodingNote;  // "FILE: what the container could not hold and what was written", or empty
    std::string plotError;     // "PLOT: reason" when the plot could not be written (the audio was)
    bool readerClosed = false; // the output's reader closed the pipe: the run stops
    Figures figures;
};

// Reads the input, writes the output and the plot; every file of the plan is created before any audio
// is processed, and nothing but a complete file is ever left behind.
JobResult runJob(const JobOptions& options, const Member& member, const JobPlan& plan, Progress& progress);

// Microseconds of audio in a readable file, or -1 (for the progress total).
long long audioMicros(const std::string& path);

} // namespace deess
