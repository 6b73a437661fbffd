// A small CLAP host of the tests' own, over the plugin framework's CLAP headers, for Linux and (built with
// mingw-w64) for 64-bit Windows under wine. It loads a .clap file as any host does (entry, factory, the
// first plugin), and
//   clap_host describe PLUGIN.clap
//       prints what a host shows: the descriptor, the audio ports and every parameter, one line each;
//   clap_host run PLUGIN.clap IN.wav OUT.wav [--blocks N,N,...] [--set SYMBOL=VALUE]...
//                 [--at BLOCK SYMBOL=VALUE]... [--cycle N] [--reference] [--count-allocations]
//       (the options may stand anywhere among the three files)
//       runs a 32-bit float WAV file through it in blocks of the sizes listed (repeated), with parameter
//       values sent as events before the first block (--set) or before a given block (--at), and writes
//       the output. --reference drives the plugin core directly by the same schedule, designing where it
//       asks (as the plugin's test build does), and fails unless every output sample has the same bits;
//       --count-allocations (Linux) fails if process() calls malloc or its relatives on its thread;
//       --cycle N deactivates and activates the plugin again every N blocks.
// Exit status: 0 done, 1 a failure (printed), 2 bad usage.
#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/params.h>
#include <clap/plugin-factory.h>
#include <clap/plugin-features.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "deess_plugin.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

// Built with the address sanitizer (ZD_HOST_SANITIZED), whose allocator must be the process's, the host
// counts nothing.
#if !defined(_WIN32) && !defined(ZD_HOST_SANITIZED)
#define ZD_HOST_COUNTS 1
// Every allocation of the process goes through the counting allocator; it counts calls made on the
// thread that runs process(), while it does (the plugin's design thread may run beside it).
namespace {
thread_local bool gCounting = false;
std::atomic<long> gAllocatorCalls{0};
} // namespace
void countAllocatorCall() {
    if (gCounting) gAllocatorCalls.fetch_add(1, std::memory_order_relaxed);
}
#include "counting_allocator.h"
#endif

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "clap_host: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    std::exit(1);
}

// ---- 32-bit float WAV files, as libsndfile writes and reads them -------------------------------------

struct Audio {
    int channels = 0;
    uint32_t rate = 0;
    std::vector<std::vector<float>> samples; // [channel][frame]
    size_t frames() const { return samples.empty() ? 0 : samples[0].size(); }
};

uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

Audio readWav(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) fail("cannot open", path);
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(&bytes[8], "WAVE", 4) != 0)
        fail("not a WAV file", path);
    Audio a;
    int format = 0, bits = 0;
    size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const uint32_t size = le32(&bytes[pos + 4]);
        const unsigned char* body = &bytes[pos + 8];
        if (pos + 8 + size > bytes.size()) fail("truncated chunk", path);
        if (std::memcmp(&bytes[pos], "fmt ", 4) == 0 && size >= 16) {
            format = le16(body);
            a.channels = le16(body + 2);
            a.rate = le32(body + 4);
            bits = le16(body + 14);
            if (format == 0xFFFE && size >= 40) format = le16(body + 24); // WAVE_FORMAT_EXTENSIBLE
        } else if (std::memcmp(&bytes[pos], "data", 4) == 0) {
            if (format != 3 || bits != 32 || a.channels < 1) fail("not 32-bit float samples", path);
            const size_t frames = size / (4 * static_cast<size_t>(a.channels));
            a.samples.assign(a.channels, std::vector<float>(frames));
            for (size_t i = 0; i < frames; ++i)
                for (int c = 0; c < a.channels; ++c)
                    std::memcpy(&a.samples[c][i], body + 4 * (i * a.channels + c), 4);
            return a;
        }
        pos += 8 + size + (size & 1);
    }
    fail("no data chunk", path);
}

void put32(std::vector<unsigned char>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void put16(std::vector<unsigned char>& b, uint16_t v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}

void writeWav(const char* path, const Audio& a) {
    const uint32_t data = static_cast<uint32_t>(a.frames() * a.channels * 4);
    std::vector<unsigned char> b;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    put32(b, 4 + 8 + 16 + 8 + 4 + 8 + data);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(b, 16);
    put16(b, 3); // IEEE float
    put16(b, static_cast<uint16_t>(a.channels));
    put32(b, a.rate);
    put32(b, a.rate * 4 * a.channels);
    put16(b, static_cast<uint16_t>(4 * a.channels));
    put16(b, 32);
    b.insert(b.end(), {'f', 'a', 'c', 't'});
    put32(b, 4);
    put32(b, static_cast<uint32_t>(a.frames()));
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(b, data);
    for (size_t i = 0; i < a.frames(); ++i)
        for (int c = 0; c < a.channels; ++c) {
            unsigned char s[4];
            std::memcpy(s, &a.samples[c][i], 4);
            b.insert(b.end(), s, s + 4);
        }
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0)
        fail("cannot write", path);
}

// ---- loading ------------------------------------------------------------------------------------------

void* openLibrary(const char* path) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(LoadLibraryA(path));
#else
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
}
void* findSymbol(void* library, const char* name) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}

// The host's side: no extension offered, every request ignored (this host runs offline, on one thread).
const void* hostExtension(const clap_host_t*, const char*) { return nullptr; }
void hostNothing(const clap_host_t*) {}
const clap_host_t kHost = {CLAP_VERSION, nullptr,       "zd clap_host", "ZD de-esser project", "",
                           "1",          hostExtension, hostNothing,    hostNothing,           hostNothing};

struct Loaded {
    void* library = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* factory = nullptr;
    const clap_plugin_descriptor_t* descriptor = nullptr;
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_audio_ports_t* ports = nullptr;
};

Loaded load(const char* path) {
    Loaded l;
    l.library = openLibrary(path);
    if (l.library == nullptr) fail("cannot load", path);
    l.entry = static_cast<const clap_plugin_entry_t*>(findSymbol(l.library, "clap_entry"));
    if (l.entry == nullptr) fail("no clap_entry", path);
    if (!clap_version_is_compatible(l.entry->clap_version)) fail("incompatible CLAP version", path);
    if (!l.entry->init(path)) fail("entry init failed", path);
    l.factory = static_cast<const clap_plugin_factory_t*>(l.entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (l.factory == nullptr || l.factory->get_plugin_count(l.factory) < 1) fail("no plugin factory", path);
    l.descriptor = l.factory->get_plugin_descriptor(l.factory, 0);
    if (l.descriptor == nullptr) fail("no descriptor", path);
    l.plugin = l.factory->create_plugin(l.factory, &kHost, l.descriptor->id);
    if (l.plugin == nullptr || !l.plugin->init(l.plugin)) fail("plugin init failed", path);
    l.params = static_cast<const clap_plugin_params_t*>(l.plugin->get_extension(l.plugin, CLAP_EXT_PARAMS));
    l.ports = static_cast<const clap_plugin_audio_ports_t*>(
        l.plugin->get_extension(l.plugin, CLAP_EXT_AUDIO_PORTS));
    if (l.params == nullptr || l.ports == nullptr) fail("no params or audio-ports extension", path);
    return l;
}

void unload(Loaded& l) {
    l.plugin->destroy(l.plugin);
    l.entry->deinit();
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(l.library));
#else
    dlclose(l.library);
#endif
}

// Floats printed with enough digits to tell every float apart, the same on every C runtime.
std::string number(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

int describe(const char* path) {
    Loaded l = load(path);
    const clap_plugin_descriptor_t* d = l.descriptor;
    std::printf("id %s\nname %s\nvendor %s\nversion %s\ndescription %s\nfeatures", d->id, d->name, d->vendor,
                d->version, d->description);
    for (const char* const* f = d->features; f != nullptr && *f != nullptr; ++f)
        std::printf(" %s", *f);
    std::printf("\n");
    for (int input = 1; input >= 0; --input) {
        const uint32_t count = l.ports->count(l.plugin, input != 0);
        for (uint32_t i = 0; i < count; ++i) {
            clap_audio_port_info_t info;
            if (!l.ports->get(l.plugin, i, input != 0, &info)) fail("audio port info", std::to_string(i));
            std::printf("%s port %u: %s, %u channels%s\n", input ? "input" : "output", i, info.name,
                        info.channel_count, (info.flags & CLAP_AUDIO_PORT_IS_MAIN) ? ", main" : "");
        }
    }
    const uint32_t count = l.params->count(l.plugin);
    for (uint32_t i = 0; i < count; ++i) {
        clap_param_info_t info;
        if (!l.params->get_info(l.plugin, i, &info)) fail("parameter info", std::to_string(i));
        double value = 0.0;
        if (!l.params->get_value(l.plugin, info.id, &value)) fail("parameter value", std::to_string(i));
        std::string flags;
        const std::pair<uint32_t, const char*> names[] = {{CLAP_PARAM_IS_STEPPED, " stepped"},
                                                          {CLAP_PARAM_IS_READONLY, " readonly"},
                                                          {CLAP_PARAM_IS_BYPASS, " bypass"},
                                                          {CLAP_PARAM_IS_AUTOMATABLE, " automatable"}};
        for (const auto& [bit, name] : names)
            if (info.flags & bit) flags += name;
        std::printf("param %u %s \"%s\" min %s max %s default %s value %s%s\n", info.id, info.module,
                    info.name, number(info.min_value).c_str(), number(info.max_value).c_str(),
                    number(info.default_value).c_str(), number(value).c_str(), flags.c_str());
    }
    unload(l);
    return 0;
}

// ---- running ------------------------------------------------------------------------------------------

struct ParamEvent {
    size_t block;
    clap_id id;
    std::string symbol;
    double value;
};

struct EventList {
    std::vector<clap_event_param_value_t> events;
};
uint32_t eventsSize(const clap_input_events_t* list) {
    return static_cast<uint32_t>(static_cast<const EventList*>(list->ctx)->events.size());
}
const clap_event_header_t* eventsGet(const clap_input_events_t* list, uint32_t index) {
    return &static_cast<const EventList*>(list->ctx)->events[index].header;
}
// The plugin's output events (its meters) are accepted and dropped.
bool outputPush(const clap_output_events_t*, const clap_event_header_t*) { return true; }

// The reference: the plugin core driven directly, its designs made where it asks for them (as the test
// build of the plugin does), with the same control values before the same blocks. A parameter is found
// by its symbol among the core's controls; the framework's bypass is the core's "enabled", inverted.
class InlineRunner final : public zd::plugin::DesignRunner {
public:
    zd::plugin::Core* target = nullptr;
    bool requestDesign() noexcept override {
        target->runPendingDesign();
        return true;
    }
};

void setCoreControl(zd::plugin::Core& core, const std::string& symbol, double value) {
    if (symbol == "dpf_bypass") {
        core.setControl(zd::plugin::kEnabled, value > 0.5 ? 0.0f : 1.0f);
        return;
    }
    for (uint32_t id = 0; id < zd::plugin::kControlCount; ++id)
        if (symbol == zd::plugin::controlDescriptor(id).symbol) {
            core.setControl(id, static_cast<float>(value));
            return;
        }
    fail("the core has no control", symbol);
}

Audio reference(const Audio& in, const std::vector<size_t>& blockStarts,
                const std::vector<ParamEvent>& events) {
    zd::plugin::Core core(in.channels, in.rate);
    if (!core.ok()) fail("the core does not start at this rate");
    InlineRunner runner;
    runner.target = &core;
    core.useRunner(&runner);
    core.activate();
    Audio out = in;
    const size_t frames = in.frames();
    size_t next = 0;
    for (size_t b = 0; b < blockStarts.size(); ++b) {
        for (; next < events.size() && events[next].block == b; ++next)
            setCoreControl(core, events[next].symbol, events[next].value);
        // The plugin starts its stream from the values its first block carries.
        if (b == 0) core.activate();
        const size_t end = b + 1 < blockStarts.size() ? blockStarts[b + 1] : frames;
        const float* ip[2] = {};
        float* op[2] = {};
        for (int c = 0; c < in.channels; ++c) {
            ip[c] = in.samples[c].data() + blockStarts[b];
            op[c] = out.samples[c].data() + blockStarts[b];
        }
        core.process(ip, op, static_cast<uint32_t>(end - blockStarts[b]));
    }
    return out;
}

int run(int argc, char** argv) {
    std::vector<const char*> files; // the plugin, the input, the output, among the options
    std::vector<size_t> pattern = {64};
    std::vector<std::pair<size_t, std::string>> settings; // block, "symbol=value"
    bool compare = false;
    bool countAllocations = false;
    size_t cycle = 0; // blocks between two deactivations and activations; 0 for none
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--blocks" && i + 1 < argc) {
            pattern.clear();
            for (const char* p = argv[++i]; *p != '\0';) {
                char* end = nullptr;
                const unsigned long n = std::strtoul(p, &end, 10);
                if (end == p || n == 0) return 2;
                pattern.push_back(n);
                p = *end == ',' ? end + 1 : end;
            }
        } else if (a == "--set" && i + 1 < argc) {
            settings.emplace_back(0, argv[++i]);
        } else if (a == "--at" && i + 2 < argc) {
            const size_t block = std::strtoul(argv[i + 1], nullptr, 10);
            settings.emplace_back(block, argv[i + 2]);
            i += 2;
        } else if (a == "--reference") {
            compare = true;
        } else if (a == "--cycle" && i + 1 < argc) {
            cycle = std::strtoul(argv[++i], nullptr, 10);
        } else if (a == "--count-allocations") {
            countAllocations = true;
        } else if (a.rfind("--", 0) != 0) {
            files.push_back(argv[i]);
        } else {
            return 2;
        }
    }
    if (files.size() != 3) return 2;
    if (compare && cycle > 0) fail("--reference follows one stream: not with --cycle");
    const char* pluginPath = files[0];
    const char* inPath = files[1];
    const char* outPath = files[2];
#if !defined(ZD_HOST_COUNTS)
    if (countAllocations) fail("--count-allocations is for the plain Linux build");
#endif

    const Audio in = readWav(inPath);
    Loaded l = load(pluginPath);

    // Parameters by their symbol (the CLAP module path).
    std::vector<ParamEvent> events;
    for (const auto& [block, text] : settings) {
        const size_t eq = text.find('=');
        if (eq == std::string::npos) return 2;
        const std::string symbol = text.substr(0, eq);
        bool found = false;
        for (uint32_t i = 0; i < l.params->count(l.plugin) && !found; ++i) {
            clap_param_info_t info;
            if (l.params->get_info(l.plugin, i, &info) && symbol == info.module) {
                events.push_back({block, info.id, symbol, std::strtod(text.c_str() + eq + 1, nullptr)});
                found = true;
            }
        }
        if (!found) fail("no parameter", symbol);
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const ParamEvent& a, const ParamEvent& b) { return a.block < b.block; });

    uint32_t inChannels = 0, outChannels = 0;
    clap_audio_port_info_t port;
    if (l.ports->count(l.plugin, true) != 1 || !l.ports->get(l.plugin, 0, true, &port)) fail("input ports");
    inChannels = port.channel_count;
    if (l.ports->count(l.plugin, false) != 1 || !l.ports->get(l.plugin, 0, false, &port))
        fail("output ports");
    outChannels = port.channel_count;
    if (inChannels != static_cast<uint32_t>(in.channels) || outChannels != inChannels)
        fail("the plugin's channels are not the file's");

    size_t largest = 0;
    for (size_t n : pattern)
        largest = std::max(largest, n);
    if (!l.plugin->activate(l.plugin, in.rate, 1, static_cast<uint32_t>(largest))) fail("activate failed");
    if (!l.plugin->start_processing(l.plugin)) fail("start_processing failed");

    Audio out = in;
    // Separate buffers for input and output, sized for the largest block, allocated before processing.
    std::vector<std::vector<float>> inBuffer(in.channels, std::vector<float>(largest));
    std::vector<std::vector<float>> outBuffer(in.channels, std::vector<float>(largest));
    float* inPointers[2] = {};
    float* outPointers[2] = {};
    for (int c = 0; c < in.channels; ++c) {
        inPointers[c] = inBuffer[c].data();
        outPointers[c] = outBuffer[c].data();
    }
    EventList list;
    list.events.reserve(events.size());
    const clap_input_events_t inEvents = {&list, eventsSize, eventsGet};
    const clap_output_events_t outEvents = {nullptr, outputPush};
    std::vector<size_t> blockStarts;
    size_t next = 0, pos = 0, block = 0;
    const size_t frames = in.frames();
    while (pos < frames) {
        const size_t n = std::min(pattern[block % pattern.size()], frames - pos);
        blockStarts.push_back(pos);
        if (cycle > 0 && block > 0 && block % cycle == 0) {
            // A host that stops the plugin and starts it again mid-file (a transport restart).
            l.plugin->stop_processing(l.plugin);
            l.plugin->deactivate(l.plugin);
            if (!l.plugin->activate(l.plugin, in.rate, 1, static_cast<uint32_t>(largest)))
                fail("activate failed");
            if (!l.plugin->start_processing(l.plugin)) fail("start_processing failed");
        }
        list.events.clear();
        for (; next < events.size() && events[next].block == block; ++next) {
            clap_event_param_value_t e = {};
            e.header = {sizeof e, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
            e.param_id = events[next].id;
            e.note_id = -1;
            e.port_index = -1;
            e.channel = -1;
            e.key = -1;
            e.value = events[next].value;
            list.events.push_back(e);
        }
        for (int c = 0; c < in.channels; ++c)
            std::memcpy(inPointers[c], in.samples[c].data() + pos, n * sizeof(float));
        clap_audio_buffer_t inAudio = {inPointers, nullptr, inChannels, 0, 0};
        clap_audio_buffer_t outAudio = {outPointers, nullptr, outChannels, 0, 0};
        clap_process_t process = {};
        process.steady_time = static_cast<int64_t>(pos);
        process.frames_count = static_cast<uint32_t>(n);
        process.audio_inputs = &inAudio;
        process.audio_outputs = &outAudio;
        process.audio_inputs_count = 1;
        process.audio_outputs_count = 1;
        process.in_events = &inEvents;
        process.out_events = &outEvents;
#if defined(ZD_HOST_COUNTS)
        gCounting = countAllocations;
#endif
        const clap_process_status status = l.plugin->process(l.plugin, &process);
#if defined(ZD_HOST_COUNTS)
        gCounting = false;
#endif
        if (status == CLAP_PROCESS_ERROR) fail("process failed, block", std::to_string(block));
        for (int c = 0; c < in.channels; ++c)
            std::memcpy(out.samples[c].data() + pos, outPointers[c], n * sizeof(float));
        pos += n;
        ++block;
    }
    if (next != events.size()) fail("the schedule names a block past the end of the file");
    l.plugin->stop_processing(l.plugin);
    l.plugin->deactivate(l.plugin);
    unload(l);
    writeWav(outPath, out);
    std::printf("%zu frames in %zu blocks, %zu parameter events\n", frames, block, events.size());

#if defined(ZD_HOST_COUNTS)
    if (countAllocations) {
        const long calls = gAllocatorCalls.load();
        if (calls != 0) fail("process() called the allocator", std::to_string(calls) + " times");
        std::printf("process() made no allocator call\n");
    }
#endif
    if (compare) {
        const Audio expected = reference(in, blockStarts, events);
        for (int c = 0; c < in.channels; ++c)
            for (size_t i = 0; i < frames; ++i)
                if (std::memcmp(&expected.samples[c][i], &out.samples[c][i], 4) != 0) {
                    char where[120];
                    std::snprintf(where, sizeof where, "channel %d frame %zu: %.9g, the member gives %.9g", c,
                                  i, out.samples[c][i], expected.samples[c][i]);
                    fail("the plugin's output differs from the core's", where);
                }
        std::printf("equal to the core driven directly, bit for bit\n");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    int status = 2;
    if (argc >= 3 && std::strcmp(argv[1], "describe") == 0)
        status = describe(argv[2]);
    else if (argc >= 2 && std::strcmp(argv[1], "run") == 0)
        status = run(argc, argv);
    if (status == 2)
        std::fprintf(stderr,
                     "usage: clap_host describe PLUGIN.clap\n"
                     "       clap_host run PLUGIN.clap IN.wav OUT.wav [--blocks N,...] [--set S=V]...\n"
                     "                     [--at BLOCK S=V]... [--reference] [--count-allocations]\n");
    return status;
}
