// A host written against lilv that loads the bundle as any LV2 host does and checks the plugins against
// the x86-64 member driven directly with the design library: any block size (0, 1, 8192 and mixtures),
// controls changed between blocks, bypass with its crossfade, the sample rates, the meters, and that
// run() allocates nothing (malloc and its relatives are interposed here and counted).
// Usage: lv2_host_tests --member=<_ZD_LINUX_X64.so> [doctest options]; LV2_PATH must name dist/lv2.
#define DOCTEST_CONFIG_IMPLEMENT
#include <dlfcn.h>
#include <doctest/doctest.h>
#include <lilv/lilv.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "DSRecords.h"
#include "deess_design.h"
#include "test_signal.h"

// Every allocation of the process goes through these; they count while a test asks them to.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}
namespace {
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocatorCalls{0};
void countCall() {
    if (gCounting.load(std::memory_order_relaxed)) gAllocatorCalls.fetch_add(1, std::memory_order_relaxed);
}
} // namespace
extern "C" {
void* malloc(size_t n) {
    countCall();
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    countCall();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
    countCall();
    return __libc_realloc(p, n);
}
void free(void* p) {
    countCall();
    __libc_free(p);
}
void* memalign(size_t alignment, size_t n) {
    countCall();
    return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) {
    countCall();
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
    countCall();
    *out = __libc_memalign(alignment, n);
    return *out != nullptr ? 0 : 12;
}
}

namespace {

constexpr const char* kMonoUri = "urn:zd-deesser:lv2:mono";
constexpr const char* kStereoUri = "urn:zd-deesser:lv2:stereo";

std::string gMemberPath;

// Control port indices, shared by both plugins; audio ports follow them.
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
    kControlPorts
};

struct Controls {
    float v[kControlPorts] = {};
};

// The controls at the defaults the description declares.
Controls defaultControls(const LilvPlugin* plugin) {
    std::vector<float> defaults(lilv_plugin_get_num_ports(plugin));
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    Controls c;
    for (uint32_t i = 0; i < kControlPorts; ++i)
        c.v[i] = defaults[i];
    return c;
}

// The settings a control set stands for, as a host of the design library builds them.
DeessSettings settingsOf(const Controls& c, double rate) {
    DeessSettings s;
    deess_default_settings(&s, rate);
    s.frequency = c.v[kFrequency];
    s.thresholdDb = c.v[kThreshold];
    s.ratio = c.v[kRatio];
    s.rangeDb = c.v[kRange];
    s.attackMs = c.v[kAttack];
    s.releaseMs = c.v[kRelease];
    s.mode = c.v[kMode] >= 0.5f ? DEESS_MODE_WIDE : DEESS_MODE_SPLIT;
    s.splitFrequency = c.v[kSplit];
    s.listen = c.v[kListen] >= 0.5f ? 1 : 0;
    return s;
}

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
World& world() {
    static World w;
    return w;
}

using lv2test::Signal;
using lv2test::testSignal;

// The x86-64 member, loaded as a host loads it.
struct Member {
    void* handle = nullptr;
    DSProcessFunction* mono = nullptr;
    DSProcessFunction* stereo = nullptr;
    Member() {
        handle = dlopen(gMemberPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        REQUIRE_MESSAGE(handle != nullptr, dlerror());
        mono = reinterpret_cast<DSProcessFunction*>(dlsym(handle, "DSprocMono"));
        stereo = reinterpret_cast<DSProcessFunction*>(dlsym(handle, "DSSproc"));
        REQUIRE((mono != nullptr && stereo != nullptr));
    }
    ~Member() { dlclose(handle); }
};
const Member& member() {
    static Member m;
    return m;
}

struct Change {
    size_t frame;
    Controls controls;
};

struct SettingsChange {
    size_t frame;
    DeessSettings settings;
};

// The member driven directly with the design library, by the stream rule: every call ends at a settle
// point or where the settings change. `changes` starts at frame 0 and is ordered.
Signal referenceFromSettings(const Signal& in, const std::vector<SettingsChange>& changes) {
    const int channels = static_cast<int>(in.size());
    const size_t frames = in[0].size();
    Signal out(channels, std::vector<float>(frames));
    DeessDesign design;
    ProcessState state;
    deess_init_state(&state);
    size_t next = 0, pos = 0;
    while (pos < frames) {
        if (next < changes.size() && changes[next].frame == pos) {
            REQUIRE(deess_design(&changes[next].settings, &design, nullptr, 0) == DEESS_OK);
            ++next;
        }
        size_t end = std::min(frames, (pos / DEESS_SETTLE_FRAMES + 1) * DEESS_SETTLE_FRAMES);
        if (next < changes.size()) end = std::min(end, changes[next].frame);
        ChannelBuffer ib[2] = {}, ob[2] = {};
        for (int c = 0; c < channels; ++c) {
            ib[c] = {const_cast<float*>(in[c].data() + pos), 1, kSampleFormatFloat32, 0, 0};
            ob[c] = {out[c].data() + pos, 1, kSampleFormatFloat32, 0, 0};
        }
        int32_t done = 0;
        const float* table = design.table;
        (channels == 2 ? member().stereo : member().mono)(ib, channels, static_cast<int32_t>(end - pos), ob,
                                                          0, &done, &design.params, &state, &table);
        pos = end;
        if (pos % DEESS_SETTLE_FRAMES == 0) deess_settle_state(&design, &state);
    }
    return out;
}

Signal reference(const Signal& in, double rate, const std::vector<Change>& changes) {
    std::vector<SettingsChange> settings;
    for (const Change& c : changes)
        settings.push_back({c.frame, settingsOf(c.controls, rate)});
    return referenceFromSettings(in, settings);
}

// One plugin instance with its buffers; the controls are the host's port values.
class Instance {
public:
    Instance(const char* uri, double rate) : plugin_(world().plugin(uri)) {
        REQUIRE(plugin_ != nullptr);
        channels_ = std::strcmp(uri, kStereoUri) == 0 ? 2 : 1;
        controls = defaultControls(plugin_);
        instance_ = lilv_plugin_instantiate(plugin_, rate, nullptr);
    }
    ~Instance() {
        if (instance_ != nullptr) {
            if (active_) lilv_instance_deactivate(instance_);
            lilv_instance_free(instance_);
        }
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool valid() const { return instance_ != nullptr; }
    int channels() const { return channels_; }
    const LilvPlugin* plugin() const { return plugin_; }

    void activate() {
        for (uint32_t i = 0; i < kControlPorts; ++i)
            lilv_instance_connect_port(instance_, i, &controls.v[i]);
        lilv_instance_activate(instance_);
        active_ = true;
    }

    // Runs `n` frames of `in` from `pos` into `out` (the host's own buffers, sized for this block only).
    void run(const Signal& in, Signal& out, size_t pos, uint32_t n) {
        std::vector<std::vector<float>> blockIn(channels_), blockOut(channels_);
        for (int c = 0; c < channels_; ++c) {
            blockIn[c].assign(in[c].begin() + static_cast<long>(pos),
                              in[c].begin() + static_cast<long>(pos + n));
            blockOut[c].assign(n + 1, kUntouched);
            // In place: the host hands the same buffer for input and output.
            if (inPlace) std::copy(blockIn[c].begin(), blockIn[c].end(), blockOut[c].begin());
            lilv_instance_connect_port(instance_, kControlPorts + c,
                                       inPlace ? blockOut[c].data() : blockIn[c].data());
            lilv_instance_connect_port(instance_, kControlPorts + channels_ + c, blockOut[c].data());
        }
        gAllocatorCalls = 0;
        gCounting = true;
        lilv_instance_run(instance_, n);
        gCounting = false;
        allocationsInRun += gAllocatorCalls.load();
        for (int c = 0; c < channels_; ++c) {
            CHECK(std::memcmp(&blockOut[c][n], &kUntouched, sizeof(float)) == 0); // nothing past the block
            std::copy(blockOut[c].begin(), blockOut[c].begin() + n, out[c].begin() + static_cast<long>(pos));
        }
    }

    // Runs the whole signal in blocks whose sizes cycle through `sizes`, applying `changes` (the first at
    // frame 0 is the activation's controls) before the block that starts at their frame.
    Signal process(const Signal& in, const std::vector<uint32_t>& sizes,
                   const std::vector<Change>& changes = {}) {
        Signal out(channels_, std::vector<float>(in[0].size()));
        size_t pos = 0, k = 0, next = 0;
        while (pos < in[0].size()) {
            while (next < changes.size() && changes[next].frame <= pos) {
                REQUIRE(changes[next].frame == pos);
                controls = changes[next++].controls;
            }
            if (!active_) activate();
            size_t n = sizes[k++ % sizes.size()];
            n = std::min(n, in[0].size() - pos);
            if (next < changes.size()) n = std::min(n, changes[next].frame - pos);
            run(in, out, pos, static_cast<uint32_t>(n));
            pos += n;
        }
        return out;
    }

    // A new stream on the same instance, as a host does after stopping the transport.
    void restart() {
        lilv_instance_deactivate(instance_);
        lilv_instance_activate(instance_);
    }

    // Connects the audio ports to the host's buffers of `n` frames per channel (inputs, then outputs).
    void connectAudio(std::vector<float>* inputs, std::vector<float>* outputs) {
        for (int c = 0; c < channels_; ++c) {
            lilv_instance_connect_port(instance_, kControlPorts + c, inputs[c].data());
            lilv_instance_connect_port(instance_, kControlPorts + channels_ + c, outputs[c].data());
        }
    }
    void runOnly(uint32_t n) { lilv_instance_run(instance_, n); }

    Controls controls;
    bool inPlace = false;
    long allocationsInRun = 0;
    static constexpr float kUntouched = -12345.0f;

private:
    const LilvPlugin* plugin_;
    LilvInstance* instance_ = nullptr;
    int channels_ = 1;
    bool active_ = false;
};

bool sameBits(const Signal& a, const Signal& b) {
    if (a.size() != b.size()) return false;
    for (size_t c = 0; c < a.size(); ++c)
        if (a[c].size() != b[c].size() ||
            std::memcmp(a[c].data(), b[c].data(), a[c].size() * sizeof(float)) != 0)
            return false;
    return true;
}

const char* const kUris[] = {kMonoUri, kStereoUri};

} // namespace

TEST_CASE("both plugins list their ports with ranges, units and the design library's defaults") {
    LilvNode* unitNode = lilv_new_uri(world().world, "http://lv2plug.in/ns/extensions/units#unit");
    struct Expected {
        const char* symbol;
        const char* unit; // nullptr: a switch or choice without a unit
    };
    const Expected controls[kControlPorts] = {{"frequency", "hz"},  {"threshold", "db"}, {"ratio", "coef"},
                                              {"range", "db"},      {"attack", "ms"},    {"release", "ms"},
                                              {"mode", nullptr},    {"split", "hz"},     {"listen", nullptr},
                                              {"enabled", nullptr}, {"reduction", "db"}, {"detector", "db"},
                                              {"latency", "frame"}};
    for (const char* uri : kUris) {
        CAPTURE(uri);
        const LilvPlugin* plugin = world().plugin(uri);
        REQUIRE(plugin != nullptr);
        const uint32_t ports = lilv_plugin_get_num_ports(plugin);
        CHECK(ports == kControlPorts + (std::strcmp(uri, kStereoUri) == 0 ? 4 : 2));
        std::vector<float> minimum(ports), maximum(ports), defaults(ports);
        lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), defaults.data());
        for (uint32_t i = 0; i < kControlPorts; ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
            const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
            CAPTURE(symbol);
            CHECK(symbol == controls[i].symbol);
            CHECK(minimum[i] <= defaults[i]);
            CHECK(defaults[i] <= maximum[i]);
            LilvNodes* units = lilv_port_get_value(plugin, port, unitNode);
            if (controls[i].unit == nullptr) {
                CHECK(units == nullptr);
            } else {
                REQUIRE(units != nullptr);
                CHECK(std::string(lilv_node_as_uri(lilv_nodes_get_first(units))) ==
                      std::string("http://lv2plug.in/ns/extensions/units#") + controls[i].unit);
            }
            lilv_nodes_free(units);
        }
        DeessSettings d;
        deess_default_settings(&d, 48000.0);
        const DeessSettings fromPorts = settingsOf(defaultControls(plugin), 48000.0);
        CHECK(fromPorts.frequency == d.frequency);
        CHECK(fromPorts.thresholdDb == d.thresholdDb);
        CHECK(fromPorts.ratio == d.ratio);
        CHECK(fromPorts.rangeDb == d.rangeDb);
        CHECK(fromPorts.attackMs == d.attackMs);
        CHECK(fromPorts.releaseMs == d.releaseMs);
        CHECK(fromPorts.mode == d.mode);
        CHECK(fromPorts.splitFrequency == d.splitFrequency);
        CHECK(fromPorts.listen == d.listen);
        CHECK(defaults[kEnabled] == 1.0f);
        // The latency port is the plugin's declared latency.
        CHECK(lilv_plugin_has_latency(plugin));
        CHECK(lilv_plugin_get_latency_port_index(plugin) == kLatency);
    }
    lilv_node_free(unitNode);
}

TEST_CASE("the output equals the x86-64 member's for every block size, 0, 1 and 8192 among them") {
    const std::vector<std::vector<uint32_t>> patterns = {
        {8192}, {1}, {0, 1, 0, 63, 64, 65, 0, 1000, 8192, 7}, {4096, 0, 17}};
    for (const char* uri : kUris) {
        Instance probe(uri, 44100.0);
        const Signal in = testSignal(probe.channels(), 44100.0, 30000, 3);
        const Signal expected = reference(in, 44100.0, {{0, probe.controls}});
        for (const auto& sizes : patterns) {
            CAPTURE(uri);
            CAPTURE(sizes.size());
            Instance inst(uri, 44100.0);
            REQUIRE(inst.valid());
            CHECK(sameBits(inst.process(in, sizes), expected));
            CHECK(inst.allocationsInRun == 0);
        }
        Instance inPlace(uri, 44100.0);
        inPlace.inPlace = true;
        CHECK(sameBits(inPlace.process(in, {777, 1}), expected));
    }
}

TEST_CASE("deactivating and activating again starts a new stream") {
    for (const char* uri : kUris) {
        CAPTURE(uri);
        Instance inst(uri, 44100.0);
        const Signal in = testSignal(inst.channels(), 44100.0, 5000, 17);
        const Signal expected = reference(in, 44100.0, {{0, inst.controls}});
        REQUIRE(sameBits(inst.process(in, {1000}), expected));
        inst.restart();
        CHECK(sameBits(inst.process(in, {999}), expected));
    }
}

TEST_CASE("a block of 0 frames writes no sample and reports the meters and the latency") {
    for (const char* uri : kUris) {
        CAPTURE(uri);
        Instance inst(uri, 48000.0);
        const Signal in = testSignal(inst.channels(), 48000.0, 1, 1);
        Signal out(inst.channels(), std::vector<float>(1, Instance::kUntouched));
        inst.activate();
        inst.controls.v[kLatency] = 99.0f;
        inst.run(in, out, 0, 0);
        for (const auto& ch : out)
            CHECK(ch[0] == Instance::kUntouched);
        CHECK(inst.controls.v[kLatency] == 0.0f);
        CHECK(inst.controls.v[kReduction] == 0.0f);
        CHECK(inst.allocationsInRun == 0);
    }
}

TEST_CASE("controls changed between blocks take effect at that block, as a new design would") {
    for (const char* uri : kUris) {
        CAPTURE(uri);
        Instance inst(uri, 48000.0);
        const Signal in = testSignal(inst.channels(), 48000.0, 24000, 5);
        Controls deeper = inst.controls;
        deeper.v[kThreshold] = -50.0f;
        deeper.v[kRatio] = 8.0f;
        deeper.v[kRelease] = 20.0f;
        Controls wide = deeper;
        wide.v[kMode] = 1.0f;
        wide.v[kFrequency] = 5000.0f;
        const std::vector<Change> changes = {{0, inst.controls}, {10001, deeper}, {17003, wide}};
        const Signal expected = reference(in, 48000.0, changes);
        CHECK(sameBits(inst.process(in, {512, 3, 1024}, changes), expected));
        CHECK(inst.allocationsInRun == 0);
        // The change made a difference.
        CHECK_FALSE(sameBits(expected, reference(in, 48000.0, {{0, changes[0].controls}})));
    }
}

TEST_CASE("a control outside its range acts as the nearest end, one that is not a number as its default") {
    struct Row {
        uint32_t port;
        float sent, actsAs;
    };
    const float nan = std::nanf("");
    const Row rows[] = {{kThreshold, -500.0f, -80.0f}, {kThreshold, 3.0f, 0.0f},   {kRatio, 0.5f, 1.0f},
                        {kRatio, 1e9f, 20.0f},         {kRelease, -1.0f, 0.0f},    {kRange, 99.0f, 40.0f},
                        {kThreshold, nan, -30.0f},     {kFrequency, nan, 6500.0f}, {kAttack, INFINITY, 1.0f},
                        {kMode, 7.0f, 1.0f},           {kListen, -3.0f, 0.0f}};
    for (const char* uri : kUris)
        for (const Row& row : rows) {
            CAPTURE(uri);
            CAPTURE(row.port);
            CAPTURE(row.sent);
            Instance inst(uri, 48000.0);
            const Signal in = testSignal(inst.channels(), 48000.0, 3000, 19);
            Controls meant = inst.controls;
            meant.v[row.port] = row.actsAs;
            const Signal expected = reference(in, 48000.0, {{0, meant}});
            inst.controls.v[row.port] = row.sent;
            CHECK(sameBits(inst.process(in, {512}), expected));
        }
}

TEST_CASE("every design control is held to the range its description declares") {
    for (const char* uri : kUris) {
        Instance probe(uri, 48000.0);
        const uint32_t ports = lilv_plugin_get_num_ports(probe.plugin());
        std::vector<float> minimum(ports), maximum(ports);
        lilv_plugin_get_port_ranges_float(probe.plugin(), minimum.data(), maximum.data(), nullptr);
        const Signal in = testSignal(probe.channels(), 48000.0, 2000, 23);
        for (uint32_t port = 0; port <= kListen; ++port)
            for (const bool above : {false, true}) {
                CAPTURE(uri);
                CAPTURE(port);
                CAPTURE(above);
                const float end = above ? maximum[port] : minimum[port];
                Instance inst(uri, 48000.0);
                Controls meant = inst.controls;
                meant.v[port] = end;
                inst.controls.v[port] = end + (above ? 1000.0f : -1000.0f);
                CHECK(sameBits(inst.process(in, {512}), reference(in, 48000.0, {{0, meant}})));
            }
    }
}

TEST_CASE("listen outputs the detection band") {
    for (const char* uri : kUris) {
        CAPTURE(uri);
        Instance inst(uri, 48000.0);
        const Signal in = testSignal(inst.channels(), 48000.0, 6000, 8);
        inst.controls.v[kListen] = 1.0f;
        const Signal expected = reference(in, 48000.0, {{0, inst.controls}});
        CHECK(sameBits(inst.process(in, {256}), expected));
        CHECK_FALSE(sameBits(expected, in));
    }
}

TEST_CASE("bypass passes the input bit for bit and switches with a short crossfade both ways") {
    const double rate = 48000.0;
    for (const char* uri : kUris) {
        CAPTURE(uri);
        Instance inst(uri, rate);
        const int channels = inst.channels();
        const Signal in = testSignal(channels, rate, 40000, 9);
        Controls on = inst.controls, off = inst.controls;
        off.v[kEnabled] = 0.0f;

        {
            Instance bypassed(uri, rate);
            CHECK(sameBits(bypassed.process(in, {333}, {{0, off}}), in));
        }

        const size_t offAt = 10000, onAt = 25000;
        const Signal wet = reference(in, rate, {{0, on}});
        REQUIRE_FALSE(sameBits(wet, in));
        const Signal out = inst.process(in, {100, 1, 250}, {{0, on}, {offAt, off}, {onAt, on}});
        CHECK(inst.allocationsInRun == 0);
        // Each switch fades over 5 to 20 ms; every faded sample lies between the dry and the processed one,
        // and outside the fades the output is exactly one or the other.
        for (int c = 0; c < channels; ++c) {
            CAPTURE(c);
            size_t fadeOut = 0, fadeIn = 0, wrong = 0;
            for (size_t i = 0; i < in[0].size(); ++i) {
                const float dry = in[c][i], processed = wet[c][i], o = out[c][i];
                const bool bypassing = i >= offAt && i < onAt;
                const bool exact = bypassing ? o == dry : o == processed;
                if (exact) continue;
                const bool between =
                    o >= std::min(dry, processed) - 1e-6f && o <= std::max(dry, processed) + 1e-6f;
                if (!between) {
                    ++wrong;
                    MESSAGE("frame " << i << ": " << o << " outside " << dry << " .. " << processed);
                }
                if (i >= offAt && i < offAt + static_cast<size_t>(0.02 * rate))
                    fadeOut = i - offAt + 1;
                else if (i >= onAt && i < onAt + static_cast<size_t>(0.02 * rate))
                    fadeIn = i - onAt + 1;
                else {
                    ++wrong;
                    MESSAGE("frame " << i << ": " << o << " is neither " << dry << " nor " << processed);
                }
            }
            CHECK(wrong == 0);
            CHECK(fadeOut >= static_cast<size_t>(0.005 * rate));
            CHECK(fadeIn >= static_cast<size_t>(0.005 * rate));
        }
    }
}

TEST_CASE("every sample rate from 8 to 192 kHz, none outside") {
    for (const char* uri : kUris)
        for (const double rate : {7999.0, 8000.0, 11025.0, 22050.0, 44100.0, 96000.0, 192000.0, 192001.0}) {
            CAPTURE(uri);
            CAPTURE(rate);
            Instance inst(uri, rate);
            const bool supported = rate >= 8000.0 && rate <= 192000.0;
            REQUIRE(inst.valid() == supported);
            if (!supported) continue;
            const Signal in = testSignal(inst.channels(), rate, static_cast<size_t>(rate), 11);
            const Signal out = inst.process(in, {static_cast<uint32_t>(rate / 4)});
            for (const auto& ch : out)
                CHECK(std::all_of(ch.begin(), ch.end(), [](float v) { return std::isfinite(v); }));
            // The last quarter second ends in a burst: the meters show it.
            CHECK(inst.controls.v[kReduction] < -1.0f);
            CHECK(inst.controls.v[kDetector] > inst.controls.v[kThreshold]);
            CHECK(inst.allocationsInRun == 0);
        }
}

TEST_CASE("at rates too low for the declared sibilant frequency the plugin runs the deess defaults") {
    for (const char* uri : kUris)
        for (const double rate : {8000.0, 11025.0, 16000.0}) {
            CAPTURE(uri);
            CAPTURE(rate);
            Instance inst(uri, rate);
            REQUIRE(inst.valid());
            DeessSettings defaults;
            deess_default_settings(&defaults, rate);
            REQUIRE(defaults.frequency < inst.controls.v[kFrequency]);
            const Signal in = testSignal(inst.channels(), rate, 9000, 13);
            CHECK(sameBits(inst.process(in, {700}), referenceFromSettings(in, {{0, defaults}})));
        }
}

TEST_CASE("silence reads as no reduction and the detector's floor") {
    for (const char* uri : kUris) {
        CAPTURE(uri);
        Instance inst(uri, 48000.0);
        const Signal in(inst.channels(), std::vector<float>(4096, 0.0f));
        const Signal out = inst.process(in, {4096});
        CHECK(sameBits(out, in));
        CHECK(inst.controls.v[kReduction] == 0.0f);
        CHECK(inst.controls.v[kDetector] == -120.0f);
    }
}

// Runs `body` in a child process under strict seccomp, where every system call but read, write and exit
// kills the process; true when the child got through and exited by itself.
template <typename Body> bool survivesStrictSeccomp(Body&& body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    REQUIRE(pid >= 0);
    if (pid == 0) {
        if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) _exit(3);
        body();
        syscall(SYS_exit, 0); // exit_group, which _exit uses, is not allowed
    }
    int status = 0;
    REQUIRE(waitpid(pid, &status, 0) == pid);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_CASE("run() makes no system call, also when a control changes and the design is recomputed") {
    CHECK_FALSE(survivesStrictSeccomp([] { syscall(SYS_getpid); })); // the sandbox bites
    for (const char* uri : kUris) {
        CAPTURE(uri);
        Instance inst(uri, 48000.0);
        const int channels = inst.channels();
        std::vector<float> in[2], out[2];
        const Signal signal = testSignal(channels, 48000.0, 8192, 29);
        for (int c = 0; c < channels; ++c) {
            in[c] = signal[c];
            out[c].assign(8192, 0.0f);
        }
        inst.activate();
        inst.connectAudio(in, out);
        const auto blocks = [&inst] {
            for (const uint32_t n : {8192u, 0u, 1u, 100u}) {
                inst.controls.v[kThreshold] = inst.controls.v[kThreshold] == -30.0f ? -45.0f : -30.0f;
                inst.controls.v[kEnabled] = n == 1 ? 0.0f : 1.0f;
                inst.runOnly(n);
            }
        };
        blocks(); // every path once before the sandbox, so that lazy symbol binding is done
        CHECK(survivesStrictSeccomp(blocks));
    }
}

TEST_CASE("the allocation counter sees the plugin's own allocations") {
    LilvInstance* inst = lilv_plugin_instantiate(world().plugin(kMonoUri), 48000.0, nullptr);
    REQUIRE(inst != nullptr);
    const LV2_Descriptor* descriptor = lilv_instance_get_descriptor(inst);
    const LV2_Feature* const noFeatures[] = {nullptr};
    gAllocatorCalls = 0;
    gCounting = true;
    LV2_Handle own = descriptor->instantiate(descriptor, 48000.0, "", noFeatures);
    descriptor->cleanup(own);
    gCounting = false;
    CHECK(own != nullptr);
    CHECK(gAllocatorCalls.load() >= 2);
    lilv_instance_free(inst);
}

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--member=", 9) == 0)
            gMemberPath = argv[i] + 9;
        else
            rest.push_back(argv[i]);
    }
    if (gMemberPath.empty()) {
        std::fprintf(stderr, "usage: %s --member=<_ZD_LINUX_X64.so> [doctest options]\n", argv[0]);
        return 2;
    }
    doctest::Context context;
    context.applyCommandLine(static_cast<int>(rest.size()), rest.data());
    return context.run();
}
