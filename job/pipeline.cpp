// One lock and one condition for the three stages: a hand-over happens once per block of thousands of
// frames, so contention is negligible, and a failure wakes every stage at once.
#include "pipeline.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace deess {
namespace {

// A queue of block indices that never holds more than the number of blocks, so it never grows.
class Ring {
public:
    explicit Ring(size_t capacity) : slots_(capacity) {}
    bool empty() const { return count_ == 0; }
    void push(int block) {
        // The slot after the last entry, wrapping round: with 4 slots, head 3 and count 2, the
        // block goes into slot 1. There is no check for a full ring, so callers must stay within
        // the capacity.
        slots_[(head_ + count_) % slots_.size()] = block;
        ++count_;
    }
    int pop() {
        const int block = slots_[head_];
        head_ = (head_ + 1) % slots_.size();
        --count_;
        return block;
    }

private:
    std::vector<int> slots_;
    size_t head_ = 0, count_ = 0;
};

} // namespace

// Block indices circulate from free to filled to processed and back. Whichever stage popped an
// index owns that block until it pushes it on, which is why read, process and write run without
// the lock. Each ring is first in, first out with one thread per stage, so blocks are written in
// the order read. blocks must not be empty, or the reader would wait for a free one without end.
bool runPipeline(const PipelineStages& stages, std::vector<Block>& blocks) {
    std::mutex lock;
    std::condition_variable changed;
    Ring free(blocks.size()), filled(blocks.size()), processed(blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i)
        free.push(static_cast<int>(i));
    bool readDone = false, engineDone = false, failed = false;

    std::thread reader([&] {
        for (;;) {
            int block;
            {
                std::unique_lock<std::mutex> guard(lock);
                changed.wait(guard, [&] { return failed || !free.empty(); });
                if (failed) return;
                block = free.pop();
            }
            const int frames = stages.read(blocks[block]);
            std::lock_guard<std::mutex> guard(lock);
            if (frames <= 0) {
                // Zero frames is a normal end and a negative count a failure; the "or" keeps a
                // failure the writer has already recorded.
                failed = failed || frames < 0;
                readDone = true;
                changed.notify_all();
                return;
            }
            blocks[block].frames = frames;
            filled.push(block);
            changed.notify_all();
        }
    });
    std::thread writer([&] {
        for (;;) {
            int block;
            {
                std::unique_lock<std::mutex> guard(lock);
                changed.wait(guard, [&] { return failed || !processed.empty() || engineDone; });
                // engineDone alone does not stop the writer: it leaves only once processed is
                // empty, so the last blocks are still written. A failure drops whatever is queued.
                if (failed || processed.empty()) return;
                block = processed.pop();
            }
            const bool ok = stages.write(blocks[block]);
            std::lock_guard<std::mutex> guard(lock);
            if (ok)
                free.push(block);
            else
                failed = true;
            changed.notify_all();
        }
    });
    for (;;) {
        int block;
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait(guard, [&] { return failed || !filled.empty() || readDone; });
            // Blocks read before readDone was set are still processed, because the loop ends only
            // when filled is empty too.
            if (failed || filled.empty()) break;
            block = filled.pop();
        }
        stages.process(blocks[block]);
        std::lock_guard<std::mutex> guard(lock);
        processed.push(block);
        changed.notify_all();
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        // Set only after the last push to processed, so a writer that sees it with an empty ring
        // knows no more will come.
        engineDone = true;
        changed.notify_all();
    }
    // Both threads use this function's locals by reference, so they must finish before it returns;
    // after the joins failed can be read without the lock.
    reader.join();
    writer.join();
    return !failed;
}

} // namespace deess
