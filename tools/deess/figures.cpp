// The sums run in stream order, stretch by stretch, so every figure is the same double whether the
// series was decimated or not.
#include "figures.h"

#include <algorithm>
#include <cmath>

namespace deess {

// Condenses a run into running extremes, frame-weighted sums and four series of bounded length,
// which fill then turns into the reported figures. Stretches must be added in stream order,
// because neighbouring points are merged when the series are full. The four series grow and shrink
// together, so one index means the same span in each. The point limit is rounded down to an even
// number of at least 2 (5 becomes 4, 1 becomes 2), so that halving pairs every point.
FigureTally::FigureTally(const DeessDesign& design, size_t points)
    : design_(design), points_(std::max<size_t>(2, points & ~size_t{1})) {
    for (std::vector<double>* series : {&level_, &levelLow_, &reduction_, &reductionLeast_})
        series->reserve(points_);
}

void FigureTally::add(const Stretch& s) {
    envelopePeak_ = std::max(envelopePeak_, s.envelopePeak);
    minGain_ = std::min(minGain_, s.minGain);
    for (int c = 0; c < 2; ++c)
        outputPeak_[c] = std::max(outputPeak_[c], s.outputPeak[c]);
    const double heard = deess_heard_reduction_db(&design_, s.minGain);
    const double level = deess_detector_level_db(&design_, s.envelopePeak);
    allFrames_ += s.frames;
    // Reduction is negative in heard, hence the sign change. Weighting by frames makes a short
    // stretch count less: 1000 frames at 6 dB and 3000 at 2 dB average 3 dB.
    if (-heard >= kReducingDb) {
        reducingFrames_ += s.frames;
        reductionSum_ += -heard * s.frames;
    }

    // Merging waits until the last point is complete, so the points being paired cover equal
    // spans. With a limit of 4, the fifth stretch turns a, b, c, d into ab, cd and opens a point
    // that the sixth joins.
    if (pending_ == 0) {
        if (level_.size() == points_) {
            for (size_t i = 0; i < points_ / 2; ++i) {
                // Halving in place works because the pair read is never behind the slot written.
                level_[i] = std::max(level_[2 * i], level_[2 * i + 1]);
                levelLow_[i] = std::min(levelLow_[2 * i], levelLow_[2 * i + 1]);
                reduction_[i] = std::min(reduction_[2 * i], reduction_[2 * i + 1]);
                reductionLeast_[i] = std::max(reductionLeast_[2 * i], reductionLeast_[2 * i + 1]);
            }
            for (std::vector<double>* series : {&level_, &levelLow_, &reduction_, &reductionLeast_})
                series->resize(points_ / 2);
            width_ *= 2;
        }
        level_.push_back(level);
        levelLow_.push_back(level);
        reduction_.push_back(heard);
        reductionLeast_.push_back(heard);
    } else {
        level_.back() = std::max(level_.back(), level);
        levelLow_.back() = std::min(levelLow_.back(), level);
        reduction_.back() = std::min(reduction_.back(), heard);
        reductionLeast_.back() = std::max(reductionLeast_.back(), heard);
    }
    // Uses the width after any doubling, so a point opened by a merge stays open for the new span.
    pending_ = (pending_ + 1) % width_;
}

void FigureTally::fill(const DeessSettings& settings, int channels, Figures& f) const {
    f.thresholdDb = settings.thresholdDb;
    f.frequency = settings.frequency;
    f.rangeDb = settings.rangeDb;
    f.splitFrequency = design_.splitFrequency;
    f.stretchSeconds = static_cast<double>(DEESS_SETTLE_FRAMES) * width_ / settings.sampleRate;
    f.levelDb = level_;
    f.levelLowDb = levelLow_;
    f.reductionDb = reduction_;
    f.reductionLeastDb = reductionLeast_;
    f.detectorPeakDb = deess_detector_level_db(&design_, envelopePeak_);
    f.largestReductionDb = -deess_heard_reduction_db(&design_, minGain_);
    if (f.largestReductionDb == 0.0) f.largestReductionDb = 0.0; // no "-0" in the summary
    // Averages over the reducing frames alone, while the share below is taken over all frames;
    // each is 0 when its divisor is.
    f.averageReductionDb = reducingFrames_ > 0 ? reductionSum_ / reducingFrames_ : 0.0;
    f.reducingShare = allFrames_ > 0 ? reducingFrames_ / allFrames_ : 0.0;
    // channels may be at most 2, the number of peaks kept. A silent channel reports minus
    // infinity.
    for (int c = 0; c < channels; ++c)
        f.outputPeakDb[c] =
            outputPeak_[c] > 0.0f ? 20.0 * std::log10(static_cast<double>(outputPeak_[c])) : -HUGE_VAL;
}

} // namespace deess
