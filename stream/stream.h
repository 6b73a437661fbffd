// One audio stream through the engine: calls end at every multiple of DEESS_SETTLE_FRAMES frames counted
// from the stream's start, and at each such point the meters are read and reset and the state settled,
// so the output does not depend on how the caller cuts the stream into blocks.
#pragma once

#include <cstdint>
#include <vector>

#include "deess_design.h"
#include "deess_settings.h"
#include "member.h"

namespace deess {

// The meters of one stretch of DEESS_SETTLE_FRAMES frames (the last stretch may be shorter), per
// detector: one for mono, linked and summed streams, one per channel for unlinked stereo.
struct Stretch {
    float envelopePeak[2]; // largest detector envelope
    float minGain[2];      // smallest applied gain
    float outputPeak[2];   // largest |output| before clipping, per channel (of the delta in delta mode)
    double thresholdDb;    // threshold in force (it moves in relative mode)
    int32_t frames;
};

class Stream {
public:
    // stereo (DeessStereo) picks how two channels run: linked through DSSproc, summed through DSprocMono
    // (one gain from their sum, the same output on both), unlinked as two one-channel streams through
    // DSprocMono with a state each. delta: the output is the input minus the de-essed signal.
    Stream(const Member& member, const DeessDesign& design, int channels, int stereo, bool delta);

    // Interleaved samples, processed in place; any frame count. A relative threshold reads each block
    // of DEESS_SETTLE_FRAMES frames before processing it, from the call that starts the block: calls of
    // whole blocks (the last excepted) keep the result independent of how the stream is cut.
    void process(int16_t* samples, int frames);
    void process(float* samples, int frames);
    // Records the last, partial stretch.
    void finish();

    // Delta or the de-essed signal from the next call on; the state goes on as it is.
    void setDelta(bool delta) { delta_ = delta; }
    // Another design from the next call on (the caller keeps it alive); the state goes on as it is, and
    // a relative threshold keeps the voice's level as followed so far.
    void redesign(const DeessDesign& design);

    // The stretches closed since the last clearStretches(); a caller that drains them keeps the stream's
    // memory bounded.
    const std::vector<Stretch>& stretches() const { return stretches_; }
    void clearStretches() { stretches_.clear(); }
    // Samples held at full scale in a stretch whose pre-clip peak reached full scale, per channel.
    long long clipped(int channel) const { return clipped_[channel]; }
    int channels() const { return channels_; }
    // 2 for unlinked stereo, else 1.
    int detectors() const { return detectors_; }

private:
    template <typename Sample> void run(Sample* samples, int frames, int32_t format);
    template <typename Sample> void countClipped(const Sample* samples, int frames);
    template <typename Sample> void subtractFrom(const Sample* dry, Sample* samples, int frames);
    void closeStretch();
    float peak(int channel) const;
    bool linked() const { return channels_ == 2 && stereo_ == DEESS_STEREO_LINKED; }

    const Member& member_;
    const DeessDesign* design_;
    ProcessParams params_; // the design's, with a relative threshold's tableScale
    DeessVoice voice_;
    const float* table_;
    int channels_;
    int stereo_;
    int detectors_;
    bool delta_;
    ProcessState state_[2];
    int32_t position_ = 0; // frames into the current stretch
    std::vector<Stretch> stretches_;
    long long clipped_[2] = {0, 0};
    float deltaPeak_[2] = {0.0f, 0.0f}; // delta mode: largest |output| of this stretch, per channel
    std::vector<int16_t> dry16_;        // delta mode: the input of the current call
    std::vector<float> dryFloat_;
};

} // namespace deess
