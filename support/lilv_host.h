// A small LV2 host written against lilv, for the plugin tests and the plugin benchmark: the world, one
// plugin instance with its control values and its host-side buffers, and a worker of the host's own that
// runs work() synchronously (as an offline host may) or in a thread of its own (as a live host does).
#pragma once

#include <lilv/lilv.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_signal.h"

namespace lv2host {

using lv2test::Signal;

constexpr const char* kMonoUri = "urn:zd-deesser:lv2:mono";
constexpr const char* kStereoUri = "urn:zd-deesser:lv2:stereo";

// Controls by a host-side id: the ports 0 to 12 (the first controls, the meters, the latency), then the
// controls the plugins list after their audio ports.
enum : uint32_t {
    kFrequency,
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
    kBandwidth,
    kKnee,
    kDelta,
    kStereo,
    kRangeCeiling, // an output: the largest range the other controls deliver
    kThresholdMode,
    kRelative,
    kDetection,
    kControlCount
};
constexpr uint32_t kFirstPorts = kLatency + 1; // ports 0..12 are these ids
constexpr uint32_t kAudioPort = 13;

// The port index of a host-side control id, for a plugin with this many channels.
inline uint32_t portOf(uint32_t id, int channels) {
    return id < kFirstPorts ? id : kAudioPort + 2 * static_cast<uint32_t>(channels) + (id - kFirstPorts);
}

struct Controls {
    float v[kControlCount] = {};
};

// True on the thread while it is inside the plugin's run(); the tests count what happens there.
inline thread_local bool tInRun = false;

struct World {
    LilvWorld* world = lilv_world_new();
    World() { lilv_world_load_all(world); }
    ~World() { lilv_world_free(world); }
    const LilvPlugin* plugin(const char* uri) const {
        LilvNode* node = lilv_new_uri(world, uri);
        const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), node);
        lilv_node_free(node);
        return p;
    }
};
inline World& world() {
    static World w;
    return w;
}

// The controls at the defaults the description declares.
inline Controls defaultControls(const LilvPlugin* plugin, int channels) {
    std::vector<float> defaults(lilv_plugin_get_num_ports(plugin));
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    Controls c;
    for (uint32_t i = 0; i < kControlCount; ++i)
        c.v[i] = defaults.at(portOf(i, channels));
    return c;
}

enum class WorkerMode {
    None,     // no worker offered (lv2apply, ffmpeg, GStreamer)
    Inline,   // work() runs inside schedule_work(), as an offline host may run it
    Threaded, // work() runs in the host's worker thread, as jalv and PipeWire run it
};

// The host's worker. schedule_work() only queues (no lock, no allocation, no system call), so that a
// test of run() sees the plugin's own behaviour; the thread polls the queue.
class HostWorker {
public:
    explicit HostWorker(WorkerMode mode) : mode_(mode) {
        schedule_.handle = this;
        schedule_.schedule_work = &HostWorker::schedule;
        feature_ = {LV2_WORKER__schedule, &schedule_};
    }
    ~HostWorker() { stop(); }
    HostWorker(const HostWorker&) = delete;
    HostWorker& operator=(const HostWorker&) = delete;

    const LV2_Feature* feature() { return mode_ == WorkerMode::None ? nullptr : &feature_; }

    // After instantiation: the plugin's side of the worker.
    void attach(LilvInstance* instance) {
        handle_ = lilv_instance_get_handle(instance);
        iface_ = static_cast<const LV2_Worker_Interface*>(
            lilv_instance_get_extension_data(instance, LV2_WORKER__interface));
        if (mode_ != WorkerMode::None && iface_ == nullptr) throw std::runtime_error("no worker interface");
        if (mode_ == WorkerMode::Threaded) thread_ = std::thread([this] { loop(); });
    }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    // Held: queued work waits (a host whose worker is busy elsewhere).
    void hold(bool on) { held_ = on; }
    // Waits until every queued request has been worked off (at once while held); false after the timeout.
    bool waitIdle(std::chrono::seconds timeout = std::chrono::seconds(60)) {
        if (held_.load()) return true;
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (served_.load() != queued_.load()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        return true;
    }
    uint32_t requests() const { return queued_.load(); }

private:
    static constexpr uint32_t kSlots = 64, kPayload = 16;
    struct Slot {
        uint32_t size;
        unsigned char data[kPayload];
    };

    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle, uint32_t, const void*) {
        return LV2_WORKER_SUCCESS; // nothing to deliver: the plugin hands its results over itself
    }
    static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle h, uint32_t size, const void* data) {
        HostWorker& w = *static_cast<HostWorker*>(h);
        if (w.mode_ == WorkerMode::Inline) return w.iface_->work(w.handle_, respond, &w, size, data);
        const uint32_t q = w.queued_.load(std::memory_order_relaxed);
        if (size > kPayload || q - w.served_.load(std::memory_order_acquire) >= kSlots)
            return LV2_WORKER_ERR_NO_SPACE;
        Slot& slot = w.slots_[q % kSlots];
        slot.size = size;
        std::memcpy(slot.data, data, size);
        w.queued_.store(q + 1, std::memory_order_release);
        return LV2_WORKER_SUCCESS;
    }
    void loop() {
        while (!stop_.load()) {
            const uint32_t s = served_.load(std::memory_order_relaxed);
            if (held_.load() || s == queued_.load(std::memory_order_acquire)) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            const Slot& slot = slots_[s % kSlots];
            iface_->work(handle_, respond, this, slot.size, slot.data);
            served_.store(s + 1, std::memory_order_release);
        }
    }

    WorkerMode mode_;
    LV2_Worker_Schedule schedule_{};
    LV2_Feature feature_{};
    LV2_Handle handle_ = nullptr;
    const LV2_Worker_Interface* iface_ = nullptr;
    Slot slots_[kSlots] = {};
    std::atomic<uint32_t> queued_{0}, served_{0};
    std::atomic<bool> stop_{false}, held_{false};
    std::thread thread_;
};

// One plugin instance with its buffers; `controls` are the host's port values.
class Instance {
public:
    Instance(const char* uri, double rate, WorkerMode mode = WorkerMode::None)
        : plugin_(world().plugin(uri)), worker_(mode) {
        if (plugin_ == nullptr) throw std::runtime_error(std::string("no plugin ") + uri);
        channels_ = std::strcmp(uri, kStereoUri) == 0 ? 2 : 1;
        controls = defaultControls(plugin_, channels_);
        const LV2_Feature* features[] = {worker_.feature(), nullptr};
        instance_ = lilv_plugin_instantiate(plugin_, rate, features);
        if (instance_ != nullptr) worker_.attach(instance_);
    }
    ~Instance() {
        if (instance_ == nullptr) return;
        if (active_) lilv_instance_deactivate(instance_);
        worker_.stop(); // no work() after cleanup
        lilv_instance_free(instance_);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool valid() const { return instance_ != nullptr; }
    int channels() const { return channels_; }
    const LilvPlugin* plugin() const { return plugin_; }
    LilvInstance* lilv() const { return instance_; }
    HostWorker& worker() { return worker_; }

    void connectControls() {
        for (uint32_t i = 0; i < kControlCount; ++i)
            lilv_instance_connect_port(instance_, portOf(i, channels_), &controls.v[i]);
    }
    void activate() {
        connectControls();
        lilv_instance_activate(instance_);
        active_ = true;
    }
    void deactivate() {
        lilv_instance_deactivate(instance_);
        active_ = false;
    }
    // A new stream on the same instance, as a host does after stopping the transport.
    void restart() {
        deactivate();
        activate();
    }

    // Connects the audio ports to the host's buffers (inputs, then outputs).
    void connectAudio(std::vector<float>* inputs, std::vector<float>* outputs) {
        for (int c = 0; c < channels_; ++c) {
            lilv_instance_connect_port(instance_, kAudioPort + c, inputs[c].data());
            lilv_instance_connect_port(instance_, kAudioPort + channels_ + c, outputs[c].data());
        }
    }
    void runOnly(uint32_t n) {
        tInRun = true;
        lilv_instance_run(instance_, n);
        tInRun = false;
    }

    // Runs `n` frames of `in` from `pos` into `out`, through buffers of the host's own sized for this
    // block only (one guard sample past the end must stay untouched: false if it did not).
    bool run(const Signal& in, Signal& out, size_t pos, uint32_t n) {
        std::vector<float> blockIn[2], blockOut[2];
        for (int c = 0; c < channels_; ++c) {
            blockIn[c].assign(in[c].begin() + static_cast<long>(pos),
                              in[c].begin() + static_cast<long>(pos + n));
            blockOut[c].assign(n + 1, kUntouched);
            // In place: the host hands the same buffer for input and output.
            if (inPlace) std::copy(blockIn[c].begin(), blockIn[c].end(), blockOut[c].begin());
        }
        connectAudio(inPlace ? blockOut : blockIn, blockOut);
        runOnly(n);
        bool guard = true;
        for (int c = 0; c < channels_; ++c) {
            guard = guard && std::memcmp(&blockOut[c][n], &kUntouched, sizeof(float)) == 0;
            std::copy(blockOut[c].begin(), blockOut[c].begin() + n, out[c].begin() + static_cast<long>(pos));
        }
        return guard;
    }

    struct Change {
        size_t frame;
        Controls controls;
    };
    // Runs the whole signal in blocks whose sizes cycle through `sizes`, applying `changes` before the
    // block that starts at their frame. With the threaded worker, each block waits for the work its
    // predecessor queued, so that a design requested in one block is in use from the next.
    Signal process(const Signal& in, const std::vector<uint32_t>& sizes,
                   const std::vector<Change>& changes = {}) {
        Signal out(channels_, std::vector<float>(in[0].size()));
        size_t pos = 0, k = 0, next = 0;
        while (pos < in[0].size()) {
            while (next < changes.size() && changes[next].frame <= pos)
                controls = changes[next++].controls;
            if (!active_) activate();
            size_t n = std::min<size_t>(sizes[k++ % sizes.size()], in[0].size() - pos);
            if (next < changes.size()) n = std::min(n, changes[next].frame - pos);
            if (!worker_.waitIdle()) throw std::runtime_error("the host's worker did not finish");
            guardsIntact = run(in, out, pos, static_cast<uint32_t>(n)) && guardsIntact;
            pos += n;
        }
        return out;
    }

    Controls controls;
    bool inPlace = false;
    bool guardsIntact = true;
    static constexpr float kUntouched = -12345.0f;

private:
    const LilvPlugin* plugin_;
    HostWorker worker_;
    LilvInstance* instance_ = nullptr;
    int channels_ = 1;
    bool active_ = false;
};

} // namespace lv2host
