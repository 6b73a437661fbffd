// The frame loop of the mono layout: one channel, or two channels summed to one signal whose result is
// written to both outputs. Shared by both entry points; every frame reads its inputs before it writes.
#pragma once

#include "DSChain.h"

namespace ds {

template <typename T, bool kTwoChannels, Section1Order kOrder, bool kListen>
void processMonoBlock(const ChannelBuffer* inputs, const ChannelBuffer* outputs, int32_t frameCount,
                      const WorkingCoefficients& c, ProcessState* state) {
    constexpr int kChannels = kTwoChannels ? 2 : 1;
    const bool frameByFrame =
        outputsFeedLaterFrames(inputs, kChannels, outputs, kChannels, frameCount, sizeof(T), c.table);
    Cursor<const T> in0(inputs[0]);
    Cursor<T> out0(outputs[0]);
    Cursor<const T> in1(inputs[kTwoChannels ? 1 : 0]);
    Cursor<T> out1(outputs[kTwoChannels ? 1 : 0]);

    Detector<kOrder> d{};
    d.load(state);
    float memory = state->mono.allpassMemory;
    float peak = state->mono.outputPeak;

    // The frame's sample from its input values as read (T, or float where kKeepInput keeps them).
    auto sampleOf = [](auto x0, auto x1) __attribute__((always_inline)) {
        if constexpr (!kTwoChannels)
            return sizeof(T) == 2 ? fromInt16(x0) : Sample(x0);
        else if constexpr (sizeof(T) == 2)
            return fromInt16Sum(x0 + x1);
        else
            return halfSum(x0, x1);
    };

    // Stage `stage` of the frame whose values are v; runFrames decides how the frames overlap.
    auto stages = [&](auto stage, auto step, Handoff& h, FrameValues& v) __attribute__((always_inline)) {
        if constexpr (stage == Stage::Section1) {
            const Sample x = sampleOf(*in0.get(), *in1.get());
            if constexpr (kKeepInput) {
                v.input[0] = *in0.get();
                if constexpr (kTwoChannels) v.input[1] = *in1.get();
            }
            in0.advance();
            if constexpr (kTwoChannels) in1.advance();
            if constexpr (!kKeepInput) v.dry[0] = x;
            d.filterSample(c, x, h, step);
        } else if constexpr (stage <= Stage::Smoothers) {
            d.template laterStage<stage>(c, h, v, step);
        } else if constexpr (stage == Stage::Split) {
            if constexpr (kListen)
                v.output[0] = listenValue(v.detection);
            else if constexpr (kKeepInput)
                v.output[0] = applySplitGain(c, sampleOf(v.input[0], v.input[1]), h.gain, memory);
            else
                v.output[0] = applySplitGain(c, v.dry[0], h.gain, memory);
        } else { // Stage::Output
            const Sample clipped = meterAndClip(v.output[0], peak);
            convertSample(clipped, out0.get());
            out0.advance();
            if constexpr (kTwoChannels) {
                convertSample(clipped, out1.get());
                out1.advance();
            }
        }
    };
    const int endParity = runFrames(frameCount, frameByFrame, stages, d, c);

    d.store(state, endParity);
    if constexpr (!kListen) state->mono.allpassMemory = memory;
    state->mono.outputPeak = peak;
}

// The listen switch is chosen once per call, outside the frame loop.
template <typename T, bool kTwoChannels, Section1Order kOrder>
inline void processMono(const ChannelBuffer* inputs, const ChannelBuffer* outputs, int32_t frameCount,
                        const WorkingCoefficients& c, ProcessState* state) {
    if (c.listen)
        processMonoBlock<T, kTwoChannels, kOrder, true>(inputs, outputs, frameCount, c, state);
    else
        processMonoBlock<T, kTwoChannels, kOrder, false>(inputs, outputs, frameCount, c, state);
}

} // namespace ds
