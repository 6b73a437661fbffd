// Drives the engine over one stream; owns the stream's state block and nothing shared, so streams on
// different threads may use one loaded member at the same time.
#include "stream.h"

#include <algorithm>
#include <cmath>

namespace deess {

Stream::Stream(const Member& member, const DeessDesign& design, int channels, bool summed)
    : member_(member), design_(design), params_(design.params), table_(design.table), channels_(channels),
      summed_(summed) {
    deess_init_state(&state_);
    deess_voice_init(&voice_);
}

// The stereo layout keeps channel 0's all-pass where the mono layout keeps it, and its peaks elsewhere.
float Stream::peak(int channel) const {
    if (channels_ == 2 && !summed_)
        return channel == 0 ? state_.stereo.outputPeak0 : state_.stereo.outputPeak1;
    return state_.mono.outputPeak;
}

void Stream::closeStretch() {
    Stretch s;
    s.envelopePeak = state_.mono.envelopePeak;
    s.thresholdDb = deess_threshold_db(&design_, &params_);
    s.minGain = state_.mono.minGain;
    s.outputPeak[0] = peak(0);
    s.outputPeak[1] = channels_ == 2 ? peak(1) : 0.0f;
    s.frames = position_;
    stretches_.push_back(s);
    state_.mono.envelopePeak = 0.0f;
    state_.mono.minGain = 1.0f;
    if (channels_ == 2 && !summed_) {
        state_.stereo.outputPeak0 = 0.0f;
        state_.stereo.outputPeak1 = 0.0f;
    } else {
        state_.mono.outputPeak = 0.0f;
    }
    position_ = 0;
}

template <typename Sample> void Stream::countClipped(const Sample* samples, int frames) {
    for (int c = 0; c < channels_; ++c) {
        if (peak(c) < 1.0f) continue;
        for (int i = 0; i < frames; ++i) {
            const Sample v = samples[i * channels_ + c];
            if constexpr (sizeof(Sample) == 2) {
                clipped_[c] += v == 32767 || v == -32768;
            } else {
                clipped_[c] += v == kOutputCeiling || v == -1.0f;
            }
        }
    }
}

template <typename Sample> void Stream::run(Sample* samples, int frames, int32_t format) {
    int done = 0;
    while (done < frames) {
        const int32_t count = std::min<int32_t>(frames - done, DEESS_SETTLE_FRAMES - position_);
        Sample* at = samples + static_cast<ptrdiff_t>(done) * channels_;
        if (position_ == 0) {
            // A relative threshold reads the block it is for before the engine overwrites it; the
            // tool's calls hold whole blocks, so this is every frame of the block.
            for (int c = 0; c < channels_; ++c) {
                if constexpr (sizeof(Sample) == 2)
                    deess_voice_measure_int16(&voice_, at + c, channels_, count);
                else
                    deess_voice_measure(&voice_, at + c, channels_, count);
            }
            deess_voice_follow(&design_, &voice_, &params_);
            deess_settle_state_params(&design_, &params_, &state_);
        }
        ChannelBuffer io[2] = {{at, channels_, format, 0, 0}, {at + 1, channels_, format, 0, 0}};
        int32_t processed = 0;
        DSProcessFunction* entry = channels_ == 2 && !summed_ ? member_.stereo : member_.mono;
        entry(io, channels_, count, io, 0, &processed, &params_, &state_, &table_);
        position_ += count;
        // The meters hold this stretch only, so a peak at full scale says the clip happened here.
        countClipped(at, count);
        done += count;
        if (position_ == DEESS_SETTLE_FRAMES) closeStretch();
    }
}

void Stream::process(int16_t* samples, int frames) { run(samples, frames, kSampleFormatInt16); }
void Stream::process(float* samples, int frames) { run(samples, frames, kSampleFormatFloat32); }

void Stream::finish() {
    if (position_ > 0) closeStretch();
}

} // namespace deess
