// Drives the engine over one stream; owns the stream's state blocks and nothing shared, so streams on
// different threads may use one loaded member at the same time.
#include "stream.h"

#include <algorithm>
#include <cmath>

namespace deess {

Stream::Stream(const Member& member, const DeessDesign& design, int channels, int stereo, bool delta)
    : member_(member), design_(&design), params_(design.params), table_(design.table), channels_(channels),
      stereo_(stereo), detectors_(channels == 2 && stereo == DEESS_STEREO_UNLINKED ? 2 : 1), delta_(delta) {
    deess_init_state(&state_[0]);
    deess_init_state(&state_[1]);
    deess_voice_init(&voice_);
    // Kept whether or not delta is on now, so that it can be switched on between calls.
    dry16_.resize(static_cast<size_t>(DEESS_SETTLE_FRAMES) * channels_);
    dryFloat_.resize(static_cast<size_t>(DEESS_SETTLE_FRAMES) * channels_);
}

void Stream::redesign(const DeessDesign& design) {
    design_ = &design;
    table_ = design.table;
    params_ = design.params;
    deess_voice_apply(design_, &voice_, &params_);
}

// The output meter of a channel: the linked layout keeps channel 0's all-pass where the mono layout keeps
// it, and its peaks elsewhere; an unlinked channel has a state of its own.
float Stream::peak(int channel) const {
    if (delta_) return deltaPeak_[channel];
    if (linked()) return channel == 0 ? state_[0].stereo.outputPeak0 : state_[0].stereo.outputPeak1;
    return state_[detectors_ == 2 ? channel : 0].mono.outputPeak;
}

void Stream::closeStretch() {
    Stretch s;
    for (int d = 0; d < 2; ++d) {
        const ProcessState& st = state_[detectors_ == 2 ? d : 0];
        s.envelopePeak[d] = st.mono.envelopePeak;
        s.minGain[d] = st.mono.minGain;
    }
    s.thresholdDb = deess_threshold_db(design_, &params_);
    s.outputPeak[0] = peak(0);
    s.outputPeak[1] = channels_ == 2 ? peak(1) : 0.0f;
    s.frames = position_;
    stretches_.push_back(s);
    for (int d = 0; d < detectors_; ++d) {
        state_[d].mono.envelopePeak = 0.0f;
        state_[d].mono.minGain = 1.0f;
        if (linked()) {
            state_[d].stereo.outputPeak0 = 0.0f;
            state_[d].stereo.outputPeak1 = 0.0f;
        } else {
            state_[d].mono.outputPeak = 0.0f;
        }
    }
    deltaPeak_[0] = deltaPeak_[1] = 0.0f;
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

// What the de-esser took away: the input minus its output, held to the sample format's range (16-bit
// integers; floats at the engine's own output bounds), its peak kept for the meters.
template <typename Sample> void Stream::subtractFrom(const Sample* dry, Sample* samples, int frames) {
    for (int i = 0; i < frames * channels_; ++i) {
        const int c = i % channels_;
        if constexpr (sizeof(Sample) == 2) {
            const int v = static_cast<int>(dry[i]) - static_cast<int>(samples[i]);
            deltaPeak_[c] = std::max(deltaPeak_[c], static_cast<float>(std::abs(v)) / 32768.0f);
            samples[i] = static_cast<int16_t>(std::clamp(v, -32768, 32767));
        } else {
            const float v = dry[i] - samples[i];
            deltaPeak_[c] = std::max(deltaPeak_[c], std::fabs(v));
            samples[i] = std::clamp(v, -1.0f, kOutputCeiling);
        }
    }
}

template <typename Sample> void Stream::run(Sample* samples, int frames, int32_t format) {
    int done = 0;
    while (done < frames) {
        const int32_t count = std::min<int32_t>(frames - done, DEESS_SETTLE_FRAMES - position_);
        Sample* at = samples + static_cast<ptrdiff_t>(done) * channels_;
        if (position_ == 0) {
            // A relative threshold reads the block it is for before the engine overwrites it (one voice
            // for all channels, unlinked ones too); the tool's calls hold whole blocks, so this is every
            // frame of the block.
            for (int c = 0; c < channels_; ++c) {
                if constexpr (sizeof(Sample) == 2)
                    deess_voice_measure_int16(&voice_, at + c, channels_, count);
                else
                    deess_voice_measure(&voice_, at + c, channels_, count);
            }
            deess_voice_follow(design_, &voice_, &params_);
        }
        Sample* dry = nullptr;
        if (delta_) {
            if constexpr (sizeof(Sample) == 2)
                dry = dry16_.data();
            else
                dry = dryFloat_.data();
            std::copy(at, at + static_cast<ptrdiff_t>(count) * channels_, dry);
        }
        int32_t processed = 0;
        if (detectors_ == 2) {
            // Each channel alone through the one-channel path, with its own detector and gain.
            for (int c = 0; c < 2; ++c) {
                ChannelBuffer io[1] = {{at + c, channels_, format, 0, 0}};
                member_.mono(io, 1, count, io, 0, &processed, &params_, &state_[c], &table_);
            }
        } else {
            ChannelBuffer io[2] = {{at, channels_, format, 0, 0}, {at + 1, channels_, format, 0, 0}};
            DSProcessFunction* entry = linked() ? member_.stereo : member_.mono;
            entry(io, channels_, count, io, 0, &processed, &params_, &state_[0], &table_);
        }
        if (delta_) subtractFrom(dry, at, count);
        position_ += count;
        // The meters hold this stretch only, so a peak at full scale says the clip happened here.
        countClipped(at, count);
        done += count;
        if (position_ == DEESS_SETTLE_FRAMES) {
            closeStretch();
            for (int d = 0; d < detectors_; ++d)
                deess_settle_state_params(design_, &params_, &state_[d]);
        }
    }
}

void Stream::process(int16_t* samples, int frames) { run(samples, frames, kSampleFormatInt16); }
void Stream::process(float* samples, int frames) { run(samples, frames, kSampleFormatFloat32); }

void Stream::finish() {
    if (position_ > 0) closeStretch();
}

} // namespace deess
