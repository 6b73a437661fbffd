// One audio stream through the engine, as every host of the family drives it: calls end at every multiple
// of DEESS_SETTLE_FRAMES frames counted from the stream's start, and at each such point the meters of the
// stretch are handed over and the state is settled, so the output does not depend on how the caller cuts
// the stream into blocks. Around the engine: mono, linked, unlinked and summed stereo, delta, the relative
// threshold's measure-follow-apply and the click guard's threshold shift beside it, the crossfade from one
// design to the next where a change alters the audio path, and input samples that are not numbers or too
// large to process.
//
// Real-time safe: process() allocates nothing, takes no lock and makes no system call; every buffer it
// uses is one settle block long and part of the object. Finished stretches go to a callback.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "DSRecords.h"
#include "deess_clicks.h"
#include "deess_design.h"
#include "deess_settings.h"

namespace deess {

// The engine's two entry points: a member loaded by name, or the engine compiled into the host.
struct Engine {
    DSProcessFunction* mono = nullptr;   // DSprocMono
    DSProcessFunction* stereo = nullptr; // DSSproc
};

// The meters of one stretch of DEESS_SETTLE_FRAMES frames (the last stretch may be shorter), per
// detector: one for mono, linked and summed streams, one per channel for unlinked stereo.
struct Stretch {
    float envelopePeak[2]; // largest detector envelope
    float minGain[2];      // smallest applied gain
    float outputPeak[2];   // largest |output| before clipping, per channel (of the delta in delta mode)
    double thresholdDb;    // threshold in force (it moves in relative mode)
    int32_t frames;
};

// What a stream runs: a design (the caller keeps it alive while it is in use or faded from), how two
// channels run (DeessStereo) and whether the output is what the de-esser takes away.
struct StreamPath {
    const DeessDesign* design = nullptr;
    int stereo = DEESS_STEREO_LINKED;
    bool delta = false;
};

// A change of design that alters the audio path fades from the old design's output to the new one's over
// this time, so that the output stays continuous.
constexpr double kDesignFadeSeconds = 0.010;

// Whether a change from one set of settings to another crossfades: a setting whose row carries
// DEESS_SETTING_CROSSFADES differs.
bool crossfades(const DeessSettings& from, const DeessSettings& to);

// Finite input beyond this magnitude is held to it: the engine's recursive filters overflow from about
// 1e36, and no audio comes near (this is 400 dB above full scale).
constexpr float kSampleBound = 1e20f;

// An input sample as the engine may read it: NaN and infinities become 0, finite samples beyond
// kSampleBound that bound; every other sample is itself.
inline float heldSample(float x) {
    if (std::fabs(x) <= kSampleBound) return x;
    if (std::isnan(x) || std::isinf(x)) return 0.0f;
    return x > 0 ? kSampleBound : -kSampleBound;
}

class Stream {
public:
    // Called with each stretch as it closes (on the thread that called process() or finish()).
    using StretchSink = void (*)(void* context, const Stretch& stretch);

    // channels 1 or 2; rate in Hz (for the fade's length).
    Stream(Engine engine, int channels, double rate, const StreamPath& path);

    // A new stream: filters at rest, unity gain, the voice unknown, counts and meters at zero; the path
    // stays and a fade in progress is dropped.
    void restart();

    // Another path from the next call on; the state goes on as it is, and a relative threshold keeps the
    // voice's level as followed so far. fade: the old path goes on from a copy of the state and the
    // output fades from its output to the new one's over kDesignFadeSeconds; once the fade is over the
    // output is that of the new path switched in at this frame. A caller that changes the path during a
    // fade ends that fade at once (callers wait for fading() to be false).
    void setPath(const StreamPath& path, bool fade);
    const StreamPath& path() const { return path_; }
    bool fading() const { return fading_; }

    void onStretch(StretchSink sink, void* context) {
        sink_ = sink;
        sinkContext_ = context;
    }

    // Interleaved samples, processed in place; any frame count. A relative threshold reads each settle
    // block before processing it, as far as the call that starts the block holds it: calls of whole
    // blocks (the last excepted) keep the result independent of how the stream is cut.
    void process(int16_t* samples, int frames);
    void process(float* samples, int frames);
    // One buffer per channel; out[c] may be in[c]. The input is only read.
    void process(const float* const* in, float* const* out, int frames);

    // The click guard's peaks for every settle point that the next process() call starts, two per
    // detector (as ClickLookahead::measure gives them), in place of measuring them here; nullptr measures
    // them inline. A caller that gives them does so for every call from the stream's start, with a
    // ClickLookahead of the same path fed the same frames in the same calls.
    void takeClickPeaks(const double* peaks) { clickPeaks_ = peaks; }

    // Frames from here to the next settle point (1 to DEESS_SETTLE_FRAMES).
    int framesToSettle() const { return DEESS_SETTLE_FRAMES - position_; }
    // Hands over the last, partial stretch, if any.
    void finish();
    // The stretch in progress as finish() would hand it over, without closing it; frames 0 when none.
    Stretch partial() const;

    // The meters since the last resetBlockMeters(), over every frame processed since (a host's block):
    // the smallest gain and the largest envelope of any detector.
    void resetBlockMeters() {
        blockGain_ = 1.0f;
        blockEnvelope_ = 0.0f;
    }
    float blockMinGain() const { return blockGain_; }
    float blockEnvelopePeak() const { return blockEnvelope_; }

    // Samples held at full scale in a stretch whose pre-clip peak reached full scale, per channel.
    long long clipped(int channel) const { return clipped_[channel]; }
    // Input samples that were NaN or infinite (processed as 0).
    long long nonFiniteSamples() const { return nonFinite_; }
    int channels() const { return channels_; }
    // 2 for unlinked stereo, else 1.
    int detectors() const { return detectorsOf(path_); }

private:
    template <typename Sample> struct Lanes {
        Sample* at[2];
        ptrdiff_t stride;
        Sample& operator()(int c, int i) const { return at[c][i * stride]; }
    };

    template <typename Sample> void run(Lanes<Sample> in, Lanes<Sample> out, int frames);
    template <typename Sample> void step(Lanes<Sample> in, Lanes<Sample> out, int32_t count);
    template <typename Sample>
    void runPath(const StreamPath& path, const ProcessParams* params, ProcessState* states, Lanes<Sample> in,
                 Lanes<Sample> out, int32_t count);
    Lanes<float> cleaned(Lanes<float> in, Lanes<float> out, int32_t count);
    Lanes<int16_t> cleaned(Lanes<int16_t> in, Lanes<int16_t>, int32_t) { return in; }
    template <typename Sample>
    void subtract(Lanes<Sample> dry, Lanes<Sample> out, int32_t count, float* peak);
    template <typename Sample> void countClipped(Lanes<Sample> out, int32_t count);
    void foldMeters(const float* deltaPeak);
    void closeStretch();
    int detectorsOf(const StreamPath& p) const {
        return channels_ == 2 && p.stereo == DEESS_STEREO_UNLINKED ? 2 : 1;
    }
    bool linked(const StreamPath& p) const { return channels_ == 2 && p.stereo == DEESS_STEREO_LINKED; }

    Engine engine_;
    int channels_;
    float fadeStepSize_;
    StreamPath path_, fadePath_;
    // The designs' blocks with the tableScale of a relative threshold and of the click guard's shift, per
    // detector (the second for channel 1 of unlinked stereo).
    ProcessParams params_[2], fadeParams_[2];
    DeessClicks clicks_[2];              // the click guard of each detector
    const double* clickPeaks_ = nullptr; // the guard's peaks measured ahead, or nullptr
    ProcessState state_[2], fadeState_[2];
    DeessVoice voice_;
    bool fading_ = false;
    float fadeMix_ = 1.0f; // the new path's share while fading
    int32_t position_ = 0; // frames into the current stretch
    // The current stretch's meters, gathered after every engine call.
    float envelopePeak_[2], minGain_[2], outputPeak_[2];
    float blockGain_ = 1.0f, blockEnvelope_ = 0.0f;
    long long clipped_[2] = {0, 0};
    long long nonFinite_ = 0;
    StretchSink sink_ = nullptr;
    void* sinkContext_ = nullptr;

    // One settle block each, interleaved by the stream's channels.
    static constexpr int kSlots = 2 * DEESS_SETTLE_FRAMES;
    float cleanFloat_[kSlots]; // the input with its bad samples replaced, where it cannot be written
    float dryFloat_[kSlots];   // delta: the input, which the engine overwrites in place
    int16_t dry16_[kSlots];
    float oldFloat_[kSlots]; // fading: the old path's output
    int16_t old16_[kSlots];
};

// The click guard's measurement, run ahead of a Stream on another thread: the guard's cost per frame is
// one serial chain through its model of the detection filter, so measured beside the engine it about
// doubles the engine's time, while each settle block's peaks depend only on the input and the design.
// Fed the same frames in the same calls as the stream, from the stream's start, it gives the peaks the
// stream would measure, bit for bit; only the decision, which reads the relative threshold's tableScale,
// stays with the stream.
class ClickLookahead {
public:
    ClickLookahead(int channels, const StreamPath& path);
    // Interleaved frames, only read; appends two peaks per detector for each settle point they start.
    void measure(const int16_t* samples, int frames, std::vector<double>& peaks);
    void measure(const float* samples, int frames, std::vector<double>& peaks);

private:
    template <typename Sample> void run(const Sample* samples, int frames, std::vector<double>& peaks);

    int channels_, detectors_;
    const DeessDesign* design_;
    DeessClicks clicks_[2];
    int32_t position_ = 0;                // frames into the current settle block
    float held_[2 * DEESS_SETTLE_FRAMES]; // a float block as the stream cleans it before measuring
};

} // namespace deess
