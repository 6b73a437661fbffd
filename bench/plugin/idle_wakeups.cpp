// How often the plugin core's design thread wakes while nothing changes, and while one control moves now
// and then: a benchmark (it runs in real time), not a test. The audio side processes 256-frame blocks at
// 48 kHz at their real-time pace; the design thread sleeps on the platform's semaphore, wrapped here to
// count the waits that return.
// Usage: plugin_idle_wakeups [SECONDS]   (default 3 seconds per case)
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "deess_plugin.h"

using namespace zd::plugin;

namespace {

class CountingDoorbell final : public Doorbell {
public:
    CountingDoorbell() : inner_(makeSemaphoreDoorbell()) {}
    bool ok() const { return inner_ != nullptr; }
    void ring() noexcept override {
        rings.fetch_add(1, std::memory_order_relaxed);
        inner_->ring();
    }
    void wait() noexcept override {
        inner_->wait();
        wakes.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<long> rings{0}, wakes{0};

private:
    std::unique_ptr<Doorbell> inner_;
};

void run(const char* name, Landing landing, double seconds, int changesPerSecond) {
    CountingDoorbell bell;
    if (!bell.ok()) {
        std::printf("no semaphore\n");
        std::exit(1);
    }
    {
        Core core(2, 48000.0);
        core.setLanding(landing);
        if (!core.startDesignThread(&bell)) std::exit(1);
        core.activate();
        std::vector<float> in[2], out[2];
        for (int c = 0; c < 2; ++c) {
            in[c].assign(256, 0.0f);
            out[c].assign(256, 0.0f);
            for (int i = 0; i < 256; ++i)
                in[c][i] = 0.2f * std::sin(0.3f * static_cast<float>(i));
        }
        const float* ip[2] = {in[0].data(), in[1].data()};
        float* op[2] = {out[0].data(), out[1].data()};
        const auto period = std::chrono::duration<double>(256.0 / 48000.0);
        const long blocks = static_cast<long>(seconds * 48000.0 / 256.0);
        const long every = changesPerSecond > 0 ? static_cast<long>(48000.0 / 256.0 / changesPerSecond) : 0;
        auto next = std::chrono::steady_clock::now();
        for (long b = 0; b < blocks; ++b) {
            if (every > 0 && b % every == every / 2)
                core.setControl(kThreshold, -40.0f - static_cast<float>((b / every) % 10));
            core.process(ip, op, 256);
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            std::this_thread::sleep_until(next);
        }
    }
    // The last wake is the one that stops the thread.
    std::printf("%-40s %6.2f wake-ups a second (%ld rings, %ld wakes in %.0f s)\n", name,
                (bell.wakes.load() - 1) / seconds, bell.rings.load() - 1, bell.wakes.load() - 1, seconds);
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    run("at rest, sample-time landing", Landing::SampleTime, seconds, 0);
    run("at rest, landing when designed", Landing::WhenDesigned, seconds, 0);
    run("one change a second, sample-time", Landing::SampleTime, seconds, 1);
    run("ten changes a second, sample-time", Landing::SampleTime, seconds, 10);
    return 0;
}
