// DSSproc: one channel as DSprocMono does it, or two channels as a linked pair: one detector and one gain
// for both, a band split and an output meter per channel (the stereo layout of ProcessState).
// Never allocates, locks or touches MXCSR outside the call's own mode scope.
#include "DSEntry.h"
#include "DSMonoBlock.h"

namespace {

using namespace ds;

// A four-character code of zero that nothing reads.
[[maybe_unused]] constexpr uint32_t kZeroFourCC = 0;

const MemberProbe GDAZChecker;

template <typename T, Section1Order kOrder, bool kListen>
void processLinkedBlock(const ChannelBuffer* inputs, const ChannelBuffer* outputs, int32_t frameCount,
                        const WorkingCoefficients& c, ProcessState* state) {
    const bool frameByFrame = outputsFeedLaterFrames(inputs, 2, outputs, 2, frameCount, sizeof(T), c.table);
    Cursor<const T> in0(inputs[0]);
    Cursor<const T> in1(inputs[1]);
    Cursor<T> out0(outputs[0]);
    Cursor<T> out1(outputs[1]);

    Detector<kOrder> d{};
    d.load(state);
    SplitPair split(state->stereo.allpassMemory0, state->stereo.allpassMemory1);
    OutputPair meters(state->stereo.outputPeak0, state->stereo.outputPeak1);

    // A channel's sample from its input value as read (T, or float where kKeepInput keeps it).
    auto sampleOf = [](auto x) __attribute__((always_inline)) {
        return sizeof(T) == 2 ? fromInt16(x) : Sample(x);
    };

    // Stage `stage` of the frame whose values are v; runFrames decides how the frames overlap.
    auto stages = [&](auto stage, auto step, Handoff& h, FrameValues& v) __attribute__((always_inline)) {
        if constexpr (stage == Stage::Section1) {
            const Sample xl = sampleOf(*in0.get());
            const Sample xr = sampleOf(*in1.get());
            if constexpr (kKeepInput) {
                v.input[0] = *in0.get();
                v.input[1] = *in1.get();
            }
            in0.advance();
            in1.advance();
            if constexpr (!kKeepInput) {
                v.dry[0] = xl;
                v.dry[1] = xr;
            }
            d.filterSample(c, halfSum(xl, xr), h, step);
        } else if constexpr (stage <= Stage::Smoothers) {
            d.template laterStage<stage>(c, h, v, step);
        } else if constexpr (stage == Stage::Split) {
            if constexpr (kListen) {
                v.output[0] = v.output[1] = listenValue(v.detection);
            } else if constexpr (kKeepInput) {
                const Sample dry[2] = {sampleOf(v.input[0]), sampleOf(v.input[1])};
                split.apply(c, dry, h.gain, v.output);
            } else {
                split.apply(c, v.dry, h.gain, v.output);
            }
        } else { // Stage::Output
            meters.store(v.output, out0.get(), out1.get());
            out0.advance();
            out1.advance();
        }
    };
    const int endParity = runFrames(frameCount, frameByFrame, stages, d, c);

    d.store(state, endParity);
    if constexpr (!kListen) {
        state->stereo.allpassMemory0 = split.memory0();
        state->stereo.allpassMemory1 = split.memory1();
    }
    state->stereo.outputPeak0 = meters.peak0();
    state->stereo.outputPeak1 = meters.peak1();
}

template <typename T, Section1Order kOrder>
void processLinked(const ChannelBuffer* inputs, const ChannelBuffer* outputs, int32_t frameCount,
                   const WorkingCoefficients& c, ProcessState* state) {
    if (c.listen)
        processLinkedBlock<T, kOrder, true>(inputs, outputs, frameCount, c, state);
    else
        processLinkedBlock<T, kOrder, false>(inputs, outputs, frameCount, c, state);
}

} // namespace

static_assert(std::is_same_v<decltype(DSSproc), DSProcessFunction>);

void DSSproc(const ChannelBuffer* inputs, int32_t channelCount, int32_t frameCount,
             const ChannelBuffer* outputs, uint32_t, int32_t* framesProcessed, const ProcessParams* params,
             ProcessState* state, const float* const* gainTableRef) {
    runCall(GDAZChecker, inputs, frameCount, framesProcessed, params, gainTableRef,
            [&](bool int16, const WorkingCoefficients& c) {
                // The float paths add the first section's terms in the other order.
                constexpr auto int16Order = Section1Order::CurrentFirst;
                constexpr auto floatOrder = Section1Order::PreviousFirst;
                const bool twoChannels = channelCount != 1;
                if (int16) {
                    if (twoChannels)
                        processLinked<int16_t, int16Order>(inputs, outputs, frameCount, c, state);
                    else
                        processMono<int16_t, false, int16Order>(inputs, outputs, frameCount, c, state);
                } else {
                    if (twoChannels)
                        processLinked<float, floatOrder>(inputs, outputs, frameCount, c, state);
                    else
                        processMono<float, false, floatOrder>(inputs, outputs, frameCount, c, state);
                }
            });
}
