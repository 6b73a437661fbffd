// The plugin core's hand-off between the audio thread and the design side, under the thread sanitizer:
// the audio thread processes blocks while a parameter thread moves the controls, with designs made by the
// core's own thread or by a host's worker thread, across deactivate/activate, and the instance destroyed
// while designs are still coming. A data race the run meets (the design side against itself when
// activate() designs beside the design thread, a control written while process() reads it, a slot
// touched by both sides) is a sanitizer report, and the test fails on the first one.
// Usage: core_threads (no arguments).
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "deess_plugin.h"
#include "design_worker.h"

using namespace zd::plugin;

namespace {

using Worker = lv2test::DesignWorker;

bool run(bool ownThread, int channels) {
    Core core(channels, 48000.0);
    if (!core.ok()) return false;
    std::unique_ptr<Worker> worker;
    if (ownThread) {
        if (!core.startDesignThread()) return false;
    } else {
        worker = std::make_unique<Worker>(core);
        core.useRunner(worker.get());
    }
    std::atomic<bool> stop{false};
    std::thread parameters([&] {
        for (int k = 0; !stop; ++k) {
            core.setControl(kThreshold, -20.0f - static_cast<float>(k % 40));
            core.setControl(kKnee, static_cast<float>(k % 13));
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    std::vector<float> in[2], out[2];
    for (int c = 0; c < 2; ++c) {
        in[c].resize(256);
        out[c].resize(256);
        for (int i = 0; i < 256; ++i)
            in[c][i] = 0.3f * std::sin(0.7f * static_cast<float>(i + c));
    }
    const float* ins[2] = {in[0].data(), in[1].data()};
    float* outs[2] = {out[0].data(), out[1].data()};
    bool finite = true;
    core.activate();
    // Blocks come at a tenth of real time, and the audio thread's own changes now and then only, so that
    // designs often land while nothing else passes between the threads: only the hand-off itself then
    // orders the design side's writes before the audio thread's reads.
    for (int block = 0; block < 3000; ++block) {
        if (block % 40 == 0) {
            core.setControl(kMode, block % 80 < 40 ? 0.0f : 1.0f);
            core.setControl(kFrequency, 3000.0f + 500.0f * static_cast<float>(block % 7));
            core.setControl(kListen, block % 600 < 40 ? 1.0f : 0.0f);
        }
        core.process(ins, outs, 256);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        for (int c = 0; c < channels; ++c)
            for (float v : out[c])
                finite = finite && std::isfinite(v);
        if (block % 1000 == 999) {
            core.deactivate();
            core.activate();
        }
    }
    stop = true;
    parameters.join();
    // The last request lands: blocks go on until nothing is pending (a generous bound).
    bool landed = false;
    for (int block = 0; block < 20000 && !landed; ++block) {
        core.process(ins, outs, 256);
        landed = !core.designPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!landed) std::printf("the last design did not land\n");
    // Then the core goes with a design in flight.
    core.setControl(kRelease, 4000.0f);
    core.process(ins, outs, 256);
    return finite && landed;
}

} // namespace

int main() {
    bool ok = true;
    for (const bool ownThread : {true, false})
        for (const int channels : {1, 2}) {
            const bool fine = run(ownThread, channels);
            std::printf("%s, %d channel(s): %s\n", ownThread ? "own design thread" : "host's worker",
                        channels, fine ? "ok" : "FAILED");
            ok = ok && fine;
        }
    return ok ? 0 : 1;
}
