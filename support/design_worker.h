// A host's worker for the plugin core in tests: a thread that runs the core's pending design whenever the
// audio thread asks (as an LV2 host's worker does), looking every 200 microseconds.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "deess_plugin.h"

namespace lv2test {

class DesignWorker final : public zd::plugin::DesignRunner {
public:
    explicit DesignWorker(zd::plugin::Core& core) : core_(core), thread_([this] { loop(); }) {}
    ~DesignWorker() override {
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
    zd::plugin::Core& core_;
    std::atomic<bool> asked_{false}, stop_{false};
    std::thread thread_;
};

} // namespace lv2test
