// The stereo LV2 plugin's run() over a file's samples as a host calls it (lilv, the host's planar buffers,
// blocks of 256 and 4096 frames, the controls at their defaults), beside the same engine alone: the
// x86-64 member loaded by path, its linked stereo path called out of place in 64-frame calls on planar
// buffers, with the plugin's design at the same defaults. Each is timed over the whole file in turn, round
// after round, only the calls themselves counted. Prints one line per case: its name and the median
// seconds per pass. A benchmark, not a test. Usage: plugin_blocks MEMBER FILE [rounds]; LV2_PATH names
// dist/lv2.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DSRecords.h"
#include "deess_design.h"
#include "file_samples.h"
#include "lilv_host.h"

namespace {

using Clock = std::chrono::steady_clock;
using lv2host::Signal;

double memberPass(DSProcessFunction* stereo, const DeessDesign& design, const Signal& in, Signal& out) {
    ProcessState state;
    deess_init_state(&state);
    const float* table = design.table;
    int32_t processed = 0;
    const size_t frames = in[0].size();
    const auto start = Clock::now();
    for (size_t at = 0; at < frames; at += 64) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(64, frames - at));
        const ChannelBuffer ib[2] = {{const_cast<float*>(in[0].data() + at), 1, kSampleFormatFloat32, 0, 0},
                                     {const_cast<float*>(in[1].data() + at), 1, kSampleFormatFloat32, 0, 0}};
        const ChannelBuffer ob[2] = {{out[0].data() + at, 1, kSampleFormatFloat32, 0, 0},
                                     {out[1].data() + at, 1, kSampleFormatFloat32, 0, 0}};
        stereo(ib, 2, n, ob, 0, &processed, &design.params, &state, &table);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The host copies each block into and out of its buffers (untimed); only run() is counted.
double pluginPass(uint32_t block, double rate, const Signal& in, Signal& out) {
    lv2host::Instance plugin(lv2host::kStereoUri, rate);
    if (!plugin.valid()) {
        std::fprintf(stderr, "plugin_blocks: the stereo plugin does not instantiate\n");
        std::exit(1);
    }
    std::vector<float> bin[2], bout[2];
    for (int c = 0; c < 2; ++c) {
        bin[c].assign(block, 0.0f);
        bout[c].assign(block, 0.0f);
    }
    plugin.activate();
    plugin.connectAudio(bin, bout);
    const size_t frames = in[0].size();
    Clock::duration spent{};
    for (size_t at = 0; at < frames; at += block) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, frames - at));
        for (int c = 0; c < 2; ++c)
            std::copy_n(in[c].begin() + static_cast<long>(at), n, bin[c].begin());
        const auto t0 = Clock::now();
        plugin.runOnly(n);
        spent += Clock::now() - t0;
        for (int c = 0; c < 2; ++c)
            std::copy_n(bout[c].begin(), n, out[c].begin() + static_cast<long>(at));
    }
    return std::chrono::duration<double>(spent).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: plugin_blocks MEMBER FILE [rounds]\n");
        return 2;
    }
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    auto* stereo = library ? reinterpret_cast<DSProcessFunction*>(dlsym(library, "DSSproc")) : nullptr;
    if (stereo == nullptr) {
        std::fprintf(stderr, "%s: not a member\n", argv[1]);
        return 1;
    }
    FileSamples file;
    std::string error;
    if (!readFileSamples(argv[2], file, error, true) || file.channels != 2) {
        std::fprintf(stderr, "%s\n", error.empty() ? "a stereo file is needed" : error.c_str());
        return 1;
    }
    Signal in(2, std::vector<float>(static_cast<size_t>(file.frames))), out = in;
    for (size_t i = 0; i < in[0].size(); ++i) {
        in[0][i] = file.f32[2 * i];
        in[1][i] = file.f32[2 * i + 1];
    }

    DeessSettings settings;
    deess_default_settings(&settings, file.rate);
    DeessDesign design;
    if (deess_design(&settings, &design, nullptr, 0) != DEESS_OK) return 1;

    struct Case {
        const char* name;
        uint32_t block; // 0: the member alone
    };
    const Case cases[] = {{"member alone, out of place, 64-frame calls", 0},
                          {"plugin run(), 256-frame blocks", 256},
                          {"plugin run(), 4096-frame blocks", 4096}};
    std::vector<double> times[3];
    memberPass(stereo, design, in, out); // warms caches and clocks up
    for (int r = 0; r < rounds; ++r)
        for (int k = 0; k < 3; ++k)
            times[k].push_back(cases[k].block == 0 ? memberPass(stereo, design, in, out)
                                                   : pluginPass(cases[k].block, file.rate, in, out));
    for (int k = 0; k < 3; ++k) {
        std::sort(times[k].begin(), times[k].end());
        std::printf("%s\t%.5f\n", cases[k].name, times[k][times[k].size() / 2]);
    }
    return 0;
}
