// A small VST3 host of the tests' own, over the plugin framework's C interface to VST3 (travesty): the
// bundle's module loaded as a host loads it, the first class created and initialised, its edit controller
// asked for every parameter. It lists what a host reads of the parameters, one line each: id, title, unit,
// steps, default (normalised and plain), the flags a host acts on, the default's text and the plain value
// that text reads back as.
// With --program N, it then selects program N through the program parameter, as a host's preset menu
// does, and prints every parameter's value (plain) after it.
// --load-state FILE loads a state saved by a host (the component's chunk); --run IN.wav OUT.wav processes
// a float WAV file (in blocks of 512 frames, offline) and writes the output, with --set ID=PLAIN (any
// number) changing those parameters at its first frame as a host's automation does, through their
// normalised values; --save-state FILE saves the component's state at the end. Each prints every
// settable parameter's value (plain) and text at the end, instead of the listing.
// Usage: vst3_params <bundle>.vst3 [--program N] [--load-state FILE] [--set ID=PLAIN]... [--run IN OUT]
//                  [--save-state FILE]
#include <dlfcn.h>
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "travesty/audio_processor.h"
#include "travesty/bstream.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/factory.h"

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "vst3_params: %s\n", what);
    return 1;
}

// VST3 strings are UTF-16; ours are ASCII.
std::string narrow(const int16_t* text) {
    std::string s;
    for (int i = 0; i < 128 && text[i] != 0; ++i)
        s += text[i] < 128 ? static_cast<char>(text[i]) : '?';
    return s;
}

std::vector<int16_t> wide(const char* text) {
    std::vector<int16_t> w;
    for (const char* c = text; *c != '\0'; ++c)
        w.push_back(static_cast<int16_t>(*c));
    w.push_back(0);
    return w;
}

// The host's objects here live as long as the run: each is its own every interface and is never freed.
v3_result V3_API queryItself(void* p, const v3_tuid, void** obj) {
    *obj = p;
    return V3_OK;
}
uint32_t V3_API notCounted(void*) { return 1; }

// An object's interface table, as the VST3 ABI lays it out: the funknown methods, then the interface's.
template <class Interface> struct Table {
    v3_funknown unknown;
    Interface methods;
};

// A host's byte stream for the component's state: the object starts with its interface table, as the
// VST3 ABI has it.
struct ByteStream {
    const Table<v3_bstream>* table;
    std::vector<char> bytes;
    size_t pos = 0;

    static ByteStream* self(void* p) { return static_cast<ByteStream*>(p); }
    static v3_result V3_API read(void* p, void* buffer, int32_t n, int32_t* done) {
        ByteStream* s = self(p);
        const size_t k = std::min<size_t>(static_cast<size_t>(n), s->bytes.size() - s->pos);
        std::memcpy(buffer, s->bytes.data() + s->pos, k);
        s->pos += k;
        if (done != nullptr) *done = static_cast<int32_t>(k);
        return V3_OK;
    }
    static v3_result V3_API write(void* p, void* buffer, int32_t n, int32_t* done) {
        ByteStream* s = self(p);
        s->bytes.insert(s->bytes.end(), static_cast<char*>(buffer), static_cast<char*>(buffer) + n);
        if (done != nullptr) *done = n;
        return V3_OK;
    }
    static v3_result V3_API seek(void* p, int64_t pos, int32_t mode, int64_t* result) {
        ByteStream* s = self(p);
        const int64_t base = mode == V3_SEEK_SET   ? 0
                             : mode == V3_SEEK_CUR ? static_cast<int64_t>(s->pos)
                                                   : static_cast<int64_t>(s->bytes.size());
        s->pos = static_cast<size_t>(std::max<int64_t>(0, std::min<int64_t>(base + pos, s->bytes.size())));
        if (result != nullptr) *result = static_cast<int64_t>(s->pos);
        return V3_OK;
    }
    static v3_result V3_API tell(void* p, int64_t* pos) {
        *pos = static_cast<int64_t>(self(p)->pos);
        return V3_OK;
    }
    static constexpr Table<v3_bstream> kTable = {{queryItself, notCounted, notCounted},
                                                 {read, write, seek, tell}};
    ByteStream() : table(&kTable) {}
    v3_bstream** handle() { return reinterpret_cast<v3_bstream**>(this); }
};

// The first block's parameter changes, as a host's automation sends them: one queue per parameter with
// one point at frame 0; and the plugin's output changes, taken and dropped.
struct Queue {
    const Table<v3_param_value_queue>* table;
    v3_param_id id;
    double value;

    static Queue* self(void* p) { return static_cast<Queue*>(p); }
    static v3_param_id V3_API paramId(void* p) { return self(p)->id; }
    static int32_t V3_API pointCount(void*) { return 1; }
    static v3_result V3_API point(void* p, int32_t i, int32_t* offset, double* value) {
        if (i != 0) return V3_INVALID_ARG;
        *offset = 0;
        *value = self(p)->value;
        return V3_OK;
    }
    static v3_result V3_API addPoint(void*, int32_t, double, int32_t* index) {
        if (index != nullptr) *index = 0;
        return V3_OK; // the output queue: the plugin's meters, dropped
    }
    static constexpr Table<v3_param_value_queue> kTable = {{queryItself, notCounted, notCounted},
                                                           {paramId, pointCount, point, addPoint}};
    Queue(v3_param_id i, double v) : table(&kTable), id(i), value(v) {}
};
struct Changes {
    const Table<v3_param_changes>* table;
    std::vector<Queue> queues;
    Queue sink{0, 0.0};

    static Changes* self(void* p) { return static_cast<Changes*>(p); }
    static int32_t V3_API count(void* p) { return static_cast<int32_t>(self(p)->queues.size()); }
    static v3_param_value_queue** V3_API data(void* p, int32_t i) {
        return reinterpret_cast<v3_param_value_queue**>(&self(p)->queues[static_cast<size_t>(i)]);
    }
    static v3_param_value_queue** V3_API add(void* p, v3_param_id*, int32_t* index) {
        if (index != nullptr) *index = 0;
        return reinterpret_cast<v3_param_value_queue**>(&self(p)->sink);
    }
    static constexpr Table<v3_param_changes> kTable = {{queryItself, notCounted, notCounted},
                                                       {count, data, add}};
    Changes() : table(&kTable) {}
    v3_param_changes** handle() { return reinterpret_cast<v3_param_changes**>(this); }
};

struct Options {
    int program = -1;
    const char* loadState = nullptr;
    const char* saveState = nullptr;
    const char* runIn = nullptr;
    const char* runOut = nullptr;
    std::vector<std::pair<v3_param_id, double>> set;
};

// Processes a float WAV file through the component's audio processor, offline, in blocks of 512 frames.
int runFile(v3_component** component, Changes& first, const char* inPath, const char* outPath) {
    v3_audio_processor** processor = nullptr;
    if (v3_cpp_obj_query_interface(component, v3_audio_processor_iid, &processor) != V3_OK ||
        processor == nullptr)
        return fail("no audio processor");
    SF_INFO info = {};
    SNDFILE* in = sf_open(inPath, SFM_READ, &info);
    if (in == nullptr) return fail("the input cannot be read");
    const int channels = info.channels;
    std::vector<float> interleaved(static_cast<size_t>(info.frames) * channels);
    sf_readf_float(in, interleaved.data(), info.frames);
    sf_close(in);
    constexpr int32_t kBlock = 512;
    v3_process_setup setup = {V3_OFFLINE, V3_SAMPLE_32, kBlock, static_cast<double>(info.samplerate)};
    if (v3_cpp_obj(processor)->setup_processing(processor, &setup) != V3_OK) return fail("setup_processing");
    if (v3_cpp_obj(component)->set_active(component, true) != V3_OK) return fail("set_active");
    v3_cpp_obj(processor)->set_processing(processor, true);
    std::vector<std::vector<float>> inBuffer(channels, std::vector<float>(kBlock)),
        outBuffer(channels, std::vector<float>(kBlock));
    float* inPointers[2] = {};
    float* outPointers[2] = {};
    for (int c = 0; c < channels && c < 2; ++c) {
        inPointers[c] = inBuffer[c].data();
        outPointers[c] = outBuffer[c].data();
    }
    std::vector<float> output(interleaved.size());
    Changes outputs;
    for (sf_count_t pos = 0; pos < info.frames; pos += kBlock) {
        const int32_t n = static_cast<int32_t>(std::min<sf_count_t>(kBlock, info.frames - pos));
        for (int32_t i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                inBuffer[c][i] = interleaved[static_cast<size_t>((pos + i) * channels + c)];
        v3_audio_bus_buffers inBus = {channels, 0, {inPointers}};
        v3_audio_bus_buffers outBus = {channels, 0, {outPointers}};
        v3_process_data data = {};
        data.process_mode = V3_OFFLINE;
        data.symbolic_sample_size = V3_SAMPLE_32;
        data.nframes = n;
        data.num_input_buses = 1;
        data.num_output_buses = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;
        Changes none;
        data.input_params = pos == 0 ? first.handle() : none.handle();
        data.output_params = outputs.handle();
        if (v3_cpp_obj(processor)->process(processor, &data) != V3_OK) return fail("process");
        for (int32_t i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                output[static_cast<size_t>((pos + i) * channels + c)] = outBuffer[c][i];
    }
    v3_cpp_obj(processor)->set_processing(processor, false);
    v3_cpp_obj(component)->set_active(component, false);
    v3_cpp_obj_unref(processor);
    SF_INFO outInfo = {};
    outInfo.samplerate = info.samplerate;
    outInfo.channels = channels;
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* out = sf_open(outPath, SFM_WRITE, &outInfo);
    if (out == nullptr || sf_writef_float(out, output.data(), info.frames) != info.frames)
        return fail("output");
    sf_close(out);
    std::printf("%lld frames processed\n", static_cast<long long>(info.frames));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    bool usage = argc < 2;
    for (int i = 2; i < argc && !usage; ++i) {
        const std::string a = argv[i];
        if (a == "--program" && i + 1 < argc) {
            o.program = std::atoi(argv[++i]);
        } else if (a == "--load-state" && i + 1 < argc) {
            o.loadState = argv[++i];
        } else if (a == "--save-state" && i + 1 < argc) {
            o.saveState = argv[++i];
        } else if (a == "--run" && i + 2 < argc) {
            o.runIn = argv[i + 1];
            o.runOut = argv[i + 2];
            i += 2;
        } else if (a == "--set" && i + 1 < argc) {
            const char* text = argv[++i];
            const char* eq = std::strchr(text, '=');
            if (eq == nullptr)
                usage = true;
            else
                o.set.emplace_back(static_cast<v3_param_id>(std::atoi(text)), std::atof(eq + 1));
        } else {
            usage = true;
        }
    }
    if (usage) {
        std::fprintf(
            stderr, "usage: vst3_params <bundle>.vst3 [--program N] [--load-state FILE] [--set ID=PLAIN]...\n"
                    "                 [--run IN.wav OUT.wav] [--save-state FILE]\n");
        return 2;
    }
    const int program = o.program;
    std::string bundle = argv[1];
    while (!bundle.empty() && bundle.back() == '/')
        bundle.pop_back();
    const std::string stem = bundle.substr(bundle.rfind('/') + 1, bundle.size() - bundle.rfind('/') - 6);
    const std::string module = bundle + "/Contents/x86_64-linux/" + stem + ".so";
    void* library = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return fail(dlerror());
    using EntryFunction = bool (*)(void*);
    using FactoryFunction = v3_plugin_factory** (*)();
    auto moduleEntry = reinterpret_cast<EntryFunction>(dlsym(library, "ModuleEntry"));
    auto moduleExit = reinterpret_cast<EntryFunction>(dlsym(library, "ModuleExit"));
    auto getFactory = reinterpret_cast<FactoryFunction>(dlsym(library, "GetPluginFactory"));
    if (moduleEntry == nullptr || moduleExit == nullptr || getFactory == nullptr)
        return fail("not a VST3 module: ModuleEntry, ModuleExit or GetPluginFactory missing");
    if (!moduleEntry(library)) return fail("ModuleEntry failed");

    v3_plugin_factory** factory = getFactory();
    if (factory == nullptr) return fail("no factory");
    v3_class_info info;
    if (v3_cpp_obj(factory)->num_classes(factory) < 1 ||
        v3_cpp_obj(factory)->get_class_info(factory, 0, &info) != V3_OK)
        return fail("no class");
    v3_component** component = nullptr;
    if (v3_cpp_obj(factory)->create_instance(factory, info.class_id, v3_component_iid,
                                             reinterpret_cast<void**>(&component)) != V3_OK ||
        component == nullptr)
        return fail("the component cannot be created");
    if (v3_cpp_obj_initialize(component, nullptr) != V3_OK) return fail("the component does not initialise");

    // A single-component plugin answers for its controller itself; otherwise the factory makes it.
    v3_edit_controller** controller = nullptr;
    bool separate = false;
    if (v3_cpp_obj_query_interface(component, v3_edit_controller_iid, &controller) != V3_OK ||
        controller == nullptr) {
        v3_tuid cid;
        if (v3_cpp_obj(component)->get_controller_class_id(component, cid) != V3_OK ||
            v3_cpp_obj(factory)->create_instance(factory, cid, v3_edit_controller_iid,
                                                 reinterpret_cast<void**>(&controller)) != V3_OK ||
            controller == nullptr)
            return fail("no edit controller");
        if (v3_cpp_obj_initialize(controller, nullptr) != V3_OK)
            return fail("the controller does not initialise");
        separate = true;
    }

    const int32_t count = v3_cpp_obj(controller)->get_parameter_count(controller);
    // The listing, unless the run is about a state or settings.
    const bool list = o.loadState == nullptr && o.saveState == nullptr && o.set.empty() && o.runIn == nullptr;
    if (list) std::printf("class %s, category %s\n", info.name, info.category);
    for (int32_t i = 0; i < count && list; ++i) {
        v3_param_info p;
        if (v3_cpp_obj(controller)->get_parameter_info(controller, i, &p) != V3_OK)
            return fail("parameter info");
        const double plain =
            v3_cpp_obj(controller)
                ->normalised_parameter_to_plain(controller, p.param_id, p.default_normalised_value);
        std::string flags;
        const std::pair<int32_t, const char*> names[] = {{V3_PARAM_CAN_AUTOMATE, " automate"},
                                                         {V3_PARAM_READ_ONLY, " read-only"},
                                                         {V3_PARAM_IS_BYPASS, " bypass"},
                                                         {V3_PARAM_IS_LIST, " list"},
                                                         {V3_PARAM_IS_HIDDEN, " hidden"}};
        for (const auto& [bit, name] : names)
            if (p.flags & bit) flags += name;
        v3_str_128 text = {};
        if (v3_cpp_obj(controller)
                ->get_parameter_string_for_value(controller, p.param_id, p.default_normalised_value, text) !=
            V3_OK)
            return fail("no text for a default");
        double back = -1.0;
        std::vector<int16_t> typed = wide(narrow(text).c_str());
        if (v3_cpp_obj(controller)
                ->get_parameter_value_for_string(controller, p.param_id, typed.data(), &back) == V3_OK)
            back = v3_cpp_obj(controller)->normalised_parameter_to_plain(controller, p.param_id, back);
        std::printf("param %u \"%s\" unit \"%s\" steps %d default %.9g (%.9g)%s text \"%s\" reads %.9g\n",
                    p.param_id, narrow(p.title).c_str(), narrow(p.units).c_str(), p.step_count,
                    p.default_normalised_value, plain, flags.c_str(), narrow(text).c_str(), back);
    }

    if (o.loadState != nullptr) {
        ByteStream stream;
        FILE* f = std::fopen(o.loadState, "rb");
        if (f == nullptr) return fail("the state cannot be read");
        for (int c; (c = std::fgetc(f)) != EOF;)
            stream.bytes.push_back(static_cast<char>(c));
        std::fclose(f);
        if (v3_cpp_obj(component)->set_state(component, stream.handle()) != V3_OK) return fail("set_state");
        // A host gives the controller the same chunk (here the same object where it is one).
        stream.pos = 0;
        if (separate && v3_cpp_obj(controller)->set_component_state(controller, stream.handle()) != V3_OK)
            return fail("set_component_state");
    }
    Changes first;
    for (const auto& [id, plainValue] : o.set)
        first.queues.emplace_back(
            id, v3_cpp_obj(controller)->plain_parameter_to_normalised(controller, id, plainValue));
    if (!o.set.empty() && o.runIn == nullptr) return fail("--set takes effect in a run: give --run");
    if (o.runIn != nullptr && runFile(component, first, o.runIn, o.runOut) != 0) return 1;
    if (o.loadState != nullptr || !o.set.empty()) {
        for (int32_t i = 0; i < count; ++i) {
            v3_param_info p;
            v3_cpp_obj(controller)->get_parameter_info(controller, i, &p);
            if (p.flags & (V3_PARAM_READ_ONLY | V3_PARAM_IS_HIDDEN)) continue;
            const double n = v3_cpp_obj(controller)->get_parameter_normalised(controller, p.param_id);
            v3_str_128 text = {};
            v3_cpp_obj(controller)->get_parameter_string_for_value(controller, p.param_id, n, text);
            std::printf("value %u \"%s\" %.9g \"%s\"\n", p.param_id, narrow(p.title).c_str(),
                        v3_cpp_obj(controller)->normalised_parameter_to_plain(controller, p.param_id, n),
                        narrow(text).c_str());
        }
    }
    if (o.saveState != nullptr) {
        ByteStream stream;
        if (v3_cpp_obj(component)->get_state(component, stream.handle()) != V3_OK) return fail("get_state");
        FILE* f = std::fopen(o.saveState, "wb");
        if (f == nullptr ||
            std::fwrite(stream.bytes.data(), 1, stream.bytes.size(), f) != stream.bytes.size() ||
            std::fclose(f) != 0)
            return fail("the state cannot be written");
    }

    if (program >= 0) {
        // The program parameter is the one flagged as a program change; its steps count the programs.
        for (int32_t i = 0; i < count; ++i) {
            v3_param_info p;
            v3_cpp_obj(controller)->get_parameter_info(controller, i, &p);
            if ((p.flags & V3_PARAM_PROGRAM_CHANGE) == 0 && narrow(p.title) != "Current Program") continue;
            const double normalised = p.step_count > 0 ? static_cast<double>(program) / p.step_count : 0.0;
            if (v3_cpp_obj(controller)->set_parameter_normalised(controller, p.param_id, normalised) != V3_OK)
                return fail("the program cannot be selected");
        }
        for (int32_t i = 0; i < count; ++i) {
            v3_param_info p;
            v3_cpp_obj(controller)->get_parameter_info(controller, i, &p);
            const double n = v3_cpp_obj(controller)->get_parameter_normalised(controller, p.param_id);
            std::printf("value %u \"%s\" %.9g\n", p.param_id, narrow(p.title).c_str(),
                        v3_cpp_obj(controller)->normalised_parameter_to_plain(controller, p.param_id, n));
        }
    }

    if (separate) {
        v3_cpp_obj_terminate(controller);
        v3_cpp_obj_unref(controller);
    } else {
        v3_cpp_obj_unref(controller);
    }
    v3_cpp_obj_terminate(component);
    v3_cpp_obj_unref(component);
    v3_cpp_obj_unref(factory);
    moduleExit(library);
    dlclose(library);
    return 0;
}
