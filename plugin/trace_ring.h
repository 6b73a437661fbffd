// What the audio thread shows a GUI: one point of meters per stretch of audio, handed over through a
// fixed single-producer, single-consumer ring. The audio thread only writes slots it owns and publishes
// them with one atomic store: no allocation, lock or system call, whatever the GUI does. Nothing is lost
// between two GUI frames: every block's peaks fold into the point being filled, and a point that finds
// the ring full keeps folding the next blocks into itself until the GUI has made room, so a peak is
// shown late at worst, never dropped.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace zd::plugin {

struct TracePoint {
    float inputPeak = 0.0f;     // largest |input| sample, linear
    float outputPeak = 0.0f;    // largest |output| sample, linear
    float detectorDb = -120.0f; // highest detection-band level, dBFS
    float thresholdDb = 0.0f;   // the threshold in force at the end (it moves in relative mode), dBFS
    float reductionDb = 0.0f;   // deepest reduction heard, dB (0 or below)
    uint32_t frames = 0;        // audio frames the point covers
    float seconds = 0.0f;       // and their time

    // Folds a later stretch into this one: peaks and the deepest reduction kept, the threshold the
    // latest.
    void fold(const TracePoint& later) {
        inputPeak = std::max(inputPeak, later.inputPeak);
        outputPeak = std::max(outputPeak, later.outputPeak);
        detectorDb = std::max(detectorDb, later.detectorDb);
        reductionDb = std::min(reductionDb, later.reductionDb);
        thresholdDb = later.thresholdDb;
        // Saturates: a point that waits for a GUI for days still counts as a long one.
        seconds += later.seconds;
        frames = later.frames > 0x7fffffffu - frames ? 0x7fffffffu : frames + later.frames;
    }
};

class TraceRing {
public:
    static constexpr uint32_t kSize = 4096; // 40 s of 10 ms points: the GUI drains it every frame

    // The audio thread: one block's meters. A point is published once it covers `pointFrames`.
    void add(const TracePoint& block, uint32_t pointFrames) noexcept {
        if (filling_.frames == 0)
            filling_ = block;
        else
            filling_.fold(block);
        if (filling_.frames < pointFrames) return;
        const uint32_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_.load(std::memory_order_acquire) >= kSize) return; // full: keep folding
        slots_[head % kSize] = filling_;
        head_.store(head + 1, std::memory_order_release);
        filling_ = TracePoint();
    }

    // The GUI thread: the oldest point not yet taken; false when there is none.
    bool take(TracePoint& point) noexcept {
        const uint32_t tail = tail_.load(std::memory_order_relaxed);
        if (tail == head_.load(std::memory_order_acquire)) return false;
        point = slots_[tail % kSize];
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // The GUI thread, when it opens: what piled up while no GUI read is dropped.
    void skipToNow() noexcept {
        tail_.store(head_.load(std::memory_order_acquire), std::memory_order_release);
    }

private:
    TracePoint slots_[kSize];
    TracePoint filling_; // the audio thread's alone
    std::atomic<uint32_t> head_{0}, tail_{0};
};

} // namespace zd::plugin
