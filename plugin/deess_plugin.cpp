#include "deess_plugin.h"

#include "portable_math.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <system_error>

namespace zd::plugin {
namespace {

constexpr const char* kModeLabels[] = {"split", "wide", nullptr};

// Ranges and defaults are those of the design library, except where a plugin needs a narrower one: the
// sibilant frequency stops at 15 kHz (a band an octave wide stays below 22.05 kHz), the times start at
// 0.1 ms so that a logarithmic slider has somewhere to start, and the bandwidth above 0 (0 would ask for
// a Q, which the plugin does not offer).
constexpr ControlDescriptor kDescriptors[kControlCount] = {
    {"frequency", "Sibilant frequency", "Hz", 1000.0f, 15000.0f, 6000.0f, ControlKind::Continuous, true, true,
     true, nullptr},
    {"threshold", "Threshold", "dB", -80.0f, 0.0f, -30.0f, ControlKind::Continuous, false, true, false,
     nullptr},
    {"ratio", "Ratio", "", 1.0f, 20.0f, 4.0f, ControlKind::Continuous, false, true, false, nullptr},
    {"range", "Range", "dB", 0.0f, 40.0f, 12.0f, ControlKind::Continuous, false, true, false, nullptr},
    {"attack", "Attack", "ms", 0.1f, 500.0f, 1.0f, ControlKind::Continuous, true, true, false, nullptr},
    {"release", "Release", "ms", 0.1f, 5000.0f, 60.0f, ControlKind::Continuous, true, true, false, nullptr},
    {"mode", "Mode", "", 0.0f, 1.0f, 0.0f, ControlKind::Choice, false, true, true, kModeLabels},
    {"split", "Split frequency", "Hz", 0.0f, 20000.0f, 0.0f, ControlKind::Continuous, false, true, true,
     nullptr},
    {"listen", "Listen", "", 0.0f, 1.0f, 0.0f, ControlKind::Toggle, false, true, true, nullptr},
    {"enabled", "Enabled", "", 0.0f, 1.0f, 1.0f, ControlKind::Toggle, false, false, false, nullptr},
    {"bandwidth", "Bandwidth", "oct", 0.1f, 4.0f, 1.0f, ControlKind::Continuous, false, true, true, nullptr},
    {"knee", "Knee", "dB", 0.0f, 24.0f, 6.0f, ControlKind::Continuous, false, true, false, nullptr},
};

// The design library's default for each control, at a rate (the sibilant frequency's depends on it).
void libraryDefaults(double rate, float* out) {
    DeessSettings d;
    deess_default_settings(&d, rate);
    out[kFrequency] = static_cast<float>(d.frequency);
    out[kThreshold] = static_cast<float>(d.thresholdDb);
    out[kRatio] = static_cast<float>(d.ratio);
    out[kRange] = static_cast<float>(d.rangeDb);
    out[kAttack] = static_cast<float>(d.attackMs);
    out[kRelease] = static_cast<float>(d.releaseMs);
    out[kMode] = static_cast<float>(d.mode);
    out[kSplit] = static_cast<float>(d.splitFrequency);
    out[kListen] = static_cast<float>(d.listen);
    out[kEnabled] = 1.0f;
    out[kBandwidth] = static_cast<float>(d.bandwidth);
    out[kKnee] = static_cast<float>(d.kneeDb);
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

const ControlDescriptor& controlDescriptor(uint32_t id) { return kDescriptors[id < kControlCount ? id : 0]; }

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
    s.frequency = v[kFrequency];
    s.thresholdDb = v[kThreshold];
    s.ratio = v[kRatio];
    s.rangeDb = v[kRange];
    s.attackMs = v[kAttack];
    s.releaseMs = v[kRelease];
    s.mode = on(v[kMode]) ? DEESS_MODE_WIDE : DEESS_MODE_SPLIT;
    s.splitFrequency = v[kSplit];
    s.listen = on(v[kListen]) ? 1 : 0;
    s.bandwidth = v[kBandwidth];
    s.kneeDb = v[kKnee];
    *settings = s;
}

Core::Core(int channels, double rate) : channels_(channels == 2 ? 2 : 1), rate_(rate) {
    for (uint32_t i = 0; i < kControlCount; ++i)
        controls_[i].store(kDescriptors[i].defaultValue, std::memory_order_relaxed);
    deess_init_state(&state_);
    fadeState_ = state_;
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
        if (kDescriptors[i].shapesDesign && a[i] != b[i]) return false;
    return true;
}

bool Core::needsCrossfade(const float* from, const float* to) const {
    for (uint32_t i = 0; i < kControlCount; ++i)
        if (kDescriptors[i].crossfades && from[i] != to[i]) return true;
    return false;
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
    DeessSettings s;
    settingsFromControls(r.values, rate_, &s);
    DeessSettings defaults;
    deess_default_settings(&defaults, rate_);
    DeessStatus status = deess_design(&s, &scratch_, nullptr, 0);
    if (status != DEESS_OK && s.frequency > defaults.frequency) {
        s.frequency = defaults.frequency;
        status = deess_design(&s, &scratch_, nullptr, 0);
    }
    // In the design library's own arithmetic, so that every build narrows to the same bits.
    const double widest =
        2.0 * deess::pm::log(kBandEdgeShare * 0.5 * rate_ / s.frequency) * deess::pm::kInvLn2;
    if (status != DEESS_OK && s.bandwidth > widest && widest >= kDescriptors[kBandwidth].minimum) {
        s.bandwidth = widest;
        status = deess_design(&s, &scratch_, nullptr, 0);
    }
    if (status != DEESS_OK && s.splitFrequency != 0.0) {
        s.splitFrequency = 0.0;
        status = deess_design(&s, &scratch_, nullptr, 0);
    }
    if (status == DEESS_OK) {
        Result& out = results_[resultBack_];
        std::memcpy(&out.design, &scratch_, sizeof out.design);
        std::memcpy(out.values, r.values, sizeof out.values);
        resultBack_ = resultReady_.exchange(resultBack_ | kFresh, std::memory_order_acq_rel) & kIndexMask;
    }
    servedSerial_.store(r.serial, std::memory_order_release);
    return status == DEESS_OK;
}

bool Core::designPending() const {
    return servedSerial_.load(std::memory_order_acquire) != postedSerial_ ||
           (resultReady_.load(std::memory_order_acquire) & kFresh) != 0;
}

// Puts a finished design in use. While a crossfade still needs the previous design the new one waits
// (it stays the latest: a newer one replaces it in the mailbox).
bool Core::takeResult(bool allowCrossfade) {
    if (fading_ >= 0) return false;
    if ((resultReady_.load(std::memory_order_acquire) & kFresh) == 0) return false;
    const uint32_t taken = resultReady_.exchange(spare_, std::memory_order_acq_rel) & kIndexMask;
    const uint32_t previous = current_;
    current_ = taken;
    spare_ = previous;
    if (allowCrossfade && needsCrossfade(results_[previous].values, results_[taken].values)) {
        // The old design goes on from the state as it is; the new one starts from a copy of it, so that
        // once the fade is over the output is that of the new design switched in at this frame.
        fading_ = static_cast<int>(previous);
        fadeState_ = state_;
        fadeMix_ = 0.0f;
        fadeStep_ = static_cast<float>(1.0 / (kDesignFadeSeconds * rate_));
    }
    return true;
}

void Core::activate() {
    deess_init_state(&state_);
    framesSinceStart_ = 0;
    fading_ = -1;
    fadeMix_ = 1.0f;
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

void Core::runPath(const DeessDesign& design, ProcessState& state, const float* const* in, uint32_t offset,
                   uint32_t n, float (*out)[DEESS_SETTLE_FRAMES]) {
    ChannelBuffer ib[2] = {}, ob[2] = {};
    for (int c = 0; c < channels_; ++c) {
        ib[c] = {const_cast<float*>(in[c] + offset), 1, kSampleFormatFloat32, 0, 0};
        ob[c] = {out[c], 1, kSampleFormatFloat32, 0, 0};
    }
    int32_t processed = 0;
    const float* table = design.table;
    if (channels_ == 2)
        DSSproc(ib, 2, static_cast<int32_t>(n), ob, 0, &processed, &design.params, &state, &table);
    else
        DSprocMono(ib, 1, static_cast<int32_t>(n), ob, 0, &processed, &design.params, &state, &table);
}

void Core::process(const float* const* in, float* const* out, uint32_t frames) {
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
    state_.mono.minGain = 1.0f;
    state_.mono.envelopePeak = 0.0f;
    uint32_t done = 0;
    while (done < frames) {
        // Every engine call ends on a settle point or at the end of the block, whatever the block size,
        // so the result equals that of any host that follows the same rule.
        const uint32_t toSettle =
            DEESS_SETTLE_FRAMES - static_cast<uint32_t>(framesSinceStart_ % DEESS_SETTLE_FRAMES);
        const uint32_t n = frames - done < toSettle ? frames - done : toSettle;
        const DeessDesign& design = results_[current_].design;
        runPath(design, state_, in, done, n, wet_);
        if (fading_ >= 0) {
            const DeessDesign& oldDesign = results_[fading_].design;
            runPath(oldDesign, fadeState_, in, done, n, old_);
            for (uint32_t i = 0; i < n; ++i) {
                const float m = fadeMix_ + fadeStep_ < 1.0f ? fadeMix_ + fadeStep_ : 1.0f;
                fadeMix_ = m;
                for (int c = 0; c < channels_; ++c)
                    wet_[c][i] = m == 1.0f ? wet_[c][i] : old_[c][i] + m * (wet_[c][i] - old_[c][i]);
            }
        }
        framesSinceStart_ += n;
        if (framesSinceStart_ % DEESS_SETTLE_FRAMES == 0) {
            deess_settle_state(&design, &state_);
            if (fading_ >= 0) deess_settle_state(&results_[fading_].design, &fadeState_);
        }
        if (fading_ >= 0 && fadeMix_ == 1.0f) fading_ = -1;

        // The bypass: the output mixed from the processed and the dry signal.
        if (bypassMix_ == target) {
            for (int c = 0; c < channels_; ++c) {
                const float* from = target == 1.0f ? wet_[c] : in[c] + done;
                std::memmove(out[c] + done, from, n * sizeof(float));
            }
        } else {
            for (uint32_t i = 0; i < n; ++i) {
                float m = bypassMix_;
                if (m < target)
                    m = m + bypassStep_ < target ? m + bypassStep_ : target;
                else
                    m = m - bypassStep_ > target ? m - bypassStep_ : target;
                bypassMix_ = m;
                for (int c = 0; c < channels_; ++c) {
                    const float dry = in[c][done + i];
                    const float wet = wet_[c][i];
                    out[c][done + i] = m == 1.0f ? wet : m == 0.0f ? dry : dry + m * (wet - dry);
                }
            }
        }
        done += n;
    }

    if (frames > 0) {
        const DeessDesign& design = results_[current_].design;
        const double reduction = deess_heard_reduction_db(&design, state_.mono.minGain);
        const double detector = deess_detector_level_db(&design, state_.mono.envelopePeak);
        // Bypassed, nothing is reduced whatever the detector sees.
        meters_[kReductionMeter] = enabled ? meterValue(reduction, kReductionFloor, 0.0f) : 0.0f;
        meters_[kDetectorMeter] = meterValue(detector, kDetectorFloor, kDetectorCeiling);
    }
}

} // namespace zd::plugin
