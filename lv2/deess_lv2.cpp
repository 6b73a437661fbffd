// The de-esser as an LV2 plugin, mono and linked stereo: the LV2 ports (from the port table, ports.h) and
// the worker over the plugin core (plugin/deess_plugin.h), which holds everything else. With the engine
// compiled in, nothing is loaded at run time.
#include <lv2/core/lv2.h>
#include <lv2/worker/worker.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "deess_plugin.h"
#include "ports.h"

namespace {

using namespace zd::plugin;

constexpr const char* kMonoUri = "urn:zd-deesser:lv2:mono";
constexpr const char* kStereoUri = "urn:zd-deesser:lv2:stereo";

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
    float* meterOut[kMeterCount] = {};
    float* latencyOut = nullptr;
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
    if (port >= zd::lv2::portCount(channels)) return;
    const zd::lv2::Port at = zd::lv2::portAt(port, channels);
    switch (at.kind) {
    case zd::lv2::PortKind::Control:
        p->controls[at.id] = static_cast<const float*>(data);
        break;
    case zd::lv2::PortKind::Meter:
        p->meterOut[at.id] = static_cast<float*>(data);
        break;
    case zd::lv2::PortKind::Latency:
        p->latencyOut = static_cast<float*>(data);
        break;
    case zd::lv2::PortKind::AudioIn:
        p->audioIn[at.id] = static_cast<const float*>(data);
        break;
    case zd::lv2::PortKind::AudioOut:
        p->audioOut[at.id] = static_cast<float*>(data);
        break;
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
    for (uint32_t id = 0; id < kMeterCount; ++id)
        if (p->meterOut[id] != nullptr) *p->meterOut[id] = p->core.meter(id);
    if (p->latencyOut != nullptr) *p->latencyOut = static_cast<float>(Core::latency());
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
