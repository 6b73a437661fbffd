// Eight threads calling both entry points, each on state blocks of its own with shared parameters and
// table, give exactly the results of the same calls made one after another, and each thread keeps its
// own MXCSR. A member loaded and unloaded again and again gives the same results every time.
#include <doctest/doctest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "fpu_control.h"
#include "robust_host.h"
#include "robust_options.h"

namespace {

constexpr int kThreads = 8;
constexpr int kCallsPerThread = 3000;

// FNV-1a: a call's results in 64 bits, so that a long run need not keep them all.
uint64_t digest(const std::string& bytes) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char b : bytes)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

// A thread's own calls: one block (with its own state) per entry point and path, called in turn.
struct Worker {
    uint32_t mxcsr;
    std::vector<robust::Block*> blocks;
    std::vector<uint64_t> results;
    std::string problem;

    Worker(int index) {
        // Each thread its own rounding mode, flush-to-zero setting and status flags.
        mxcsr = 0x1F80u | (static_cast<uint32_t>(index % 4) << 13) | (index >= 4 ? 0x8000u : 0u) |
                (static_cast<uint32_t>(index * 11) & 0x3Fu);
        for (int stereo = 0; stereo < 2; ++stereo)
            for (const robust::Path& path : robust::kPaths)
                blocks.push_back(
                    new robust::Block(path, 256, static_cast<uint32_t>(100 + index * 8 + blocks.size())));
    }
    ~Worker() {
        for (robust::Block* b : blocks)
            delete b;
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void run(const robust::Member& member, const robust::Shared& shared, bool scoped) {
        const uint32_t saved = readMxcsr();
        for (int k = 0; k < kCallsPerThread; ++k) {
            const size_t which = static_cast<size_t>(k * 3 + static_cast<int>(mxcsr)) % blocks.size();
            writeMxcsr(mxcsr);
            blocks[which]->call(member.entry(which >= 4), shared);
            const uint32_t after = readMxcsr();
            const bool kept = scoped ? after == mxcsr : (after & ~0x3Fu) == (mxcsr & ~0x3Fu);
            if (!kept && problem.empty())
                problem = "MXCSR after call " + std::to_string(k) + " is not the thread's own";
            results.push_back(digest(blocks[which]->result()));
        }
        writeMxcsr(saved);
    }
};

TEST_CASE("eight threads give the sequential results and keep their own MXCSR") {
    const robust::Member member(robust::GMemberPath);
    REQUIRE_MESSAGE(member.loaded(), "cannot load ", robust::GMemberPath);
    const bool scoped = robust::GMemberScope != "none";
    for (bool listen : {false, true}) {
        const robust::Shared shared(listen);
        std::vector<Worker*> sequential, threaded;
        for (int t = 0; t < kThreads; ++t) {
            sequential.push_back(new Worker(t));
            threaded.push_back(new Worker(t));
        }
        for (Worker* w : sequential)
            w->run(member, shared, scoped);
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (Worker* w : threaded)
            threads.emplace_back([&, w] {
                start.arrive_and_wait();
                w->run(member, shared, scoped);
            });
        for (std::thread& t : threads)
            t.join();
        for (int t = 0; t < kThreads; ++t) {
            INFO("thread ", t, (listen ? ", listen" : ""));
            CHECK(threaded[t]->problem == "");
            CHECK(sequential[t]->problem == "");
            REQUIRE(threaded[t]->results.size() == sequential[t]->results.size());
            size_t differing = 0;
            for (size_t k = 0; k < threaded[t]->results.size(); ++k)
                differing += threaded[t]->results[k] != sequential[t]->results[k];
            CHECK(differing == 0);
        }
        for (int t = 0; t < kThreads; ++t) {
            delete sequential[t];
            delete threaded[t];
        }
    }
}

TEST_CASE("loading and unloading a member again and again changes no result") {
    const robust::Shared shared;
    std::vector<std::string> first;
    for (int cycle = 0; cycle < 1000; ++cycle) {
        {
            const robust::Member member(robust::GMemberPath);
            REQUIRE_MESSAGE(member.loaded(), "cannot load ", robust::GMemberPath, " in cycle ", cycle);
            // Every entry point and path, from a fresh state, in every cycle.
            for (int stereo = 0; stereo < 2; ++stereo)
                for (const robust::Path& path : robust::kPaths) {
                    robust::Block block(path, 64, 5);
                    block.call(member.entry(stereo != 0), shared);
                    if (cycle == 0)
                        first.push_back(block.result());
                    else if (block.result() != first[static_cast<size_t>(stereo * 4) +
                                                     static_cast<size_t>(&path - robust::kPaths)])
                        FAIL("cycle ", cycle, ": ", path.name, " differs from the first load");
                }
        }
        // The last handle is gone, so the member must really be unloaded.
        void* const still = dlopen(robust::GMemberPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (still != nullptr) {
            dlclose(still);
            FAIL("cycle ", cycle, ": the member stays loaded after dlclose");
        }
    }
}

} // namespace
