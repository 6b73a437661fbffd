#include "deess_plugin.h"

#include "deess_settings.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace zd::plugin {
namespace {

// One row per control, named by its id and in id order (checked below): its row of the design library's
// settings table (-1: the plugin's own), so that ranges, defaults, names, help and scales are those the
// tool and the library use; the plugin adds only what a format needs: units in its spelling, the kind of
// widget, and whether a change needs a new design.
struct Row {
    ControlId id;
    int setting;
    const char* unit;
    ControlKind kind;
    bool shapesDesign;
};
constexpr Row kRows[] = {
    {kFrequency, DEESS_SETTING_FREQUENCY, "Hz", ControlKind::Continuous, true},
    {kThreshold, DEESS_SETTING_THRESHOLD, "dB", ControlKind::Continuous, true},
    {kRatio, DEESS_SETTING_RATIO, "", ControlKind::Continuous, true},
    {kRange, DEESS_SETTING_RANGE, "dB", ControlKind::Continuous, true},
    {kAttack, DEESS_SETTING_ATTACK, "ms", ControlKind::Continuous, true},
    {kRelease, DEESS_SETTING_RELEASE, "ms", ControlKind::Continuous, true},
    {kMode, DEESS_SETTING_MODE, "", ControlKind::Choice, true},
    {kSplit, DEESS_SETTING_SPLIT, "Hz", ControlKind::Continuous, true},
    {kListen, DEESS_SETTING_LISTEN, "", ControlKind::Toggle, true},
    {kEnabled, -1, "", ControlKind::Toggle, false},
    {kBandwidth, DEESS_SETTING_BANDWIDTH, "oct", ControlKind::Continuous, true},
    {kKnee, DEESS_SETTING_KNEE, "dB", ControlKind::Continuous, true},
    {kDelta, DEESS_SETTING_DELTA, "", ControlKind::Toggle, true},
    {kStereo, DEESS_SETTING_STEREO, "", ControlKind::Choice, true},
    {kThresholdMode, DEESS_SETTING_THRESHOLD_MODE, "", ControlKind::Choice, true},
    {kRelative, DEESS_SETTING_RELATIVE, "dB", ControlKind::Continuous, true},
    {kDetection, DEESS_SETTING_DETECTION, "", ControlKind::Choice, true},
};
constexpr bool inIdOrder() {
    if (sizeof kRows / sizeof kRows[0] != kControlCount) return false;
    for (uint32_t i = 0; i < kControlCount; ++i)
        if (kRows[i].id != i) return false;
    return true;
}
static_assert(inIdOrder(), "one row per control, in id order");

// The plugin's own comments where a control means more, or other, than the tool's option of that row:
// here the threshold mode is a control of its own, which the relative threshold does not switch on.
const char* commentOverride(uint32_t id) {
    switch (id) {
    case kEnabled:
        return "Off passes the input through, after a short crossfade.";
    case kThresholdMode:
        return "Absolute: the threshold at its level. Relative: the relative threshold above the voice's own "
               "level, never below the threshold, which becomes its floor.";
    case kRelative:
        return "In relative mode, the threshold against the voice's own level, so that one setting serves "
               "every recording level.";
    default:
        return nullptr;
    }
}

// A row's help as a sentence: capitalised, with what 0 stands for where the control offers 0. Written
// into the caller's buffer with snprintf alone, so that the core needs nothing of the C++ library's
// strings.
void commentOf(const DeessSettingInfo& r, char* text, size_t size) {
    const bool zero =
        (r.flags & DEESS_SETTING_ZERO_SPECIAL) && r.controlMinimum <= 0.0 && r.zeroMeaning != nullptr;
    std::snprintf(text, size, "%s%s%s.", r.help, zero ? "; 0 (auto): " : "", zero ? r.zeroMeaning : "");
    if (text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
}

struct Descriptors {
    ControlDescriptor d[kControlCount];
    char comments[kControlCount][400];
    Descriptors() {
        for (uint32_t id = 0; id < kControlCount; ++id) {
            const Row& row = kRows[id];
            ControlDescriptor& c = d[id];
            if (row.setting < 0) { // enabled: the bypass, the plugin's own
                c = {"enabled", "Enabled", commentOverride(id), "",     0.0f, 1.0f, 1.0f,
                     row.kind,  false,     row.shapesDesign,    nullptr};
                continue;
            }
            const DeessSettingInfo& r = *deess_setting_info(row.setting);
            commentOf(r, comments[id], sizeof comments[id]);
            c = {r.name,
                 r.label,
                 commentOverride(id) != nullptr ? commentOverride(id) : comments[id],
                 row.unit,
                 static_cast<float>(r.controlMinimum),
                 static_cast<float>(r.controlMaximum),
                 static_cast<float>(r.defaultValue),
                 row.kind,
                 (r.flags & DEESS_SETTING_LOGARITHMIC) != 0,
                 row.shapesDesign,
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
        out[id] =
            kRows[id].setting < 0 ? 1.0f : static_cast<float>(deess_setting_default(kRows[id].setting, rate));
}

bool on(float v) { return v >= 0.5f; }

// A meter in its declared range; silence (minus infinity) reads as the floor.
float meterValue(double db, float floor, float ceiling) {
    if (!(db > floor)) return floor;
    return db > ceiling ? ceiling : static_cast<float>(db);
}

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

const ControlDescriptor& controlDescriptor(uint32_t id) { return descriptors()[id < kControlCount ? id : 0]; }

const MeterDescriptor& meterDescriptor(uint32_t id) {
    // The range ceiling's scale is the range control's.
    static const MeterDescriptor meters[kMeterCount] = {
        {"reduction", "Reduction",
         "Deepest reduction heard at the sibilant frequency during the last block; 0 while bypassed.", "dB",
         kReductionFloor, 0.0f, 0.0f},
        {"detector", "Detector level", "Highest detection-band level during the last block.", "dB",
         kDetectorFloor, kDetectorCeiling, kDetectorFloor},
        {"range_ceiling", "Range ceiling",
         "The largest range the other controls deliver as heard at the sibilant frequency; the range is held "
         "to it.",
         "dB", 0.0f, controlDescriptor(kRange).maximum, 0.0f},
    };
    return meters[id < kMeterCount ? id : 0];
}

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
        if (kRows[id].setting < 0) continue;
        // A switch is on from 0.5, a choice is the nearest whole number.
        const double value = kRows[id].kind == ControlKind::Toggle   ? (on(v[id]) ? 1.0 : 0.0)
                             : kRows[id].kind == ControlKind::Choice ? std::floor(v[id] + 0.5)
                                                                     : static_cast<double>(v[id]);
        deess_setting_set(&s, kRows[id].setting, value, nullptr, 0);
    }
    if (s.listen != 0) s.delta = 0;
    // A split control at 0 leaves the split to the design library: derived from the frequency, or at a
    // rate too low for that, the rate's default split (as the tool and Python use it).
    if (s.splitFrequency == 0.0) s.splitFrequency = deess_setting_default(DEESS_SETTING_SPLIT, rate);
    // The relative setting turns the relative mode on when a user gives it; here the mode is a control
    // of its own.
    s.relative = static_cast<int>(std::floor(v[kThresholdMode] + 0.5f));
    *settings = s;
}

uint32_t Core::landingDelay(double rate) {
    // Frames for 10 ms are rate / 100; whole numbers at the usual rates, rounded up at the others.
    return static_cast<uint32_t>(std::ceil(rate * (rate > 48000.0 ? rate / 48000.0 : 1.0) / 100.0));
}

uint64_t Core::landingPoint(uint64_t frame, double rate) {
    const uint64_t earliest = frame + landingDelay(rate);
    return (earliest + DEESS_SETTLE_FRAMES - 1) / DEESS_SETTLE_FRAMES * DEESS_SETTLE_FRAMES;
}

Core::Core(int channels, double rate) : channels_(channels == 2 ? 2 : 1), rate_(rate) {
    libraryDefaults(servesRate(rate) ? rate : 48000.0, defaults_);
    for (uint32_t i = 0; i < kControlCount; ++i)
        controls_[i].store(descriptors()[i].defaultValue, std::memory_order_relaxed);
    meters_[kReductionMeter].store(0.0f);
    meters_[kDetectorMeter].store(kDetectorFloor);
    meters_[kCeilingMeter].store(0.0f);
    std::memset(requested_, 0, sizeof requested_);
    std::memset(static_cast<void*>(requests_), 0, sizeof requests_);
    std::memset(static_cast<void*>(results_), 0, sizeof results_);
    std::memset(static_cast<void*>(pending_), 0, sizeof pending_);
    if (!servesRate(rate)) return;
    // The first design, here and now: a design that fails at the defaults fails everywhere.
    float values[kControlCount];
    resolveControls(values);
    postRequest(values, 0);
    runPendingDesign();
    ok_ = takeResult() && landHeld(false);
    if (ok_)
        stream_.emplace(deess::Engine{DSprocMono, DSSproc}, channels_, rate_, pathOf(results_[current_]));
}

Core::~Core() {
    stop_.store(true);
    if (thread_.joinable()) {
        doorbell_->ring();
        thread_.join();
    }
}

bool Core::startDesignThread(Doorbell* doorbell) {
    if (thread_.joinable()) return true;
    if (doorbell == nullptr) {
        ownDoorbell_ = makeSemaphoreDoorbell();
        doorbell = ownDoorbell_.get();
        if (doorbell == nullptr) return false;
    }
    doorbell_ = doorbell;
    try {
        thread_ = std::thread([this] { designThreadLoop(); });
    } catch (const std::system_error&) {
        doorbell_ = nullptr;
        return false;
    }
    return true;
}

// Asleep until process() rings, however long that takes: an instance at rest costs no wake-up. The flag
// is answered before the mailbox is looked at, so a request posted after the look rings again.
void Core::designThreadLoop() {
    for (;;) {
        doorbell_->wait();
        if (stop_.load(std::memory_order_acquire)) return;
        doorbellRung_.exchange(false, std::memory_order_acq_rel);
        runPendingDesign();
    }
}

// The control values with not-a-number replaced by the library default and the rest held to the range;
// two sets of values that agree here give the same design.
void Core::resolveControls(float* values) const {
    for (uint32_t i = 0; i < kControlCount; ++i)
        values[i] = clampControl(i, controls_[i].load(std::memory_order_relaxed), defaults_[i]);
}

bool Core::sameDesign(const float* a, const float* b) const {
    for (uint32_t i = 0; i < kControlCount; ++i)
        if (descriptors()[i].shapesDesign && a[i] != b[i]) return false;
    return true;
}

void Core::postRequest(const float* values, uint64_t landing) {
    Request& r = requests_[requestBack_];
    std::memcpy(r.values, values, sizeof r.values);
    r.serial = ++postedSerial_;
    r.landing = landing;
    requestBack_ = requestBox_.post(requestBack_);
    std::memcpy(requested_, values, sizeof requested_);
}

// Has the latest request designed off the audio thread: the host's runner (asked again next time if it
// could not take it), or the own thread, woken only if it is not already awake and bound to look.
void Core::askForDesign() {
    if (runner_ != nullptr) {
        signalOwed_ = !runner_->requestDesign();
        return;
    }
    signalOwed_ = false;
    if (doorbell_ != nullptr && !doorbellRung_.exchange(true, std::memory_order_acq_rel)) doorbell_->ring();
}

bool Core::runPendingDesign() {
    std::lock_guard<std::mutex> lock(designMutex_);
    if (!requestBox_.take(requestFront_)) return false;
    const Request& r = requests_[requestFront_];
    Result& out = results_[resultBack_];
    const DesignOutcome outcome = designWithFallbacks(r.values, rate_, &out.design);
    if (outcome.designed) {
        storeResult(out, r.values, r.serial, r.landing, outcome);
        resultBack_ = resultBox_.post(resultBack_);
    }
    servedSerial_.store(r.serial, std::memory_order_release);
    return outcome.designed;
}

bool Core::designPending() const {
    if (landing_ == Landing::SampleTime) return pendingCount_ > 0 || heldValid_;
    return servedSerial_.load(std::memory_order_acquire) != postedSerial_ || resultBox_.hasNew();
}

deess::StreamPath Core::pathOf(const Result& result) const {
    return {&result.design, result.settings.stereo, result.settings.delta != 0};
}

// A finished design's slot, besides the design itself.
void Core::storeResult(Result& out, const float* values, uint32_t serial, uint64_t landing,
                       const DesignOutcome& outcome) const {
    out.settings = outcome.settings;
    std::memcpy(out.values, values, sizeof out.values);
    out.rangeCeiling = static_cast<float>(outcome.rangeCeiling);
    out.serial = serial;
    out.landing = landing;
}

// Takes a finished design into the held slot. With Landing::WhenDesigned it replaces a held one that
// waits for a crossfade to end (the newest is what the controls say now); with Landing::SampleTime a held
// design lands first, on its own point, and a newer one waits in the mailbox meanwhile. A result older
// than the design in use (an offline render designed it inline meanwhile) is dropped.
bool Core::takeResult() {
    if (landing_ == Landing::SampleTime && heldValid_) return false;
    if (!resultBox_.take(held_)) return false;
    heldValid_ = results_[held_].serial > results_[current_].serial || !ok_;
    return heldValid_;
}

// Puts the held design in use from the current frame. While the stream still fades from the previous
// design the held one waits; the faded-from design's slot stays aside until the fade is over.
bool Core::landHeld(bool allowCrossfade) {
    if (!heldValid_ || fading()) return false;
    heldValid_ = false;
    land(held_, allowCrossfade);
    return true;
}

// Puts the design in `slot` in use from the current frame, and gives back a free slot in exchange (the
// one in use before, or, while the stream fades from that, the one set aside for the last fade).
void Core::land(uint32_t& slot, bool allowCrossfade) {
    const uint32_t previous = current_;
    current_ = slot;
    landedAt_ = framesSinceStart_;
    const bool fade =
        allowCrossfade && deess::crossfades(results_[previous].settings, results_[current_].settings);
    if (fade) {
        slot = aside_;
        aside_ = previous;
    } else {
        slot = previous;
    }
    if (stream_) stream_->setPath(pathOf(results_[current_]), fade);
}

// Landing::SampleTime: one pending change per landing point; a later change for the same point replaces
// an earlier one.
void Core::notePending(const float* values, uint32_t serial, uint64_t landing) {
    if (pendingCount_ > 0 && pending_[pendingCount_ - 1].landing >= landing) {
        --pendingCount_;
    } else if (pendingCount_ == kPendingCapacity) {
        // Cannot happen with landing points from landingPoint(); kept bounded regardless.
        std::memmove(&pending_[0], &pending_[1], (kPendingCapacity - 1) * sizeof(Pending));
        --pendingCount_;
    }
    Pending& p = pending_[pendingCount_++];
    p.serial = serial;
    p.landing = landing;
    std::memcpy(p.values, values, sizeof p.values);
}

void Core::dropPendingThrough(uint32_t serial) {
    uint32_t k = 0;
    while (k < pendingCount_ && pending_[k].serial <= serial)
        ++k;
    if (k == 0) return;
    std::memmove(&pending_[0], &pending_[k], (pendingCount_ - k) * sizeof(Pending));
    pendingCount_ -= k;
}

// Landing::SampleTime, at a settle point: the newest change due here lands, designed inline in an offline
// render; in real time, the design thread's result lands once it is due.
void Core::landDue(uint64_t settlePoint) {
    uint32_t due = pendingCount_;
    for (uint32_t k = 0; k < pendingCount_ && pending_[k].landing <= settlePoint; ++k)
        due = k;
    // Older changes due here are overtaken by the newest.
    if (due != pendingCount_ && due > 0) dropPendingThrough(pending_[due - 1].serial);
    takeResult();
    const bool allowCrossfade = settlePoint > 0;
    if (offline()) {
        if (due == pendingCount_ || fading()) return; // nothing due, or it waits for the fade to end
        const Pending& p = pending_[0];
        if (heldValid_ && results_[held_].serial == p.serial) {
            landHeld(allowCrossfade);
        } else {
            // Designed here, into the spare slot: a held design newer than this one (the design thread's,
            // due later) stays held; an older one is overtaken.
            if (heldValid_ && results_[held_].serial < p.serial) heldValid_ = false;
            Result& r = results_[spare_];
            const DesignOutcome outcome = designWithFallbacks(p.values, rate_, &r.design);
            if (outcome.designed) {
                storeResult(r, p.values, p.serial, p.landing, outcome);
                land(spare_, allowCrossfade);
            }
            // Without a design for these values the one in use stays.
        }
        dropPendingThrough(p.serial);
        return;
    }
    if (heldValid_ && results_[held_].landing <= settlePoint && landHeld(allowCrossfade))
        dropPendingThrough(results_[current_].serial);
}

// The fast-block rule: blocks that arrive in under half the duration of the one before them, kFastBlocks
// in a row, mean a host rendering faster than real time; kRealTimeBlocks in a row that do not mean real
// time again.
void Core::watchBlockTiming(uint32_t frames) {
    // A block shorter than a settle block is too short to time against the host's own overhead.
    if (frames < DEESS_SETTLE_FRAMES) return;
    const double now = clock_ != nullptr ? clock_() : steadySeconds();
    if (lastDuration_ > 0.0) {
        const double gap = now - lastArrival_;
        if (gap < 0.5 * lastDuration_) {
            slowBlocks_ = 0;
            if (fastBlocks_ < kFastBlocks) ++fastBlocks_;
            if (fastBlocks_ == kFastBlocks) fastOffline_ = true;
        } else {
            fastBlocks_ = 0;
            if (slowBlocks_ < kRealTimeBlocks) ++slowBlocks_;
            if (slowBlocks_ == kRealTimeBlocks) fastOffline_ = false;
        }
    }
    lastArrival_ = now;
    lastDuration_ = frames / rate_;
}

void Core::activate() {
    if (stream_) stream_->restart();
    framesSinceStart_ = 0;
    landedAt_ = 0;
    bypassMix_ =
        on(clampControl(kEnabled, controls_[kEnabled].load(std::memory_order_relaxed), 1.0f)) ? 1.0f : 0.0f;
    bypassStep_ = 0.0f;
    meters_[kReductionMeter].store(0.0f, std::memory_order_relaxed);
    meters_[kDetectorMeter].store(kDetectorFloor, std::memory_order_relaxed);
    fastBlocks_ = 0;
    slowBlocks_ = 0;
    fastOffline_ = false;
    lastDuration_ = 0.0;
    // A design requested before deactivate() is made now if its runner has not made it yet; then the
    // controls as they are now, if they differ from it. Changes still pending belong to the old stream.
    // Every finished design is taken in turn, so that the newest is in use: one left in the mailbox
    // behind a held one would land in the new stream at a point the old stream's frames gave, when the
    // design thread happened to be done.
    runPendingDesign();
    do
        takeResult();
    while (landHeld(false));
    pendingCount_ = 0;
    float values[kControlCount];
    resolveControls(values);
    if (!sameDesign(values, results_[current_].values)) {
        postRequest(values, 0);
        runPendingDesign();
        takeResult();
        landHeld(false);
    }
    std::memcpy(requested_, results_[current_].values, sizeof requested_);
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
    // the request is asked again next time. In an offline render with sample-time landing the design is
    // made inline where it lands unless the design thread has it ready by then; it is asked all the
    // same, so that a render that turns out to run in real time after all finds it designed.
    const bool sampleTime = landing_ == Landing::SampleTime;
    if (sampleTime) watchBlockTiming(frames);
    float values[kControlCount];
    resolveControls(values);
    if (!sameDesign(values, requested_)) {
        // Offline, the values a stream starts with hold from its first frame.
        const uint64_t landing =
            framesSinceStart_ == 0 && offline() ? 0 : landingPoint(framesSinceStart_, rate_);
        postRequest(values, landing);
        if (sampleTime) notePending(values, postedSerial_, landing);
        signalOwed_ = true;
    }
    if (signalOwed_) askForDesign();
    if (!sampleTime) {
        takeResult();
        landHeld(true); // a design held while a crossfade ran lands once it is over
    }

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
        if (sampleTime && toSettle == DEESS_SETTLE_FRAMES) landDue(framesSinceStart_);
        const float* from[2] = {in[0] + done, in[channels_ - 1] + done};
        float* wet[2] = {wet_[0], wet_[1]};
        stream_->process(from, wet, static_cast<int>(n));
        framesSinceStart_ += n;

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
        meters_[kReductionMeter].store(enabled ? meterValue(reduction, kReductionFloor, 0.0f) : 0.0f,
                                       std::memory_order_relaxed);
        meters_[kDetectorMeter].store(meterValue(detector, kDetectorFloor, kDetectorCeiling),
                                      std::memory_order_relaxed);
    }
    meters_[kCeilingMeter].store(results_[current_].rangeCeiling, std::memory_order_relaxed);
}

} // namespace zd::plugin
