// The summary's figures gathered stretch by stretch as the engine runs, so a file of any length costs the
// same memory: running extremes and sums, and a level and reduction series that halves its resolution
// whenever it fills, merging neighbours into their range: the loudest and the quietest level, the deepest
// and the least reduction, so that a picture of hours still shows both the peaks and the pauses.
#pragma once

#include <cmath>
#include <cstddef>

#include "job.h"
#include "stream.h"

namespace deess {

class FigureTally {
public:
    // detectors: the stream's (2 for unlinked stereo, else 1). points: the most series points kept (even);
    // the plot draws at most one column per pixel of them.
    FigureTally(const DeessDesign& design, int detectors, size_t points = 4096);
    void add(const Stretch& s);
    // Fills the figures that depend on the stretches; clipped counts and file facts are the caller's.
    void fill(const DeessSettings& settings, int channels, Figures& f) const;

private:
    // One detector's meters over the stream, or with two the louder level and the deeper reduction of
    // each stretch.
    struct Meter {
        float envelopePeak = 0.0f, minGain = 1.0f;
        double reducingFrames = 0, reductionSum = 0;
        void add(const DeessDesign& design, float envelope, float gain, int frames);
        Figures::Detector figures(const DeessDesign& design, double allFrames) const;
    };

    const DeessDesign& design_;
    int detectors_;
    size_t points_;
    DetectorSums all_, each_[2]; // each_: unlinked stereo's detectors
    float outputPeak_[2] = {0.0f, 0.0f};
    double allFrames_ = 0;
    double lowestThreshold_ = HUGE_VAL, highestThreshold_ = -HUGE_VAL;
    // threshold_: the lowest in force per point
    std::vector<double> level_, levelLow_, reduction_, reductionLeast_, threshold_;
    size_t width_ = 1;   // stretches per point
    size_t pending_ = 0; // stretches in the last, open point
};

} // namespace deess
