// The summary's figures gathered stretch by stretch as the engine runs, so a file of any length costs the
// same memory: running extremes and sums, and a level and reduction series that halves its resolution
// whenever it fills, merging neighbours into their range: the loudest and the quietest level, the deepest
// and the least reduction, so that a picture of hours still shows both the peaks and the pauses.
#pragma once

#include <cstddef>

#include "job.h"
#include "stream.h"

namespace deess {

class FigureTally {
public:
    // points: the most series points kept (even); the plot draws at most one column per pixel of them.
    FigureTally(const DeessDesign& design, size_t points = 4096);
    void add(const Stretch& s);
    // Fills the figures that depend on the stretches; clipped counts and file facts are the caller's.
    void fill(const DeessSettings& settings, int channels, Figures& f) const;

private:
    const DeessDesign& design_;
    size_t points_;
    float envelopePeak_ = 0.0f, minGain_ = 1.0f, outputPeak_[2] = {0.0f, 0.0f};
    double reducingFrames_ = 0, reductionSum_ = 0, allFrames_ = 0;
    std::vector<double> level_, levelLow_, reduction_, reductionLeast_;
    size_t width_ = 1;   // stretches per point
    size_t pending_ = 0; // stretches in the last, open point
};

} // namespace deess
