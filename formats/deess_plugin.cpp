// The de-esser for the plugin framework's formats (CLAP, VST3, LADSPA), mono or linked stereo: the
// framework's parameters and programs over the plugin core (plugin/deess_plugin.h), which holds the
// controls, the design hand-off, the crossfades, the bypass and the meters. These formats have no worker
// like LV2's, so the core designs in a thread of its own, and a change lands where its frame says (the
// core's sample-time landing), designed inline when the host renders offline.
#include <DistrhoPlugin.hpp>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "control_text.h"
#include "deess_plugin.h"

START_NAMESPACE_DISTRHO

namespace {

namespace core = zd::plugin;

constexpr int kChannels = DISTRHO_PLUGIN_NUM_INPUTS;

// The parameter list, in an order kept forever: the CLAP and VST3 parameter ids and the LADSPA control
// ports follow it. A control or meter the core gains is appended here, and the build fails until it is.
// The core's "enabled" control is the framework's bypass parameter, inverted, which the formats show as
// their own bypass switch.
//
// The taper is VST3's, which carries values normalised to 0..1: the normalised value is linear in
// log(plain - pole), a logarithmic knob where the pole is 0; a pole below the range bends it less, so that
// the default comes to rest between a fifth and a half of the travel (a purely logarithmic frequency knob
// would put 6.5 kHz at 69 % of it). The split frequency's pole lies below its 0 ("auto"), which keeps its
// default at the bottom of the travel, where "auto" belongs. NAN: linear.
//
// LADSPA states a default only as one of a few points of the range, and its hosts disagree on whether a
// logarithmic hint moves those points (Ardour ignores it): so each control whose default is no fixed point
// (0, 1, the range's ends) gets a range of its own whose middle or lower quarter is the default exactly,
// and no logarithmic hint. NAN: the control's own range.
struct Slot {
    bool meter;  // a meter (output) rather than a control
    uint32_t id; // the core's ControlId or MeterId
    float pole = NAN;
    float ladspaMinimum = NAN, ladspaMaximum = NAN;
};
constexpr Slot kSlots[] = {
    {false, core::kFrequency, -10000.0f, 1000.0f, 12000.0f}, // LADSPA: the middle
    {false, core::kThreshold, NAN, -60.0f, 0.0f},            // the middle
    {false, core::kRatio, NAN, 1.0f, 19.0f},                 // the middle
    {false, core::kRange, NAN, 0.0f, 24.0f},                 // the middle
    {false, core::kAttack, 0.0f},                            // LADSPA: 1
    {false, core::kRelease, 0.0f, 1.0f, 77.0f},              // the lower quarter
    {false, core::kMode},
    {false, core::kSplit, -100.0f}, // LADSPA: 0
    {false, core::kListen},
    {false, core::kEnabled},
    {false, core::kBandwidth},              // LADSPA: 1
    {false, core::kKnee, NAN, 0.0f, 12.0f}, // the lower quarter
    {true, core::kReductionMeter},
    {true, core::kDetectorMeter},
    {false, core::kDelta},
    {false, core::kStereo},
    {true, core::kCeilingMeter},
    {false, core::kThresholdMode},
    {false, core::kRelative, NAN, -40.0f, 0.0f}, // the middle
    {false, core::kDetection},
};
constexpr uint32_t kParamCount = sizeof kSlots / sizeof kSlots[0];
static_assert(kParamCount == uint32_t{core::kControlCount} + uint32_t{core::kMeterCount},
              "every control and meter of the core has a parameter");

// The taper of a slot with a pole: the normalised value of a plain one, and the inverse.
double taperNormalised(const Slot& s, const core::ControlDescriptor& c, double plain) {
    const double pole = s.pole, low = c.minimum - pole, high = c.maximum - pole, x = plain - pole;
    if (!(x > low)) return 0.0;
    if (!(x < high)) return 1.0;
    return std::log(x / low) / std::log(high / low);
}
double taperPlain(const Slot& s, const core::ControlDescriptor& c, double normalised) {
    const double pole = s.pole, low = c.minimum - pole, high = c.maximum - pole;
    if (!(normalised > 0.0)) return c.minimum;
    if (!(normalised < 1.0)) return c.maximum;
    return pole + low * std::pow(high / low, normalised);
}

const char* const* presetNames() { return deess_preset_names(); }
uint32_t presetCount() {
    uint32_t n = 0;
    while (presetNames()[n] != nullptr)
        ++n;
    return n;
}

#if defined(ZD_PLUGIN_INLINE_DESIGN)
// The test build: designs run inside process(), where the core asks for them, so that a change takes
// effect in the block that carries it, whatever the machine's timing. Never shipped.
class InlineRunner final : public core::DesignRunner {
public:
    core::Core* target = nullptr;
    bool requestDesign() noexcept override {
        target->runPendingDesign();
        return true;
    }
};
#endif

} // namespace

class DeessPlugin : public Plugin {
public:
    DeessPlugin() : Plugin(kParamCount, presetCount(), 0) { rebuild(getSampleRate()); }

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
        if (index >= kParamCount) return;
        const Slot slot = kSlots[index];
        if (!slot.meter && slot.id == core::kEnabled) {
            p.initDesignation(kParameterDesignationBypass);
            return;
        }
        if (!slot.meter) {
            const core::ControlDescriptor& c = core::controlDescriptor(slot.id);
            p.hints = kParameterIsAutomatable;
            bool logarithmic = c.logarithmic;
            if (c.kind == core::ControlKind::Toggle) p.hints |= kParameterIsBoolean | kParameterIsInteger;
            if (c.kind == core::ControlKind::Choice) p.hints |= kParameterIsInteger;
            p.symbol = c.symbol;
            p.name = c.name;
            p.description = c.comment;
            p.unit = c.unit;
            p.ranges.min = c.minimum;
            p.ranges.max = c.maximum;
            p.ranges.def = c.defaultValue;
#if defined(DISTRHO_PLUGIN_TARGET_LADSPA)
            if (!std::isnan(slot.ladspaMinimum)) {
                p.ranges.min = slot.ladspaMinimum;
                p.ranges.max = slot.ladspaMaximum;
                logarithmic = false;
            }
#endif
            if (logarithmic) p.hints |= kParameterIsLogarithmic;
            if (c.kind == core::ControlKind::Choice && c.labels != nullptr) {
                uint32_t n = 0;
                while (c.labels[n] != nullptr)
                    ++n;
                ParameterEnumerationValue* values = new ParameterEnumerationValue[n];
                for (uint32_t i = 0; i < n; ++i)
                    values[i] = ParameterEnumerationValue(c.minimum + static_cast<float>(i), c.labels[i]);
                p.enumValues.count = static_cast<uint8_t>(n);
                p.enumValues.restrictedMode = true;
                p.enumValues.values = values;
            }
            return;
        }
        const core::MeterDescriptor& m = core::meterDescriptor(slot.id);
        p.hints = kParameterIsOutput;
        p.unit = m.unit;
        p.symbol = m.symbol;
        p.name = m.name;
        p.description = m.comment;
        p.ranges.min = m.minimum;
        p.ranges.max = m.maximum;
        p.ranges.def = m.defaultValue;
    }

    // Value text with its unit and a few digits, and the value of such a text, from the core (the bypass,
    // inverted, reads as the host's own switch).
    bool getParameterValueText(uint32_t index, float value, char* text, uint32_t size) const override {
        if (index >= kParamCount) return false;
        const Slot slot = kSlots[index];
        if (slot.meter)
            return std::snprintf(text, size, "%.1f %s", static_cast<double>(value),
                                 core::meterDescriptor(slot.id).unit) > 0;
        if (slot.id == core::kEnabled)
            return std::snprintf(text, size, "%s", value > 0.5f ? "on" : "off") > 0;
        return core::formatControl(slot.id, value, text, size) > 0;
    }
    bool getParameterValueFromText(uint32_t index, const char* text, float& value) const override {
        if (index >= kParamCount || kSlots[index].meter) return false;
        // The bypass reads as a switch, in the framework's sense: on bypasses.
        if (kSlots[index].id == core::kEnabled) {
            float enabled = 0.0f;
            if (!core::parseControl(core::kListen, text, &enabled)) return false;
            value = enabled;
            return true;
        }
        return core::parseControl(kSlots[index].id, text, &value);
    }

    bool parameterValueToNormalized(uint32_t index, double plain, double& normalized) const override {
        if (index >= kParamCount || std::isnan(kSlots[index].pole)) return false;
        normalized = taperNormalised(kSlots[index], core::controlDescriptor(kSlots[index].id), plain);
        return true;
    }
    bool normalizedToParameterValue(uint32_t index, double normalized, double& plain) const override {
        if (index >= kParamCount || std::isnan(kSlots[index].pole)) return false;
        plain = taperPlain(kSlots[index], core::controlDescriptor(kSlots[index].id), normalized);
        return true;
    }

    // A program is a preset of the design library, shown by its name with a capital.
    void initProgramName(uint32_t index, String& name) override {
        if (index >= presetCount()) return;
        char label[32] = {};
        std::strncpy(label, presetNames()[index], sizeof label - 1);
        label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
        name = label;
    }

    float getParameterValue(uint32_t index) const override {
        if (index >= kParamCount) return 0.0f;
        const Slot slot = kSlots[index];
        if (slot.meter) return core_->meter(slot.id);
        if (slot.id == core::kEnabled) return core_->control(core::kEnabled) >= 0.5f ? 0.0f : 1.0f;
        return core_->control(slot.id);
    }

    void setParameterValue(uint32_t index, float value) override {
        if (index >= kParamCount || kSlots[index].meter) return;
        const uint32_t id = kSlots[index].id;
        // The bypass is the core's "enabled", inverted; a value that is not finite stands for the default
        // there too (not bypassed).
        core_->setControl(id, id == core::kEnabled ? (std::isfinite(value) && value > 0.5f ? 0.0f : 1.0f)
                                                   : value);
    }

    // A preset sets the controls it names (those of deess --preset) and keeps the others, as the LV2
    // plugin's presets do.
    void loadProgram(uint32_t index) override {
        if (index >= presetCount()) return;
        DeessSettings s;
        deess_default_settings(&s, getSampleRate());
        if (deess_apply_preset(&s, presetNames()[index]) != 0) return;
        const struct {
            uint32_t id;
            double value;
        } set[] = {{core::kFrequency, s.frequency},
                   {core::kBandwidth, s.bandwidth},
                   {core::kThreshold, s.thresholdDb},
                   {core::kRatio, s.ratio},
                   {core::kRange, s.rangeDb},
                   {core::kKnee, s.kneeDb},
                   {core::kAttack, s.attackMs},
                   {core::kRelease, s.releaseMs},
                   {core::kDetection, static_cast<double>(s.detection)},
                   {core::kSplit, s.splitFrequency}};
        for (const auto& c : set)
            core_->setControl(c.id, static_cast<float>(c.value));
    }

    // Not on the audio thread: the framework calls this before activating at a new rate, which it has
    // asked isSampleRateSupported() about first.
    void sampleRateChanged(double rate) override { rebuild(rate); }
    bool isSampleRateSupported(double rate) const override { return core::Core::servesRate(rate); }

    // The host's main thread: VST3's process mode, CLAP's render extension.
    void renderModeChanged(bool offline) override {
        offline_ = offline;
        core_->setOffline(offline);
    }

    // Every value the host gave before activating (LADSPA's ports, which the framework reads at
    // activation, CLAP's flushed parameters, VST3 state) is designed here, off the audio thread; values
    // that first come with a block land by the core's rule.
    void activate() override { core_->activate(); }
    void deactivate() override { core_->deactivate(); }

    void run(const float** inputs, float** outputs, uint32_t frames) override {
        core_->process(inputs, outputs, frames);
    }

private:
    // A core for a rate, with the controls of the one it replaces. A rate the core cannot take (outside
    // 8 to 192 kHz) keeps the old core: the design library cannot serve it.
    void rebuild(double rate) {
        std::unique_ptr<core::Core> next(new (std::nothrow) core::Core(kChannels, rate));
        if (next == nullptr || !next->ok()) {
            // Only until the framework refuses the rate: such an instance never processes.
            if (core_ == nullptr) {
                core_.reset(new core::Core(kChannels, 48000.0));
                core_->setLanding(core::Landing::SampleTime);
            }
            return;
        }
        if (core_ != nullptr)
            for (uint32_t id = 0; id < core::kControlCount; ++id)
                next->setControl(id, core_->control(id));
        next->setLanding(core::Landing::SampleTime);
        next->setOffline(offline_);
#if defined(ZD_PLUGIN_INLINE_DESIGN)
        runner_.target = next.get();
        next->useRunner(&runner_);
#else
        // The framework also makes instances only to read their description; those never process.
        if (!isDummyInstance()) next->startDesignThread();
#endif
        // Designs the controls carried over, synchronously, before the first block.
        next->activate();
        core_ = std::move(next);
    }

    std::unique_ptr<core::Core> core_;
    bool offline_ = false; // the host's render mode
#if defined(ZD_PLUGIN_INLINE_DESIGN)
    InlineRunner runner_;
#endif

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DeessPlugin)
};

Plugin* createPlugin() { return new DeessPlugin(); }

END_NAMESPACE_DISTRHO
