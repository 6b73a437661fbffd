// The frame loop of the mono layout: one channel, or two channels summed to one signal whose result is
// written to both outputs. Shared by both entry points; every frame reads its inputs before it writes.
#pragma once

#include "DSChain.h"

namespace ds {

template <typename T, bool kTwoChannels, Section1Order kOrder, bool kListen>
void processMonoBlock(const ChannelBuffer* inputs, const ChannelBuffer* outputs, int32_t frameCount,
                  const WorkingCoefficients& c, ProcessState* state) {
    Cursor<const T> in0(inputs[0]);
    Cursor<T> out0(outputs[0]);
    Cursor<const T> in1(inputs[kTwoChannels ? 1 : 0]);
    Cursor<T> out1(outputs[kTwoChannels ? 1 : 0]);

    DetectorState st;
    st.load(state);
    float memory = state->mono.allpassMemory;
    float peak = state->mono.outputPeak;

    for (int32_t i = 0; i < frameCount; ++i) {
        Sample x;
        if constexpr (!kTwoChannels)
            x = readSample(in0.get());
        else if constexpr (sizeof(T) == 2)
            x = fromInt16Pair(*in0.get(), *in1.get());
        else
            x = halfSum(*in0.get(), *in1.get());

        const GainResult r = computeGain<kOrder>(c, st, x);
        const Sample o = kListen ? listenValue(r.detection) : applySplitGain(c, x, r.gain, memory);
        const Sample clipped = meterAndClip(o, peak);
        convertSample(clipped, out0.get());
        if constexpr (kTwoChannels) convertSample(clipped, out1.get());

        in0.advance();
        out0.advance();
        if constexpr (kTwoChannels) {
            in1.advance();
            out1.advance();
        }
    }

    st.store(state);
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
