// The de-esser as a real-time plugin, independent of any plugin format: the controls (one table of
// descriptors that every format layer reads), the hand-off of designs computed off the audio thread, the
// crossfades that keep the output continuous when a design changes the audio path, the bypass fade and
// the meters. A format layer (LV2, CLAP, ...) owns one Core per instance, copies its host's control values
// in with setControl() and calls process() from the audio thread.
//
// Threads. process() is the audio thread's: it allocates nothing, takes no lock and makes no system call
// beyond one non-blocking wake of a sleeping design thread per request; its time is bounded by a constant
// plus a constant per frame whatever the controls do, and it designs only in an offline render. When a
// control that shapes the design changes, process() posts the new values to a mailbox (a newer request
// replaces an older one not yet taken) and asks the DesignRunner, or the core's own thread, to call
// runPendingDesign() off the audio thread. The finished design comes back through a second mailbox.
// The constructor and activate() design synchronously, so every value a host gives before the stream
// starts is designed before its first block.
//
// Where a design lands. With Landing::WhenDesigned (the LV2 plugin, whose host worker may run at once) a
// finished design is in use from the start of the next process() call. With Landing::SampleTime (the
// formats that have no worker) a change that process() sees at frame n of the stream lands at the first
// settle point (a multiple of DEESS_SETTLE_FRAMES from the stream's start) at or after n + landingDelay():
// in an offline render always, as the design is then made inline at that point; in real time when the
// design thread is done by then, and otherwise at the first settle point after it is. Offline is what the
// host says (setOffline()), or a host that delivers kFastBlocks blocks in a row in under half their
// duration each, until kRealTimeBlocks blocks in a row come at half their duration or later (blocks
// shorter than a settle block are not timed).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "DSRecords.h"
#include "deess_design.h"
#include "design_policy.h"
#include "doorbell.h"
#include "mailbox.h"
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
    const char* symbol;  // stable identifier: LV2 symbol, parameter id
    const char* name;    // for the user
    const char* comment; // what it does, one sentence for a host's tooltip or the LV2 rdfs:comment
    const char* unit;    // "Hz", "dB", "ms", "oct", "" for none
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

// A control value as the core keeps it: not finite gives `fallback`, the rest is held to the range.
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

// What a host shows of a meter: every format describes its output ports or parameters from these.
struct MeterDescriptor {
    const char* symbol;  // stable identifier: LV2 symbol, parameter id
    const char* name;    // for the user
    const char* comment; // what it shows
    const char* unit;    // as ControlDescriptor::unit
    float minimum, maximum, defaultValue;
};

// The descriptor of a meter id (below kMeterCount).
const MeterDescriptor& meterDescriptor(uint32_t id);

// The bypass fades between the processed and the dry signal over this time (a design change of the audio
// path fades as the stream layer fades it, over deess::kDesignFadeSeconds).
constexpr double kBypassFadeSeconds = 0.010;

enum class Landing : uint8_t {
    WhenDesigned, // from the next process() call after the design is done
    SampleTime,   // at the settle point the change's frame gives (see the top of this file)
};

// Blocks in a row, each arriving in under half its duration, after which a host that said nothing is
// taken to render offline; and blocks in a row arriving later than that, after which it is taken to run
// in real time again. Two, not one: an offline render on a busy machine now and then waits for the
// processor for a block's duration or longer, and its next block comes fast again; were that one late
// block real time, a change due just after it would land where the design thread happened to be done.
constexpr uint32_t kFastBlocks = 8;
constexpr uint32_t kRealTimeBlocks = 2;

class Core {
public:
    // channels 1 (mono) or 2 (stereo, linked unless kStereo says otherwise); a rate servesRate() accepts.
    // Designs the defaults synchronously; check ok() before use.
    Core(int channels, double rate);
    ~Core(); // stops the design thread, if any; a design in progress is finished and dropped
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // The rates the design library serves, which every format accepts and no other.
    static bool servesRate(double rate) { return rate >= 8000.0 && rate <= 192000.0; }
    // Frames from a change to the earliest frame it may land on with Landing::SampleTime: 10 ms, and at
    // rates above 48 kHz, where a design takes longer, 10 ms for every 48 kHz of rate.
    static uint32_t landingDelay(double rate);
    // The settle point a change seen at `frame` lands on with Landing::SampleTime.
    static uint64_t landingPoint(uint64_t frame, double rate);

    bool ok() const { return ok_; }
    int channels() const { return channels_; }
    double rate() const { return rate_; }

    // Before the first process(): where a finished design lands (WhenDesigned unless set).
    void setLanding(Landing landing) { landing_ = landing; }
    // Before the first process(): where designs run. Either the host's runner (kept, not owned) ...
    void useRunner(DesignRunner* runner) { runner_ = runner; }
    // ... or a thread of the core's own, asleep on `doorbell` (kept, not owned; the platform's semaphore
    // if none) until process() rings it. False if no thread could be started.
    bool startDesignThread(Doorbell* doorbell = nullptr);
    // Any thread, outside process(): the host renders offline (no deadline) or in real time.
    void setOffline(bool offline) { hostOffline_.store(offline, std::memory_order_relaxed); }
    // For tests: the clock (seconds, any origin) by which process() tells a host rendering faster than
    // real time; the steady clock unless set. Before the first process().
    void useClock(double (*seconds)()) { clock_ = seconds; }

    // Any thread, also while process() runs (a host's UI or parameter thread): the value is held to the
    // control's range when it arrives (not finite: the design library's default at this rate), and reads
    // back so. process() reads each control once per call.
    void setControl(uint32_t id, float value) {
        if (id < kControlCount)
            controls_[id].store(clampControl(id, value, defaults_[id]), std::memory_order_relaxed);
    }
    float control(uint32_t id) const {
        return id < kControlCount ? controls_[id].load(std::memory_order_relaxed) : 0.0f;
    }

    // Not the audio thread's: a new stream, counted from frame 0. Takes a design that was pending, and
    // designs the current controls synchronously where they differ from the design in use.
    void activate();
    void deactivate() {}

    // Audio thread. in[c] and out[c] for each channel, `frames` long; out may be the same buffer as in.
    // Input samples that are not numbers or infinite count as 0, bypassed too; the output stays finite.
    void process(const float* const* in, float* const* out, uint32_t frames);

    // Any thread: the meters of the last block.
    float meter(uint32_t id) const {
        return id < kMeterCount ? meters_[id].load(std::memory_order_relaxed) : 0.0f;
    }
    static constexpr uint32_t latency() { return 0; }

    // Off the audio thread (the runner's thread, or anyone): designs the latest posted control values if
    // they are not yet designed. Serialised internally. True if a design was made.
    bool runPendingDesign();

    // From the audio side, or between process() calls: designs requested by process() and not yet in use.
    bool designPending() const;

    // Between process() calls: the design in use, the control values it was made from, and the frame of
    // the stream from which it is in use.
    const DeessDesign& designInUse() const { return results_[current_].design; }
    const float* designValues() const { return results_[current_].values; }
    uint64_t landedAt() const { return landedAt_; }
    uint64_t framesSinceStart() const { return framesSinceStart_; }
    // Whether process() treats the stream as an offline render (the host's word or the fast blocks).
    bool offline() const { return hostOffline_.load(std::memory_order_relaxed) || fastOffline_; }

private:
    struct Request {
        float values[kControlCount];
        uint32_t serial;
        uint64_t landing; // the settle point it may land on (Landing::SampleTime)
    };
    struct Result {
        DeessDesign design;
        DeessSettings settings;      // what was designed
        float values[kControlCount]; // what it was designed from (resolved)
        float rangeCeiling;          // dB, the largest range those values deliver
        uint32_t serial;             // of the request
        uint64_t landing;
    };
    // A change not yet landed (Landing::SampleTime), oldest first; at most one per settle point from now
    // to the landing delay ahead.
    // The landing delay at 192 kHz is 7680 frames.
    static constexpr uint32_t kPendingCapacity = 7680 / DEESS_SETTLE_FRAMES + 3;
    struct Pending {
        uint32_t serial;
        uint64_t landing;
        float values[kControlCount];
    };

    void resolveControls(float* values) const;
    bool sameDesign(const float* a, const float* b) const;
    void postRequest(const float* values, uint64_t landing);
    void askForDesign();
    bool takeResult();
    bool landHeld(bool allowCrossfade);
    void land(uint32_t& slot, bool allowCrossfade);
    void landDue(uint64_t settlePoint);
    void notePending(const float* values, uint32_t serial, uint64_t landing);
    void dropPendingThrough(uint32_t serial);
    void watchBlockTiming(uint32_t frames);
    bool fading() const { return stream_ && stream_->fading(); }
    deess::StreamPath pathOf(const Result& result) const;
    void storeResult(Result& out, const float* values, uint32_t serial, uint64_t landing,
                     const DesignOutcome& outcome) const;
    void designThreadLoop();

    int channels_;
    double rate_;
    bool ok_ = false;
    float defaults_[kControlCount]; // the design library's, at this rate
    std::atomic<float> controls_[kControlCount];
    Landing landing_ = Landing::WhenDesigned;

    // Audio side (process(), and the constructor and activate(), which never run beside it).
    // Result slots: the design in use, a finished one not yet landed (heldValid_), the design the stream
    // fades from while it fades (otherwise free), and one an offline render designs into. The stream
    // keeps pointers to the designs of the first and the third.
    uint32_t current_ = 0, held_ = 1, aside_ = 2, spare_ = 3;
    bool heldValid_ = false;
    // The stream through the engine compiled in (settle points, stereo modes, delta, the relative
    // threshold, the design crossfade, bad samples); made with the first design.
    std::optional<deess::Stream> stream_;
    uint64_t framesSinceStart_ = 0;
    uint64_t landedAt_ = 0;
    float requested_[kControlCount]; // last values posted (resolved)
    uint32_t requestBack_ = 0;
    uint32_t postedSerial_ = 0;
    bool signalOwed_ = false;
    Pending pending_[kPendingCapacity];
    uint32_t pendingCount_ = 0;
    // The fast-block rule: when the last block arrived, its duration, and the fast ones in a row.
    double (*clock_)() = nullptr;
    double lastArrival_ = 0.0, lastDuration_ = 0.0;
    uint32_t fastBlocks_ = 0, slowBlocks_ = 0;
    bool fastOffline_ = false;
    float bypassMix_ = 1.0f, bypassStep_ = 0.0f;
    std::atomic<float> meters_[kMeterCount];
    float wet_[2][DEESS_SETTLE_FRAMES];

    // Between the two sides: one mailbox each way.
    SlotMailbox requestBox_{1};
    SlotMailbox resultBox_{4};
    std::atomic<bool> hostOffline_{false};
    std::atomic<bool> doorbellRung_{false}; // rung and not yet answered: no second ring
    std::atomic<bool> stop_{false};
    std::atomic<uint32_t> servedSerial_{0}; // the last request the design side has handled

    // Design side, under designMutex_.
    std::mutex designMutex_;
    uint32_t requestFront_ = 2, resultBack_ = 5;

    Request requests_[3];
    Result results_[6];

    DesignRunner* runner_ = nullptr;
    std::unique_ptr<Doorbell> ownDoorbell_;
    Doorbell* doorbell_ = nullptr;
    std::thread thread_;
};

} // namespace zd::plugin
