// A host's worker for the plugin core's thread tests: a thread that runs the core's pending design
// whenever the audio thread asks, polling a flag that the request sets (the request itself never
// blocks or makes a system call).
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "deess_plugin.h"

namespace zd::plugin {

class Worker final : public DesignRunner {
public:
    explicit Worker(Core& core) : core_(core), thread_([this] { loop(); }) {}
    ~Worker() override {
        stop_ = true;
        thread_.join();
    }
    bool requestDesign() noexcept override {
        asked_.store(true, std::memory_order_release);
        return true;
    }

private:
    void loop() {
        while (!stop_)
            if (asked_.exchange(false, std::memory_order_acq_rel))
                core_.runPendingDesign();
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    Core& core_;
    std::atomic<bool> asked_{false}, stop_{false};
    std::thread thread_;
};

} // namespace zd::plugin
