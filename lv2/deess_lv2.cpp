// The de-esser as an LV2 plugin, mono and linked stereo, with the engine compiled in (nothing is loaded at
// run time). run() allocates nothing, takes no lock and makes no system call: the design is recomputed
// into storage allocated at instantiation, and only when a control that shapes it has changed.
#include <lv2/core/lv2.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "DSRecords.h"
#include "deess_design.h"

namespace {

constexpr const char* kMonoUri = "urn:zd-deesser:lv2:mono";
constexpr const char* kStereoUri = "urn:zd-deesser:lv2:stereo";

// Control ports first, so that both plugins share their indices; the audio ports follow.
enum Port : uint32_t {
    kFrequency = 0,
    kThreshold,
    kRatio,
    kRange,
    kAttack,
    kRelease,
    kMode,
    kSplit,
    kListen,
    kEnabled,
    kReduction,
    kDetector,
    kLatency,
    kFirstAudio
};
constexpr uint32_t kDesignControls = kListen + 1; // the controls the design is computed from

// A control's range as the plugin's description states it; a host value outside it is clamped, a value
// that is not a number falls back to the default.
struct ControlRange {
    float minimum, maximum;
};
constexpr ControlRange kRanges[kDesignControls] = {
    {1000.0f, 15000.0f}, // sibilant frequency, Hz: the band an octave wide stays below 22.05 kHz
    {-80.0f, 0.0f},      // threshold, dBFS
    {1.0f, 20.0f},       // ratio
    {0.0f, 40.0f},       // range, dB
    {0.0f, 500.0f},      // attack, ms
    {0.0f, 5000.0f},     // release, ms
    {0.0f, 1.0f},        // mode: split or wide
    {0.0f, 20000.0f},    // split frequency, Hz; 0 derives it from the sibilant frequency
    {0.0f, 1.0f},        // listen
};

// The meters' floors, as the description states them.
constexpr float kReductionFloor = -40.0f;
constexpr float kDetectorFloor = -120.0f;
constexpr float kDetectorCeiling = 24.0f;

// Bypass fades between the processed and the dry signal over this time, so that switching never clicks.
constexpr double kBypassFadeSeconds = 0.010;

struct Plugin {
    int channels = 1;
    double rate = 48000.0;
    const float* audioIn[2] = {};
    float* audioOut[2] = {};
    const float* controls[kEnabled + 1] = {};
    float* reductionOut = nullptr;
    float* detectorOut = nullptr;
    float* latencyOut = nullptr;

    // The controls the current design was made from.
    float designedFrom[kDesignControls] = {};
    bool haveDesign = false;
    DeessDesign design;
    DeessDesign candidate;
    ProcessState state;
    uint64_t framesSinceStart = 0; // counted from activation, for the settle points

    float mix = 1.0f;  // share of the processed signal in the output
    float mixStep = 0; // change of mix per frame while fading
    float lastReduction = 0.0f;
    float lastDetector = kDetectorFloor;

    // The engine writes here; the output is then mixed from it and the dry input, so a host may pass the
    // same buffer as input and output.
    float wet[2][DEESS_SETTLE_FRAMES];
};

float controlValue(const Plugin& p, uint32_t port, float fallback) {
    const float* v = p.controls[port];
    if (v == nullptr || !std::isfinite(*v)) return fallback;
    return *v;
}

// A design control within its declared range; one that is not a number stands for `fallback`.
float designControl(const Plugin& p, uint32_t port, float fallback) {
    const float v = controlValue(p, port, fallback);
    if (v < kRanges[port].minimum) return kRanges[port].minimum;
    return v > kRanges[port].maximum ? kRanges[port].maximum : v;
}

// Designs from the controls when one of them has changed. A sibilant frequency the rate cannot take
// becomes the one the design library's defaults use at that rate, and a split frequency it cannot take
// gives way to the derived split; if no design is found the previous one stays.
void updateDesign(Plugin& p) {
    DeessSettings defaults;
    deess_default_settings(&defaults, p.rate);
    const double fallback[kDesignControls] = {
        defaults.frequency,    defaults.thresholdDb,    defaults.ratio,
        defaults.rangeDb,      defaults.attackMs,       defaults.releaseMs,
        double(defaults.mode), defaults.splitFrequency, double(defaults.listen)};
    float now[kDesignControls];
    bool changed = !p.haveDesign;
    for (uint32_t i = 0; i < kDesignControls; ++i) {
        now[i] = designControl(p, i, static_cast<float>(fallback[i]));
        if (now[i] != p.designedFrom[i]) changed = true;
    }
    if (!changed) return;
    std::memcpy(p.designedFrom, now, sizeof now);

    DeessSettings s = defaults;
    s.frequency = now[kFrequency];
    s.thresholdDb = now[kThreshold];
    s.ratio = now[kRatio];
    s.rangeDb = now[kRange];
    s.attackMs = now[kAttack];
    s.releaseMs = now[kRelease];
    s.mode = now[kMode] >= 0.5f ? DEESS_MODE_WIDE : DEESS_MODE_SPLIT;
    s.splitFrequency = now[kSplit];
    s.listen = now[kListen] >= 0.5f ? 1 : 0;
    // No message: formatting one is no business of the audio thread.
    DeessStatus status = deess_design(&s, &p.candidate, nullptr, 0);
    if (status != DEESS_OK && s.frequency > defaults.frequency) {
        s.frequency = defaults.frequency;
        status = deess_design(&s, &p.candidate, nullptr, 0);
    }
    if (status != DEESS_OK && s.splitFrequency != 0.0) {
        s.splitFrequency = 0.0;
        status = deess_design(&s, &p.candidate, nullptr, 0);
    }
    if (status != DEESS_OK) return;
    std::memcpy(&p.design, &p.candidate, sizeof p.design);
    p.haveDesign = true;
}

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double rate, const char*,
                       const LV2_Feature* const*) {
    if (!(rate >= 8000.0 && rate <= 192000.0)) return nullptr;
    // calloc and a placement new keep the binary free of the C++ runtime library.
    void* storage = std::calloc(1, sizeof(Plugin));
    if (storage == nullptr) return nullptr;
    Plugin* p = new (storage) Plugin;
    p->channels = std::strcmp(descriptor->URI, kStereoUri) == 0 ? 2 : 1;
    p->rate = rate;
    deess_init_state(&p->state);
    updateDesign(*p);
    if (!p->haveDesign) {
        std::free(storage);
        return nullptr;
    }
    return p;
}

void connectPort(LV2_Handle instance, uint32_t port, void* data) {
    Plugin* p = static_cast<Plugin*>(instance);
    if (port <= kEnabled) {
        p->controls[port] = static_cast<const float*>(data);
        return;
    }
    switch (port) {
    case kReduction:
        p->reductionOut = static_cast<float*>(data);
        return;
    case kDetector:
        p->detectorOut = static_cast<float*>(data);
        return;
    case kLatency:
        p->latencyOut = static_cast<float*>(data);
        return;
    default:
        break;
    }
    // Audio: the inputs of every channel, then the outputs.
    const uint32_t audio = port - kFirstAudio;
    const uint32_t n = static_cast<uint32_t>(p->channels);
    if (audio < n)
        p->audioIn[audio] = static_cast<const float*>(data);
    else if (audio < 2 * n)
        p->audioOut[audio - n] = static_cast<float*>(data);
}

bool enabled(const Plugin& p) { return controlValue(p, kEnabled, 1.0f) >= 0.5f; }

void activate(LV2_Handle instance) {
    Plugin* p = static_cast<Plugin*>(instance);
    deess_init_state(&p->state);
    p->framesSinceStart = 0;
    p->mix = enabled(*p) ? 1.0f : 0.0f;
    p->mixStep = 0.0f;
    p->lastReduction = 0.0f;
    p->lastDetector = kDetectorFloor;
}

// Writes one chunk of output from the engine's result and the dry input, fading where the bypass changed.
void mixChunk(Plugin& p, uint32_t offset, uint32_t n, float target) {
    if (p.mix == target) {
        for (int c = 0; c < p.channels; ++c) {
            const float* from = target == 1.0f ? p.wet[c] : p.audioIn[c] + offset;
            std::memmove(p.audioOut[c] + offset, from, n * sizeof(float));
        }
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        float m = p.mix;
        if (m < target)
            m = m + p.mixStep < target ? m + p.mixStep : target;
        else if (m > target)
            m = m - p.mixStep > target ? m - p.mixStep : target;
        p.mix = m;
        for (int c = 0; c < p.channels; ++c) {
            const float dry = p.audioIn[c][offset + i];
            const float wet = p.wet[c][i];
            p.audioOut[c][offset + i] = m == 1.0f ? wet : m == 0.0f ? dry : dry + m * (wet - dry);
        }
    }
}

// A meter in its declared range; silence (minus infinity) reads as the floor.
float meterValue(double db, float floor, float ceiling) {
    if (!(db > floor)) return floor;
    return db > ceiling ? ceiling : static_cast<float>(db);
}

void run(LV2_Handle instance, uint32_t frames) {
    Plugin* p = static_cast<Plugin*>(instance);
    updateDesign(*p);
    const float target = enabled(*p) ? 1.0f : 0.0f;
    if (target != p->mix) p->mixStep = static_cast<float>(1.0 / (kBypassFadeSeconds * p->rate));

    // The meters cover this block alone.
    p->state.mono.minGain = 1.0f;
    p->state.mono.envelopePeak = 0.0f;
    const float* table = p->design.table;
    uint32_t done = 0;
    while (done < frames) {
        // Every engine call ends on a settle point or at the end of the block, whatever the block size,
        // so the result equals that of any host that follows the same rule.
        const uint32_t toSettle =
            DEESS_SETTLE_FRAMES - static_cast<uint32_t>(p->framesSinceStart % DEESS_SETTLE_FRAMES);
        const uint32_t n = frames - done < toSettle ? frames - done : toSettle;
        ChannelBuffer in[2] = {}, out[2] = {};
        for (int c = 0; c < p->channels; ++c) {
            in[c] = {const_cast<float*>(p->audioIn[c] + done), 1, kSampleFormatFloat32, 0, 0};
            out[c] = {p->wet[c], 1, kSampleFormatFloat32, 0, 0};
        }
        int32_t processed = 0;
        if (p->channels == 2)
            DSSproc(in, 2, static_cast<int32_t>(n), out, 0, &processed, &p->design.params, &p->state, &table);
        else
            DSprocMono(in, 1, static_cast<int32_t>(n), out, 0, &processed, &p->design.params, &p->state,
                       &table);
        p->framesSinceStart += n;
        if (p->framesSinceStart % DEESS_SETTLE_FRAMES == 0) deess_settle_state(&p->design, &p->state);
        mixChunk(*p, done, n, target);
        done += n;
    }

    if (frames > 0) {
        const double reduction = deess_heard_reduction_db(&p->design, p->state.mono.minGain);
        const double detector = deess_detector_level_db(&p->design, p->state.mono.envelopePeak);
        p->lastReduction = meterValue(reduction, kReductionFloor, 0.0f);
        p->lastDetector = meterValue(detector, kDetectorFloor, kDetectorCeiling);
    }
    if (p->reductionOut != nullptr) *p->reductionOut = p->lastReduction;
    if (p->detectorOut != nullptr) *p->detectorOut = p->lastDetector;
    if (p->latencyOut != nullptr) *p->latencyOut = 0.0f;
}

void deactivate(LV2_Handle) {}

static_assert(std::is_trivially_destructible_v<Plugin>);
void cleanup(LV2_Handle instance) { std::free(instance); }

const void* extensionData(const char*) { return nullptr; }

const LV2_Descriptor kDescriptors[] = {
    {kMonoUri, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData},
    {kStereoUri, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData},
};

} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index < sizeof kDescriptors / sizeof kDescriptors[0] ? &kDescriptors[index] : nullptr;
}
