// A host written against lilv that loads the bundle as any LV2 host does and checks the plugins against
// the x86-64 member driven directly with the design library: any block size (0, 1, 8192 and mixtures),
// controls changed between blocks with and without the host's worker, the crossfades, bypass, the sample
// rates, the meters, the presets; and that run() allocates nothing, makes no system call and never
// designs (malloc and its relatives are interposed here and counted; the instrumented plugin reports each
// call of the design library to this program).
// Usage: lv2_host_tests --member=<_ZD_LINUX_X64.so> [--probe] [--speech=<wav>] [doctest options];
// LV2_PATH must name the bundle's folder. --probe: the plugin is the instrumented one.
#define DOCTEST_CONFIG_IMPLEMENT
#include <dlfcn.h>
#include <doctest/doctest.h>
#include <linux/seccomp.h>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>
#include <sndfile.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "DSRecords.h"
#include "deess_design.h"
#include "lilv_host.h"
#include "portable_math.h"

// Every allocation of the process goes through the counting allocator; it counts the calls made inside
// run().
namespace {
std::atomic<long> gAllocatorCalls{0};
bool gCountEverywhere = false; // count on every thread, not only inside run()
// Calls of the design library from the instrumented plugin: on any thread, and inside run().
std::atomic<long> gDesigns{0}, gDesignsInRun{0};
} // namespace
void countAllocatorCall() {
    if (lv2host::tInRun || gCountEverywhere) gAllocatorCalls.fetch_add(1, std::memory_order_relaxed);
}
// Built with the address sanitizer (ZD_HOST_SANITIZED), whose allocator must be the process's, the host
// counts nothing: that build leaves out the cases that count.
#if !defined(ZD_HOST_SANITIZED)
#include "counting_allocator.h"
#endif
extern "C" {
// Called by the instrumented plugin before each design (see design_probe.cpp).
void zd_probe_design_called(void) {
    gDesigns.fetch_add(1);
    if (lv2host::tInRun) gDesignsInRun.fetch_add(1);
}
}

namespace {

using namespace lv2host;
using lv2test::testSignal;

std::string gMemberPath, gSpeechPath;
bool gProbe = false;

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
    s.bandwidth = c.v[kBandwidth];
    s.kneeDb = c.v[kKnee];
    s.relative = c.v[kThresholdMode] >= 0.5f ? 1 : 0;
    s.relativeDb = c.v[kRelative];
    s.detection = c.v[kDetection] >= 0.5f ? DEESS_DETECT_HIGHPASS : DEESS_DETECT_BANDPASS;
    // The plugin holds the range to what the other settings deliver.
    const double ceiling = deess_range_ceiling_db(&s);
    if (s.rangeDb > ceiling) s.rangeDb = ceiling;
    return s;
}

// The controls whose change alters the audio path's filters, which the plugin crossfades.
constexpr uint32_t kFadedControls[] = {kFrequency, kMode, kSplit, kListen, kBandwidth};
bool crossfades(const Controls& a, const Controls& b) {
    for (uint32_t id : kFadedControls)
        if (a.v[id] != b.v[id]) return true;
    return false;
}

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

using Change = Instance::Change;

struct SettingsChange {
    size_t frame;
    DeessSettings settings;
    bool crossfade = false; // fade from the previous design's output to this one's over 10 ms
};

// The member driven directly with the design library, by the stream rule: every call ends at a settle
// point or where the settings change. A change with a crossfade runs the old design on from its state and
// the new one from a copy of it, and mixes them with a share of the new one rising linearly over 10 ms.
// `changes` starts at frame 0 and is ordered.
Signal referenceFromSettings(const Signal& in, const std::vector<SettingsChange>& changes) {
    const int channels = static_cast<int>(in.size());
    const size_t frames = in[0].size();
    const double rate = changes.at(0).settings.sampleRate;
    Signal out(channels, std::vector<float>(frames)), old(channels, std::vector<float>(frames));
    DeessDesign design, oldDesign;
    ProcessState state, oldState;
    deess_init_state(&state);
    bool fading = false;
    float mix = 1.0f;
    const float step = static_cast<float>(1.0 / (0.010 * rate));
    const auto call = [&](DeessDesign& d, ProcessState& st, Signal& to, size_t pos, size_t end) {
        ChannelBuffer ib[2] = {}, ob[2] = {};
        for (int c = 0; c < channels; ++c) {
            ib[c] = {const_cast<float*>(in[c].data() + pos), 1, kSampleFormatFloat32, 0, 0};
            ob[c] = {to[c].data() + pos, 1, kSampleFormatFloat32, 0, 0};
        }
        int32_t done = 0;
        const float* table = d.table;
        (channels == 2 ? member().stereo : member().mono)(ib, channels, static_cast<int32_t>(end - pos), ob,
                                                          0, &done, &d.params, &st, &table);
        if (end % DEESS_SETTLE_FRAMES == 0) deess_settle_state(&d, &st);
    };
    size_t next = 0, pos = 0;
    while (pos < frames) {
        if (next < changes.size() && changes[next].frame == pos) {
            if (changes[next].crossfade) {
                REQUIRE_FALSE(fading);
                oldDesign = design;
                oldState = state;
                fading = true;
                mix = 0.0f;
            }
            REQUIRE(deess_design(&changes[next].settings, &design, nullptr, 0) == DEESS_OK);
            ++next;
        }
        size_t end = std::min(frames, (pos / DEESS_SETTLE_FRAMES + 1) * DEESS_SETTLE_FRAMES);
        if (next < changes.size()) end = std::min(end, changes[next].frame);
        call(design, state, out, pos, end);
        if (fading) {
            call(oldDesign, oldState, old, pos, end);
            for (size_t i = pos; i < end; ++i) {
                mix = mix + step < 1.0f ? mix + step : 1.0f;
                for (int c = 0; c < channels; ++c)
                    if (mix != 1.0f) out[c][i] = old[c][i] + mix * (out[c][i] - old[c][i]);
            }
            fading = mix != 1.0f;
        }
        pos = end;
    }
    return out;
}

// The reference for control changes as the plugin meets them; a change of a control of the audio path
// crossfades unless `fades` is false.
Signal reference(const Signal& in, double rate, const std::vector<Change>& changes, bool fades = true) {
    std::vector<SettingsChange> settings;
    for (size_t i = 0; i < changes.size(); ++i)
        settings.push_back({changes[i].frame, settingsOf(changes[i].controls, rate),
                            fades && i > 0 && crossfades(changes[i - 1].controls, changes[i].controls)});
    return referenceFromSettings(in, settings);
}

bool sameBits(const Signal& a, const Signal& b) {
    if (a.size() != b.size()) return false;
    for (size_t c = 0; c < a.size(); ++c)
        if (a[c].size() != b[c].size() ||
            std::memcmp(a[c].data(), b[c].data(), a[c].size() * sizeof(float)) != 0)
            return false;
    return true;
}

// A stretch of one channel.
std::vector<float> slice(const std::vector<float>& x, size_t from, size_t to) {
    return std::vector<float>(x.begin() + static_cast<long>(from), x.begin() + static_cast<long>(to));
}
double energy(const Signal& s, size_t from, size_t to) {
    double e = 0.0;
    for (const auto& ch : s)
        for (size_t i = from; i < to; ++i)
            e += double(ch[i]) * ch[i];
    return e;
}
// The largest step from one sample to the next in [from, to), over every channel.
double largestStep(const Signal& s, size_t from, size_t to) {
    double m = 0.0;
    for (const auto& ch : s)
        for (size_t i = std::max<size_t>(from, 1); i < to; ++i)
            m = std::max(m, std::fabs(double(ch[i]) - ch[i - 1]));
    return m;
}

const char* const kUris[] = {kMonoUri, kStereoUri};
const WorkerMode kWorkerModes[] = {WorkerMode::None, WorkerMode::Inline, WorkerMode::Threaded};
const char* modeName(WorkerMode m) {
    return m == WorkerMode::None     ? "no worker"
           : m == WorkerMode::Inline ? "inline worker"
                                     : "threaded worker";
}

} // namespace

TEST_CASE("both plugins list their ports with ranges, units, properties and the design library's defaults") {
    LilvWorld* w = world().world;
    LilvNode* unitNode = lilv_new_uri(w, "http://lv2plug.in/ns/extensions/units#unit");
    LilvNode* logarithmic = lilv_new_uri(w, "http://lv2plug.in/ns/ext/port-props#logarithmic");
    LilvNode* optional = lilv_new_uri(w, LV2_CORE__connectionOptional);
    LilvNode* reportsLatency = lilv_new_uri(w, LV2_CORE__reportsLatency);
    LilvNode* scalePoint = lilv_new_uri(w, LV2_CORE__scalePoint);
    struct Expected {
        const char* symbol;
        const char* unit; // nullptr: a switch or choice without a unit
        float minimum;
        bool logarithmic;
        bool optional; // added after the first release: the host may leave it unconnected
    };
    const Expected controls[kControlCount] = {{"frequency", "hz", 1000.0f, true, false},
                                              {"threshold", "db", -80.0f, false, false},
                                              {"ratio", "coef", 1.0f, false, false},
                                              {"range", "db", 0.0f, false, false},
                                              {"attack", "ms", 0.1f, true, false},
                                              {"release", "ms", 0.1f, true, false},
                                              {"mode", nullptr, 0.0f, false, false},
                                              {"split", "hz", 0.0f, false, false},
                                              {"listen", nullptr, 0.0f, false, false},
                                              {"enabled", nullptr, 0.0f, false, false},
                                              {"reduction", "db", -40.0f, false, false},
                                              {"detector", "db", -120.0f, false, false},
                                              {"latency", "frame", 0.0f, false, false},
                                              {"bandwidth", "oct", 0.1f, false, true},
                                              {"knee", "db", 0.0f, false, true},
                                              {"delta", nullptr, 0.0f, false, true},
                                              {"stereo", nullptr, 0.0f, false, true},
                                              {"range_ceiling", "db", 0.0f, false, true},
                                              {"threshold_mode", nullptr, 0.0f, false, true},
                                              {"relative", "db", -40.0f, false, true},
                                              {"detection", nullptr, 0.0f, false, true}};
    for (const char* uri : kUris) {
        CAPTURE(uri);
        const LilvPlugin* plugin = world().plugin(uri);
        REQUIRE(plugin != nullptr);
        const int channels = std::strcmp(uri, kStereoUri) == 0 ? 2 : 1;
        const uint32_t ports = lilv_plugin_get_num_ports(plugin);
        CHECK(ports == kControlCount + 2 * channels);
        std::vector<float> minimum(ports), maximum(ports), defaults(ports);
        lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), defaults.data());
        for (uint32_t id = 0; id < kControlCount; ++id) {
            const uint32_t index = portOf(id, channels);
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, index);
            const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
            CAPTURE(symbol);
            CHECK(symbol == controls[id].symbol);
            CHECK(minimum[index] == controls[id].minimum);
            CHECK(minimum[index] <= defaults[index]);
            CHECK(defaults[index] <= maximum[index]);
            CHECK(minimum[index] < maximum[index]); // a range a host can draw, the latency's too
            CHECK(lilv_port_has_property(plugin, port, logarithmic) == controls[id].logarithmic);
            CHECK(lilv_port_has_property(plugin, port, optional) == controls[id].optional);
            CHECK_FALSE(lilv_port_has_property(plugin, port, reportsLatency)); // deprecated
            LilvNodes* units = lilv_port_get_value(plugin, port, unitNode);
            if (controls[id].unit == nullptr) {
                CHECK(units == nullptr);
            } else {
                REQUIRE(units != nullptr);
                CHECK(std::string(lilv_node_as_uri(lilv_nodes_get_first(units))) ==
                      std::string("http://lv2plug.in/ns/extensions/units#") + controls[id].unit);
            }
            lilv_nodes_free(units);
            // Only the mode and the stereo choice are choices; a lone scale point turns a float into an
            // enum in some hosts.
            LilvNodes* points = lilv_port_get_value(plugin, port, scalePoint);
            CHECK((points != nullptr) ==
                  (id == kMode || id == kStereo || id == kThresholdMode || id == kDetection));
            lilv_nodes_free(points);
        }
        DeessSettings d;
        deess_default_settings(&d, 48000.0);
        const DeessSettings fromPorts = settingsOf(defaultControls(plugin, channels), 48000.0);
        CHECK(fromPorts.frequency == d.frequency);
        CHECK(fromPorts.thresholdDb == d.thresholdDb);
        CHECK(fromPorts.ratio == d.ratio);
        CHECK(fromPorts.rangeDb == d.rangeDb);
        CHECK(fromPorts.attackMs == d.attackMs);
        CHECK(fromPorts.releaseMs == d.releaseMs);
        CHECK(fromPorts.mode == d.mode);
        CHECK(fromPorts.splitFrequency == d.splitFrequency);
        CHECK(fromPorts.listen == d.listen);
        CHECK(fromPorts.bandwidth == d.bandwidth);
        CHECK(fromPorts.kneeDb == d.kneeDb);
        CHECK(defaults[kEnabled] == 1.0f);
        // The latency port is the plugin's declared latency.
        CHECK(lilv_plugin_has_latency(plugin));
        CHECK(lilv_plugin_get_latency_port_index(plugin) == kLatency);
    }
    for (LilvNode* n : {unitNode, logarithmic, optional, reportsLatency, scalePoint})
        lilv_node_free(n);
}

TEST_CASE("the metadata hosts show: maintainer, license, version, the port groups of both plugins") {
    LilvWorld* w = world().world;
    const auto uri = [w](const char* u) { return lilv_new_uri(w, u); };
    LilvNode* license = uri("http://usefulinc.com/ns/doap#license");
    LilvNode* minor = uri(LV2_CORE__minorVersion);
    LilvNode* micro = uri(LV2_CORE__microVersion);
    LilvNode* group = uri("http://lv2plug.in/ns/ext/port-groups#group");
    LilvNode* designation = uri(LV2_CORE__designation);
    LilvNode* stereoGroup = uri("http://lv2plug.in/ns/ext/port-groups#StereoGroup");
    LilvNode* monoGroup = uri("http://lv2plug.in/ns/ext/port-groups#MonoGroup");
    LilvNode* rdfType = uri("http://www.w3.org/1999/02/22-rdf-syntax-ns#type");
    for (const char* u : kUris) {
        CAPTURE(u);
        const LilvPlugin* plugin = world().plugin(u);
        REQUIRE(plugin != nullptr);
        LilvNode* author = lilv_plugin_get_author_name(plugin);
        REQUIRE(author != nullptr);
        CHECK(std::string(lilv_node_as_string(author)) == "ZD de-esser project");
        lilv_node_free(author);
        LilvNodes* licenses = lilv_plugin_get_value(plugin, license);
        REQUIRE(licenses != nullptr);
        CHECK(std::string(lilv_node_as_uri(lilv_nodes_get_first(licenses))) ==
              "http://opensource.org/licenses/isc");
        lilv_nodes_free(licenses);
        LilvNodes* minors = lilv_plugin_get_value(plugin, minor);
        LilvNodes* micros = lilv_plugin_get_value(plugin, micro);
        REQUIRE((minors != nullptr && micros != nullptr));
        // A released version: even minor and micro numbers, and above the unversioned first release.
        const int mi = lilv_node_as_int(lilv_nodes_get_first(minors));
        const int mc = lilv_node_as_int(lilv_nodes_get_first(micros));
        CHECK(mi > 0);
        CHECK(mi % 2 == 0);
        CHECK(mc % 2 == 0);
        lilv_nodes_free(minors);
        lilv_nodes_free(micros);

        // Inputs, then outputs: each channel in its plugin's group, with its designation.
        const bool stereo = std::strcmp(u, kStereoUri) == 0;
        const uint32_t channels = stereo ? 2 : 1;
        const char* const sides[] = {"http://lv2plug.in/ns/ext/port-groups#left",
                                     "http://lv2plug.in/ns/ext/port-groups#right"};
        for (uint32_t i = 0; i < 2 * channels; ++i) {
            CAPTURE(i);
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, kAudioPort + i);
            LilvNodes* g = lilv_port_get_value(plugin, port, group);
            LilvNodes* d = lilv_port_get_value(plugin, port, designation);
            REQUIRE((g != nullptr && d != nullptr));
            CHECK(std::string(lilv_node_as_uri(lilv_nodes_get_first(d))) ==
                  (stereo ? sides[i % 2] : "http://lv2plug.in/ns/ext/port-groups#center"));
            const LilvNode* groupUri = lilv_nodes_get_first(g);
            CHECK(std::string(lilv_node_as_uri(groupUri)) ==
                  std::string(u) + (i < channels ? "#in" : "#out"));
            CHECK(lilv_world_ask(w, groupUri, rdfType, stereo ? stereoGroup : monoGroup));
            lilv_nodes_free(g);
            lilv_nodes_free(d);
        }
    }
    for (LilvNode* n : {license, minor, micro, group, designation, stereoGroup, monoGroup, rdfType})
        lilv_node_free(n);
}

TEST_CASE("the presets are deess's and sound as deess's settings do") {
    LilvWorld* w = world().world;
    LilvNode* presetClass = lilv_new_uri(w, "http://lv2plug.in/ns/ext/presets#Preset");
    for (const char* uri : kUris) {
        CAPTURE(uri);
        const LilvPlugin* plugin = world().plugin(uri);
        LilvNodes* presets = lilv_plugin_get_related(plugin, presetClass);
        REQUIRE(presets != nullptr);
        CHECK(lilv_nodes_size(presets) == 4);
        for (const char* const* name = deess_preset_names(); *name != nullptr; ++name) {
            CAPTURE(*name);
            const std::string presetUri = std::string("urn:zd-deesser:lv2:preset:") + *name;
            LilvNode* node = lilv_new_uri(w, presetUri.c_str());
            REQUIRE(lilv_nodes_contains(presets, node));
            lilv_world_load_resource(w, node);
            // The preset's port values, read as a host reads them.
            Instance inst(uri, 48000.0);
            const Controls before = inst.controls;
            LilvNode* port = lilv_new_uri(w, LV2_CORE__port);
            LilvNode* symbolNode = lilv_new_uri(w, LV2_CORE__symbol);
            LilvNode* valueNode = lilv_new_uri(w, "http://lv2plug.in/ns/ext/presets#value");
            LilvNodes* entries = lilv_world_find_nodes(w, node, port, nullptr);
            REQUIRE(entries != nullptr);
            LILV_FOREACH(nodes, it, entries) {
                const LilvNode* entry = lilv_nodes_get(entries, it);
                LilvNode* symbol = lilv_world_get(w, entry, symbolNode, nullptr);
                LilvNode* value = lilv_world_get(w, entry, valueNode, nullptr);
                REQUIRE((symbol != nullptr && value != nullptr));
                const LilvPort* p = lilv_plugin_get_port_by_symbol(plugin, symbol);
                REQUIRE(p != nullptr);
                const uint32_t index = lilv_port_get_index(plugin, p);
                for (uint32_t id = 0; id < kControlCount; ++id)
                    if (portOf(id, inst.channels()) == index) inst.controls.v[id] = lilv_node_as_float(value);
                lilv_node_free(symbol);
                lilv_node_free(value);
            }
            lilv_nodes_free(entries);
            for (LilvNode* n : {port, symbolNode, valueNode, node})
                lilv_node_free(n);
            // The same fields as deess_apply_preset sets, at their single-precision values; the rest kept.
            DeessSettings s;
            deess_default_settings(&s, 48000.0);
            REQUIRE(deess_apply_preset(&s, *name) == 0);
            const Controls& c = inst.controls;
            CHECK(c.v[kFrequency] == static_cast<float>(s.frequency));
            CHECK(c.v[kBandwidth] == static_cast<float>(s.bandwidth));
            CHECK(c.v[kThreshold] == static_cast<float>(s.thresholdDb));
            CHECK(c.v[kRatio] == static_cast<float>(s.ratio));
            CHECK(c.v[kRange] == static_cast<float>(s.rangeDb));
            CHECK(c.v[kKnee] == static_cast<float>(s.kneeDb));
            CHECK(c.v[kAttack] == static_cast<float>(s.attackMs));
            CHECK(c.v[kRelease] == static_cast<float>(s.releaseMs));
            CHECK(c.v[kDetection] == static_cast<float>(s.detection));
            CHECK(c.v[kSplit] == static_cast<float>(s.splitFrequency));
            for (uint32_t id : {kMode, kListen, kEnabled})
                CHECK(c.v[id] == before.v[id]);
            const Signal in = testSignal(inst.channels(), 48000.0, 6000, 31);
            CHECK(sameBits(inst.process(in, {1024}), reference(in, 48000.0, {{0, inst.controls}})));
        }
        lilv_nodes_free(presets);
    }
    lilv_node_free(presetClass);
}

TEST_CASE("the output equals the x86-64 member's for every block size, 0, 1 and 8192 among them") {
    const std::vector<std::vector<uint32_t>> patterns = {
        {8192}, {1}, {0, 1, 0, 63, 64, 65, 0, 1000, 8192, 7}, {4096, 0, 17}};
    for (const char* uri : kUris)
        for (const WorkerMode mode : kWorkerModes) {
            CAPTURE(uri);
            CAPTURE(modeName(mode));
            Instance probe(uri, 44100.0);
            const Signal in = testSignal(probe.channels(), 44100.0, 30000, 3);
            const Signal expected = reference(in, 44100.0, {{0, probe.controls}});
            for (const auto& sizes : patterns) {
                CAPTURE(sizes.size());
                Instance inst(uri, 44100.0, mode);
                REQUIRE(inst.valid());
                gAllocatorCalls = 0;
                CHECK(sameBits(inst.process(in, sizes), expected));
                CHECK(inst.guardsIntact);
                CHECK(gAllocatorCalls.load() == 0);
            }
            Instance inPlace(uri, 44100.0, mode);
            inPlace.inPlace = true;
            CHECK(sameBits(inPlace.process(in, {777, 1}), expected));
        }
}

// The URIs a state's Turtle needs, mapped as a host maps them.
struct UridMap {
    std::vector<std::string> uris;
    LV2_URID_Map map{this, [](LV2_URID_Map_Handle h, const char* uri) -> LV2_URID {
                         auto* m = static_cast<UridMap*>(h);
                         for (size_t i = 0; i < m->uris.size(); ++i)
                             if (m->uris[i] == uri) return static_cast<LV2_URID>(i + 1);
                         m->uris.emplace_back(uri);
                         return static_cast<LV2_URID>(m->uris.size());
                     }};
    LV2_URID_Unmap unmap{this, [](LV2_URID_Unmap_Handle h, LV2_URID urid) -> const char* {
                             auto* m = static_cast<UridMap*>(h);
                             return urid >= 1 && urid <= m->uris.size() ? m->uris[urid - 1].c_str() : nullptr;
                         }};
};

// The host-side control id of a port symbol; kControlCount for none.
uint32_t idOfSymbol(const Instance& inst, const char* symbol) {
    LilvNode* node = lilv_new_string(world().world, symbol);
    const LilvPort* port = lilv_plugin_get_port_by_symbol(inst.plugin(), node);
    lilv_node_free(node);
    const uint32_t index = port == nullptr ? UINT32_MAX : lilv_port_get_index(inst.plugin(), port);
    for (uint32_t id = 0; id < kControlCount; ++id)
        if (portOf(id, inst.channels()) == index) return id;
    return kControlCount;
}

TEST_CASE("a session saved as a state of port values and opened in a fresh instance gives the same bits") {
    UridMap urids;
    const LV2_URID floatType = urids.map.map(urids.map.handle, LV2_ATOM__Float);
    for (const char* uri : kUris) {
        CAPTURE(uri);
        Instance saved(uri, 48000.0);
        REQUIRE(saved.valid());
        Controls& c = saved.controls;
        const struct {
            uint32_t id;
            float value;
        } set[] = {{kFrequency, 7300.0f}, {kThreshold, -41.5f}, {kRatio, 6.25f},        {kRange, 9.5f},
                   {kAttack, 2.5f},       {kRelease, 55.0f},    {kSplit, 3100.0f},      {kBandwidth, 1.7f},
                   {kKnee, 5.5f},         {kStereo, 1.0f},      {kThresholdMode, 1.0f}, {kRelative, -17.0f},
                   {kDetection, 0.0f}};
        for (const auto& [id, value] : set)
            c.v[id] = value;
        const Signal in = testSignal(saved.channels(), 48000.0, 20000, 5);
        const Signal expected = saved.process(in, {512});

        // Saved as a host saves a session: the input control ports' values, written out as Turtle.
        uint32_t restored = 0;
        struct Ports {
            Instance* inst;
            uint32_t* restored;
            LV2_URID floatType;
        } source{&saved, &restored, floatType};
        LilvState* state = lilv_state_new_from_instance(
            saved.plugin(), saved.lilv(), &urids.map, nullptr, nullptr, nullptr, nullptr,
            [](const char* symbol, void* data, uint32_t* size, uint32_t* type) -> const void* {
                auto* p = static_cast<Ports*>(data);
                const uint32_t id = idOfSymbol(*p->inst, symbol);
                *size = sizeof(float);
                *type = p->floatType;
                return id < kControlCount ? &p->inst->controls.v[id] : nullptr;
            },
            &source, 0, nullptr);
        REQUIRE(state != nullptr);
        char* text = lilv_state_to_string(world().world, &urids.map, &urids.unmap, state,
                                          "urn:zd-test:session", nullptr);
        REQUIRE(text != nullptr);
        lilv_state_free(state);
        LilvState* reread = lilv_state_new_from_string(world().world, &urids.map, text);
        lilv_free(text);
        REQUIRE(reread != nullptr);

        Instance opened(uri, 48000.0);
        REQUIRE(opened.valid());
        Ports target{&opened, &restored, floatType};
        lilv_state_restore(
            reread, opened.lilv(),
            [](const char* symbol, void* data, const void* value, uint32_t size, uint32_t type) {
                auto* t = static_cast<Ports*>(data);
                const uint32_t id = idOfSymbol(*t->inst, symbol);
                if (id >= kControlCount || size != sizeof(float) || type != t->floatType) return;
                std::memcpy(&t->inst->controls.v[id], value, sizeof(float));
                ++*t->restored;
            },
            &target, 0, nullptr);
        lilv_state_free(reread);
        // Every input control port, the outputs (meters, latency) aside.
        CHECK(restored == kControlCount - 4);
        for (const auto& [id, value] : set)
            CHECK(opened.controls.v[id] == value);
        CHECK(sameBits(opened.process(in, {512}), expected));
    }
}

TEST_CASE("controls set before activation are designed at activation, as an offline host needs") {
    for (const char* uri : kUris) {
        CAPTURE(uri);
        Instance inst(uri, 48000.0);
        const Signal in = testSignal(inst.channels(), 48000.0, 12000, 4);
        inst.controls.v[kThreshold] = -44.0f;
        inst.controls.v[kMode] = 1.0f;
        inst.controls.v[kKnee] = 2.0f;
        const Signal expected = reference(in, 48000.0, {{0, inst.controls}});
        CHECK(sameBits(inst.process(in, {256}), expected));
    }
}

TEST_CASE("a host without a worker that connects its controls only after activation gets them from frame 0") {
    // As ffmpeg does: activate() sees no control port, the first run() sees them all. With a worker the
    // design comes from it (a block later, as for any change); without one the stream starts with it.
    for (const char* uri : kUris)
        for (const WorkerMode mode : {WorkerMode::None, WorkerMode::Threaded}) {
            CAPTURE(uri);
            CAPTURE(modeName(mode));
            Instance inst(uri, 48000.0, mode);
            const Signal in = testSignal(inst.channels(), 48000.0, 12000, 44);
            lilv_instance_activate(inst.lilv());
            inst.controls.v[kThreshold] = -45.0f;
            inst.controls.v[kRange] = 20.0f;
            inst.connectControls();
            Signal out(inst.channels(), std::vector<float>(in[0].size()));
            for (size_t pos = 0; pos < in[0].size(); pos += 500) {
                REQUIRE(inst.worker().waitIdle());
                inst.run(in, out, pos, 500);
            }
            const Controls defaults = defaultControls(inst.plugin(), inst.channels());
            const Signal expected = mode == WorkerMode::None
                                        ? reference(in, 48000.0, {{0, inst.controls}})
                                        : reference(in, 48000.0, {{0, defaults}, {500, inst.controls}});
            CHECK(sameBits(out, expected));
            inst.deactivate();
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

TEST_CASE("a design still waiting in the host's worker at deactivation is in use after activation") {
    for (const char* uri : kUris) {
        CAPTURE(uri);
        Instance inst(uri, 48000.0, WorkerMode::Threaded);
        const Signal in = testSignal(inst.channels(), 48000.0, 6000, 6);
        Signal out(inst.channels(), std::vector<float>(in[0].size()));
        inst.activate();
        inst.worker().hold(true);
        inst.controls.v[kThreshold] = -50.0f;
        inst.controls.v[kRatio] = 10.0f;
        inst.run(in, out, 0, 256); // asks for the design; the worker holds it
        CHECK(inst.worker().requests() == 1);
        inst.deactivate();
        inst.activate();
        const Signal expected = reference(in, 48000.0, {{0, inst.controls}});
        CHECK(sameBits(inst.process(in, {512}), expected));
        // The held request, worked off late, changes nothing.
        inst.worker().hold(false);
        REQUIRE(inst.worker().waitIdle());
        inst.restart();
        CHECK(sameBits(inst.process(in, {512}), expected));
    }
}

TEST_CASE("cleanup with a design in progress or waiting is safe") {
    for (const char* uri : kUris)
        for (const WorkerMode mode : {WorkerMode::None, WorkerMode::Threaded}) {
            CAPTURE(uri);
            CAPTURE(modeName(mode));
            for (int round = 0; round < 20; ++round) {
                Instance inst(uri, 192000.0, mode);
                const Signal in = testSignal(inst.channels(), 192000.0, 64, 2);
                Signal out(inst.channels(), std::vector<float>(64));
                inst.activate();
                inst.controls.v[kRelease] = 4000.0f + round; // a long design at the highest rate
                inst.controls.v[kFrequency] = 1000.0f;
                inst.run(in, out, 0, 64);
            } // freed at once: the plugin's thread is joined, the host's worker stopped before cleanup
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
        gAllocatorCalls = 0;
        inst.run(in, out, 0, 0);
        for (const auto& ch : out)
            CHECK(ch[0] == Instance::kUntouched);
        CHECK(inst.controls.v[kLatency] == 0.0f);
        CHECK(inst.controls.v[kReduction] == 0.0f);
        CHECK(gAllocatorCalls.load() == 0);
    }
}

TEST_CASE("controls changed between blocks are designed off the audio thread and take effect at once") {
    // An offline host running work() inside schedule_work() gets the new design in the same block; a
    // live host's worker delivers it for the next block. Controls of the audio path crossfade.
    for (const char* uri : kUris)
        for (const WorkerMode mode : {WorkerMode::Inline, WorkerMode::Threaded}) {
            CAPTURE(uri);
            CAPTURE(modeName(mode));
            Instance inst(uri, 48000.0, mode);
            const Signal in = testSignal(inst.channels(), 48000.0, 36000, 5);
            Controls deeper = inst.controls;
            deeper.v[kThreshold] = -50.0f;
            deeper.v[kRatio] = 8.0f;
            deeper.v[kRelease] = 20.0f;
            deeper.v[kKnee] = 0.0f;
            Controls wide = deeper;
            wide.v[kMode] = 1.0f;
            wide.v[kFrequency] = 5000.0f;
            Controls listen = wide;
            listen.v[kListen] = 1.0f;
            const std::vector<Change> changes = {
                {0, inst.controls}, {10001, deeper}, {17003, wide}, {27000, listen}};
            const uint32_t block = 500;
            // The design requested in the change's first block is in use from that block (inline) or from
            // the one after it (threaded).
            std::vector<Change> effective = changes;
            if (mode == WorkerMode::Threaded)
                for (size_t i = 1; i < effective.size(); ++i)
                    effective[i].frame = changes[i].frame + block;
            const Signal expected = reference(in, 48000.0, effective);
            CHECK(sameBits(inst.process(in, {block}, changes), expected));
            CHECK(inst.guardsIntact);
            // Each change made a difference, and the crossfades mattered.
            CHECK_FALSE(
                sameBits(expected, reference(in, 48000.0, {effective[0], effective[1], effective[2]})));
            CHECK_FALSE(sameBits(expected, reference(in, 48000.0, {effective[0], effective[1]})));
            CHECK_FALSE(sameBits(expected, reference(in, 48000.0, effective, false)));
        }
}

TEST_CASE("without the host's worker the plugin's own thread designs, and the new design lands") {
    for (const char* uri : kUris) {
        CAPTURE(uri);
        const double rate = 48000.0;
        Instance inst(uri, rate);
        // Five seconds, so that even a loaded machine has the design made before the signal ends.
        const Signal in = testSignal(inst.channels(), rate, 240000, 12);
        const Controls initial = inst.controls;
        const Signal before = reference(in, rate, {{0, initial}});
        Signal out(inst.channels(), std::vector<float>(in[0].size()));
        const uint32_t block = 256;
        const size_t changeAt = 10 * block;
        inst.activate();
        size_t pos = 0;
        for (; pos < changeAt; pos += block)
            inst.run(in, out, pos, block);
        Controls after = inst.controls;
        after.v[kThreshold] = -55.0f;
        after.v[kRange] = 30.0f;
        inst.controls = after;
        // The design comes a few milliseconds later: until then the old one runs, then the new one from
        // the start of some block. The host waits a little between blocks, as real time passes.
        size_t landed = 0;
        for (; pos + block <= in[0].size(); pos += block) {
            inst.run(in, out, pos, block);
            // In any channel: a new split can show in one channel before the other.
            for (int c = 0; c < inst.channels(); ++c)
                if (landed == 0 && !std::equal(out[c].begin() + long(pos), out[c].begin() + long(pos + block),
                                               before[c].begin() + long(pos)))
                    landed = pos;
            if (landed == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        REQUIRE(landed >= changeAt);
        MESSAGE("landed after " << (landed - changeAt) / block << " blocks");
        const size_t end = pos;
        // While the gain is unity a new split changes the all-pass memory but not the output, so the
        // design may have landed at the start of any block from the change to the first that shows it.
        bool matched = false;
        for (size_t at = changeAt; at <= landed && !matched; at += block) {
            const Signal expected = reference(in, rate, {{0, initial}, {at, after}});
            matched = true;
            for (int c = 0; c < inst.channels(); ++c)
                matched = matched && slice(out[c], 0, end) == slice(expected[c], 0, end);
        }
        CHECK(matched);
    }
}

TEST_CASE("a control outside its range acts as the nearest end, one that is not a number as its default") {
    struct Row {
        uint32_t id;
        float sent, actsAs;
    };
    const float nan = std::nanf("");
    const Row rows[] = {{kThreshold, -500.0f, -80.0f}, {kThreshold, 3.0f, 0.0f},  {kRatio, 0.5f, 1.0f},
                        {kRatio, 1e9f, 20.0f},         {kRelease, -1.0f, 0.1f},   {kAttack, 0.0f, 0.1f},
                        {kRange, 99.0f, 40.0f},        {kThreshold, nan, -30.0f}, {kFrequency, nan, 6500.0f},
                        {kAttack, INFINITY, 1.0f},     {kMode, 7.0f, 1.0f},       {kListen, -3.0f, 0.0f},
                        {kBandwidth, 0.0f, 0.1f},      {kBandwidth, nan, 1.0f},   {kKnee, 99.0f, 24.0f}};
    for (const char* uri : kUris)
        for (const Row& row : rows) {
            CAPTURE(uri);
            CAPTURE(row.id);
            CAPTURE(row.sent);
            Instance inst(uri, 48000.0);
            const Signal in = testSignal(inst.channels(), 48000.0, 3000, 19);
            Controls meant = inst.controls;
            meant.v[row.id] = row.actsAs;
            const Signal expected = reference(in, 48000.0, {{0, meant}});
            inst.controls.v[row.id] = row.sent;
            CHECK(sameBits(inst.process(in, {512}), expected));
        }
}

TEST_CASE("a band too wide for the rate is narrowed until its upper edge is clear of Nyquist") {
    for (const char* uri : kUris)
        for (const double rate : {32000.0, 44100.0, 48000.0}) {
            CAPTURE(uri);
            CAPTURE(rate);
            Instance inst(uri, rate);
            const Signal in = testSignal(inst.channels(), rate, 4000, 43);
            inst.controls.v[kBandwidth] = 4.0f;
            DeessSettings s = settingsOf(inst.controls, rate);
            s.bandwidth = 2.0 * deess::pm::log(0.95 * 0.5 * rate / s.frequency) * deess::pm::kInvLn2;
            REQUIRE(s.bandwidth < 4.0);
            CHECK(sameBits(inst.process(in, {512}), referenceFromSettings(in, {{0, s}})));
        }
}

TEST_CASE("every design control is held to the range its description declares") {
    for (const char* uri : kUris) {
        Instance probe(uri, 48000.0);
        const uint32_t ports = lilv_plugin_get_num_ports(probe.plugin());
        std::vector<float> minimum(ports), maximum(ports);
        lilv_plugin_get_port_ranges_float(probe.plugin(), minimum.data(), maximum.data(), nullptr);
        const Signal in = testSignal(probe.channels(), 48000.0, 2000, 23);
        for (const uint32_t id : {kFrequency, kThreshold, kRatio, kRange, kAttack, kRelease, kMode, kSplit,
                                  kListen, kBandwidth, kKnee})
            for (const bool above : {false, true}) {
                CAPTURE(uri);
                CAPTURE(id);
                CAPTURE(above);
                const uint32_t port = portOf(id, probe.channels());
                const float end = above ? maximum[port] : minimum[port];
                Instance inst(uri, 48000.0);
                // Low enough for the widest band to fit below Nyquist.
                if (id != kFrequency) inst.controls.v[kFrequency] = 2000.0f;
                Controls meant = inst.controls;
                meant.v[id] = end;
                inst.controls.v[id] = end + (above ? 1000.0f : -1000.0f);
                CHECK(sameBits(inst.process(in, {512}), reference(in, 48000.0, {{0, meant}})));
            }
    }
}

TEST_CASE(
    "bypass passes the input bit for bit, switches with a short crossfade both ways, reads no reduction") {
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
            // A second that ends in a burst the processing would reduce.
            const Signal second = testSignal(channels, rate, 48000, 9);
            CHECK(sameBits(bypassed.process(second, {333}), second));
            CHECK(bypassed.controls.v[kReduction] == 0.0f);
            CHECK(bypassed.controls.v[kDetector] > bypassed.controls.v[kThreshold]);
        }

        const size_t offAt = 10000, onAt = 25000;
        const Signal wet = reference(in, rate, {{0, on}});
        REQUIRE_FALSE(sameBits(wet, in));
        gAllocatorCalls = 0;
        const Signal out = inst.process(in, {100, 1, 250}, {{0, on}, {offAt, off}, {onAt, on}});
        CHECK(gAllocatorCalls.load() == 0);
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
            gAllocatorCalls = 0;
            const Signal out = inst.process(in, {static_cast<uint32_t>(rate / 4)});
            for (const auto& ch : out)
                CHECK(std::all_of(ch.begin(), ch.end(), [](float v) { return std::isfinite(v); }));
            // The last quarter second ends in a burst: the meters show it.
            CHECK(inst.controls.v[kReduction] < -1.0f);
            CHECK(inst.controls.v[kDetector] > inst.controls.v[kThreshold]);
            CHECK(gAllocatorCalls.load() == 0);
        }
}

TEST_CASE("at rates too low for the declared sibilant frequency the plugin runs the deess defaults") {
    for (const char* uri : kUris)
        // 16 kHz takes the declared 6.5 kHz for its high-pass detector; 11025 Hz (Nyquist 5.5 kHz) cannot.
        for (const double rate : {8000.0, 11025.0}) {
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

TEST_CASE("the range is held to what the other controls deliver, and the range ceiling port shows it") {
    struct Case {
        float mode, thresholdDb, ratio, rangeDb;
    };
    // Split mode at the derived split's ceiling, wide mode at the table's, and a range within both.
    const Case cases[] = {
        {0.0f, -60.0f, 10.0f, 40.0f}, {1.0f, -80.0f, 20.0f, 40.0f}, {0.0f, -40.0f, 4.0f, 6.0f}};
    const double rate = 48000.0;
    for (const char* uri : kUris)
        for (const Case& c : cases) {
            CAPTURE(uri);
            CAPTURE(c.rangeDb);
            Instance inst(uri, rate, WorkerMode::Inline);
            Controls a = inst.controls;
            a.v[kMode] = c.mode;
            a.v[kThreshold] = c.thresholdDb;
            a.v[kRatio] = c.ratio;
            a.v[kRange] = c.rangeDb;
            // A loud sine at the sibilant frequency, far above every threshold here.
            Signal in(inst.channels(), std::vector<float>(24000));
            for (auto& channel : in)
                for (size_t i = 0; i < channel.size(); ++i)
                    channel[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 6000.0 * i / rate));
            inst.process(in, {512}, {{0, a}});
            DeessSettings unclamped = settingsOf(a, rate);
            unclamped.rangeDb = c.rangeDb;
            const double ceiling = deess_range_ceiling_db(&unclamped);
            CHECK(inst.controls.v[kRangeCeiling] == static_cast<float>(ceiling));
            const double heard = std::fmin(c.rangeDb, ceiling);
            CHECK(std::fabs(inst.controls.v[kReduction] + heard) < 0.5);
            if (c.rangeDb > 20.0) CHECK(ceiling < c.rangeDb);
        }
}

namespace {

// Every control moved in every block, across its whole range (the switches toggle), as automation or a
// knob drag does; `block` counts the blocks.
void automate(Controls& c, const LilvPlugin* plugin, int channels, uint32_t block) {
    std::vector<float> minimum(lilv_plugin_get_num_ports(plugin)), maximum(minimum.size());
    lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), nullptr);
    for (uint32_t id = 0; id < kControlCount; ++id) {
        // The stereo choice and delta are not moved here: their paths are compared with deess through
        // the hosts (host_vs_deess.sh), and the reference below runs linked stereo only.
        if (id == kReduction || id == kDetector || id == kLatency || id == kRangeCeiling) continue;
        if (id == kDelta || id == kStereo) continue;
        const uint32_t port = portOf(id, channels);
        const double phase = std::fmod(block * 0.6180339887 + id * 0.137, 1.0);
        const bool toggle = id == kMode || id == kListen || id == kEnabled;
        c.v[id] = toggle ? static_cast<float>((block + id) % 2)
                         : static_cast<float>(minimum[port] + phase * (maximum[port] - minimum[port]));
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

// Drives an instance with every control automated once per block, through the host's own buffers.
struct Automation {
    Instance& inst;
    uint32_t frames;
    std::vector<float> in[2], out[2];
    uint32_t block = 0;
    Automation(Instance& i, double rate, uint32_t n) : inst(i), frames(n) {
        const Signal signal = testSignal(inst.channels(), rate, n, 29);
        for (int c = 0; c < inst.channels(); ++c) {
            in[c] = signal[c];
            out[c].assign(n, 0.0f);
        }
        inst.activate();
        inst.connectAudio(in, out);
    }
    void blocks(uint32_t count) {
        for (uint32_t k = 0; k < count; ++k) {
            automate(inst.controls, inst.plugin(), inst.channels(), block++);
            inst.runOnly(k % 7 == 3 ? 0 : frames - (k % 3)); // now and then an empty or a shorter block
        }
    }
    bool finite() const {
        for (int c = 0; c < inst.channels(); ++c)
            if (!std::all_of(out[c].begin(), out[c].end(), [](float v) { return std::isfinite(v); }))
                return false;
        return true;
    }
};

} // namespace

TEST_CASE("under automation of every control, run() makes no system call") {
    CHECK_FALSE(survivesStrictSeccomp([] { syscall(SYS_getpid); })); // the sandbox bites
    for (const char* uri : kUris)
        for (const double rate : {48000.0, 192000.0})
            for (const WorkerMode mode : {WorkerMode::None, WorkerMode::Threaded}) {
                CAPTURE(uri);
                CAPTURE(rate);
                CAPTURE(modeName(mode));
                Instance inst(uri, rate, mode);
                Automation a(inst, rate, static_cast<uint32_t>(rate / 200));
                a.blocks(8); // every path once before the sandbox, so that lazy symbol binding is done
                CHECK(survivesStrictSeccomp([&a] { a.blocks(200); }));
            }
}

TEST_CASE("under automation of every control, run() allocates nothing and never designs") {
    if (!gProbe) {
        MESSAGE("not the instrumented plugin (--probe): design calls are not counted in this run");
    }
    for (const char* uri : kUris)
        for (const double rate : {48000.0, 192000.0})
            for (const WorkerMode mode : {WorkerMode::None, WorkerMode::Threaded}) {
                CAPTURE(uri);
                CAPTURE(rate);
                CAPTURE(modeName(mode));
                Instance inst(uri, rate, mode);
                Automation a(inst, rate, static_cast<uint32_t>(rate / 200));
                gAllocatorCalls = 0;
                gDesignsInRun = 0;
                const long designsBefore = gDesigns.load();
                a.blocks(400);
                CHECK(gAllocatorCalls.load() == 0);
                CHECK(a.finite());
                if (!gProbe) continue;
                CHECK(gDesignsInRun.load() == 0);
                // The designs were made, elsewhere: at least one lands within a generous wait.
                for (int i = 0; i < 3000 && gDesigns.load() == designsBefore; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                CHECK(gDesigns.load() > designsBefore);
            }
}

TEST_CASE("the counters see what they count: allocations by the plugin, designs inside run()") {
    const LilvPlugin* plugin = world().plugin(kMonoUri);
    LilvInstance* inst = lilv_plugin_instantiate(plugin, 48000.0, nullptr);
    REQUIRE(inst != nullptr);
    const LV2_Descriptor* descriptor = lilv_instance_get_descriptor(inst);
    const LV2_Feature* const noFeatures[] = {nullptr};
    gAllocatorCalls = 0;
    gCountEverywhere = true;
    LV2_Handle own = descriptor->instantiate(descriptor, 48000.0, "", noFeatures);
    descriptor->cleanup(own);
    gCountEverywhere = false;
    CHECK(own != nullptr);
    CHECK(gAllocatorCalls.load() >= 2);
    lilv_instance_free(inst);

    if (!gProbe) return;
    // An offline host that runs work() inside schedule_work() designs inside run(): the probe sees it.
    Instance inline_(kMonoUri, 48000.0, WorkerMode::Inline);
    Automation a(inline_, 48000.0, 256);
    gDesignsInRun = 0;
    a.blocks(3);
    CHECK(gDesignsInRun.load() >= 3);
}

namespace {

// Zero crossings of the first channel in [from, to): a rough measure of where the energy lies.
double crossings(const Signal& s, size_t from, size_t to) {
    double n = 0;
    for (size_t i = from + 1; i < to; ++i)
        n += (s[0][i - 1] < 0.0f) != (s[0][i] < 0.0f);
    return n;
}

} // namespace

TEST_CASE("every control acts: a change between blocks moves the output the way the control means") {
    // Each row changes one control between blocks (with an offline worker, so the change takes effect at
    // that block) from a base where the de-esser is working. The output must equal the design library's
    // for the new setting from that frame (crossfaded where the control changes the audio path), must
    // differ from what the old setting gives, and must move as the control means it to.
    enum class Expect { LessEnergy, MoreEnergy, HigherCrossings };
    struct Row {
        const char* what;
        uint32_t id;
        float from, to;
        Expect expect;
        uint32_t baseId; // a control set in both, so that the change shows (kControlCount: none)
        float baseValue;
    };
    const Row rows[] = {
        {"a lower threshold reduces more", kThreshold, -20.0f, -50.0f, Expect::LessEnergy, kControlCount, 0},
        {"a higher ratio reduces more", kRatio, 1.5f, 12.0f, Expect::LessEnergy, kControlCount, 0},
        {"a larger range reduces more", kRange, 2.0f, 30.0f, Expect::LessEnergy, kControlCount, 0},
        {"a wider knee reduces below the threshold", kKnee, 0.0f, 24.0f, Expect::LessEnergy, kThreshold,
         -8.0f},
        {"a longer attack lets more through", kAttack, 0.1f, 80.0f, Expect::MoreEnergy, kControlCount, 0},
        {"a longer release holds the reduction", kRelease, 5.0f, 800.0f, Expect::LessEnergy, kMode, 1.0f},
        {"wide mode reduces the whole signal", kMode, 0.0f, 1.0f, Expect::LessEnergy, kControlCount, 0},
        {"a lower split reduces more of it", kSplit, 0.0f, 400.0f, Expect::LessEnergy, kControlCount, 0},
        {"listen outputs the band, not the voice", kListen, 0.0f, 1.0f, Expect::LessEnergy, kControlCount, 0},
        {"a higher frequency moves the band up", kFrequency, 3000.0f, 9000.0f, Expect::HigherCrossings,
         kListen, 1.0f},
        {"a wider band passes more", kBandwidth, 0.3f, 3.0f, Expect::MoreEnergy, kListen, 1.0f},
    };
    const double rate = 48000.0;
    const size_t changeAt = 24000; // a burst follows at 31200
    for (const char* uri : kUris)
        for (const Row& row : rows) {
            CAPTURE(uri);
            const std::string what = row.what;
            CAPTURE(what);
            Instance inst(uri, rate, WorkerMode::Inline);
            const Signal in = testSignal(inst.channels(), rate, 48000, 41);
            Controls a = inst.controls;
            a.v[kThreshold] = -40.0f;
            // A band-pass detector around the bursts' 6 kHz tone, which these rows were set for: a high-pass
            // one also hears the bursts' hiss, which holds most of their energy, and reduces it in full at
            // either end of a row.
            a.v[kDetection] = 0.0f;
            a.v[kFrequency] = 6000.0f;
            if (row.baseId != kControlCount) a.v[row.baseId] = row.baseValue;
            a.v[row.id] = row.from;
            Controls b = a;
            b.v[row.id] = row.to;
            const Signal out = inst.process(in, {480}, {{0, a}, {changeAt, b}});
            const Signal unchanged = reference(in, rate, {{0, a}});
            CHECK(sameBits(out, reference(in, rate, {{0, a}, {changeAt, b}})));
            CHECK(slice(out[0], 0, changeAt) == slice(unchanged[0], 0, changeAt));
            const size_t end = in[0].size();
            CHECK_FALSE(slice(out[0], changeAt, end) == slice(unchanged[0], changeAt, end));
            switch (row.expect) {
            case Expect::LessEnergy:
                CHECK(energy(out, changeAt, end) < 0.98 * energy(unchanged, changeAt, end));
                break;
            case Expect::MoreEnergy:
                CHECK(energy(out, changeAt, end) > 1.02 * energy(unchanged, changeAt, end));
                break;
            case Expect::HigherCrossings:
                CHECK(crossings(out, changeAt, end) > 1.2 * crossings(unchanged, changeAt, end));
                break;
            }
        }
    // Bypass: after its fade, the input itself, and no reduction shown.
    for (const char* uri : kUris) {
        CAPTURE(uri);
        Instance inst(uri, rate, WorkerMode::Inline);
        const Signal in = testSignal(inst.channels(), rate, 48000, 41);
        Controls a = inst.controls;
        a.v[kThreshold] = -40.0f;
        Controls b = a;
        b.v[kEnabled] = 0.0f;
        const Signal out = inst.process(in, {480}, {{0, a}, {changeAt, b}});
        const size_t faded = changeAt + static_cast<size_t>(0.010 * rate) + 1;
        for (int c = 0; c < inst.channels(); ++c)
            CHECK(slice(out[c], faded, in[0].size()) == slice(in[c], faded, in[0].size()));
        CHECK(inst.controls.v[kReduction] == 0.0f);
    }
}

namespace {

// Two steady sines, a vowel's and a sibilant's, loud enough to be reduced.
Signal sinePair(int channels, double rate, size_t frames) {
    Signal s(channels, std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        for (int c = 0; c < channels; ++c)
            s[c][i] = static_cast<float>(0.2 * std::sin(2.0 * M_PI * 300.0 * t + c) +
                                         0.15 * std::sin(2.0 * M_PI * 6500.0 * t + 2 * c));
    }
    return s;
}

// A mono speech recording (any rate libsndfile reads), repeated on both channels of a stereo signal.
Signal readSpeech(int channels, double& rate) {
    SF_INFO info = {};
    SNDFILE* f = sf_open(gSpeechPath.c_str(), SFM_READ, &info);
    REQUIRE_MESSAGE(f != nullptr, gSpeechPath);
    std::vector<float> samples(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_float(f, samples.data(), info.frames);
    sf_close(f);
    rate = info.samplerate;
    Signal s(channels, std::vector<float>(static_cast<size_t>(info.frames)));
    for (size_t i = 0; i < s[0].size(); ++i)
        for (int c = 0; c < channels; ++c)
            s[c][i] = samples[i * info.channels];
    return s;
}

} // namespace

TEST_CASE("no click on a change of mode, split, frequency, bandwidth or listen") {
    // From the frame the new design takes effect, the largest sample-to-sample step in the next 20 ms
    // stays within 1.3 times the largest step in the 20 ms before and in the 20 ms after that.
    struct Row {
        const char* what;
        uint32_t id;
        float from, to;
    };
    const Row rows[] = {
        {"wide to split", kMode, 1.0f, 0.0f},
        {"split to wide", kMode, 0.0f, 1.0f},
        {"split frequency set", kSplit, 0.0f, 3000.0f},
        {"split frequency derived", kSplit, 3000.0f, 0.0f},
        {"frequency up", kFrequency, 5000.0f, 8000.0f},
        {"bandwidth", kBandwidth, 0.5f, 2.0f},
        {"listen on", kListen, 0.0f, 1.0f},
        {"listen off", kListen, 1.0f, 0.0f},
    };
    struct Material {
        const char* name;
        Signal signal;
        double rate;
        std::vector<size_t> at; // where the change is made
    };
    std::vector<Material> materials;
    for (const int channels : {1, 2}) {
        materials.push_back({channels == 1 ? "sine pair, mono" : "sine pair, stereo",
                             sinePair(channels, 48000.0, 24000),
                             48000.0,
                             {12000}});
        if (!gSpeechPath.empty()) {
            double rate = 0;
            Signal speech = readSpeech(channels, rate);
            // Speech changes by itself from one 20 ms to the next; the change is made where the input's own
            // largest step is about the same before, during and after, so that a click is what shows.
            std::vector<size_t> candidates;
            const size_t w = static_cast<size_t>(0.020 * rate);
            for (size_t p = w / 64 * 64 + 64; p + 2 * w < speech[0].size(); p += 64) {
                const double before = largestStep(speech, p - w, p), during = largestStep(speech, p, p + w),
                             after = largestStep(speech, p + w, p + 2 * w);
                const double low = std::min({before, during, after}),
                             high = std::max({before, during, after});
                if (low > 0.02 && high <= 1.1 * low) candidates.push_back(p);
            }
            REQUIRE(candidates.size() >= 6);
            std::vector<size_t> at;
            for (size_t k = 0; k < 6; ++k)
                at.push_back(candidates[k * candidates.size() / 6]);
            materials.push_back(
                {channels == 1 ? "speech, mono" : "speech, stereo", std::move(speech), rate, at});
        }
    }
    if (gSpeechPath.empty()) MESSAGE("no --speech=<wav>: the sine pair only");
    bool bites = false;
    for (const Material& m : materials)
        for (const Row& row : rows)
            for (const size_t at : m.at) {
                const std::string name = m.name, what = row.what;
                CAPTURE(name);
                CAPTURE(what);
                CAPTURE(at);
                const char* uri = m.signal.size() == 2 ? kStereoUri : kMonoUri;
                Instance inst(uri, m.rate, WorkerMode::Inline);
                Controls a = inst.controls;
                a.v[kThreshold] = -40.0f;
                a.v[row.id] = row.from;
                Controls b = a;
                b.v[row.id] = row.to;
                const Signal out = inst.process(m.signal, {256}, {{0, a}, {at, b}});
                const size_t w = static_cast<size_t>(0.020 * m.rate);
                REQUIRE(at >= w);
                REQUIRE(at + 2 * w <= m.signal[0].size());
                const double around =
                    std::max(largestStep(out, at - w, at), largestStep(out, at + w, at + 2 * w));
                const double during = largestStep(out, at, at + w);
                CHECK(during <= 1.3 * around);
                // Switched without the fade, the same change clicks on the sine pair at least once.
                const Signal hard = reference(m.signal, m.rate, {{0, a}, {at, b}}, false);
                const double hardAround =
                    std::max(largestStep(hard, at - w, at), largestStep(hard, at + w, at + 2 * w));
                if (largestStep(hard, at, at + w) > 1.3 * hardAround) bites = true;
            }
    CHECK(bites);
}

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--member=", 9) == 0)
            gMemberPath = argv[i] + 9;
        else if (std::strncmp(argv[i], "--speech=", 9) == 0)
            gSpeechPath = argv[i] + 9;
        else if (std::strcmp(argv[i], "--probe") == 0)
            gProbe = true;
        else
            rest.push_back(argv[i]);
    }
    if (gMemberPath.empty()) {
        std::fprintf(stderr,
                     "usage: %s --member=<_ZD_LINUX_X64.so> [--probe] [--speech=<wav>] [doctest options]\n",
                     argv[0]);
        return 2;
    }
    doctest::Context context;
    context.applyCommandLine(static_cast<int>(rest.size()), rest.data());
    return context.run();
}
