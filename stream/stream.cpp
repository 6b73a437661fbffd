// Drives the engine over one stream; owns the stream's state blocks and nothing shared, so streams on
// different threads may use one engine at the same time.
#include "stream.h"

#include <algorithm>
#include <cstring>

namespace deess {
namespace {

// The fade's mix of two outputs, in single precision; 16-bit samples are mixed on the engine's scale and
// rounded back to the nearest integer.
float mixed(float from, float to, float m) { return m == 1.0f ? to : from + m * (to - from); }
// Rounded to the nearest integer, ties to even, without a library call (plugins import nothing from libm
// beyond what the engine needs); |k| is at most 2^15, so the truncation and the fraction are exact.
int nearestEven(float k) {
    const int t = static_cast<int>(k);
    const float fraction = k - static_cast<float>(t);
    if (fraction > 0.5f || (fraction == 0.5f && (t & 1) != 0)) return t + 1;
    if (fraction < -0.5f || (fraction == -0.5f && (t & 1) != 0)) return t - 1;
    return t;
}
int16_t mixed(int16_t from, int16_t to, float m) {
    if (m == 1.0f) return to;
    const float v = mixed(static_cast<float>(from) * 0x1p-15f, static_cast<float>(to) * 0x1p-15f, m);
    return static_cast<int16_t>(std::clamp(nearestEven(v * 32768.0f), -32768, 32767));
}

// Whether every sample lies within kSampleBound (NaN compares false), in lanes of a fixed width that the
// compiler keeps in vector registers.
bool inBounds(const float* samples, size_t n) {
    constexpr size_t kLanes = 8;
    uint32_t beyond[kLanes] = {};
    size_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (size_t k = 0; k < kLanes; ++k)
            beyond[k] |= static_cast<uint32_t>(!(std::fabs(samples[i + k]) <= kSampleBound));
    uint32_t any = 0;
    for (; i < n; ++i)
        any |= static_cast<uint32_t>(!(std::fabs(samples[i]) <= kSampleBound));
    for (size_t k = 0; k < kLanes; ++k)
        any |= beyond[k];
    return any == 0;
}

constexpr int32_t formatOf(const int16_t*) { return kSampleFormatInt16; }
constexpr int32_t formatOf(const float*) { return kSampleFormatFloat32; }

} // namespace

bool crossfades(const DeessSettings& from, const DeessSettings& to) {
    for (int id = 0; id < deess_setting_count(); ++id)
        if ((deess_setting_info(id)->flags & DEESS_SETTING_CROSSFADES) != 0 &&
            deess_setting_get(&from, id) != deess_setting_get(&to, id))
            return true;
    return false;
}

Stream::Stream(Engine engine, int channels, double rate, const StreamPath& path)
    : engine_(engine), channels_(channels == 2 ? 2 : 1),
      fadeStepSize_(static_cast<float>(1.0 / (kDesignFadeSeconds * rate))), path_(path) {
    restart();
}

void Stream::restart() {
    deess_init_state(&state_[0]);
    deess_init_state(&state_[1]);
    deess_voice_init(&voice_);
    deess_clicks_init(&clicks_[0]);
    deess_clicks_init(&clicks_[1]);
    params_[0] = params_[1] = path_.design->params;
    fading_ = false;
    fadeMix_ = 1.0f;
    position_ = 0;
    for (int k = 0; k < 2; ++k) {
        envelopePeak_[k] = 0.0f;
        minGain_[k] = 1.0f;
        outputPeak_[k] = 0.0f;
        clipped_[k] = 0;
    }
    nonFinite_ = 0;
    resetBlockMeters();
}

void Stream::setPath(const StreamPath& path, bool fade) {
    fading_ = fade;
    if (fade) {
        fadePath_ = path_;
        fadeParams_[0] = params_[0];
        fadeParams_[1] = params_[1];
        fadeState_[0] = state_[0];
        fadeState_[1] = state_[1];
        fadeMix_ = 0.0f;
    }
    path_ = path;
    for (int d = 0; d < 2; ++d) {
        params_[d] = path.design->params;
        deess_voice_apply(path.design, &voice_, &params_[d]);
        deess_clicks_apply(&clicks_[d], &params_[d]);
    }
}

Stretch Stream::partial() const {
    Stretch s;
    for (int d = 0; d < 2; ++d) {
        const int from = detectors() == 2 ? d : 0;
        s.envelopePeak[d] = envelopePeak_[from];
        s.minGain[d] = minGain_[from];
    }
    s.thresholdDb = deess_threshold_db(path_.design, &params_[0]);
    s.outputPeak[0] = outputPeak_[0];
    s.outputPeak[1] = channels_ == 2 ? outputPeak_[1] : 0.0f;
    s.frames = position_;
    return s;
}

void Stream::closeStretch() {
    if (sink_ != nullptr) sink_(sinkContext_, partial());
    for (int k = 0; k < 2; ++k) {
        envelopePeak_[k] = 0.0f;
        minGain_[k] = 1.0f;
        outputPeak_[k] = 0.0f;
    }
    position_ = 0;
}

void Stream::finish() {
    if (position_ > 0) closeStretch();
}

// Moves the engine's meters of the current path into the stretch's and the block's, and resets them, so
// that they always cover the last call alone. The linked layout keeps channel 0's output peak where the
// mono layout keeps it and channel 1's elsewhere; an unlinked channel has a state of its own. In delta
// mode the output meter is that of the delta.
void Stream::foldMeters(const float* deltaPeak) {
    const int detectors = this->detectors();
    for (int d = 0; d < detectors; ++d) {
        ProcessStateMono& m = state_[d].mono;
        envelopePeak_[d] = std::max(envelopePeak_[d], m.envelopePeak);
        minGain_[d] = std::min(minGain_[d], m.minGain);
        blockEnvelope_ = std::max(blockEnvelope_, m.envelopePeak);
        blockGain_ = std::min(blockGain_, m.minGain);
        m.envelopePeak = 0.0f;
        m.minGain = 1.0f;
    }
    float peak[2];
    if (linked(path_)) {
        ProcessStateStereo& st = state_[0].stereo;
        peak[0] = st.outputPeak0;
        peak[1] = st.outputPeak1;
        st.outputPeak0 = st.outputPeak1 = 0.0f;
    } else {
        for (int c = 0; c < 2; ++c)
            peak[c] = state_[detectors == 2 ? c : 0].mono.outputPeak;
        for (int d = 0; d < detectors; ++d)
            state_[d].mono.outputPeak = 0.0f;
    }
    for (int c = 0; c < channels_; ++c)
        outputPeak_[c] = std::max(outputPeak_[c], path_.delta ? deltaPeak[c] : peak[c]);
}

// The meters hold this stretch so far, so a peak at full scale says the clip happened in it.
template <typename Sample> void Stream::countClipped(Lanes<Sample> out, int32_t count) {
    for (int c = 0; c < channels_; ++c) {
        if (outputPeak_[c] < 1.0f) continue;
        for (int32_t i = 0; i < count; ++i) {
            const Sample v = out(c, i);
            if constexpr (sizeof(Sample) == 2)
                clipped_[c] += v == 32767 || v == -32768;
            else
                clipped_[c] += v == kOutputCeiling || v == -1.0f;
        }
    }
}

// What the de-esser took away: the input minus its output, held to the sample format's range (16-bit
// integers; floats at the engine's own output bounds), its peak kept for the meters.
template <typename Sample>
void Stream::subtract(Lanes<Sample> dry, Lanes<Sample> out, int32_t count, float* peak) {
    for (int c = 0; c < channels_; ++c) {
        float p = 0.0f;
        for (int32_t i = 0; i < count; ++i) {
            if constexpr (sizeof(Sample) == 2) {
                const int v = static_cast<int>(dry(c, i)) - static_cast<int>(out(c, i));
                p = std::max(p, static_cast<float>(std::abs(v)) / 32768.0f);
                out(c, i) = static_cast<int16_t>(std::clamp(v, -32768, 32767));
            } else {
                const float v = dry(c, i) - out(c, i);
                p = std::max(p, std::fabs(v));
                out(c, i) = std::clamp(v, -1.0f, kOutputCeiling);
            }
        }
        if (peak != nullptr) peak[c] = p;
    }
}

// One path's output: mono, or stereo linked (one detector and gain), summed (the one-channel path over
// both) or unlinked (the one-channel path per channel, each with its own state); with delta, the input
// minus that.
template <typename Sample>
void Stream::runPath(const StreamPath& path, const ProcessParams* params, ProcessState* states,
                     Lanes<Sample> in, Lanes<Sample> out, int32_t count) {
    const int32_t format = formatOf(in.at[0]);
    const int32_t inStride = static_cast<int32_t>(in.stride), outStride = static_cast<int32_t>(out.stride);
    ChannelBuffer ib[2] = {}, ob[2] = {};
    for (int c = 0; c < channels_; ++c) {
        ib[c] = {in.at[c], inStride, format, 0, 0};
        ob[c] = {out.at[c], outStride, format, 0, 0};
    }
    const float* table = path.design->table;
    int32_t processed = 0;
    if (detectorsOf(path) == 2) {
        engine_.mono(&ib[0], 1, count, &ob[0], 0, &processed, &params[0], &states[0], &table);
        engine_.mono(&ib[1], 1, count, &ob[1], 0, &processed, &params[1], &states[1], &table);
    } else {
        DSProcessFunction* entry = linked(path) ? engine_.stereo : engine_.mono;
        entry(ib, channels_, count, ob, 0, &processed, &params[0], &states[0], &table);
    }
}

// The input of one call with NaN and infinities replaced by 0 and huge samples held: in place where the
// call writes its output over its input, else in a copy, and only when a sample needs it.
Stream::Lanes<float> Stream::cleaned(Lanes<float> in, Lanes<float> out, int32_t count) {
    // The common case, every sample in bounds, costs one pass of integer compares over the call's samples
    // as they lie in memory (interleaved: one run; planar: one run per channel).
    const bool interleaved = channels_ == 2 && in.stride == 2 && in.at[1] == in.at[0] + 1;
    bool clean = true;
    if (interleaved || in.stride == 1) {
        for (int c = 0; c < (interleaved ? 1 : channels_); ++c)
            clean = clean && inBounds(in.at[c], static_cast<size_t>(count) * (interleaved ? 2 : 1));
    } else {
        for (int c = 0; c < channels_; ++c)
            for (int32_t i = 0; i < count; ++i)
                clean = clean && std::fabs(in(c, i)) <= kSampleBound;
    }
    if (clean) return in;
    const bool inPlace = in.stride == out.stride && in.at[0] == out.at[0] && in.at[1] == out.at[1];
    Lanes<float> to = inPlace ? in : Lanes<float>{{cleanFloat_, cleanFloat_ + 1}, channels_};
    for (int c = 0; c < channels_; ++c)
        for (int32_t i = 0; i < count; ++i) {
            const float x = in(c, i);
            nonFinite_ += !std::isfinite(x);
            to(c, i) = heldSample(x);
        }
    return to;
}

// One call that ends at the next settle point or before it.
template <typename Sample> void Stream::step(Lanes<Sample> in, Lanes<Sample> out, int32_t count) {
    in = cleaned(in, out, count);
    if (position_ == 0) {
        // A relative threshold reads the block it is for before the engine overwrites it (one voice for
        // all channels, unlinked ones too), and the path faded from applies the same voice.
        for (int c = 0; c < channels_; ++c) {
            if constexpr (sizeof(Sample) == 2)
                deess_voice_measure_int16(&voice_, in.at[c], in.stride, count);
            else
                deess_voice_measure(&voice_, in.at[c], in.stride, count);
        }
    }
    // Every frame reaches the click guard before the engine runs it (the detector's input: a channel, or
    // the mean of a linked or summed pair); the shift is decided where the block starts, from what the
    // call holds of it, as the voice's level is.
    const int detectors = detectorsOf(path_);
    for (int d = 0; d < detectors && clickPeaks_ == nullptr; ++d) {
        const Sample* second = detectors == 1 && channels_ == 2 ? in.at[1] : nullptr;
        if constexpr (sizeof(Sample) == 2)
            deess_clicks_measure_int16(path_.design, &clicks_[d], in.at[d], second, in.stride, count);
        else
            deess_clicks_measure(path_.design, &clicks_[d], in.at[d], second, in.stride, count);
    }
    if (position_ == 0) {
        params_[0] = path_.design->params;
        deess_voice_follow(path_.design, &voice_, &params_[0]);
        params_[1] = params_[0];
        for (int d = 0; d < detectors; ++d) {
            if (clickPeaks_ != nullptr) {
                deess_clicks_decide(path_.design, &clicks_[d], clickPeaks_[0], clickPeaks_[1], &params_[d]);
                clickPeaks_ += 2;
            } else {
                deess_clicks_follow(path_.design, &clicks_[d], &params_[d]);
            }
        }
        if (fading_) {
            for (int d = 0; d < 2; ++d) {
                fadeParams_[d] = fadePath_.design->params;
                deess_voice_apply(fadePath_.design, &voice_, &fadeParams_[d]);
                deess_clicks_apply(&clicks_[d], &fadeParams_[d]);
            }
        }
    }
    Sample* oldBuffer = nullptr;
    Sample* dryBuffer = nullptr;
    if constexpr (sizeof(Sample) == 2) {
        oldBuffer = old16_;
        dryBuffer = dry16_;
    } else {
        oldBuffer = oldFloat_;
        dryBuffer = dryFloat_;
    }
    const Lanes<Sample> old{{oldBuffer, oldBuffer + 1}, channels_};
    // The path faded from first, while the input is still whole.
    if (fading_) {
        runPath(fadePath_, fadeParams_, fadeState_, in, old, count);
        if (fadePath_.delta) subtract(in, old, count, nullptr);
    }
    const Lanes<Sample> dry{{dryBuffer, dryBuffer + 1}, channels_};
    if (path_.delta)
        for (int c = 0; c < channels_; ++c)
            for (int32_t i = 0; i < count; ++i)
                dry(c, i) = in(c, i);
    runPath(path_, params_, state_, in, out, count);
    float deltaPeak[2] = {0.0f, 0.0f};
    if (path_.delta) subtract(dry, out, count, deltaPeak);
    foldMeters(deltaPeak);
    countClipped(out, count);
    if (fading_) {
        for (int32_t i = 0; i < count; ++i) {
            const float m = fadeMix_ + fadeStepSize_ < 1.0f ? fadeMix_ + fadeStepSize_ : 1.0f;
            fadeMix_ = m;
            for (int c = 0; c < channels_; ++c)
                out(c, i) = mixed(old(c, i), out(c, i), m);
        }
        fading_ = fadeMix_ != 1.0f;
    }
    position_ += count;
    if (position_ == DEESS_SETTLE_FRAMES) {
        closeStretch();
        for (int k = 0; k < 2; ++k) {
            deess_settle_state_params(path_.design, &params_[k], &state_[k]);
            if (fading_) deess_settle_state_params(fadePath_.design, &fadeParams_[k], &fadeState_[k]);
        }
    }
}

template <typename Sample> void Stream::run(Lanes<Sample> in, Lanes<Sample> out, int frames) {
    int done = 0;
    while (done < frames) {
        const int32_t count = std::min<int32_t>(frames - done, DEESS_SETTLE_FRAMES - position_);
        const ptrdiff_t inAt = static_cast<ptrdiff_t>(done) * in.stride,
                        outAt = static_cast<ptrdiff_t>(done) * out.stride;
        step(Lanes<Sample>{{in.at[0] + inAt, in.at[1] + inAt}, in.stride},
             Lanes<Sample>{{out.at[0] + outAt, out.at[1] + outAt}, out.stride}, count);
        done += count;
    }
}

void Stream::process(int16_t* samples, int frames) {
    const Lanes<int16_t> io{{samples, samples + (channels_ == 2 ? 1 : 0)}, channels_};
    run(io, io, frames);
}

void Stream::process(float* samples, int frames) {
    const Lanes<float> io{{samples, samples + (channels_ == 2 ? 1 : 0)}, channels_};
    run(io, io, frames);
}

void Stream::process(const float* const* in, float* const* out, int frames) {
    const int last = channels_ - 1;
    run(Lanes<float>{{const_cast<float*>(in[0]), const_cast<float*>(in[last])}, 1},
        Lanes<float>{{out[0], out[last]}, 1}, frames);
}

} // namespace deess
