// A small VST3 host of the tests' own, over the plugin framework's C interface to VST3 (travesty), for
// Linux and (built with mingw-w64) for 64-bit Windows under wine. It loads a bundle's module as a host
// does (entry, factory, the first class as component and audio processor), and
//   vst3_host run BUNDLE.vst3 IN.wav OUT.wav [--blocks N,N,...] [--set SYMBOL=VALUE]...
//                 [--at BLOCK SYMBOL=VALUE]... [--offline] [--reference] [--count]
//       runs a 32-bit float WAV file through it in blocks of the sizes listed (repeated), each parameter
//       value sent as a change at offset 0 of the first block (--set) or of a given block (--at), in the
//       real-time or (--offline) the offline process mode; --reference and --count as for clap_host
//       (host_common.h);
//   vst3_host rates BUNDLE.vst3 RATE...
//       sets the plugin up at each rate and fails unless it accepts exactly those the core serves.
// Parameters are found by their title, which is the core control's name ("Bypass" for the framework's
// bypass). Exit status: 0 done, 1 a failure (printed), 2 bad usage.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host_common.h"
#include "travesty/audio_processor.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/factory.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using host::Audio;
using host::fail;

// ---- loading ------------------------------------------------------------------------------------------

struct Module {
    void* library = nullptr;
    bool (*exitModule)(void*) = nullptr;
    v3_plugin_factory** factory = nullptr;
    v3_component** component = nullptr;
    v3_audio_processor** processor = nullptr;
    v3_edit_controller** controller = nullptr;
};

std::string narrow(const int16_t* text) {
    std::string s;
    for (int i = 0; i < 128 && text[i] != 0; ++i)
        s += text[i] < 128 ? static_cast<char>(text[i]) : '?';
    return s;
}

#if defined(_WIN32)
void* symbol(HMODULE library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(library, name));
}
#endif

Module load(std::string bundle) {
    while (!bundle.empty() && (bundle.back() == '/' || bundle.back() == '\\'))
        bundle.pop_back();
    const size_t slash = bundle.find_last_of("/\\");
    const std::string stem = bundle.substr(slash + 1, bundle.size() - slash - 6);
    Module m;
#if defined(_WIN32)
    const std::string path = bundle + "/Contents/x86_64-win/" + stem + ".vst3";
    HMODULE library = LoadLibraryA(path.c_str());
    if (library == nullptr) fail("cannot load", path);
    m.library = library;
    auto entry = reinterpret_cast<bool (*)()>(symbol(library, "InitDll"));
    auto getFactory = reinterpret_cast<v3_plugin_factory** (*)()>(symbol(library, "GetPluginFactory"));
    if (entry == nullptr || getFactory == nullptr) fail("not a VST3 module", path);
    if (!entry()) fail("InitDll failed");
#else
    const std::string path = bundle + "/Contents/x86_64-linux/" + stem + ".so";
    m.library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m.library == nullptr) fail("cannot load", dlerror());
    auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(m.library, "ModuleEntry"));
    m.exitModule = reinterpret_cast<bool (*)(void*)>(dlsym(m.library, "ModuleExit"));
    auto getFactory = reinterpret_cast<v3_plugin_factory** (*)()>(dlsym(m.library, "GetPluginFactory"));
    if (entry == nullptr || m.exitModule == nullptr || getFactory == nullptr) fail("not a VST3 module", path);
    if (!entry(m.library)) fail("ModuleEntry failed");
#endif
    m.factory = getFactory();
    v3_class_info info;
    if (m.factory == nullptr || v3_cpp_obj(m.factory)->num_classes(m.factory) < 1 ||
        v3_cpp_obj(m.factory)->get_class_info(m.factory, 0, &info) != V3_OK)
        fail("no class");
    if (v3_cpp_obj(m.factory)->create_instance(m.factory, info.class_id, v3_component_iid,
                                               reinterpret_cast<void**>(&m.component)) != V3_OK ||
        m.component == nullptr)
        fail("the component cannot be created");
    if (v3_cpp_obj_initialize(m.component, nullptr) != V3_OK) fail("the component does not initialise");
    if (v3_cpp_obj_query_interface(m.component, v3_audio_processor_iid, &m.processor) != V3_OK ||
        m.processor == nullptr)
        fail("no audio processor");
    if (v3_cpp_obj_query_interface(m.component, v3_edit_controller_iid, &m.controller) != V3_OK ||
        m.controller == nullptr)
        fail("no edit controller in the component");
    return m;
}

void unload(Module& m) {
    v3_cpp_obj_unref(m.controller);
    v3_cpp_obj_unref(m.processor);
    v3_cpp_obj_terminate(m.component);
    v3_cpp_obj_unref(m.component);
    v3_cpp_obj_unref(m.factory);
#if defined(_WIN32)
    auto exitDll = reinterpret_cast<bool (*)()>(symbol(static_cast<HMODULE>(m.library), "ExitDll"));
    if (exitDll != nullptr) exitDll();
    FreeLibrary(static_cast<HMODULE>(m.library));
#else
    m.exitModule(m.library);
    dlclose(m.library);
#endif
}

bool setup(Module& m, double rate, int32_t maxBlock, bool offline) {
    v3_process_setup s = {offline ? V3_OFFLINE : V3_REALTIME, V3_SAMPLE_32, maxBlock, rate};
    return v3_cpp_obj(m.processor)->setup_processing(m.processor, &s) == V3_OK;
}

// ---- parameter changes: one point per parameter, at offset 0, made before processing ---------------

v3_result V3_API noInterface(void*, const v3_tuid, void**) { return V3_NO_INTERFACE; }
uint32_t V3_API oneReference(void*) { return 1; }

struct Queue {
    const v3_param_value_queue_cpp* table;
    v3_param_id id;
    double value;
};
v3_param_id V3_API queueId(void* self) { return static_cast<Queue*>(self)->id; }
int32_t V3_API queuePoints(void*) { return 1; }
v3_result V3_API queuePoint(void* self, int32_t index, int32_t* offset, double* value) {
    if (index != 0) return V3_INVALID_ARG;
    *offset = 0;
    *value = static_cast<Queue*>(self)->value;
    return V3_OK;
}
v3_result V3_API queueAdd(void*, int32_t, double, int32_t* index) {
    *index = 0;
    return V3_OK;
}
const v3_param_value_queue_cpp kQueueTable = {{noInterface, oneReference, oneReference},
                                              {queueId, queuePoints, queuePoint, queueAdd}};

struct Changes {
    const v3_param_changes_cpp* table;
    std::vector<Queue*>* queues;
};
int32_t V3_API changesCount(void* self) {
    return static_cast<int32_t>(static_cast<Changes*>(self)->queues->size());
}
v3_param_value_queue** V3_API changesGet(void* self, int32_t index) {
    const std::vector<Queue*>& q = *static_cast<Changes*>(self)->queues;
    return index >= 0 && static_cast<size_t>(index) < q.size()
               ? reinterpret_cast<v3_param_value_queue**>(q[index])
               : nullptr;
}
// What the plugin reports (its meters) goes to a queue that takes every point and keeps none.
Queue gDrop = {&kQueueTable, 0, 0.0};
v3_param_value_queue** V3_API changesAdd(void*, v3_param_id*, int32_t* index) {
    *index = 0;
    return reinterpret_cast<v3_param_value_queue**>(&gDrop);
}
const v3_param_changes_cpp kChangesTable = {{noInterface, oneReference, oneReference},
                                            {changesCount, changesGet, changesAdd}};

struct Param {
    v3_param_id id;
};

// The parameter a core symbol names, by its title.
Param findParam(Module& m, const std::string& symbol) {
    const std::string title =
        symbol == "dpf_bypass" ? "" : zd::plugin::controlDescriptor(host::coreControl(symbol)).name;
    const int32_t count = v3_cpp_obj(m.controller)->get_parameter_count(m.controller);
    for (int32_t i = 0; i < count; ++i) {
        v3_param_info p;
        if (v3_cpp_obj(m.controller)->get_parameter_info(m.controller, i, &p) != V3_OK) continue;
        const bool bypass = (p.flags & V3_PARAM_IS_BYPASS) != 0;
        if (symbol == "dpf_bypass" ? bypass : narrow(p.title) == title) return {p.param_id};
    }
    fail("no parameter", symbol);
}

// ---- running ------------------------------------------------------------------------------------------

int run(int argc, char** argv) {
    host::RunOptions o;
    // A VST3 state is vst3_params's (vst3_state.sh).
    if (!host::parseRunOptions(argc, argv, o) || o.gestures || o.loadState || o.saveState) return 2;
#if defined(_WIN32)
    if (o.count) fail("--count is for Linux");
#endif
    const Audio in = host::readWav(o.files[1]);
    Module m = load(o.files[0]);

    // VST3 has no values before the stream but the component's state: --set goes with the first block.
    std::vector<host::ParamEvent> events;
    for (const auto& [block, text] : o.settings) {
        const size_t eq = text.find('=');
        if (eq == std::string::npos) return 2;
        const std::string symbol = text.substr(0, eq);
        const double plain = std::strtod(text.c_str() + eq + 1, nullptr);
        const Param p = findParam(m, symbol);
        // The normalised value as a host gets it from the controller (the parameter's taper), and what
        // the plugin makes of it, which the controller's conversion back gives in the same arithmetic
        // (whole for a stepped parameter).
        const double normalised = std::clamp(
            v3_cpp_obj(m.controller)->plain_parameter_to_normalised(m.controller, p.id, plain), 0.0, 1.0);
        const double seen =
            v3_cpp_obj(m.controller)->normalised_parameter_to_plain(m.controller, p.id, normalised);
        events.push_back({block == SIZE_MAX ? 0 : block, symbol, normalised, static_cast<float>(seen), p.id});
    }
    host::sortSchedule(events);

    size_t largest = 0;
    for (size_t n : o.pattern)
        largest = std::max(largest, n);
    if (!setup(m, in.rate, static_cast<int32_t>(largest), o.offline)) fail("setup_processing failed");
    v3_speaker_arrangement arrangement = in.channels == 2 ? (V3_SPEAKER_L | V3_SPEAKER_R) : V3_SPEAKER_M;
    v3_cpp_obj(m.processor)->set_bus_arrangements(m.processor, &arrangement, 1, &arrangement, 1);
    v3_cpp_obj(m.component)->activate_bus(m.component, V3_AUDIO, V3_INPUT, 0, true);
    v3_cpp_obj(m.component)->activate_bus(m.component, V3_AUDIO, V3_OUTPUT, 0, true);
    if (v3_cpp_obj(m.component)->set_active(m.component, true) != V3_OK) fail("set_active failed");

    std::vector<size_t> blockStarts;
    for (size_t pos = 0, b = 0; pos < in.frames(); ++b) {
        blockStarts.push_back(pos);
        pos += std::min(o.pattern[b % o.pattern.size()], in.frames() - pos);
    }
    for (const auto& e : events)
        if (e.block >= blockStarts.size()) fail("the schedule names a block past the end of the file");
    // Every queue of the run, made before processing; one list of them per block.
    std::vector<Queue> queues;
    queues.reserve(events.size());
    for (const auto& e : events)
        queues.push_back({&kQueueTable, e.id, e.value});
    std::vector<std::vector<Queue*>> perBlock(blockStarts.size());
    for (size_t k = 0; k < events.size(); ++k)
        perBlock[events[k].block].push_back(&queues[k]);
    std::vector<Queue*> none;
    Changes inChanges = {&kChangesTable, &none}, outChanges = {&kChangesTable, &none};

    Audio out = in;
    std::vector<std::vector<float>> inBuffer(in.channels, std::vector<float>(largest));
    std::vector<std::vector<float>> outBuffer(in.channels, std::vector<float>(largest));
    float* inPointers[2] = {};
    float* outPointers[2] = {};
    for (int c = 0; c < in.channels; ++c) {
        inPointers[c] = inBuffer[c].data();
        outPointers[c] = outBuffer[c].data();
    }
    bool failed = false;
    size_t failedBlock = 0;
    long firstDesigns = 0;
    if (v3_cpp_obj(m.processor)->set_processing(m.processor, true) != V3_OK) fail("set_processing failed");
    std::thread audio([&] {
        if (o.count) host::installWatch();
        for (size_t b = 0; b < blockStarts.size() && !failed; ++b) {
            const size_t pos = blockStarts[b];
            const size_t n = (b + 1 < blockStarts.size() ? blockStarts[b + 1] : in.frames()) - pos;
            inChanges.queues = &perBlock[b];
            for (int c = 0; c < in.channels; ++c)
                std::memcpy(inPointers[c], in.samples[c].data() + pos, n * sizeof(float));
            v3_audio_bus_buffers inBus = {}, outBus = {};
            inBus.num_channels = in.channels;
            inBus.channel_buffers_32 = inPointers;
            outBus.num_channels = in.channels;
            outBus.channel_buffers_32 = outPointers;
            v3_process_data data = {};
            data.process_mode = o.offline ? V3_OFFLINE : V3_REALTIME;
            data.symbolic_sample_size = V3_SAMPLE_32;
            data.nframes = static_cast<int32_t>(n);
            data.num_input_buses = 1;
            data.num_output_buses = 1;
            data.inputs = &inBus;
            data.outputs = &outBus;
            // An interface pointer is the address of an object whose first member is its table.
            data.input_params = reinterpret_cast<v3_param_changes**>(&inChanges);
            data.output_params = reinterpret_cast<v3_param_changes**>(&outChanges);
            host::watch(o.count);
            const v3_result status = v3_cpp_obj(m.processor)->process(m.processor, &data);
            host::watch(false);
            if (b == 0) firstDesigns = host::counts().designs;
            if (status != V3_OK) {
                failed = true;
                failedBlock = b;
            }
            for (int c = 0; c < in.channels; ++c)
                std::memcpy(out.samples[c].data() + pos, outPointers[c], n * sizeof(float));
        }
    });
    audio.join();
    if (failed) fail("process failed, block", std::to_string(failedBlock));
    v3_cpp_obj(m.processor)->set_processing(m.processor, false);
    v3_cpp_obj(m.component)->set_active(m.component, false);
    unload(m);
    host::writeWav(o.files[2], out);
    std::printf("%zu frames in %zu blocks, %zu parameter changes\n", in.frames(), blockStarts.size(),
                events.size());

    if (o.count) host::checkCounts(static_cast<long>(events.size()), o.offline, firstDesigns);
    if (o.compare) host::compareWithReference(out, host::reference(in, blockStarts, events, o.offline));
    return 0;
}

int rates(int argc, char** argv) {
    if (argc < 4) return 2;
    Module m = load(argv[2]);
    int bad = 0;
    for (int i = 3; i < argc; ++i) {
        const double rate = std::strtod(argv[i], nullptr);
        const bool accepted = setup(m, rate, 512, false);
        const bool expected = zd::plugin::Core::servesRate(rate);
        std::printf("%s Hz: %s%s\n", argv[i], accepted ? "accepted" : "refused",
                    accepted == expected ? ""
                    : expected           ? ", but the core serves it"
                                         : ", but the core cannot");
        if (accepted != expected) bad = 1;
    }
    unload(m);
    return bad;
}

} // namespace

int main(int argc, char** argv) {
    host::gProgram = "vst3_host";
    int status = 2;
    if (argc >= 2 && std::strcmp(argv[1], "run") == 0)
        status = run(argc, argv);
    else if (argc >= 2 && std::strcmp(argv[1], "rates") == 0)
        status = rates(argc, argv);
    if (status == 2)
        std::fprintf(stderr,
                     "usage: vst3_host run BUNDLE.vst3 IN.wav OUT.wav [--blocks N,...] [--set S=V]...\n"
                     "                     [--at BLOCK S=V]... [--offline] [--reference] [--count]\n"
                     "       vst3_host rates BUNDLE.vst3 RATE...\n");
    return status;
}
