// The schedule: in which order the frame loops run the stages of a block's frames.
//
// Every frame runs the kStageCount stages of Stage in order (DSStages.h); a stage keeps its own state words
// and takes what the stage before it left in a handoff or in the frame's values. Run in frame order, a
// frame's chain is one long dependency: about a hundred cycles of latency, while the processor holds only
// about two frames of instructions in flight. So the steady loop is pipelined: iteration t runs stage s on
// frame t - lag(s), the stages of the most lagging frame first and each frame's stages in order, so that a
// stage reads its slot before the stage before it fills that slot again. The stages of one iteration that lag
// differently are independent of one another, and only each stage's own recurrence binds one iteration to
// the next. The same operations on the same values, in each frame's order, give the same bits. The first and
// last kMaxLag iterations skip the stages that have no frame.
//
// What a stage hands to the next waits in a Handoff, taken later in the same iteration or in the one after,
// before the stage that writes it runs again; what a frame keeps to its last stage waits in its FrameValues,
// one of kFramesInFlight slots. A history pair's two words take turns, frame j's value replacing frame
// j - 2's in word j & 1, so that no word moves from one iteration to the next; the steady loop runs two
// iterations a turn, so that each knows its parity at compile time.
//
// The lags suit the unit:
// - SSE2: the sections hand on to each other one iteration later, and run in lanes (DSLanes.h): section 1 of
//   frame t beside section 4 of frame t - 3, sections 2 and 3 of frames t - 1 and t - 2 side by side. From
//   the level detector on, a stage's path from its input to its output is longer than an iteration, so each
//   takes two, and its frame's values arrive when it needs them instead of holding the instructions after
//   them. Those stages hand on through two handoffs, one for even and one for odd iterations.
// - x87: the eight-register stack holds the values of about one frame, not those of nine: there the sections
//   go in pairs, and so do the smoothers and the split. The level detector and the lookup each take an
//   iteration of their own: both end in a long chain of six-cycle x87 operations (the envelope's through its
//   rounded store and reload, the lookup's through the rounding to an integer), which one iteration does not
//   hold twice. No stage takes more than one iteration from the stage before it, so one handoff serves.
//
// A block whose outputs could feed a later frame's inputs runs frame by frame instead
// (outputsFeedLaterFrames).
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "DSStages.h"

namespace ds {

// The lag of each stage, in Stage's order: Section1 to Section4, Level, Lookup, Smoothers, Split, Output.
#if ZD_X87_DOUBLE
inline constexpr int kStageLag[kStageCount] = {0, 0, 1, 1, 2, 3, 4, 4, 5};
// Whether stage s takes its handoff from two iterations before its own: no stage does.
constexpr bool handsOnOverTwoIterations(Stage) { return false; }
#else
inline constexpr int kStageLag[kStageCount] = {0, 1, 2, 3, 5, 7, 9, 11, 13};
// Whether stage s takes its handoff from two iterations before its own: those from the level detector on.
constexpr bool handsOnOverTwoIterations(Stage s) { return s >= Stage::Level; }
#endif
constexpr int lagOf(Stage s) { return kStageLag[static_cast<int>(s)]; }
inline constexpr int kMaxLag = lagOf(Stage::Output);
inline constexpr int kFramesInFlight = 16; // a power of two, more than kMaxLag
static_assert(kMaxLag < kFramesInFlight);

// What an edit of the lags must keep: each frame's stages in order (no lag below the one before it), and
// every handoff read from the slot its writer filled and before the writer fills it again. Through the one
// handoff that is in the same iteration or the next; through the pair, in the same iteration or two later.
// The first stage on the pair takes its input from the frame's values, which any lag may read.
constexpr bool lagsKeepHandoffs() {
    for (int s = 1; s < kStageCount; ++s) {
        const int step = kStageLag[s] - kStageLag[s - 1];
        const bool pair = handsOnOverTwoIterations(static_cast<Stage>(s));
        const bool pairBefore = handsOnOverTwoIterations(static_cast<Stage>(s - 1));
        if (step < 0 || (!pair && step > 1) || (pair && pairBefore && step != 0 && step != 2)) return false;
    }
    return true;
}
static_assert(lagsKeepHandoffs());

// The k-th stage an iteration runs: the most lagging frame first, each frame's stages in order.
constexpr Stage stageRunAt(int k) {
    for (int lag = kMaxLag; lag >= 0; --lag)
        for (int s = 0; s < kStageCount; ++s)
            if (kStageLag[s] == lag && k-- == 0) return static_cast<Stage>(s);
    return Stage::Output;
}

// One iteration. kParity is t's parity where the caller knows it at compile time, else -1. kInLanes: the
// sections run in lanes, told so by a LaneStep.
template <bool kEdges, bool kInLanes, int kParity, typename StageFunction, int... kStage>
DS_INLINE void pipelineIteration(int32_t t, int32_t frameCount, StageFunction& stage, Handoff& h,
                                 Handoff* later, FrameValues* frames, std::integer_sequence<int, kStage...>) {
    (
        [&]() __attribute__((always_inline)) {
            constexpr Stage s = stageRunAt(kStage);
            constexpr int lag = lagOf(s);
            const int32_t frame = t - lag;
            if (kEdges && (frame < 0 || frame >= frameCount)) return;
            FrameValues& v = frames[frame & (kFramesInFlight - 1)];
            Handoff& hs = handsOnOverTwoIterations(s) ? later[kParity < 0 ? (t & 1) : kParity] : h;
            if constexpr (kInLanes)
                stage(std::integral_constant<Stage, s>{},
                      LaneStep<kParity>{&frames[(t - lagOf(Stage::Section4)) & (kFramesInFlight - 1)]}, hs,
                      v);
            else if constexpr (kParity < 0)
                stage(std::integral_constant<Stage, s>{}, frame & 1, hs, v);
            else
                stage(std::integral_constant<Stage, s>{}, std::integral_constant<int, (kParity - lag) & 1>{},
                      hs, v);
        }(),
        ...);
}

// Sections is the frame loop's detector (DetectorOf): where it runs the sections in lanes, its LaneScope
// enters them before the steady iterations and leaves them after.
template <typename StageFunction, typename Sections>
DS_INLINE int runPipelined(int32_t frameCount, StageFunction& stage, Sections& sections,
                           const WorkingCoefficients& c) {
    constexpr auto stages = std::make_integer_sequence<int, kStageCount>{};
    constexpr int kFirstFull = kMaxLag;
    constexpr bool kInLanes = Sections::kInLanes;
    Handoff h{};
    Handoff later[2]{};
    FrameValues frames[kFramesInFlight];
    int32_t t = 0;
    for (; t < kFirstFull; ++t)
        pipelineIteration<true, false, -1>(t, frameCount, stage, h, later, frames, stages);
    constexpr int kFirst = kFirstFull & 1, kSecond = (kFirstFull + 1) & 1;
    // Lanes are entered only where a steady iteration follows.
    if (!kInLanes || t + 1 < frameCount) {
        const typename Sections::LaneScope lanes(sections, c, h, t);
        for (; t + 1 < frameCount; t += 2) {
            pipelineIteration<false, kInLanes, kFirst>(t, frameCount, stage, h, later, frames, stages);
            pipelineIteration<false, kInLanes, kSecond>(t + 1, frameCount, stage, h, later, frames, stages);
        }
    }
    for (; t < frameCount + kFirstFull; ++t)
        pipelineIteration<true, false, -1>(t, frameCount, stage, h, later, frames, stages);
    return frameCount & 1;
}

// One frame after another, every stage of a frame before the next frame begins. What a frame hands on lives
// for that frame only, so that its values may stay in registers (on the x87 unit a long double in memory
// costs dearly).
template <typename StageFunction, int... kStage>
DS_INLINE int runFrameByFrame(int32_t frameCount, StageFunction& stage,
                              std::integer_sequence<int, kStage...>) {
    for (int32_t frame = 0; frame < frameCount; ++frame) {
        Handoff h;
        FrameValues v;
        (stage(std::integral_constant<Stage, static_cast<Stage>(kStage)>{}, InOrder{}, h, v), ...);
    }
    return 0;
}

// The byte range [low, high) that a channel's frames cover; false where it wraps around the address space
// or reaches too far to be told apart from a wrap.
inline bool channelRange(const ChannelBuffer& b, int32_t frameCount, uint32_t sampleBytes, uint64_t& low,
                         uint64_t& high) {
    // Every sum below stays within int64: an address and a span of at most kAddressEnd each. The span's
    // bound takes the widest sample (4 bytes), so that no 64-bit division is needed, which 32-bit code
    // would import from the compiler's runtime.
    constexpr int64_t kAddressEnd = sizeof(uintptr_t) == 4 ? int64_t{1} << 32 : int64_t{1} << 62;
    constexpr int64_t kSpanLimit = kAddressEnd / 4;
    const int64_t first = static_cast<int64_t>(reinterpret_cast<uintptr_t>(b.data));
    const int64_t span = int64_t{b.stride} * (frameCount - 1); // samples; at most 2^62 in size
    if (first < 0 || first >= kAddressEnd || span > kSpanLimit || -span > kSpanLimit) return false;
    const int64_t last = first + span * sampleBytes;
    const int64_t lo = first < last ? first : last;
    const int64_t hi = (first < last ? last : first) + sampleBytes;
    if (lo < 0 || hi > kAddressEnd) return false;
    low = static_cast<uint64_t>(lo);
    high = static_cast<uint64_t>(hi);
    return true;
}

// Whether some frame j writes a byte of its sample of `out` that a later frame k > j reads from `in`, for two
// channels of one stride whose byte ranges meet. Frame j's sample lies at out + P j and frame k's at in + P k
// (P the stride in bytes), so they share a byte where |P (j - k) - D| < sampleBytes, D = in - out: only for
// j - k within one step of D / P. So an interleaved channel, D a whole number of samples that is not a
// multiple of the stride, never meets another; in place (D = 0) each frame writes what it alone read; an
// output that trails its input (D / P > 0) writes what earlier frames read.
inline bool sameStrideFeedsLater(const ChannelBuffer& out, const ChannelBuffer& in, int32_t frameCount,
                                 uint32_t sampleBytes) {
    if (frameCount < 2) return false;
    const int64_t size = sampleBytes;
    const int64_t d = static_cast<int64_t>(reinterpret_cast<uintptr_t>(in.data)) -
                      static_cast<int64_t>(reinterpret_cast<uintptr_t>(out.data));
    const int64_t step = int64_t{out.stride} * size;
    // One sample written and read again by every frame (the ranges meet, so |D| < sampleBytes).
    if (step == 0) return true;
    // floor(D / P) from the magnitudes: without a division where |D| < |P| (channels of one frame, as
    // interleaved ones are, or in place), else divided in the address width: |D| is a distance between
    // two addresses, and |P| (frameCount - 1) the channel's span, so both fit (no 64-bit division in
    // 32-bit code).
    const uintptr_t a = static_cast<uintptr_t>(d < 0 ? -d : d);
    const uintptr_t p = static_cast<uintptr_t>(step < 0 ? -step : step);
    const bool negative = (d < 0) != (step < 0) && a != 0;
    int64_t q = negative ? -1 : 0;
    if (a >= p) {
        const int64_t whole = static_cast<int64_t>(a / p);
        q = negative ? -whole - (a % p != 0 ? 1 : 0) : whole;
    }
    // Frames j and j - lag, where lag is j - k for a later frame k.
    auto meets = [&](int64_t lag) {
        if (lag >= 0 || lag <= -int64_t{frameCount}) return false;
        const int64_t gap = step * lag - d;
        return gap < size && -gap < size;
    };
    return meets(q) || meets(q + 1);
}

// Whether a frame could read what an earlier frame wrote: an output channel that shares a byte with a later
// frame's input sample, or overlaps the gain table. Such a block must run frame by frame to read what the
// frame order gives it. Channels of one stride are judged sample by sample (so interleaved buffers processed
// in place keep the pipeline); channels of different strides whose ranges meet are taken to feed later
// frames, since no host lays out its buffers that way.
inline bool outputsFeedLaterFrames(const ChannelBuffer* inputs, int inputCount, const ChannelBuffer* outputs,
                                   int outputCount, int32_t frameCount, uint32_t sampleBytes,
                                   const float* table) {
    const uint64_t tableLow = reinterpret_cast<uintptr_t>(table);
    const uint64_t tableHigh = tableLow + (kMaxGainIndex + 1) * sizeof(float);
    for (int o = 0; o < outputCount; ++o) {
        uint64_t outLow, outHigh;
        if (!channelRange(outputs[o], frameCount, sampleBytes, outLow, outHigh)) return true;
        if (outLow < tableHigh && tableLow < outHigh) return true;
        for (int i = 0; i < inputCount; ++i) {
            // In place: each frame rewrites what it alone read (and the range is the output's, checked).
            if (inputs[i].data == outputs[o].data && inputs[i].stride == outputs[o].stride &&
                inputs[i].stride != 0)
                continue;
            uint64_t inLow, inHigh;
            if (!channelRange(inputs[i], frameCount, sampleBytes, inLow, inHigh)) return true;
            if (outLow >= inHigh || inLow >= outHigh) continue;
            if (inputs[i].stride != outputs[o].stride ||
                sameStrideFeedsLater(outputs[o], inputs[i], frameCount, sampleBytes))
                return true;
        }
    }
    return false;
}

// Runs every stage of every frame; returns what tells the older word of a history pair after the last frame.
// stage(s, step, handoff, values) runs stage s of the frame that values belong to.
template <typename StageFunction, typename Sections>
DS_INLINE int runFrames(int32_t frameCount, bool frameByFrame, StageFunction stage, Sections& sections,
                        const WorkingCoefficients& c) {
    if (!frameByFrame) return runPipelined(frameCount, stage, sections, c);
    return runFrameByFrame(frameCount, stage, std::make_integer_sequence<int, kStageCount>{});
}

} // namespace ds
