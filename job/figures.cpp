// The sums run in stream order, stretch by stretch, so every figure is the same double whether the
// series was decimated or not.
#include "figures.h"

#include <algorithm>
#include <cmath>

namespace deess {

// The point count is cleared to an even number of at least 2 (4097 becomes 4096, 1 becomes 2),
// since the halving in add merges points in pairs. The design is kept by reference, so it must
// outlive the tally.
FigureTally::FigureTally(const DeessDesign& design, int detectors, size_t points)
    : design_(design), detectors_(detectors), points_(std::max<size_t>(2, points & ~size_t{1})) {
    for (std::vector<double>* series : {&level_, &levelLow_, &reduction_, &reductionLeast_, &threshold_})
        series->reserve(points_);
}

void FigureTally::add(const Stretch& s) {
    // Neutral starting values: any louder envelope or any gain below 1 replaces them.
    float envelope = 0.0f, gain = 1.0f;
    for (int d = 0; d < detectors_; ++d) {
        envelope = std::max(envelope, s.envelopePeak[d]);
        gain = std::min(gain, s.minGain[d]);
        // With one detector each_ stays empty, and fill uses the total from all_ instead.
        if (detectors_ == 2) each_[d].add(s, design_, d, d + 1);
    }
    all_.add(s, design_, 0, detectors_);
    for (int c = 0; c < 2; ++c)
        outputPeak_[c] = std::max(outputPeak_[c], s.outputPeak[c]);
    allFrames_ += s.frames;
    lowestThreshold_ = std::min(lowestThreshold_, s.thresholdDb);
    highestThreshold_ = std::max(highestThreshold_, s.thresholdDb);
    const double heard = deess_heard_reduction_db(&design_, gain);
    const double level = deess_detector_level_db(&design_, envelope);

    // At 0 the last point is complete, so this stretch opens a new one. Halving only here means
    // that each merged point covers exactly width_ stretches.
    if (pending_ == 0) {
        if (level_.size() == points_) {
            // Merging in place works because entry i is written only after 2i and 2i + 1 are read,
            // and later steps read further ahead. With points_ at 4, the fifth stretch turns four
            // points into two and then opens a third.
            for (size_t i = 0; i < points_ / 2; ++i) {
                level_[i] = std::max(level_[2 * i], level_[2 * i + 1]);
                levelLow_[i] = std::min(levelLow_[2 * i], levelLow_[2 * i + 1]);
                // Reductions are negative decibels, so the minimum is the deepest and the maximum
                // the least.
                reduction_[i] = std::min(reduction_[2 * i], reduction_[2 * i + 1]);
                reductionLeast_[i] = std::max(reductionLeast_[2 * i], reductionLeast_[2 * i + 1]);
                threshold_[i] = std::min(threshold_[2 * i], threshold_[2 * i + 1]);
            }
            for (std::vector<double>* series :
                 {&level_, &levelLow_, &reduction_, &reductionLeast_, &threshold_})
                series->resize(points_ / 2);
            width_ *= 2;
        }
        level_.push_back(level);
        levelLow_.push_back(level);
        reduction_.push_back(heard);
        threshold_.push_back(s.thresholdDb);
        reductionLeast_.push_back(heard);
    } else {
        level_.back() = std::max(level_.back(), level);
        levelLow_.back() = std::min(levelLow_.back(), level);
        reduction_.back() = std::min(reduction_.back(), heard);
        threshold_.back() = std::min(threshold_.back(), s.thresholdDb);
        reductionLeast_.back() = std::max(reductionLeast_.back(), heard);
    }
    // Wraps to 0 once the open point holds width_ stretches: at width 2 it runs 1, 0, 1, 0.
    pending_ = (pending_ + 1) % width_;
}

void FigureTally::fill(const DeessSettings& settings, int channels, Figures& f) const {
    f.thresholdDb = settings.thresholdDb;
    f.relative = settings.relative != 0;
    f.relativeDb = settings.relativeDb;
    // Without a stretch (an empty file) the threshold in force is the one set.
    f.lowestThresholdDb = allFrames_ > 0 ? lowestThreshold_ : f.thresholdDb;
    // With no frames the extremes still hold their infinite starting values, which must not reach
    // the figures.
    f.highestThresholdDb = allFrames_ > 0 ? highestThreshold_ : f.thresholdDb;
    f.frequency = settings.frequency;
    f.rangeDb = settings.rangeDb;
    f.rangeInForceDb = design_.rangeInForceDb;
    f.rangeCeilingDb = design_.rangeCeilingDb;
    f.splitFrequency = design_.splitFrequency;
    f.stereo = settings.stereo;
    f.delta = settings.delta != 0;
    f.detectors = detectors_;
    // The time one point spans; the last point may hold fewer stretches than that.
    f.stretchSeconds = static_cast<double>(DEESS_SETTLE_FRAMES) * width_ / settings.sampleRate;
    f.levelDb = level_;
    f.levelLowDb = levelLow_;
    f.reductionDb = reduction_;
    f.reductionLeastDb = reductionLeast_;
    f.thresholdsDb = threshold_;
    const Figures::Detector all = all_.figures(design_);
    f.detectorPeakDb = all.detectorPeakDb;
    f.largestReductionDb = all.largestReductionDb;
    f.averageReductionDb = all.averageReductionDb;
    f.reducingShare = all.reducingShare;
    for (int d = 0; d < detectors_; ++d)
        f.perDetector[d] = detectors_ == 2 ? each_[d].figures(design_) : all;
    // A peak of 0.5 gives about -6.02 dB; silence is set to minus infinity without taking a
    // logarithm of 0. outputPeak_ has two entries, so channels may be at most 2.
    for (int c = 0; c < channels; ++c)
        f.outputPeakDb[c] =
            outputPeak_[c] > 0.0f ? 20.0 * std::log10(static_cast<double>(outputPeak_[c])) : -HUGE_VAL;
}

} // namespace deess
