// A small CLAP host of the tests' own, over the plugin framework's CLAP headers, for Linux and (built with
// mingw-w64) for 64-bit Windows under wine. It loads a .clap file as any host does (entry, factory, the
// first plugin), and
//   clap_host describe PLUGIN.clap
//       prints what a host shows: the descriptor, the audio ports and every parameter, one line each;
//       with each value's text and the value that text reads back as;
//   clap_host state PLUGIN.clap
//       saves the state of an instance whose every parameter is off its default and loads it into a
//       fresh one, which must then hold the same values, bit for bit; every shorter stream, every stream
//       with one byte changed, foreign and oversized streams, and whole records that name a later
//       version, a meter, an unknown id, an id twice or a value out of range must be refused and leave
//       the values as they were; a record naming only some parameters sets the rest to their defaults;
//   clap_host run PLUGIN.clap IN.wav OUT.wav [--blocks N,N,...] [--set SYMBOL=VALUE]...
//                 [--at BLOCK SYMBOL=VALUE]... [--offline] [--gestures] [--reference] [--count]
//                 [--load-state FILE] [--save-state FILE]
//       (the options may stand anywhere among the three files)
//       runs a 32-bit float WAV file through it in blocks of the sizes listed (repeated), with parameter
//       values flushed before activation (--set) or sent as events with a given block (--at), and writes
//       the output. --offline renders offline through the plugin's render extension; --gestures wraps
//       every parameter event in a gesture and adds a transport event to every block, as a host does
//       while a user drags a control. --reference fails unless every output sample has the bits of the
//       reference (host_common.h); --count (Linux) fails if process() allocates, locks, posts more than
//       once per parameter change or makes a system call, on the thread that runs it; --load-state
//       loads a saved state before the values of --set and activation, --save-state saves the state
//       after the last block;
//   clap_host rates PLUGIN.clap RATE...
//       activates the plugin at each rate and fails unless it accepts exactly those the core serves;
//   clap_host values PLUGIN.clap
//       flushes values no control takes (NaN, infinities, far out of range) to every parameter and fails
//       unless each reads back held to its range (NaN and the infinities as the default).
// Exit status: 0 done, 1 a failure (printed), 2 bad usage.
#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/render.h>
#include <clap/ext/state.h>
#include <clap/plugin-factory.h>
#include <clap/plugin-features.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "deess_plugin.h"
#include "host_common.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using host::Audio;
using host::fail;

// ---- loading ------------------------------------------------------------------------------------------

void* openLibrary(const char* path) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(LoadLibraryA(path));
#else
    // RTLD_NOW makes a library with unresolved symbols fail here, at loading, and not at some
    // later call in the middle of processing.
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
// The plugin is given the address of this object, so it has to outlive the plugin; at namespace
// scope it does. The last three entries are the requests for a restart, for processing and for a
// main-thread callback, so a plugin that asks for a callback here does not get one.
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
    const clap_plugin_state_t* state = nullptr;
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
    l.state = static_cast<const clap_plugin_state_t*>(l.plugin->get_extension(l.plugin, CLAP_EXT_STATE));
    return l;
}

// Undoes load() in reverse. The library goes last because destroy and deinit are code inside it.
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
    // Room for the longest result: a sign, nine digits with a point and a three-digit exponent
    // take 16 characters. As an example, the float nearest 0.1 prints as 0.100000001.
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

int describe(const char* path) {
    Loaded l = load(path);
    const clap_plugin_descriptor_t* d = l.descriptor;
    // Hosts read the version from the plugin as well as from the factory.
    if (l.plugin->desc == nullptr || std::strcmp(l.plugin->desc->version, d->version) != 0)
        fail("the plugin's descriptor has another version than the factory's");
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
        char text[64] = "";
        if (!l.params->value_to_text(l.plugin, info.id, info.default_value, text, sizeof text))
            fail("no text for the default of", info.module);
        double back = NAN;
        if (!l.params->text_to_value(l.plugin, info.id, text, &back)) back = NAN;
        std::printf("param %u %s \"%s\" min %s max %s default %s value %s%s text \"%s\" reads %s\n", info.id,
                    info.module, info.name, number(info.min_value).c_str(), number(info.max_value).c_str(),
                    number(info.default_value).c_str(), number(value).c_str(), flags.c_str(), text,
                    number(back).c_str());
    }
    unload(l);
    return 0;
}

// ---- running ------------------------------------------------------------------------------------------

struct EventList {
    std::vector<const clap_event_header_t*> events;
};
uint32_t eventsSize(const clap_input_events_t* list) {
    return static_cast<uint32_t>(static_cast<const EventList*>(list->ctx)->events.size());
}
const clap_event_header_t* eventsGet(const clap_input_events_t* list, uint32_t index) {
    return static_cast<const EventList*>(list->ctx)->events[index];
}
// The plugin's output events (its meters) are accepted and dropped.
bool outputPush(const clap_output_events_t*, const clap_event_header_t*) { return true; }

clap_event_param_value_t valueEvent(clap_id id, double value) {
    clap_event_param_value_t e = {};
    e.header = {sizeof e, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    e.param_id = id;
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    return e;
}

// A parameter's id by its symbol (the CLAP module path).
clap_id paramId(const Loaded& l, const std::string& symbol) {
    for (uint32_t i = 0; i < l.params->count(l.plugin); ++i) {
        clap_param_info_t info;
        if (l.params->get_info(l.plugin, i, &info) && symbol == info.module) return info.id;
    }
    fail("no parameter", symbol);
}

// Values sent outside process(), through params.flush, as a host does before activating.
void flush(const Loaded& l, const std::vector<clap_event_param_value_t>& values) {
    EventList list;
    for (const auto& e : values)
        list.events.push_back(&e.header);
    const clap_input_events_t in = {&list, eventsSize, eventsGet};
    const clap_output_events_t out = {nullptr, outputPush};
    l.params->flush(l.plugin, &in, &out);
}

// ---- state --------------------------------------------------------------------------------------------

struct ByteStream {
    std::vector<unsigned char> bytes;
    size_t pos = 0;
    size_t chunk = 7; // reads and writes in small pieces, as hosts may
};
int64_t streamRead(const clap_istream_t* s, void* buffer, uint64_t size) {
    auto* b = static_cast<ByteStream*>(s->ctx);
    const size_t n = std::min<size_t>({static_cast<size_t>(size), b->chunk, b->bytes.size() - b->pos});
    std::memcpy(buffer, b->bytes.data() + b->pos, n);
    b->pos += n;
    return static_cast<int64_t>(n);
}
int64_t streamWrite(const clap_ostream_t* s, const void* buffer, uint64_t size) {
    auto* b = static_cast<ByteStream*>(s->ctx);
    const size_t n = std::min<size_t>(static_cast<size_t>(size), b->chunk);
    b->bytes.insert(b->bytes.end(), static_cast<const unsigned char*>(buffer),
                    static_cast<const unsigned char*>(buffer) + n);
    return static_cast<int64_t>(n);
}

std::vector<unsigned char> saveState(const Loaded& l) {
    if (l.state == nullptr) fail("no state extension");
    ByteStream b;
    const clap_ostream_t out = {&b, streamWrite};
    if (!l.state->save(l.plugin, &out)) fail("the state was not saved");
    return b.bytes;
}
bool loadState(const Loaded& l, const std::vector<unsigned char>& bytes) {
    if (l.state == nullptr) fail("no state extension");
    ByteStream b;
    b.bytes = bytes;
    const clap_istream_t in = {&b, streamRead};
    return l.state->load(l.plugin, &in);
}

std::vector<double> valuesOf(const Loaded& l) {
    std::vector<double> v;
    for (uint32_t i = 0; i < l.params->count(l.plugin); ++i) {
        clap_param_info_t info;
        double x = 0.0;
        if (!l.params->get_info(l.plugin, i, &info) || !l.params->get_value(l.plugin, info.id, &x))
            fail("parameter", std::to_string(i));
        v.push_back(x);
    }
    return v;
}

bool sameValues(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

int stateCheck(const char* path) {
    Loaded a = load(path);
    Loaded fresh = load(path);
    const std::vector<double> defaults = valuesOf(fresh);
    // Every settable parameter 0.37 of its range from the minimum, a stepped one at the end its default is
    // not at: a state that loses any of them shows.
    std::vector<clap_event_param_value_t> events;
    for (uint32_t i = 0; i < a.params->count(a.plugin); ++i) {
        clap_param_info_t info;
        a.params->get_info(a.plugin, i, &info);
        if (info.flags & CLAP_PARAM_IS_READONLY) continue;
        double v = info.min_value + (info.max_value - info.min_value) * 0.37;
        if (info.flags & CLAP_PARAM_IS_STEPPED)
            v = info.default_value == info.min_value ? info.max_value : info.min_value;
        events.push_back(valueEvent(info.id, static_cast<float>(v)));
    }
    flush(a, events);
    const std::vector<double> set = valuesOf(a);
    for (size_t i = 0; i < set.size(); ++i) {
        clap_param_info_t info;
        a.params->get_info(a.plugin, static_cast<uint32_t>(i), &info);
        if (!(info.flags & CLAP_PARAM_IS_READONLY) && set[i] == defaults[i])
            fail("not moved off its default", info.module);
    }
    const std::vector<unsigned char> saved = saveState(a);
    if (saveState(a) != saved) fail("two saves of the same settings differ");

    int refused = 0;
    const auto mustRefuse = [&](const std::vector<unsigned char>& bytes, const std::string& what) {
        if (loadState(fresh, bytes)) fail("a damaged state was loaded", what);
        if (!sameValues(valuesOf(fresh), defaults)) fail("a refused state changed the values", what);
        ++refused;
    };
    for (size_t n = 0; n < saved.size(); ++n)
        mustRefuse(std::vector<unsigned char>(saved.begin(), saved.begin() + static_cast<long>(n)),
                   "cut to " + std::to_string(n) + " bytes");
    for (size_t i = 0; i < saved.size(); ++i)
        for (unsigned char bit : {0x01, 0x80}) {
            std::vector<unsigned char> b = saved;
            b[i] ^= bit;
            mustRefuse(b, "byte " + std::to_string(i) + " changed");
        }
    std::vector<unsigned char> longer = saved;
    longer.push_back(0);
    mustRefuse(longer, "a byte appended");
    uint32_t seed = 12345;
    for (size_t n : {size_t{1}, size_t{16}, saved.size(), size_t{4096}, size_t{100000}}) {
        std::vector<unsigned char> noise(n);
        for (auto& c : noise)
            c = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 24);
        mustRefuse(noise, "noise of " + std::to_string(n) + " bytes");
    }

    // Whole records, checksum and all, that this release must still refuse: what they say is wrong.
    // Written here from the layout (magic, version, count, id and value bits, FNV-1a of all before it).
    const auto record = [](uint32_t version, const std::vector<std::pair<uint32_t, float>>& entries) {
        std::vector<unsigned char> b = {'Z', 'D', 'd', 's'};
        const auto put = [&b](uint32_t v) {
            for (int i = 0; i < 4; ++i)
                b.push_back(static_cast<unsigned char>(v >> (8 * i)));
        };
        put(version);
        put(static_cast<uint32_t>(entries.size()));
        for (const auto& [id, value] : entries) {
            uint32_t bits;
            std::memcpy(&bits, &value, 4);
            put(id);
            put(bits);
        }
        uint32_t h = 2166136261u;
        for (unsigned char c : b)
            h = (h ^ c) * 16777619u;
        put(h);
        return b;
    };
    mustRefuse(record(2, {{1, -40.0f}}), "a later version");
    mustRefuse(record(1, {{12, -3.0f}}), "a meter's value");
    mustRefuse(record(1, {{999, 1.0f}}), "an unknown id");
    mustRefuse(record(1, {{1, -40.0f}, {1, -41.0f}}), "an id twice");
    mustRefuse(record(1, {{1, NAN}}), "a value that is not a number");
    mustRefuse(record(1, {{1, 5.0f}}), "a value above the range");
    // A record of an earlier release, which knew fewer parameters: those it names, the rest their defaults.
    if (!loadState(a, record(1, {{1, -40.0f}, {0, 7000.0f}})))
        fail("a record naming two parameters was refused");
    std::vector<double> expected = defaults;
    expected[0] = 7000.0;
    expected[1] = -40.0;
    if (!sameValues(valuesOf(a), expected))
        fail("a record naming two parameters did not leave the rest at their defaults");

    if (!loadState(fresh, saved)) fail("the saved state was refused");
    if (!sameValues(valuesOf(fresh), set)) fail("the loaded values are not the saved ones");
    std::printf("a state of %zu bytes loads into a fresh instance with every value's bits; %d damaged or "
                "foreign streams refused, none changing a value\n",
                saved.size(), refused);
    unload(fresh);
    unload(a);
    return 0;
}

std::vector<unsigned char> readFile(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) fail("cannot read", path);
    std::vector<unsigned char> b;
    unsigned char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
        b.insert(b.end(), chunk, chunk + n);
    std::fclose(f);
    return b;
}
void writeFile(const char* path, const std::vector<unsigned char>& b) {
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0)
        fail("cannot write", path);
}

int run(int argc, char** argv) {
    host::RunOptions o;
    if (!host::parseRunOptions(argc, argv, o)) return 2;
#if defined(_WIN32)
    if (o.count) fail("--count is for Linux");
#endif
    const Audio in = host::readWav(o.files[1]);
    Loaded l = load(o.files[0]);

    if (o.loadState != nullptr && !loadState(l, readFile(o.loadState)))
        fail("the state was refused", o.loadState);

    std::vector<host::ParamEvent> events;
    for (const auto& [block, text] : o.settings) {
        const size_t eq = text.find('=');
        if (eq == std::string::npos) return 2;
        const std::string symbol = text.substr(0, eq);
        const double value = std::strtod(text.c_str() + eq + 1, nullptr);
        events.push_back({block, symbol, value, static_cast<float>(value), paramId(l, symbol)});
    }
    host::sortSchedule(events);

    uint32_t inChannels = 0, outChannels = 0;
    clap_audio_port_info_t port;
    if (l.ports->count(l.plugin, true) != 1 || !l.ports->get(l.plugin, 0, true, &port)) fail("input ports");
    inChannels = port.channel_count;
    if (l.ports->count(l.plugin, false) != 1 || !l.ports->get(l.plugin, 0, false, &port))
        fail("output ports");
    outChannels = port.channel_count;
    if (inChannels != static_cast<uint32_t>(in.channels) || outChannels != inChannels)
        fail("the plugin's channels are not the file's");

    if (o.offline) {
        const auto* render =
            static_cast<const clap_plugin_render_t*>(l.plugin->get_extension(l.plugin, CLAP_EXT_RENDER));
        if (render == nullptr) fail("the plugin offers no render extension");
        if (render->has_hard_realtime_requirement(l.plugin))
            fail("the plugin says it renders in real time only");
        if (!render->set(l.plugin, CLAP_RENDER_OFFLINE)) fail("the plugin does not render offline");
    }
    std::vector<clap_event_param_value_t> before;
    size_t next = 0;
    for (; next < events.size() && events[next].block == SIZE_MAX; ++next)
        before.push_back(valueEvent(events[next].id, events[next].value));
    flush(l, before);

    size_t largest = 0;
    for (size_t n : o.pattern)
        largest = std::max(largest, n);
    if (!l.plugin->activate(l.plugin, in.rate, 1, static_cast<uint32_t>(largest))) fail("activate failed");

    Audio out = in;
    // Separate buffers for input and output, sized for the largest block, and every event of the run,
    // made before processing.
    std::vector<std::vector<float>> inBuffer(in.channels, std::vector<float>(largest));
    std::vector<std::vector<float>> outBuffer(in.channels, std::vector<float>(largest));
    float* inPointers[2] = {};
    float* outPointers[2] = {};
    for (int c = 0; c < in.channels; ++c) {
        inPointers[c] = inBuffer[c].data();
        outPointers[c] = outBuffer[c].data();
    }
    std::vector<size_t> blockStarts;
    for (size_t pos = 0, b = 0; pos < in.frames(); ++b) {
        blockStarts.push_back(pos);
        pos += std::min(o.pattern[b % o.pattern.size()], in.frames() - pos);
    }
    std::vector<clap_event_param_value_t> values;
    std::vector<clap_event_param_gesture_t> gestures;
    values.reserve(events.size());
    gestures.reserve(2 * events.size());
    std::vector<std::vector<const clap_event_header_t*>> perBlock(blockStarts.size());
    for (size_t k = next; k < events.size(); ++k)
        if (events[k].block >= blockStarts.size())
            fail("the schedule names a block past the end of the file");
    for (size_t k = next; k < events.size(); ++k) {
        values.push_back(valueEvent(events[k].id, events[k].value));
        if (o.gestures) {
            clap_event_param_gesture_t g = {};
            g.header = {sizeof g, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_GESTURE_BEGIN, 0};
            g.param_id = events[k].id;
            gestures.push_back(g);
            g.header.type = CLAP_EVENT_PARAM_GESTURE_END;
            gestures.push_back(g);
        }
    }
    clap_event_transport_t transport = {};
    transport.header = {sizeof transport, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
    transport.flags = CLAP_TRANSPORT_IS_PLAYING;
    for (size_t k = next, v = 0; k < events.size(); ++k, ++v) {
        auto& list = perBlock[events[k].block];
        if (o.gestures) list.push_back(&gestures[2 * v].header);
        list.push_back(&values[v].header);
        if (o.gestures) list.push_back(&gestures[2 * v + 1].header);
    }
    if (o.gestures)
        for (auto& list : perBlock)
            list.push_back(&transport.header);

    EventList list;
    const clap_input_events_t inEvents = {&list, eventsSize, eventsGet};
    const clap_output_events_t outEvents = {nullptr, outputPush};
    bool failed = false;
    size_t failedBlock = 0;
    long firstDesigns = 0;
    // The audio thread: a thread of its own, as in a host, watched while it processes.
    std::thread audio([&] {
        if (!l.plugin->start_processing(l.plugin)) fail("start_processing failed");
        if (o.count) host::installWatch();
        for (size_t b = 0; b < blockStarts.size() && !failed; ++b) {
            const size_t pos = blockStarts[b];
            const size_t n = (b + 1 < blockStarts.size() ? blockStarts[b + 1] : in.frames()) - pos;
            list.events.swap(perBlock[b]);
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
            host::watch(o.count);
            const clap_process_status status = l.plugin->process(l.plugin, &process);
            host::watch(false);
            if (b == 0) firstDesigns = host::counts().designs;
            list.events.swap(perBlock[b]);
            if (status == CLAP_PROCESS_ERROR) {
                failed = true;
                failedBlock = b;
            }
            for (int c = 0; c < in.channels; ++c)
                std::memcpy(out.samples[c].data() + pos, outPointers[c], n * sizeof(float));
        }
        l.plugin->stop_processing(l.plugin);
    });
    audio.join();
    if (failed) fail("process failed, block", std::to_string(failedBlock));
    l.plugin->deactivate(l.plugin);
    if (o.saveState != nullptr) writeFile(o.saveState, saveState(l));
    unload(l);
    host::writeWav(o.files[2], out);
    std::printf("%zu frames in %zu blocks, %zu parameter events\n", in.frames(), blockStarts.size(),
                events.size());

    if (o.count) host::checkCounts(static_cast<long>(events.size() - next), o.offline, firstDesigns);
    if (o.compare) host::compareWithReference(out, host::reference(in, blockStarts, events, o.offline));
    return 0;
}

int rates(int argc, char** argv) {
    if (argc < 4) return 2;
    Loaded l = load(argv[2]);
    int bad = 0;
    for (int i = 3; i < argc; ++i) {
        const double rate = std::strtod(argv[i], nullptr);
        const bool accepted = l.plugin->activate(l.plugin, rate, 1, 512);
        if (accepted) l.plugin->deactivate(l.plugin);
        const bool expected = zd::plugin::Core::servesRate(rate);
        std::printf("%s Hz: %s%s\n", argv[i], accepted ? "accepted" : "refused",
                    accepted == expected ? ""
                    : expected           ? ", but the core serves it"
                                         : ", but the core cannot");
        if (accepted != expected) bad = 1;
    }
    unload(l);
    return bad;
}

int values(const char* path) {
    Loaded l = load(path);
    const double tries[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e9, -1e9};
    int bad = 0;
    for (uint32_t i = 0; i < l.params->count(l.plugin); ++i) {
        clap_param_info_t info;
        if (!l.params->get_info(l.plugin, i, &info) || (info.flags & CLAP_PARAM_IS_READONLY) != 0) continue;
        for (const double v : tries) {
            flush(l, {valueEvent(info.id, v)});
            double back = 0.0;
            if (!l.params->get_value(l.plugin, info.id, &back)) fail("get_value", info.module);
            // As the LV2 plugin takes them: a value that is not finite stands for the default.
            const double expected =
                !std::isfinite(v) ? info.default_value : std::clamp(v, info.min_value, info.max_value);
            if (back != expected) {
                std::printf("%s: sent %g, reads back %.9g, not %.9g\n", info.module, v, back, expected);
                bad = 1;
            }
        }
    }
    unload(l);
    if (bad == 0)
        std::printf("every parameter reads back held to its range, NaN and the infinities as its default\n");
    return bad;
}

} // namespace

int main(int argc, char** argv) {
    host::gProgram = "clap_host";
    int status = 2;
    if (argc >= 3 && std::strcmp(argv[1], "describe") == 0)
        status = describe(argv[2]);
    else if (argc == 3 && std::strcmp(argv[1], "state") == 0)
        status = stateCheck(argv[2]);
    else if (argc >= 2 && std::strcmp(argv[1], "run") == 0)
        status = run(argc, argv);
    else if (argc >= 2 && std::strcmp(argv[1], "rates") == 0)
        status = rates(argc, argv);
    else if (argc == 3 && std::strcmp(argv[1], "values") == 0)
        status = values(argv[2]);
    if (status == 2)
        std::fprintf(
            stderr,
            "usage: clap_host describe PLUGIN.clap\n"
            "       clap_host run PLUGIN.clap IN.wav OUT.wav [--blocks N,...] [--set S=V]...\n"
            "                     [--at BLOCK S=V]... [--offline] [--gestures] [--reference] [--count]\n"
            "                     [--load-state FILE] [--save-state FILE]\n"
            "       clap_host rates PLUGIN.clap RATE...\n"
            "       clap_host values PLUGIN.clap\n");
    return status;
}
