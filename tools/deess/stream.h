// One audio stream through the engine: calls end at every multiple of DEESS_SETTLE_FRAMES frames counted
// from the stream's start, and at each such point the meters are read and reset and the state settled,
// so the output does not depend on how the caller cuts the stream into blocks.
#pragma once

#include <cstdint>
#include <vector>

#include "deess_design.h"
#include "member.h"

namespace deess {

// The meters of one stretch of DEESS_SETTLE_FRAMES frames (the last stretch may be shorter).
struct Stretch {
    float envelopePeak;  // largest detector envelope
    float minGain;       // smallest applied gain
    float outputPeak[2]; // largest |output| before clipping, per channel
    int32_t frames;
};

class Stream {
public:
    // summed: two channels through DSprocMono (one gain from their sum, the same output on both);
    // otherwise two channels are linked through DSSproc.
    Stream(const Member& member, const DeessDesign& design, int channels, bool summed);

    // Interleaved samples, processed in place; any frame count.
    void process(int16_t* samples, int frames);
    void process(float* samples, int frames);
    // Records the last, partial stretch.
    void finish();

    // The stretches closed since the last clearStretches(); a caller that drains them keeps the stream's
    // memory bounded.
    const std::vector<Stretch>& stretches() const { return stretches_; }
    void clearStretches() { stretches_.clear(); }
    // Samples held at full scale in a stretch whose pre-clip peak reached full scale, per channel.
    long long clipped(int channel) const { return clipped_[channel]; }
    int channels() const { return channels_; }

private:
    template <typename Sample> void run(Sample* samples, int frames, int32_t format);
    template <typename Sample> void countClipped(const Sample* samples, int frames);
    void closeStretch();
    float peak(int channel) const;

    const Member& member_;
    const DeessDesign& design_;
    const float* table_;
    int channels_;
    bool summed_;
    ProcessState state_;
    int32_t position_ = 0; // frames into the current stretch
    std::vector<Stretch> stretches_;
    long long clipped_[2] = {0, 0};
};

} // namespace deess
