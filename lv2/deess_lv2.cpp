// The de-esser as an LV2 plugin, mono and linked stereo: the LV2 ports and the worker over the plugin
// core (plugin/deess_plugin.h), which holds everything else. With the engine compiled in, nothing is
// loaded at run time.
#include <lv2/core/lv2.h>
#include <lv2/worker/worker.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "deess_plugin.h"

namespace {

using namespace zd::plugin;

constexpr const char* kMonoUri = "urn:zd-deesser:lv2:mono";
constexpr const char* kStereoUri = "urn:zd-deesser:lv2:stereo";

// The port list, the same in both plugins up to the audio ports: the first controls, the two meters and
// the latency, then the audio ports (inputs, then outputs), then the controls added later, in the order
// of kAddedControls, then the meters added later, then the controls added after them (kLaterControls).
// Existing ports never move; a new port is added at the end of both lists.
constexpr uint32_t kFirstControls = kEnabled + 1; // ports 0..9 are control ids 0..9
constexpr uint32_t kReductionPort = 10, kDetectorPort = 11, kLatencyPort = 12, kFirstAudioPort = 13;
constexpr uint32_t kAddedControls[] = {kBandwidth, kKnee, kDelta, kStereo};
constexpr uint32_t kAddedCount = sizeof kAddedControls / sizeof kAddedControls[0];
constexpr uint32_t kCeilingPortAfterAdded = kAddedCount; // the range's ceiling, after the added controls
constexpr uint32_t kLaterControls[] = {kThresholdMode, kRelative, kDetection};
constexpr uint32_t kLaterCount = sizeof kLaterControls / sizeof kLaterControls[0];
constexpr uint32_t kLaterAfterAdded = kCeilingPortAfterAdded + 1;
static_assert(kFirstControls + kAddedCount + kLaterCount == kControlCount, "every control has a port");

// Runs designs in the host's worker: the request is a token, the values travel through the core.
class WorkerRunner final : public DesignRunner {
public:
    explicit WorkerRunner(const LV2_Worker_Schedule* schedule) : schedule_(schedule) {}
    bool requestDesign() noexcept override {
        const uint32_t token = 0;
        return schedule_->schedule_work(schedule_->handle, sizeof token, &token) == LV2_WORKER_SUCCESS;
    }

private:
    const LV2_Worker_Schedule* schedule_;
};

struct Plugin {
    Plugin(int channels, double rate, const LV2_Worker_Schedule* schedule)
        : core(channels, rate), worker(schedule) {}
    Core core;
    WorkerRunner worker;
    const float* controls[kControlCount] = {};
    const float* audioIn[2] = {};
    float* audioOut[2] = {};
    float* reductionOut = nullptr;
    float* detectorOut = nullptr;
    float* latencyOut = nullptr;
    float* ceilingOut = nullptr;
    bool hostWorker = false;
    bool firstRun = false;            // no run() since activate()
    uint32_t connectedAtActivate = 0; // one bit per control id
};

uint32_t connectedControls(const Plugin& p) {
    uint32_t mask = 0;
    for (uint32_t id = 0; id < kControlCount; ++id)
        if (p.controls[id] != nullptr) mask |= 1u << id;
    return mask;
}

// The host's current control values into the core; an unconnected port keeps its default.
void readControls(Plugin& p) {
    for (uint32_t id = 0; id < kControlCount; ++id)
        if (p.controls[id] != nullptr) p.core.setControl(id, *p.controls[id]);
}

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double rate, const char*,
                       const LV2_Feature* const* features) {
    if (!(rate >= 8000.0 && rate <= 192000.0)) return nullptr;
    const LV2_Worker_Schedule* schedule = nullptr;
    for (int i = 0; features != nullptr && features[i] != nullptr; ++i)
        if (std::strcmp(features[i]->URI, LV2_WORKER__schedule) == 0)
            schedule = static_cast<const LV2_Worker_Schedule*>(features[i]->data);
    const int channels = std::strcmp(descriptor->URI, kStereoUri) == 0 ? 2 : 1;
    Plugin* p = new (std::nothrow) Plugin(channels, rate, schedule);
    if (p == nullptr) return nullptr;
    p->hostWorker = schedule != nullptr;
    // Without the host's worker, a thread of the plugin's own designs.
    const bool runs =
        schedule != nullptr ? (p->core.useRunner(&p->worker), true) : p->core.startDesignThread();
    if (!p->core.ok() || !runs) {
        delete p;
        return nullptr;
    }
    return p;
}

void connectPort(LV2_Handle instance, uint32_t port, void* data) {
    Plugin* p = static_cast<Plugin*>(instance);
    const uint32_t channels = static_cast<uint32_t>(p->core.channels());
    const uint32_t firstAdded = kFirstAudioPort + 2 * channels;
    if (port < kFirstControls) {
        p->controls[port] = static_cast<const float*>(data);
    } else if (port == kReductionPort) {
        p->reductionOut = static_cast<float*>(data);
    } else if (port == kDetectorPort) {
        p->detectorOut = static_cast<float*>(data);
    } else if (port == kLatencyPort) {
        p->latencyOut = static_cast<float*>(data);
    } else if (port < kFirstAudioPort + channels) {
        p->audioIn[port - kFirstAudioPort] = static_cast<const float*>(data);
    } else if (port < firstAdded) {
        p->audioOut[port - kFirstAudioPort - channels] = static_cast<float*>(data);
    } else if (port - firstAdded < kAddedCount) {
        p->controls[kAddedControls[port - firstAdded]] = static_cast<const float*>(data);
    } else if (port - firstAdded == kCeilingPortAfterAdded) {
        p->ceilingOut = static_cast<float*>(data);
    } else if (port - firstAdded - kLaterAfterAdded < kLaterCount) {
        p->controls[kLaterControls[port - firstAdded - kLaterAfterAdded]] = static_cast<const float*>(data);
    }
}

void activate(LV2_Handle instance) {
    Plugin* p = static_cast<Plugin*>(instance);
    readControls(*p);
    p->core.activate();
    p->firstRun = true;
    p->connectedAtActivate = connectedControls(*p);
}

void run(LV2_Handle instance, uint32_t frames) {
    Plugin* p = static_cast<Plugin*>(instance);
    readControls(*p);
    // A host without a worker that connects its control ports only after activate() (ffmpeg does) shows
    // its settings first here. It is an offline host as a rule, and it must get the design those
    // settings give from the first frame, as the command-line tool does: so once, before any audio of the
    // stream, the stream starts again with them, designed now. Every other host never takes this path.
    if (p->firstRun) {
        p->firstRun = false;
        if (!p->hostWorker && (connectedControls(*p) & ~p->connectedAtActivate) != 0) p->core.activate();
    }
    p->core.process(p->audioIn, p->audioOut, frames);
    if (p->reductionOut != nullptr) *p->reductionOut = p->core.meter(kReductionMeter);
    if (p->detectorOut != nullptr) *p->detectorOut = p->core.meter(kDetectorMeter);
    if (p->latencyOut != nullptr) *p->latencyOut = static_cast<float>(Core::latency());
    if (p->ceilingOut != nullptr) *p->ceilingOut = p->core.meter(kCeilingMeter);
}

void deactivate(LV2_Handle instance) { static_cast<Plugin*>(instance)->core.deactivate(); }

void cleanup(LV2_Handle instance) { delete static_cast<Plugin*>(instance); }

// The worker's side: designs whatever the core has posted last; the design comes back through the core
// itself (the audio thread picks it up at its next run), so there is nothing to respond.
LV2_Worker_Status work(LV2_Handle instance, LV2_Worker_Respond_Function, LV2_Worker_Respond_Handle, uint32_t,
                       const void*) {
    static_cast<Plugin*>(instance)->core.runPendingDesign();
    return LV2_WORKER_SUCCESS;
}
LV2_Worker_Status workResponse(LV2_Handle, uint32_t, const void*) { return LV2_WORKER_SUCCESS; }

const LV2_Worker_Interface kWorkerInterface = {work, workResponse, nullptr};

const void* extensionData(const char* uri) {
    return std::strcmp(uri, LV2_WORKER__interface) == 0 ? &kWorkerInterface : nullptr;
}

const LV2_Descriptor kDescriptors[] = {
    {kMonoUri, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData},
    {kStereoUri, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData},
};

} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index < sizeof kDescriptors / sizeof kDescriptors[0] ? &kDescriptors[index] : nullptr;
}
