// Reading, the engine and writing on three threads at once: a reader thread fills blocks, the calling
// thread runs the engine over them, a writer thread empties them. A fixed set of blocks circulates, so
// memory is the same whatever the stream's length, and each stage sees every block in stream order, so
// the output does not depend on how many blocks there are or how the threads are scheduled.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "stream.h"

namespace deess {

// Interleaved frames in the form each stage needs; the buffers are sized once, before the run.
struct Block {
    std::vector<int16_t> shorts;
    std::vector<int32_t> ints;
    std::vector<float> floats;
    int frames = 0;
    // The meters of the stretches this block closed, for the writer's thread to gather.
    std::vector<Stretch> stretches;
    // The click guard's peaks for the settle points this block starts, measured by the reader's thread.
    std::vector<double> clickPeaks;
};

struct PipelineStages {
    // Reader thread: fills the block; returns its frames, 0 at the end, -1 on failure.
    std::function<int(Block&)> read;
    // Calling thread, in place.
    std::function<void(Block&)> process;
    // Writer thread: false on failure, which stops the other stages.
    std::function<bool(Block&)> write;
};

// Runs until the reader reaches the end and every block read is written, or a stage fails (false).
bool runPipeline(const PipelineStages& stages, std::vector<Block>& blocks);

} // namespace deess
