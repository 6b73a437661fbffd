// The de-esser for the plugin framework's formats (CLAP, VST3, LADSPA), mono or linked stereo, with the
// engine compiled in (nothing is loaded at run time). The framework turns this class into each format; it
// holds the controls, the design, the bypass fade and the meters, the format layers hold nothing of that.
#include <DistrhoPlugin.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "DSRecords.h"
#include "deess_design.h"

START_NAMESPACE_DISTRHO

namespace {

constexpr int kChannels = DISTRHO_PLUGIN_NUM_INPUTS;

// Parameter indices: the CLAP parameter ids, the VST3 parameter ids and the LADSPA control ports after
// the audio ports follow this order, so it is kept forever; new parameters go at the end.
enum Param : uint32_t {
    kFrequency = 0,
    kThreshold,
    kRatio,
    kRange,
    kAttack,
    kRelease,
    kMode,
    kSplit,
    kListen,
    kBandwidth,
    kKnee,
    kDesignParams, // the parameters the design is computed from end here
    kBypass = kDesignParams,
    kReduction,
    kDetector,
    kParamCount
};

struct Control {
    const char* symbol;
    const char* name;
    const char* unit;
    float minimum, maximum, defaultValue;
    uint32_t hints;
};

constexpr uint32_t kAuto = kParameterIsAutomatable;
// The LV2 plugin's controls with its defaults and ranges, then what the presets also set.
constexpr Control kControls[kDesignParams] = {
    {"frequency", "Sibilant frequency", "Hz", 1000.0f, 15000.0f, 6000.0f, kAuto | kParameterIsLogarithmic},
    {"threshold", "Threshold", "dB", -80.0f, 0.0f, -30.0f, kAuto},
    {"ratio", "Ratio", "", 1.0f, 20.0f, 4.0f, kAuto},
    {"range", "Range", "dB", 0.0f, 40.0f, 12.0f, kAuto},
    {"attack", "Attack", "ms", 0.0f, 500.0f, 1.0f, kAuto},
    {"release", "Release", "ms", 0.0f, 5000.0f, 60.0f, kAuto},
    {"mode", "Mode", "", 0.0f, 1.0f, 0.0f, kAuto | kParameterIsInteger},
    {"split", "Split frequency", "Hz", 0.0f, 20000.0f, 0.0f, kAuto},
    {"listen", "Listen", "", 0.0f, 1.0f, 0.0f, kAuto | kParameterIsBoolean | kParameterIsInteger},
    {"bandwidth", "Bandwidth", "oct", 0.1f, 4.0f, 1.0f, kAuto},
    {"knee", "Knee", "dB", 0.0f, 24.0f, 6.0f, kAuto},
};

// The meters' ranges; silence reads as the floor.
constexpr float kReductionFloor = -40.0f;
constexpr float kDetectorFloor = -120.0f;
constexpr float kDetectorCeiling = 24.0f;

// Bypass fades between the processed and the dry signal over this time, so that switching never clicks.
constexpr double kBypassFadeSeconds = 0.010;

// The presets of the design library, as programs.
constexpr const char* kPresetLabels[] = {"Speech", "Vocals", "Gentle"};
constexpr uint32_t kPresetCount = sizeof kPresetLabels / sizeof kPresetLabels[0];

float clampControl(uint32_t index, float v) {
    if (!std::isfinite(v)) return kControls[index].defaultValue;
    if (v < kControls[index].minimum) return kControls[index].minimum;
    return v > kControls[index].maximum ? kControls[index].maximum : v;
}

float meterValue(double db, float floor, float ceiling) {
    if (!(db > floor)) return floor;
    return db > ceiling ? ceiling : static_cast<float>(db);
}

} // namespace

class DeessPlugin : public Plugin {
public:
    DeessPlugin() : Plugin(kParamCount, kPresetCount, 0) {
        for (uint32_t i = 0; i < kDesignParams; ++i)
            values_[i] = kControls[i].defaultValue;
        deess_init_state(&state_);
        updateDesign();
    }

protected:
    const char* getLabel() const override { return kChannels == 1 ? "zd_deesser_mono" : "zd_deesser_stereo"; }
    const char* getDescription() const override {
        return "Split-band de-esser: compresses the sibilant band and applies the gain to the upper band "
               "or the whole signal.";
    }
    const char* getMaker() const override { return ZD_PLUGIN_VENDOR; }
    const char* getHomePage() const override { return ZD_PLUGIN_HOMEPAGE; }
    const char* getLicense() const override { return ZD_PLUGIN_LICENSE; }
    uint32_t getVersion() const override {
        return d_version(ZD_PLUGIN_VERSION_MAJOR, ZD_PLUGIN_VERSION_MINOR, ZD_PLUGIN_VERSION_MICRO);
    }
    int64_t getUniqueId() const override {
        return kChannels == 1 ? d_cconst(ZD_UNIQUE_ID_MONO) : d_cconst(ZD_UNIQUE_ID_STEREO);
    }

    void initAudioPort(bool input, uint32_t index, AudioPort& port) override {
        port.groupId = kChannels == 2 ? kPortGroupStereo : kPortGroupMono;
        Plugin::initAudioPort(input, index, port);
    }

    void initParameter(uint32_t index, Parameter& p) override {
        if (index < kDesignParams) {
            const Control& c = kControls[index];
            p.hints = c.hints;
            p.symbol = c.symbol;
            p.name = c.name;
            p.unit = c.unit;
            p.ranges.min = c.minimum;
            p.ranges.max = c.maximum;
            p.ranges.def = c.defaultValue;
            if (index == kMode) {
                ParameterEnumerationValue* v = new ParameterEnumerationValue[2];
                v[0] = ParameterEnumerationValue(0.0f, "Split");
                v[1] = ParameterEnumerationValue(1.0f, "Wide");
                p.enumValues.count = 2;
                p.enumValues.restrictedMode = true;
                p.enumValues.values = v;
            }
            return;
        }
        switch (index) {
        case kBypass:
            p.initDesignation(kParameterDesignationBypass);
            return;
        case kReduction:
            p.hints = kParameterIsOutput;
            p.symbol = "reduction";
            p.name = "Reduction";
            p.unit = "dB";
            p.ranges.min = kReductionFloor;
            p.ranges.max = 0.0f;
            p.ranges.def = 0.0f;
            return;
        case kDetector:
            p.hints = kParameterIsOutput;
            p.symbol = "detector";
            p.name = "Detector level";
            p.unit = "dB";
            p.ranges.min = kDetectorFloor;
            p.ranges.max = kDetectorCeiling;
            p.ranges.def = kDetectorFloor;
            return;
        default:
            return;
        }
    }

    void initProgramName(uint32_t index, String& name) override {
        if (index < kPresetCount) name = kPresetLabels[index];
    }

    float getParameterValue(uint32_t index) const override {
        if (index < kDesignParams) return values_[index];
        switch (index) {
        case kBypass:
            return bypassed_ ? 1.0f : 0.0f;
        case kReduction:
            return lastReduction_;
        case kDetector:
            return lastDetector_;
        default:
            return 0.0f;
        }
    }

    void setParameterValue(uint32_t index, float value) override {
        if (index < kDesignParams)
            values_[index] = clampControl(index, value);
        else if (index == kBypass)
            bypassed_ = value > 0.5f;
    }

    // A preset sets every control it names, starting from the defaults, as `deess --preset` does.
    void loadProgram(uint32_t index) override {
        if (index >= kPresetCount) return;
        DeessSettings s;
        deess_default_settings(&s, getSampleRate());
        if (deess_apply_preset(&s, deess_preset_names()[index]) != 0) return;
        const double from[kDesignParams] = {s.frequency, s.thresholdDb, s.ratio,     s.rangeDb,
                                            s.attackMs,  s.releaseMs,   double(s.mode), s.splitFrequency,
                                            double(s.listen), s.bandwidth, s.kneeDb};
        for (uint32_t i = 0; i < kDesignParams; ++i)
            values_[i] = clampControl(i, static_cast<float>(from[i]));
    }

    void sampleRateChanged(double) override {
        haveDesign_ = false;
        updateDesign();
    }

    void activate() override {
        deess_init_state(&state_);
        framesSinceStart_ = 0;
        mix_ = bypassed_ ? 0.0f : 1.0f;
        mixStep_ = 0.0f;
        lastReduction_ = 0.0f;
        lastDetector_ = kDetectorFloor;
    }

    void run(const float** inputs, float** outputs, uint32_t frames) override {
        updateDesign();
        const float target = bypassed_ ? 0.0f : 1.0f;
        if (target != mix_) mixStep_ = static_cast<float>(1.0 / (kBypassFadeSeconds * getSampleRate()));

        // The meters cover this block alone.
        state_.mono.minGain = 1.0f;
        state_.mono.envelopePeak = 0.0f;
        const float* table = design_.table;
        uint32_t done = 0;
        while (done < frames) {
            // Every engine call ends on a settle point or at the end of the block, whatever the block size,
            // so the result equals that of any host that follows the same rule.
            const uint32_t toSettle =
                DEESS_SETTLE_FRAMES - static_cast<uint32_t>(framesSinceStart_ % DEESS_SETTLE_FRAMES);
            const uint32_t n = frames - done < toSettle ? frames - done : toSettle;
            ChannelBuffer in[2] = {}, out[2] = {};
            for (int c = 0; c < kChannels; ++c) {
                in[c] = {const_cast<float*>(inputs[c] + done), 1, kSampleFormatFloat32, 0, 0};
                out[c] = {wet_[c], 1, kSampleFormatFloat32, 0, 0};
            }
            int32_t processed = 0;
            if (kChannels == 2)
                DSSproc(in, 2, static_cast<int32_t>(n), out, 0, &processed, &design_.params, &state_, &table);
            else
                DSprocMono(in, 1, static_cast<int32_t>(n), out, 0, &processed, &design_.params, &state_,
                           &table);
            framesSinceStart_ += n;
            if (framesSinceStart_ % DEESS_SETTLE_FRAMES == 0) deess_settle_state(&design_, &state_);
            mixChunk(inputs, outputs, done, n, target);
            done += n;
        }

        if (frames > 0) {
            const double reduction = deess_heard_reduction_db(&design_, state_.mono.minGain);
            const double detector = deess_detector_level_db(&design_, state_.mono.envelopePeak);
            lastReduction_ = bypassed_ ? 0.0f : meterValue(reduction, kReductionFloor, 0.0f);
            lastDetector_ = meterValue(detector, kDetectorFloor, kDetectorCeiling);
        }
    }

private:
    // Designs from the controls when one of them has changed. A sibilant frequency the rate cannot take
    // becomes the one the design library's defaults use at that rate, and a split frequency it cannot take
    // gives way to the derived split; if no design is found the previous one stays.
    void updateDesign() {
        bool changed = !haveDesign_;
        for (uint32_t i = 0; i < kDesignParams; ++i)
            if (values_[i] != designedFrom_[i]) changed = true;
        if (!changed) return;
        std::memcpy(designedFrom_, values_, sizeof values_);

        DeessSettings defaults;
        deess_default_settings(&defaults, getSampleRate());
        DeessSettings s = defaults;
        s.frequency = values_[kFrequency];
        s.thresholdDb = values_[kThreshold];
        s.ratio = values_[kRatio];
        s.rangeDb = values_[kRange];
        s.attackMs = values_[kAttack];
        s.releaseMs = values_[kRelease];
        s.mode = values_[kMode] >= 0.5f ? DEESS_MODE_WIDE : DEESS_MODE_SPLIT;
        s.splitFrequency = values_[kSplit];
        s.listen = values_[kListen] >= 0.5f ? 1 : 0;
        s.bandwidth = values_[kBandwidth];
        s.kneeDb = values_[kKnee];
        DeessStatus status = deess_design(&s, &candidate_, nullptr, 0);
        if (status != DEESS_OK && s.frequency > defaults.frequency) {
            s.frequency = defaults.frequency;
            status = deess_design(&s, &candidate_, nullptr, 0);
        }
        if (status != DEESS_OK && s.splitFrequency != 0.0) {
            s.splitFrequency = 0.0;
            status = deess_design(&s, &candidate_, nullptr, 0);
        }
        if (status != DEESS_OK) return;
        std::memcpy(&design_, &candidate_, sizeof design_);
        haveDesign_ = true;
    }

    // Writes one chunk of output from the engine's result and the dry input, fading where the bypass
    // changed; the host may pass the same buffer as input and output.
    void mixChunk(const float** inputs, float** outputs, uint32_t offset, uint32_t n, float target) {
        if (mix_ == target) {
            for (int c = 0; c < kChannels; ++c) {
                const float* from = target == 1.0f ? wet_[c] : inputs[c] + offset;
                std::memmove(outputs[c] + offset, from, n * sizeof(float));
            }
            return;
        }
        for (uint32_t i = 0; i < n; ++i) {
            float m = mix_;
            if (m < target)
                m = m + mixStep_ < target ? m + mixStep_ : target;
            else
                m = m - mixStep_ > target ? m - mixStep_ : target;
            mix_ = m;
            for (int c = 0; c < kChannels; ++c) {
                const float dry = inputs[c][offset + i];
                const float wet = wet_[c][i];
                outputs[c][offset + i] = m == 1.0f ? wet : m == 0.0f ? dry : dry + m * (wet - dry);
            }
        }
    }

    float values_[kDesignParams] = {};
    float designedFrom_[kDesignParams] = {};
    bool bypassed_ = false;
    bool haveDesign_ = false;
    DeessDesign design_;
    DeessDesign candidate_;
    ProcessState state_;
    uint64_t framesSinceStart_ = 0;
    float mix_ = 1.0f;
    float mixStep_ = 0.0f;
    float lastReduction_ = 0.0f;
    float lastDetector_ = kDetectorFloor;
    float wet_[2][DEESS_SETTLE_FRAMES];

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DeessPlugin)
};

Plugin* createPlugin() { return new DeessPlugin(); }

END_NAMESPACE_DISTRHO
