// The plugin core's event streams (the fuzz target's committed corpus, and streams drawn from a fixed
// seed) replayed under the thread sanitizer as a host runs them: the audio thread plays the stream while
// designs are made by the core's own design thread or by a host's worker thread, and a third thread
// reads the meters and the controls the whole time, as a host's UI does. Every check of the fuzz target
// holds here too; a data race is a sanitizer report. Usage: events_threads <corpus folder> [streams]
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "design_worker.h"
#include "plugin_events.h"

using namespace zd::plugin;
using Worker = lv2test::DesignWorker;

namespace {

// The designs are the other threads' business: where the stream asks for one, the audio thread only
// lets them run.
struct ThreadedHost final : fuzzcase::Host {
    void design(Core&) override { std::this_thread::sleep_for(std::chrono::microseconds(200)); }
};

uint64_t gFrames = 0;

std::string replay(const std::vector<uint8_t>& bytes, bool ownThread) {
    fuzzcase::Cursor in(bytes.data(), bytes.size());
    const std::unique_ptr<Core> core = fuzzcase::EventPlayer::makeCore(in);
    if (!core->ok()) return "";
    std::unique_ptr<Worker> worker;
    if (ownThread) {
        if (!core->startDesignThread()) return "no design thread";
    } else {
        worker = std::make_unique<Worker>(*core);
        core->useRunner(worker.get());
    }
    std::atomic<bool> stop{false};
    std::atomic<int> outOfRange{0};
    std::thread meters([&] {
        while (!stop.load(std::memory_order_acquire)) {
            const float reduction = core->meter(kReductionMeter), detector = core->meter(kDetectorMeter);
            if (!(reduction >= kReductionFloor && reduction <= 0.0f)) ++outOfRange;
            if (!(detector >= kDetectorFloor && detector <= kDetectorCeiling)) ++outOfRange;
            for (uint32_t id = 0; id < kControlCount; ++id)
                (void)core->control(id);
            std::this_thread::yield();
        }
    });
    ThreadedHost host;
    fuzzcase::EventPlayer player(*core, host);
    std::string problem = player.play(in);
    gFrames += player.played();
    stop.store(true, std::memory_order_release);
    meters.join();
    if (problem.empty() && outOfRange > 0) problem = "a meter read from another thread left its range";
    return problem;
}

std::vector<std::string> corpusFiles(const std::string& dir) {
    std::vector<std::string> files;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: events_threads <corpus folder> [streams]\n");
        return 2;
    }
    const int drawn = argc > 2 ? std::atoi(argv[2]) : 24;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> streams;
    for (const std::string& file : corpusFiles(argv[1])) {
        std::ifstream f(file, std::ios::binary);
        streams.emplace_back(file, std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {}));
    }
    if (streams.empty()) {
        std::fprintf(stderr, "events_threads: no streams in %s\n", argv[1]);
        return 2;
    }
    // Streams of random events, the same on every run: mostly audio and control changes.
    std::mt19937 random(32);
    for (int k = 0; k < drawn; ++k) {
        std::vector<uint8_t> bytes(600 + random() % 1400);
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(random());
        // A rate every stream can run at: the rate slot's edge tag with one of the common rates.
        bytes[1] = fuzzcase::kEdge;
        bytes[2] |= 0x80;
        streams.emplace_back("drawn stream " + std::to_string(k), bytes);
    }
    int failures = 0;
    for (size_t i = 0; i < streams.size(); ++i) {
        const std::string problem = replay(streams[i].second, i % 2 == 0);
        if (!problem.empty()) {
            std::printf("%s: %s\n", streams[i].first.c_str(), problem.c_str());
            ++failures;
        }
    }
    std::printf("%zu streams, %llu frames, %d failed\n", streams.size(),
                static_cast<unsigned long long>(gFrames), failures);
    return failures == 0 ? 0 : 1;
}
