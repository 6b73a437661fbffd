#include "deess_plugin.h"

#include "deess_settings.h"
#include "portable_math.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <system_error>

namespace zd::plugin {
namespace {

// The design library's settings table row of each control (-1: the plugin's own), so that ranges, defaults,
// names and scales are those the tool and the library use; the plugin adds only what a format needs:
// units in its spelling, the kind of widget, and what a change does.
constexpr int kSettingOf[kControlCount] = {DEESS_SETTING_FREQUENCY,      DEESS_SETTING_THRESHOLD,
                                           DEESS_SETTING_RATIO,          DEESS_SETTING_RANGE,
                                           DEESS_SETTING_ATTACK,         DEESS_SETTING_RELEASE,
                                           DEESS_SETTING_MODE,           DEESS_SETTING_SPLIT,
                                           DEESS_SETTING_LISTEN,         -1,
                                           DEESS_SETTING_BANDWIDTH,      DEESS_SETTING_KNEE,
                                           DEESS_SETTING_DELTA,          DEESS_SETTING_STEREO,
                                           DEESS_SETTING_THRESHOLD_MODE, DEESS_SETTING_RELATIVE,
                                           DEESS_SETTING_DETECTION};

struct Local {
    const char* unit;
    ControlKind kind;
    bool shapesDesign;
};
constexpr Local kLocal[kControlCount] = {
    {"Hz", ControlKind::Continuous, true},  {"dB", ControlKind::Continuous, true},
    {"", ControlKind::Continuous, true},    {"dB", ControlKind::Continuous, true},
    {"ms", ControlKind::Continuous, true},  {"ms", ControlKind::Continuous, true},
    {"", ControlKind::Choice, true},        {"Hz", ControlKind::Continuous, true},
    {"", ControlKind::Toggle, true},        {"", ControlKind::Toggle, false},
    {"oct", ControlKind::Continuous, true}, {"dB", ControlKind::Continuous, true},
    {"", ControlKind::Toggle, true},        {"", ControlKind::Choice, true},
    {"", ControlKind::Choice, true},        {"dB", ControlKind::Continuous, true},
    {"", ControlKind::Choice, true},
};

struct Descriptors {
    ControlDescriptor d[kControlCount];
    Descriptors() {
        for (uint32_t id = 0; id < kControlCount; ++id) {
            const Local& l = kLocal[id];
            ControlDescriptor& c = d[id];
            if (kSettingOf[id] < 0) { // enabled: the bypass, the plugin's own
                c = {"enabled", "Enabled", "", 0.0f, 1.0f, 1.0f, l.kind, false, l.shapesDesign, nullptr};
                continue;
            }
            const DeessSettingInfo& r = *deess_setting_info(kSettingOf[id]);
            c = {r.name,
                 r.label,
                 l.unit,
                 static_cast<float>(r.controlMinimum),
                 static_cast<float>(r.controlMaximum),
                 static_cast<float>(r.defaultValue),
                 l.kind,
                 (r.flags & DEESS_SETTING_LOGARITHMIC) != 0,
                 l.shapesDesign,
                 r.kind == DEESS_KIND_CHOICE ? r.choices : nullptr};
        }
    }
};
// Built on first use, which may come from another file's static initialisation (a plugin framework
// describes its plugin while the library loads), before a global of this file would be constructed.
const ControlDescriptor* descriptors() {
    static const Descriptors built;
    return built.d;
}

// The design library's default for each control, at a rate (the sibilant frequency's depends on it).
void libraryDefaults(double rate, float* out) {
    for (uint32_t id = 0; id < kControlCount; ++id)
        out[id] = kSettingOf[id] < 0 ? 1.0f : static_cast<float>(deess_setting_default(kSettingOf[id], rate));
}

bool on(float v) { return v >= 0.5f; }

// A band narrowed to fit the rate keeps its upper edge at this share of Nyquist.
constexpr double kBandEdgeShare = 0.95;

// A meter in its declared range; silence (minus infinity) reads as the floor.
float meterValue(double db, float floor, float ceiling) {
    if (!(db > floor)) return floor;
    return db > ceiling ? ceiling : static_cast<float>(db);
}

// The design thread looks for requests every millisecond while controls move, backing off to this
// interval when they rest: the audio thread only sets a flag, so the delay between a control change and
// its design starting is at most that, and an idle instance costs few wake-ups.
constexpr auto kFastPoll = std::chrono::milliseconds(1), kSlowPoll = std::chrono::milliseconds(16);

} // namespace

const ControlDescriptor& controlDescriptor(uint32_t id) { return descriptors()[id < kControlCount ? id : 0]; }

float clampControl(uint32_t id, float value, float fallback) {
    const ControlDescriptor& d = controlDescriptor(id);
    if (!std::isfinite(value)) return fallback;
    if (value < d.minimum) return d.minimum;
    return value > d.maximum ? d.maximum : value;
}

void settingsFromControls(const float* values, double rate, DeessSettings* settings) {
    float defaults[kControlCount];
    libraryDefaults(rate, defaults);
    float v[kControlCount];
    for (uint32_t i = 0; i < kControlCount; ++i)
        v[i] = clampControl(i, values[i], defaults[i]);
    DeessSettings s;
    deess_default_settings(&s, rate);
    for (uint32_t id = 0; id < kControlCount; ++id) {
        if (kSettingOf[id] < 0) continue;
        // A switch is on from 0.5, a choice is the nearest whole number.
        const double value = kLocal[id].kind == ControlKind::Toggle   ? (on(v[id]) ? 1.0 : 0.0)
                             : kLocal[id].kind == ControlKind::Choice ? std::floor(v[id] + 0.5)
                                                                      : static_cast<double>(v[id]);
        deess_setting_set(&s, kSettingOf[id], value, nullptr, 0);
    }
    if (s.listen != 0) s.delta = 0;
    // The relative setting turns the relative mode on when a user gives it; here the mode is a control
    // of its own.
    s.relative = static_cast<int>(std::floor(v[kThresholdMode] + 0.5f));
    *settings = s;
}

Core::Core(int channels, double rate) : channels_(channels == 2 ? 2 : 1), rate_(rate) {
    for (uint32_t i = 0; i < kControlCount; ++i)
        controls_[i].store(descriptors()[i].defaultValue, std::memory_order_relaxed);
    std::memset(requested_, 0, sizeof requested_);
    std::memset(requests_, 0, sizeof requests_);
    std::memset(static_cast<void*>(results_), 0, sizeof results_);
    if (!(rate >= 8000.0 && rate <= 192000.0)) return;
    // The first design, here and now: a design that fails at the defaults fails everywhere.
    float values[kControlCount];
    resolveControls(values);
    postRequest(values);
    runPendingDesign();
    ok_ = takeResult(false);
    if (ok_)
        stream_.emplace(deess::Engine{DSprocMono, DSSproc}, channels_, rate_, pathOf(results_[current_]));
}

Core::~Core() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
}

bool Core::startDesignThread() {
    if (thread_.joinable()) return true;
    try {
        thread_ = std::thread([this] { designThreadLoop(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void Core::designThreadLoop() {
    auto interval = kFastPoll;
    while (!stop_.load(std::memory_order_acquire)) {
        if (pendingSignal_.exchange(false, std::memory_order_acq_rel)) {
            runPendingDesign();
            interval = kFastPoll;
            continue;
        }
        std::this_thread::sleep_for(interval);
        if (interval < kSlowPoll) interval *= 2;
    }
}

// The control values with not-a-number replaced by the library default and the rest held to the range;
// two sets of values that agree here give the same design.
void Core::resolveControls(float* values) const {
    float defaults[kControlCount];
    libraryDefaults(rate_, defaults);
    for (uint32_t i = 0; i < kControlCount; ++i)
        values[i] = clampControl(i, controls_[i].load(std::memory_order_relaxed), defaults[i]);
}

bool Core::sameDesign(const float* a, const float* b) const {
    for (uint32_t i = 0; i < kControlCount; ++i)
        if (descriptors()[i].shapesDesign && a[i] != b[i]) return false;
    return true;
}

void Core::postRequest(const float* values) {
    Request& r = requests_[requestBack_];
    std::memcpy(r.values, values, sizeof r.values);
    r.serial = ++postedSerial_;
    requestBack_ = requestReady_.exchange(requestBack_ | kFresh, std::memory_order_acq_rel) & kIndexMask;
    std::memcpy(requested_, values, sizeof requested_);
}

bool Core::runPendingDesign() {
    std::lock_guard<std::mutex> lock(designMutex_);
    if ((requestReady_.load(std::memory_order_acquire) & kFresh) == 0) return false;
    requestFront_ = requestReady_.exchange(requestFront_, std::memory_order_acq_rel) & kIndexMask;
    const Request& r = requests_[requestFront_];

    // A sibilant frequency the rate cannot take becomes the one the design library's defaults use at
    // that rate; a band too wide for the rate is narrowed until its upper edge is clear of Nyquist (a
    // control at its top then still means the widest band there is); a split frequency the rate cannot
    // take gives way to the derived split. If no design is found, the previous one stays.
    // The range is held to the largest the other settings deliver (the ceiling meter shows it).
    DeessSettings s;
    settingsFromControls(r.values, rate_, &s);
    DeessSettings defaults;
    deess_default_settings(&defaults, rate_);
    double ceiling = 0.0;
    auto design = [&] {
        ceiling = deess_range_ceiling_db(&s);
        if (s.rangeDb > ceiling) s.rangeDb = ceiling;
        return deess_design(&s, &scratch_, nullptr, 0);
    };
    DeessStatus status = design();
    if (status != DEESS_OK && s.frequency > defaults.frequency) {
        s.frequency = defaults.frequency;
        status = design();
    }
    // In the design library's own arithmetic, so that every build narrows to the same bits.
    const double widest =
        2.0 * deess::pm::log(kBandEdgeShare * 0.5 * rate_ / s.frequency) * deess::pm::kInvLn2;
    if (status != DEESS_OK && s.bandwidth > widest && widest >= descriptors()[kBandwidth].minimum) {
        s.bandwidth = widest;
        status = design();
    }
    if (status != DEESS_OK && s.splitFrequency != 0.0) {
        s.splitFrequency = 0.0;
        status = design();
    }
    if (status == DEESS_OK) {
        Result& out = results_[resultBack_];
        std::memcpy(&out.design, &scratch_, sizeof out.design);
        out.settings = s;
        std::memcpy(out.values, r.values, sizeof out.values);
        out.rangeCeiling = static_cast<float>(ceiling);
        resultBack_ = resultReady_.exchange(resultBack_ | kFresh, std::memory_order_acq_rel) & kIndexMask;
    }
    servedSerial_.store(r.serial, std::memory_order_release);
    return status == DEESS_OK;
}

bool Core::designPending() const {
    return servedSerial_.load(std::memory_order_acquire) != postedSerial_ ||
           (resultReady_.load(std::memory_order_acquire) & kFresh) != 0;
}

deess::StreamPath Core::pathOf(const Result& result) const {
    return {&result.design, result.settings.stereo, result.settings.delta != 0};
}

// Puts a finished design in use. While a crossfade still needs the previous design the new one waits
// (it stays the latest: a newer one replaces it in the mailbox), and so does the previous slot, which the
// exchange hands back only on the next take.
bool Core::takeResult(bool allowCrossfade) {
    if (stream_ && stream_->fading()) return false;
    if ((resultReady_.load(std::memory_order_acquire) & kFresh) == 0) return false;
    const uint32_t taken = resultReady_.exchange(spare_, std::memory_order_acq_rel) & kIndexMask;
    const uint32_t previous = current_;
    current_ = taken;
    spare_ = previous;
    if (stream_)
        stream_->setPath(pathOf(results_[taken]),
                         allowCrossfade &&
                             deess::crossfades(results_[previous].settings, results_[taken].settings));
    return true;
}

void Core::activate() {
    if (stream_) stream_->restart();
    bypassMix_ =
        on(clampControl(kEnabled, controls_[kEnabled].load(std::memory_order_relaxed), 1.0f)) ? 1.0f : 0.0f;
    bypassStep_ = 0.0f;
    meters_[kReductionMeter] = 0.0f;
    meters_[kDetectorMeter] = kDetectorFloor;
    // A design requested before deactivate() is made now if its runner has not made it yet; then the
    // controls as they are now, if they differ from it.
    runPendingDesign();
    takeResult(false);
    float values[kControlCount];
    resolveControls(values);
    if (!sameDesign(values, results_[current_].values)) {
        postRequest(values);
        runPendingDesign();
        takeResult(false);
    }
    signalOwed_ = false;
}

void Core::process(const float* const* in, float* const* out, uint32_t frames) {
    if (!stream_) { // no design at this rate: what comes in goes out, made finite
        for (int c = 0; c < channels_; ++c)
            for (uint32_t i = 0; i < frames; ++i)
                out[c][i] = deess::heldSample(in[c][i]);
        return;
    }
    // Ask for a design when the controls moved away from the last request; a runner that could not take
    // the request is asked again next time.
    float values[kControlCount];
    resolveControls(values);
    if (!sameDesign(values, requested_)) {
        postRequest(values);
        signalOwed_ = true;
    }
    if (signalOwed_) {
        if (runner_ != nullptr)
            signalOwed_ = !runner_->requestDesign();
        else {
            pendingSignal_.store(true, std::memory_order_release);
            signalOwed_ = false;
        }
    }
    takeResult(true);

    const bool enabled =
        on(clampControl(kEnabled, controls_[kEnabled].load(std::memory_order_relaxed), 1.0f));
    const float target = enabled ? 1.0f : 0.0f;
    if (target != bypassMix_) bypassStep_ = static_cast<float>(1.0 / (kBypassFadeSeconds * rate_));

    // The meters cover this block alone.
    stream_->resetBlockMeters();
    uint32_t done = 0;
    while (done < frames) {
        // Every engine call ends on a settle point or at the end of the block, whatever the block size,
        // so the result equals that of any host that follows the same rule.
        const uint32_t toSettle = static_cast<uint32_t>(stream_->framesToSettle());
        const uint32_t n = frames - done < toSettle ? frames - done : toSettle;
        const float* from[2] = {in[0] + done, in[channels_ - 1] + done};
        float* wet[2] = {wet_[0], wet_[1]};
        stream_->process(from, wet, static_cast<int>(n));

        // The bypass: the output mixed from the processed and the dry signal, whose bad samples count as 0
        // here too.
        if (bypassMix_ == target && target == 1.0f) {
            for (int c = 0; c < channels_; ++c)
                std::memcpy(out[c] + done, wet_[c], n * sizeof(float));
        } else if (bypassMix_ == target) {
            for (int c = 0; c < channels_; ++c)
                for (uint32_t i = 0; i < n; ++i)
                    out[c][done + i] = deess::heldSample(from[c][i]);
        } else {
            for (uint32_t i = 0; i < n; ++i) {
                float m = bypassMix_;
                if (m < target)
                    m = m + bypassStep_ < target ? m + bypassStep_ : target;
                else
                    m = m - bypassStep_ > target ? m - bypassStep_ : target;
                bypassMix_ = m;
                for (int c = 0; c < channels_; ++c) {
                    const float dry = deess::heldSample(from[c][i]);
                    const float wet = wet_[c][i];
                    out[c][done + i] = m == 1.0f ? wet : m == 0.0f ? dry : dry + m * (wet - dry);
                }
            }
        }
        done += n;
    }

    if (frames > 0) {
        const DeessDesign& design = results_[current_].design;
        // Unlinked, the deeper reduction and the louder level of the two channels.
        const double reduction = deess_heard_reduction_db(&design, stream_->blockMinGain());
        const double detector = deess_detector_level_db(&design, stream_->blockEnvelopePeak());
        // Bypassed, nothing is reduced whatever the detector sees.
        meters_[kReductionMeter] = enabled ? meterValue(reduction, kReductionFloor, 0.0f) : 0.0f;
        meters_[kDetectorMeter] = meterValue(detector, kDetectorFloor, kDetectorCeiling);
        threshold_ = static_cast<float>(stream_->partial().thresholdDb);
    }
    meters_[kCeilingMeter] = results_[current_].rangeCeiling;
}

} // namespace zd::plugin
