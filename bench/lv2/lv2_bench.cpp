// The LV2 plugins' run() timed as a host calls it (lilv, the host's buffers, 256-frame blocks), with the
// controls static, one control changed per block, and every control changed per block, at 48 and
// 192 kHz, with the host's worker in a thread of its own and without one (the plugin's own design
// thread). Prints markdown: median, 99th percentile and largest time of a run() call, and the 99th
// percentile against the static one's. Not a test: figures depend on the machine and its load.
// Usage: lv2_bench [blocks per case]; LV2_PATH names dist/lv2.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "lilv_host.h"

namespace {

using namespace lv2host;
using lv2test::testSignal;

enum class Automation { Static, OneControl, EveryControl };
const char* name(Automation a) {
    return a == Automation::Static       ? "static"
           : a == Automation::OneControl ? "one control a block"
                                         : "every control a block";
}

// The automated controls move across their whole range; the switches toggle.
void automate(Controls& c, const std::vector<float>& minimum, const std::vector<float>& maximum, int channels,
              uint32_t block, Automation a) {
    static constexpr uint32_t ids[] = {kFrequency, kThreshold, kRatio,  kRange,   kAttack,    kRelease,
                                       kMode,      kSplit,     kListen, kEnabled, kBandwidth, kKnee};
    const uint32_t count = sizeof ids / sizeof ids[0];
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t id = ids[k];
        if (a == Automation::Static || (a == Automation::OneControl && k != block % count)) continue;
        const uint32_t port = portOf(id, channels);
        const double phase = std::fmod(block * 0.6180339887 + id * 0.137, 1.0);
        const bool toggle = id == kMode || id == kListen || id == kEnabled;
        c.v[id] = toggle ? static_cast<float>((block / count + id) % 2)
                         : static_cast<float>(minimum[port] + phase * (maximum[port] - minimum[port]));
    }
}

struct Figures {
    double median, p99, largest; // microseconds
};

Figures measure(const char* uri, double rate, WorkerMode mode, Automation a, uint32_t blocks) {
    const uint32_t frames = 256;
    Instance inst(uri, rate, mode);
    if (!inst.valid()) {
        std::fprintf(stderr, "lv2_bench: %s does not instantiate at %g Hz\n", uri, rate);
        std::exit(1);
    }
    std::vector<float> minimum(lilv_plugin_get_num_ports(inst.plugin())), maximum(minimum.size());
    lilv_plugin_get_port_ranges_float(inst.plugin(), minimum.data(), maximum.data(), nullptr);
    const Signal signal = testSignal(inst.channels(), rate, frames * 64, 7);
    std::vector<float> in[2], out[2];
    for (int c = 0; c < inst.channels(); ++c) {
        in[c].assign(frames, 0.0f);
        out[c].assign(frames, 0.0f);
    }
    inst.activate();
    inst.connectAudio(in, out);
    std::vector<double> times;
    times.reserve(blocks);
    for (uint32_t b = 0; b < blocks + 200; ++b) {
        for (int c = 0; c < inst.channels(); ++c)
            std::copy_n(signal[c].begin() + (b % 64) * frames, frames, in[c].begin());
        automate(inst.controls, minimum, maximum, inst.channels(), b, a);
        const auto t0 = std::chrono::steady_clock::now();
        inst.runOnly(frames);
        const auto t1 = std::chrono::steady_clock::now();
        if (b >= 200)
            times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count()); // warmed up
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[static_cast<size_t>(0.99 * (times.size() - 1))], times.back()};
}

} // namespace

int main(int argc, char** argv) {
    const uint32_t blocks = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 20000;
    std::printf("run() of 256 frames, %u blocks a case, microseconds\n\n", blocks);
    std::printf("| plugin | rate | designs run in | controls | median | 99th percentile | largest | 99th / "
                "static |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const char* uri : {kMonoUri, kStereoUri})
        for (const double rate : {48000.0, 192000.0})
            for (const WorkerMode mode : {WorkerMode::Threaded, WorkerMode::None}) {
                double staticP99 = 0.0;
                for (const Automation a :
                     {Automation::Static, Automation::OneControl, Automation::EveryControl}) {
                    const Figures f = measure(uri, rate, mode, a, blocks);
                    if (a == Automation::Static) staticP99 = f.p99;
                    std::printf("| %s | %.0f kHz | %s | %s | %.1f | %.1f | %.1f | %.2fx |\n",
                                uri == kMonoUri ? "mono" : "stereo", rate / 1000.0,
                                mode == WorkerMode::Threaded ? "host's worker" : "plugin's thread", name(a),
                                f.median, f.p99, f.largest, f.p99 / staticP99);
                }
            }
    return 0;
}
