// The de-esser as a real-time plugin, independent of any plugin format: the controls (one table of
// descriptors that every format layer reads), the hand-off of designs computed off the audio thread, the
// crossfades that keep the output continuous when a design changes the audio path, the bypass fade and
// the meters. A format layer (LV2, CLAP, ...) owns one Core per instance, copies its host's control values
// in with setControl() and calls process() from the audio thread.
//
// Threads. process() is the audio thread's: it allocates nothing, takes no lock, makes no system call and
// never designs; its time is bounded by a constant plus a constant per frame whatever the controls do.
// When a control that shapes the design changes, process() posts the new values to a one-slot mailbox
// (newer values replace older ones that are not yet taken, so requests collapse to the latest) and asks
// the DesignRunner to call runPendingDesign() off the audio thread. The finished design comes back through
// a second mailbox and takes effect at the start of a later process() call; until then the old one runs.
// The constructor and activate() design synchronously, so an offline host that sets its controls before
// activating gets exactly the design the command-line tool computes from the same settings.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "DSRecords.h"
#include "deess_design.h"
#include "stream.h"

namespace zd::plugin {

// Stable control ids: formats map their own parameter ids or port indices onto these. New controls are
// added at the end only.
enum ControlId : uint32_t {
    kFrequency = 0, // sibilant frequency, Hz
    kThreshold,     // dBFS
    kRatio,         //
    kRange,         // largest reduction, dB
    kAttack,        // whole-chain 63 % time, ms
    kRelease,       // ms
    kMode,          // 0 split, 1 wide
    kSplit,         // split frequency, Hz; 0 derives it from the sibilant frequency
    kListen,        // 0 off, 1 output the detection band
    kEnabled,       // 0 bypassed (with a fade), 1 processing
    kBandwidth,     // detection band, octaves
    kKnee,          // soft-knee width, dB
    kDelta,         // 0 off, 1 output what the de-esser takes away (input minus output)
    kStereo,        // two channels: 0 linked, 1 unlinked, 2 summed (DeessStereo); no effect on one
    kThresholdMode, // 0 absolute, 1 relative: the threshold against the voice's level, kThreshold its floor
    kRelative,      // relative threshold, dB against the voice's level
    kDetection,     // 0 band-pass around the frequency, 1 high-pass above it
    kControlCount
};

enum class ControlKind : uint8_t {
    Continuous, // any value in the range
    Toggle,     // off (below 0.5) or on
    Choice,     // an integer, one of the labels
};

struct ControlDescriptor {
    const char* symbol; // stable identifier: LV2 symbol, parameter id
    const char* name;   // for the user
    const char* unit;   // "Hz", "dB", "ms", "oct", "" for none
    float minimum, maximum, defaultValue;
    ControlKind kind;
    bool logarithmic;          // a slider should be drawn on a log scale
    bool shapesDesign;         // a change needs a new design (false: applied by process() itself)
    const char* const* labels; // Choice: one label per integer from minimum, nullptr otherwise
};

// The descriptor of a control id (below kControlCount).
const ControlDescriptor& controlDescriptor(uint32_t id);

// The settings the design library gets for a set of control values at a rate: a value that is not finite
// stands for the design library's default at that rate, the others are held to the control's range.
// Ranges, defaults and names come from the design library's settings table; delta gives way to listen.
void settingsFromControls(const float* values, double rate, DeessSettings* settings);

// A control value as process() uses it: not finite gives `fallback`, the rest is held to the range.
float clampControl(uint32_t id, float value, float fallback);

// Off-audio-thread execution of runPendingDesign(): the host's worker, or the core's own thread.
class DesignRunner {
public:
    virtual ~DesignRunner() = default;
    // Audio thread: have runPendingDesign() called soon on another thread. Must not block, allocate or
    // make a system call of its own. False if the request could not be queued; it is asked again on the
    // next process() call.
    virtual bool requestDesign() noexcept = 0;
};

enum MeterId : uint32_t {
    kReductionMeter = 0, // deepest reduction heard during the last block, dB (0 while bypassed)
    kDetectorMeter,      // highest detection-band level during the last block, dBFS
    kCeilingMeter,       // the largest range the other controls deliver, dB: the range is held to it
    kMeterCount
};
constexpr float kReductionFloor = -40.0f;
constexpr float kDetectorFloor = -120.0f, kDetectorCeiling = 24.0f;

// The bypass fades between the processed and the dry signal over this time (a design change of the audio
// path fades as the stream layer fades it, over deess::kDesignFadeSeconds).
constexpr double kBypassFadeSeconds = 0.010;

class Core {
public:
    // channels 1 (mono) or 2 (stereo, linked unless kStereo says otherwise); rate 8 to 192 kHz. Designs the
    // defaults synchronously; check ok() before use.
    Core(int channels, double rate);
    ~Core(); // stops the design thread, if any; a design in progress is finished and dropped
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    bool ok() const { return ok_; }
    int channels() const { return channels_; }
    double rate() const { return rate_; }

    // Before the first process(): where designs run. Either the host's runner (kept, not owned) ...
    void useRunner(DesignRunner* runner) { runner_ = runner; }
    // ... or a thread of the core's own, which polls for requests. False if no thread could be started.
    bool startDesignThread();

    // Any thread, also while process() runs (a host's UI or parameter thread): process() reads each
    // control once per call.
    void setControl(uint32_t id, float value) {
        if (id < kControlCount) controls_[id].store(value, std::memory_order_relaxed);
    }
    float control(uint32_t id) const {
        return id < kControlCount ? controls_[id].load(std::memory_order_relaxed) : 0.0f;
    }

    // Not the audio thread's: a new stream. Takes a design that was pending, and designs the current
    // controls synchronously where they differ from the design in use.
    void activate();
    void deactivate() {}

    // Audio thread. in[c] and out[c] for each channel, `frames` long; out may be the same buffer as in.
    // Input samples that are not numbers or infinite count as 0, bypassed too; the output stays finite.
    void process(const float* const* in, float* const* out, uint32_t frames);

    float meter(uint32_t id) const { return id < kMeterCount ? meters_[id] : 0.0f; }
    // Audio thread, after process(): the threshold in force at the end of the last block, dBFS (the
    // designed one, or in relative mode where the voice's level has moved it).
    float thresholdInForce() const { return threshold_; }
    static constexpr uint32_t latency() { return 0; }

    // Off the audio thread (the runner's thread, or anyone): designs the latest posted control values if
    // they are not yet designed. Serialised internally. True if a design was made.
    bool runPendingDesign();

    // From the audio side, or between process() calls: designs requested by process() and not yet in use.
    bool designPending() const;

private:
    struct Request {
        float values[kControlCount];
        uint32_t serial;
    };
    struct Result {
        DeessDesign design;
        DeessSettings settings;      // what was designed
        float values[kControlCount]; // what it was designed from (resolved)
        float rangeCeiling;          // dB, the largest range those values deliver
    };
    static constexpr uint32_t kFresh = 0x100, kIndexMask = 0xff;

    void resolveControls(float* values) const;
    bool sameDesign(const float* a, const float* b) const;
    void postRequest(const float* values);
    bool takeResult(bool allowCrossfade);
    deess::StreamPath pathOf(const Result& result) const;
    void designThreadLoop();

    int channels_;
    double rate_;
    bool ok_ = false;
    std::atomic<float> controls_[kControlCount];

    // Audio side (process(), and the constructor and activate(), which never run beside it).
    uint32_t current_ = 0, spare_ = 1; // result slots in use, and the one given back in exchange; the
                                       // spare is the design faded from while the stream fades
    // The stream through the engine compiled in (settle points, stereo modes, delta, the relative
    // threshold, the design crossfade, bad samples); made with the first design.
    std::optional<deess::Stream> stream_;
    float requested_[kControlCount]; // last values posted (resolved)
    uint32_t requestBack_ = 0;
    uint32_t postedSerial_ = 0;
    bool signalOwed_ = false;
    float bypassMix_ = 1.0f, bypassStep_ = 0.0f;
    float meters_[kMeterCount] = {0.0f, kDetectorFloor, 0.0f};
    float threshold_ = 0.0f;
    float wet_[2][DEESS_SETTLE_FRAMES];

    // Between the two sides: one mailbox each way, an index with a fresh bit.
    std::atomic<uint32_t> requestReady_{1};
    std::atomic<uint32_t> resultReady_{2};
    std::atomic<bool> pendingSignal_{false}; // the own thread's doorbell
    std::atomic<bool> stop_{false};
    std::atomic<uint32_t> servedSerial_{0}; // the last request the design side has handled

    // Design side, under designMutex_.
    std::mutex designMutex_;
    uint32_t requestFront_ = 2, resultBack_ = 3;
    DeessDesign scratch_;

    Request requests_[3];
    Result results_[4];

    DesignRunner* runner_ = nullptr;
    std::thread thread_;
};

} // namespace zd::plugin
