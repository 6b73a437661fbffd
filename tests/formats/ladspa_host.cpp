// A small LADSPA host of the tests' own, as the LADSPA hosts of the field run a plugin (sox, ffmpeg,
// applyplugin): control ports connected and set, then activate(), then run() block after block, a port
// changed between two blocks now and then. It
//   ladspa_host run PLUGIN.so IN.wav OUT.wav [--blocks N,N,...] [--set SYMBOL=VALUE]...
//                   [--at BLOCK SYMBOL=VALUE]... [--reference] [--count]
//       runs a 32-bit float WAV file through the plugin's first descriptor, the --set values on the ports
//       before activate(), the --at values before a given block; --reference and --count as for clap_host
//       (host_common.h; LADSPA cannot say that a host renders offline, so the reference is the real-time
//       rule, which a host running faster than real time meets once the plugin has seen it do so);
//   ladspa_host rates PLUGIN.so RATE...
//       instantiates the plugin at each rate and fails unless it accepts exactly those the core serves.
// Ports are found by their name, which is the core control's name ("Bypass" for the framework's bypass).
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host_common.h"
#include "ladspa/ladspa.h"

namespace {

using host::Audio;
using host::fail;

const LADSPA_Descriptor* load(const char* path) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) fail("cannot load", dlerror());
    auto entry = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(library, "ladspa_descriptor"));
    if (entry == nullptr) fail("no ladspa_descriptor", path);
    const LADSPA_Descriptor* d = entry(0);
    if (d == nullptr) fail("no plugin", path);
    return d;
}

unsigned long portOf(const LADSPA_Descriptor* d, const std::string& symbol) {
    const std::string name =
        symbol == "dpf_bypass" ? "Bypass" : zd::plugin::controlDescriptor(host::coreControl(symbol)).name;
    for (unsigned long p = 0; p < d->PortCount; ++p)
        if (LADSPA_IS_PORT_CONTROL(d->PortDescriptors[p]) && LADSPA_IS_PORT_INPUT(d->PortDescriptors[p]) &&
            name == d->PortNames[p])
            return p;
    fail("no control port", symbol);
}

int run(int argc, char** argv) {
    host::RunOptions o;
    if (!host::parseRunOptions(argc, argv, o) || o.offline || o.gestures || o.loadState || o.saveState)
        return 2;
    const Audio in = host::readWav(o.files[1]);
    const LADSPA_Descriptor* d = load(o.files[0]);
    LADSPA_Handle h = d->instantiate(d, in.rate);
    if (h == nullptr) fail("instantiate failed");

    std::vector<host::ParamEvent> events;
    for (const auto& [block, text] : o.settings) {
        const size_t eq = text.find('=');
        if (eq == std::string::npos) return 2;
        const std::string symbol = text.substr(0, eq);
        const float value = std::strtof(text.c_str() + eq + 1, nullptr);
        events.push_back({block, symbol, value, value, static_cast<uint32_t>(portOf(d, symbol))});
    }
    host::sortSchedule(events);

    // Every port connected, the controls to their defaults as the plugin reads them.
    std::vector<LADSPA_Data> ports(d->PortCount, 0.0f);
    size_t largest = 0;
    for (size_t n : o.pattern)
        largest = std::max(largest, n);
    std::vector<std::vector<float>> inBuffer(in.channels, std::vector<float>(largest));
    std::vector<std::vector<float>> outBuffer(in.channels, std::vector<float>(largest));
    int audioIn = 0, audioOut = 0;
    for (unsigned long p = 0; p < d->PortCount; ++p) {
        const LADSPA_PortDescriptor pd = d->PortDescriptors[p];
        if (LADSPA_IS_PORT_AUDIO(pd)) {
            const bool input = LADSPA_IS_PORT_INPUT(pd);
            int& k = input ? audioIn : audioOut;
            if (k >= in.channels) fail("the plugin's channels are not the file's");
            d->connect_port(h, p, (input ? inBuffer : outBuffer)[k++].data());
            continue;
        }
        d->connect_port(h, p, &ports[p]);
    }
    if (audioIn != in.channels || audioOut != in.channels) fail("the plugin's channels are not the file's");
    // The defaults the host does not set: as the core's controls start.
    zd::plugin::Core defaults(in.channels, in.rate);
    for (unsigned long p = 0; p < d->PortCount; ++p)
        if (LADSPA_IS_PORT_CONTROL(d->PortDescriptors[p]) && LADSPA_IS_PORT_INPUT(d->PortDescriptors[p])) {
            const std::string name = d->PortNames[p];
            if (name == "Bypass") continue;
            for (uint32_t id = 0; id < zd::plugin::kControlCount; ++id)
                if (name == zd::plugin::controlDescriptor(id).name) ports[p] = defaults.control(id);
        }
    size_t next = 0;
    for (; next < events.size() && events[next].block == SIZE_MAX; ++next)
        ports[events[next].id] = events[next].seen;
    if (d->activate != nullptr) d->activate(h);

    std::vector<size_t> blockStarts;
    for (size_t pos = 0, b = 0; pos < in.frames(); ++b) {
        blockStarts.push_back(pos);
        pos += std::min(o.pattern[b % o.pattern.size()], in.frames() - pos);
    }
    for (size_t k = next; k < events.size(); ++k)
        if (events[k].block >= blockStarts.size())
            fail("the schedule names a block past the end of the file");
    Audio out = in;
    long firstDesigns = 0;
    std::thread audio([&] {
        if (o.count) host::installWatch();
        size_t k = next;
        for (size_t b = 0; b < blockStarts.size(); ++b) {
            for (; k < events.size() && events[k].block == b; ++k)
                ports[events[k].id] = events[k].seen;
            const size_t pos = blockStarts[b];
            const size_t n = (b + 1 < blockStarts.size() ? blockStarts[b + 1] : in.frames()) - pos;
            for (int c = 0; c < in.channels; ++c)
                std::memcpy(inBuffer[c].data(), in.samples[c].data() + pos, n * sizeof(float));
            host::watch(o.count);
            d->run(h, n);
            host::watch(false);
            if (b == 0) firstDesigns = host::counts().designs;
            for (int c = 0; c < in.channels; ++c)
                std::memcpy(out.samples[c].data() + pos, outBuffer[c].data(), n * sizeof(float));
        }
    });
    audio.join();
    if (d->deactivate != nullptr) d->deactivate(h);
    d->cleanup(h);
    host::writeWav(o.files[2], out);
    std::printf("%zu frames in %zu blocks, %zu port changes\n", in.frames(), blockStarts.size(),
                events.size());
    if (o.count) host::checkCounts(static_cast<long>(events.size() - next), false, firstDesigns);
    if (o.compare) host::compareWithReference(out, host::reference(in, blockStarts, events, false));
    return 0;
}

int rates(int argc, char** argv) {
    if (argc < 4) return 2;
    const LADSPA_Descriptor* d = load(argv[2]);
    int bad = 0;
    for (int i = 3; i < argc; ++i) {
        const unsigned long rate = std::strtoul(argv[i], nullptr, 10);
        LADSPA_Handle h = d->instantiate(d, rate);
        const bool accepted = h != nullptr;
        if (accepted) d->cleanup(h);
        const bool expected = zd::plugin::Core::servesRate(static_cast<double>(rate));
        std::printf("%s Hz: %s%s\n", argv[i], accepted ? "accepted" : "refused",
                    accepted == expected ? ""
                    : expected           ? ", but the core serves it"
                                         : ", but the core cannot");
        if (accepted != expected) bad = 1;
    }
    return bad;
}

} // namespace

int main(int argc, char** argv) {
    host::gProgram = "ladspa_host";
    int status = 2;
    if (argc >= 2 && std::strcmp(argv[1], "run") == 0)
        status = run(argc, argv);
    else if (argc >= 2 && std::strcmp(argv[1], "rates") == 0)
        status = rates(argc, argv);
    if (status == 2)
        std::fprintf(stderr,
                     "usage: ladspa_host run PLUGIN.so IN.wav OUT.wav [--blocks N,...] [--set S=V]...\n"
                     "                       [--at BLOCK S=V]... [--reference] [--count]\n"
                     "       ladspa_host rates PLUGIN.so RATE...\n");
    return status;
}
