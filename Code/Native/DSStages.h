// The stages of the chain in scalar form: the working coefficients prepared once per call, the history of the
// detection filter, and per frame the sections, level detector, gain lookup, smoothers, band split and output
// stage. Their SSE2 lane forms are in DSLanes.h, the order in which frames run them in DSSchedule.h.
#pragma once

#include <cstdint>
#include <type_traits>

#include "DSPrecision.h"

namespace ds {

// The stages of one frame, in the frame's order. Each stage owns the state words it writes and hands its
// results to later stages of the same frame only.
enum class Stage : int {
    Section1,  // the detection sample through the first filter section
    Section2,  // the second section
    Section3,  // the third section
    Section4,  // the fourth section, and the detection value
    Level,     // rectifier, envelope and its peak meter
    Lookup,    // the table gain
    Smoothers, // both smoothers, the applied gain and the minimum-gain meter
    Split,     // band split and gain of each output signal, or the listen value
    Output,    // output meters, clip, conversion and store
};
inline constexpr int kStageCount = static_cast<int>(Stage::Output) + 1;

// Order of the first section's feed-forward sum: the current sample's product before or after the previous
// sample's. The two can differ in the last bit, and each entry point's paths keep their own
// (DSProcessMono.cpp, DSSProcess.cpp).
enum class Section1Order { CurrentFirst, PreviousFirst };

// How a stage is told which words of a history pair are older, frame by frame or overlapped (HistoryPair):
// InOrder; a parity, 0 or 1, at run time or as a std::integral_constant; or LaneStep, where the sections run
// in lanes (DSLanes.h) and kParity is the iteration's.
struct InOrder {};
struct FrameValues;
template <int kParity> struct LaneStep {
    FrameValues* lastSectionFrame; // the frame whose detection value the iteration's section 4 gives
};
template <typename P> inline constexpr bool kIsLaneStep = false;
template <int kParity> inline constexpr bool kIsLaneStep<LaneStep<kParity>> = true;

struct WorkingCoefficients {
    // Section 1 carries the gains of sections 2 to 4 and a factor 2.
    SplitReal s1x0, s1x1, s1x2;
    ExactReal s1y1, s1y2;
    // Sections 2 to 4 run with their feed-forward divided by their own b0.
    SplitReal x1[3], x2[3];
    ExactReal y1[3], y2[3];
    ExactReal envelopeRising, envelopeFalling, tableScale;
    const float* table; // entry for gain index 0
    ExactReal smoother1Rising, smoother1Falling, smoother2Rising, smoother2Falling;
#if ZD_PROFILE == ZD_PROFILE_SSE2
    // For the smoothers' lanes, one smoother per lane: the falling coefficients, and the bits that turn them
    // into the rising.
    alignas(16) double smoothersFalling[2];
    alignas(16) double smoothersRisingFlip[2];
#endif
    ExactReal split;
    bool listen;
};

inline WorkingCoefficients prepareCoefficients(const ProcessParams* params,
                                               const float* const* gainTableRef) {
    const ProcessParams p = *params; // read once; later host changes wait for the next call
    // Widening a float to double and doubling it is exact for every finite value.
    auto twice = [](float w) { return static_cast<Real>(w) * 2.0; };
    const FilterSection* f = p.detectFilter;
    const Real fold = ((twice(f[1].b0) * 2.0) * twice(f[2].b0)) * twice(f[3].b0);

    WorkingCoefficients c;
    c.s1x0 = splitReal(fold * twice(f[0].b0));
    c.s1x1 = splitReal(fold * twice(f[0].b1));
    c.s1x2 = splitReal(fold * twice(f[0].b2));
    c.s1y1 = twice(f[0].a1);
    c.s1y2 = twice(f[0].a2);
    for (int k = 0; k < 3; ++k) {
        const FilterSection& s = f[k + 1];
        c.x1[k] = splitReal(twice(s.b1) / twice(s.b0));
        c.x2[k] = splitReal(twice(s.b2) / twice(s.b0));
        c.y1[k] = twice(s.a1);
        c.y2[k] = twice(s.a2);
    }
    c.envelopeRising = p.envelopeRising;
    c.envelopeFalling = p.envelopeFalling;
    c.tableScale = p.tableScale;
    // As an address sum: the offset may point the base outside whatever array the host passed.
    c.table = reinterpret_cast<const float*>(reinterpret_cast<uintptr_t>(*gainTableRef) +
                                             static_cast<uintptr_t>(static_cast<intptr_t>(p.tableOffset)) *
                                                 sizeof(float));
    c.smoother1Rising = p.smoother1Rising;
    c.smoother1Falling = p.smoother1Falling;
    c.smoother2Rising = p.smoother2Rising;
    c.smoother2Falling = p.smoother2Falling;
#if ZD_PROFILE == ZD_PROFILE_SSE2
    const __m128d falling = _mm_setr_pd(c.smoother1Falling, c.smoother2Falling);
    _mm_store_pd(c.smoothersFalling, falling);
    _mm_store_pd(c.smoothersRisingFlip,
                 _mm_xor_pd(_mm_setr_pd(c.smoother1Rising, c.smoother2Rising), falling));
#endif
    c.split = p.splitCoefficient;
    c.listen = p.listen != 0;
    return c;
}

// The last two stored values of one signal. Frame by frame (InOrder) a pair shifts: the older value is always
// w[0]. Overlapped, frame j's value replaces frame j - 2's in word j & 1, so nothing moves; p is the frame's
// parity.
struct HistoryPair {
    HistoryWord w[2];
    DS_INLINE HistoryWord older(InOrder) const { return w[0]; }
    DS_INLINE HistoryWord newer(InOrder) const { return w[1]; }
    DS_INLINE void push(InOrder, const HistoryWord& v) {
        copyWord(w[0], w[1]);
        copyWord(w[1], v);
    }
    template <typename P> DS_INLINE HistoryWord older(P p) const { return w[p]; }
    template <typename P> DS_INLINE HistoryWord newer(P p) const { return w[p ^ 1]; }
    template <typename P> DS_INLINE void push(P p, const HistoryWord& v) { copyWord(w[p], v); }
    // The word the last push stored.
    DS_INLINE const HistoryWord& last(InOrder) const { return w[1]; }
    template <typename P> DS_INLINE const HistoryWord& last(P p) const { return w[p]; }
    // Pushes v rounded to single precision; returns the word as stored.
    DS_INLINE HistoryWord pushRounded(InOrder, Real v) {
        copyWord(w[0], w[1]);
        return storeRounded(w[1], v);
    }
    template <typename P> DS_INLINE HistoryWord pushRounded(P p, Real v) { return storeRounded(w[p], v); }
    // The two words at working precision, for the arithmetic.
    DS_INLINE Real olderReal(InOrder) const { return widenStored(w[0]); }
    DS_INLINE Real newerReal(InOrder) const { return widenStored(w[1]); }
    template <typename P> DS_INLINE Real olderReal(P p) const { return widenStored(w[p]); }
    template <typename P> DS_INLINE Real newerReal(P p) const { return widenStored(w[p ^ 1]); }
};

// What one stage hands to the next for the same frame, taken before the stage that writes it runs again.
struct Handoff {
    Real y[3];              // sections 1 to 3: result, unrounded
    HistoryWord yStored[3]; // the same as stored in the history
    Real level;             // new envelope, unrounded
    float target;           // table gain
    Real gain;              // applied to the upper band
};

// What a frame keeps from its first stages to its last: the dry samples, the detection signal and the
// output values before the meters.
// With held precision a converted input sample is a ten-byte value, whose store and load cost several times
// those of a float. Every input value is exact as a float before its conversion (a float sample, a 16-bit
// value, the sum of two), so there the frame keeps input, as read, in place of dry, and the split stage
// converts it again: the same operations on the same values.
inline constexpr bool kKeepInput = ZD_HELD_PRECISION;

struct alignas(32) FrameValues {
    Sample dry[2];
    Sample detection;
    Sample output[2];
    float input[2];
};

namespace scalar {

// The two gain smoothers, each following the table gain with its own coefficients; follow returns the
// smaller result.
struct SmootherPair {
    float m1, m2;

    void load(float first, float second) {
        m1 = first;
        m2 = second;
    }
    float first() const { return m1; }
    float second() const { return m2; }

    DS_INLINE Real follow(const WorkingCoefficients& coefficients, Real target) {
        const WorkingCoefficients& c = atUse(coefficients);
        const Real old1 = m1;
        const Real old2 = m2;
        const Real w1 = pickCoefficientIfGreater(target, old1, c.smoother1Rising, c.smoother1Falling);
        const Real w2 = pickCoefficientIfGreater(target, old2, c.smoother2Rising, c.smoother2Falling);
        const Real n1 = target + (old1 - target) * w1;
        const Real n2 = target + (old2 - target) * w2;
        storeSingle(m1, n1);
        storeSingle(m2, n2);
        return smallerOf(n1, n2);
    }
};

// The sections run one by one in every iteration: there are no lanes to enter or leave.
struct NoLanes {
    static constexpr bool kAvailable = false;
    template <typename Detector> struct Scope {
        Scope(Detector&, const WorkingCoefficients&, Handoff&, int32_t) {}
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };
};

} // namespace scalar

// The detection filter, level detector, gain lookup and smoothers (words 0 to 14 of ProcessState), one
// member function per stage of a frame, from Stage::Section1 to Stage::Smoothers. Smoothers is the smoothers'
// form; Lanes the sections' lane form, which runs the four sections of four frames at once where the schedule
// lets it (DSLanes.h), or scalar::NoLanes.
template <Section1Order kOrder, typename Smoothers, typename Lanes> struct DetectorOf {
    // Each section's input history (the detection signal, then sections 1 to 3) is the previous section's
    // output history, kept twice so that each section reads the pair as it was at the start of its own frame.
    HistoryPair in[4];
    HistoryPair out[4];
    float envelope, envelopePeak, minGain;
    Smoothers smoothers;
    // Where the sections run in lanes, the pairs and results live here, and in and out hold them only while
    // the sections run one by one.
    [[no_unique_address]] Lanes lanes;

    static constexpr bool kInLanes = Lanes::kAvailable;
    // Entered before the iterations that run the sections in lanes, left after them.
    using LaneScope = typename Lanes::template Scope<DetectorOf>;

    void load(const ProcessState* s) {
        const float* h = s->mono.filterHistory;
        for (int k = 0; k < 4; ++k) {
            in[k] = {h[2 * k], h[2 * k + 1]};
            out[k] = {h[2 * k + 2], h[2 * k + 3]};
        }
        envelope = s->mono.envelope;
        envelopePeak = s->mono.envelopePeak;
        smoothers.load(s->mono.smoother1, s->mono.smoother2);
        minGain = s->mono.minGain;
    }
    // p tells the older word of a pair from the newer after the last frame: the next frame's parity, or
    // InOrder's 0.
    void store(ProcessState* s, int p) const {
        float* h = s->mono.filterHistory;
        h[0] = storedSingle(in[0].older(p));
        h[1] = storedSingle(in[0].newer(p));
        for (int k = 0; k < 4; ++k) {
            h[2 * k + 2] = storedSingle(out[k].older(p));
            h[2 * k + 3] = storedSingle(out[k].newer(p));
        }
        s->mono.envelope = envelope;
        s->mono.envelopePeak = envelopePeak;
        s->mono.smoother1 = smoothers.first();
        s->mono.smoother2 = smoothers.second();
        s->mono.minGain = minGain;
    }

    // Stage::Section1, the frame's detection sample x entering the filter. In lanes, section 1 of this frame
    // and sections 2 to 4 of the three frames before it, at once.
    template <typename P>
    DS_INLINE void filterSample(const WorkingCoefficients& c, Sample x, Handoff& h, P p) {
        if constexpr (kIsLaneStep<P>)
            lanes.run(x, p);
        else
            section1(c, x, h, p);
    }

    // Stage::Section2 to Stage::Smoothers.
    template <Stage kStage, typename P>
    DS_INLINE void laterStage(const WorkingCoefficients& c, Handoff& handoff, FrameValues& v, P p) {
        static_assert(kStage > Stage::Section1 && kStage <= Stage::Smoothers);
        if constexpr (kStage <= Stage::Section4) {
            // In lanes, filterSample has run this section.
            if constexpr (!kIsLaneStep<P>) laterSection<static_cast<int>(kStage)>(c, handoff, v, p);
        } else if constexpr (kStage == Stage::Level) {
            followLevel(c, v, handoff);
        } else if constexpr (kStage == Stage::Lookup) {
            lookUpGain(c, handoff);
        } else {
            smoothGain(c, handoff);
        }
    }

    // Sums run strictly left to right.
    template <typename P>
    DS_INLINE void section1(const WorkingCoefficients& coefficients, Sample x, Handoff& handoff, P p) {
        const WorkingCoefficients& c = atUse(coefficients);
        const Real xin = x;
        const HistoryPair& h0 = in[0];
        const HistoryPair& h1 = out[0];
        Real y1;
        if constexpr (kOrder == Section1Order::CurrentFirst)
            y1 = addBias(widen(c.s1x2) * h0.olderReal(p)) + widen(c.s1x0) * xin +
                 widen(c.s1x1) * h0.newerReal(p) - widen(c.s1y2) * h1.olderReal(p) -
                 widen(c.s1y1) * h1.newerReal(p);
        else
            y1 = addBias(widen(c.s1x2) * h0.olderReal(p)) + widen(c.s1x1) * h0.newerReal(p) +
                 widen(c.s1x0) * xin - widen(c.s1y2) * h1.olderReal(p) - widen(c.s1y1) * h1.newerReal(p);
        in[0].pushRounded(p, xin);
        const HistoryWord stored = out[0].pushRounded(p, y1);
        handoff.y[0] = y1;
        copyStored(handoff.yStored[0], out[0].last(p), stored);
    }

    // Sections 2 to 4 (k = 1 to 3): the previous section's result of this frame enters unrounded, its
    // stored history rounded; the older input's product is rounded to single precision before it joins.
    template <int k, typename P>
    DS_INLINE void laterSection(const WorkingCoefficients& coefficients, Handoff& handoff, FrameValues& v,
                                P p) {
        const WorkingCoefficients& c = atUse(coefficients);
        const HistoryPair& i = in[k];
        const HistoryPair& o = out[k];
        const Real y = addBias(widen(c.x1[k - 1]) * i.newerReal(p)) +
                       Real(roundUnlessHeld(widen(c.x2[k - 1]) * i.olderReal(p))) + handoff.y[k - 1] -
                       widen(c.y2[k - 1]) * o.olderReal(p) - widen(c.y1[k - 1]) * o.newerReal(p);
        in[k].push(p, handoff.yStored[k - 1]);
        const HistoryWord stored = out[k].pushRounded(p, y);
        if constexpr (k < 3) {
            handoff.y[k] = y;
            copyStored(handoff.yStored[k], out[k].last(p), stored);
        } else {
            // Section 4's output is twice the filtered signal.
            v.detection = roundUnlessHeld(0.5 * y);
        }
    }

    DS_INLINE void followLevel(const WorkingCoefficients& coefficients, const FrameValues& v,
                               Handoff& handoff) {
        const WorkingCoefficients& c = atUse(coefficients);
        // std::abs rather than std::fabs throughout: mingw's 32-bit fabs is inline x87 code, which an SSE2
        // member must not contain, while std::abs of a floating type is the compiler's builtin on every
        // target.
        const Real rectified = addBias(std::abs(Real(v.detection)));
        const Real envelopeOld = envelope;
        const Real we = pickCoefficientIfGreater(rectified, envelopeOld, c.envelopeRising, c.envelopeFalling);
        const Real e = rectified + (envelopeOld - rectified) * we;
        storeSingle(envelope, e);
        if (!(envelopePeak > envelope)) envelopePeak = envelope;
        handoff.level = e;
    }

    DS_INLINE void lookUpGain(const WorkingCoefficients& coefficients, Handoff& handoff) const {
        const WorkingCoefficients& c = atUse(coefficients);
        handoff.target = c.table[gainIndex(std::abs(handoff.level) * widen(c.tableScale) + 0.5)];
    }

    DS_INLINE void smoothGain(const WorkingCoefficients& c, Handoff& handoff) {
        const Real g = smoothers.follow(c, handoff.target);
        const float gs = roundToSingle(g);
        if (gs < minGain) minGain = gs;
        handoff.gain = g;
    }
};

// Stage::Split. Band split by the first-order all-pass, gain on the upper band, bands recombined.
DS_INLINE Sample applySplitGain(const WorkingCoefficients& coefficients, Sample x, Real g, float& memory) {
    const WorkingCoefficients& c = atUse(coefficients);
    const Real previous = memory;
    const Real xr = x;
    const Sample v = addBiasSingle(roundUnlessHeld(xr - widen(c.split) * previous));
    storeSingle(memory, v);
    const Real a = Real(v) * widen(c.split) + previous;
    return singleOp(roundUnlessHeld((xr + a) + g * (xr - a)) * Sample(0.5f));
}

DS_INLINE Sample listenValue(Sample detection) { return addBiasSingle(detection); }

// Stage::Output. Meter (before clipping) and clip of one output value; convertSample writes it.
DS_INLINE Sample meterAndClip(Sample o, float& peak) {
    const Sample magnitude = std::abs(o);
    if (!(peak > magnitude)) storeSingle(peak, magnitude);
    if (o >= Sample(1.0f))
        o = kOutputCeiling;
    else if (Sample(-1.0f) > o)
        o = -1.0f;
    return o;
}

namespace scalar {

// The all-pass memories of a linked pair and the band split of both channels.
struct SplitPair {
    float memory[2];

    SplitPair(float m0, float m1) : memory{m0, m1} {}
    float memory0() const { return memory[0]; }
    float memory1() const { return memory[1]; }

    DS_INLINE void apply(const WorkingCoefficients& c, const Sample* x, Real g, Sample* o) {
        o[0] = applySplitGain(c, x[0], g, memory[0]);
        o[1] = applySplitGain(c, x[1], g, memory[1]);
    }
};

// The output meters of a linked pair, and the meter, clip and conversion of both channels' values, written
// channel 0 first.
struct OutputPair {
    float peak[2];

    OutputPair(float p0, float p1) : peak{p0, p1} {}
    float peak0() const { return peak[0]; }
    float peak1() const { return peak[1]; }

    template <typename T> DS_INLINE void store(const Sample* o, T* dst0, T* dst1) {
        const Sample c0 = meterAndClip(o[0], peak[0]);
        const Sample c1 = meterAndClip(o[1], peak[1]);
        convertSample(c0, dst0);
        convertSample(c1, dst1);
    }
};

} // namespace scalar

// Walks one channel by its stride. The address is advanced as an integer, so stepping past either end of
// the buffer after the last frame is harmless.
template <typename T> struct Cursor {
    uintptr_t address;
    uintptr_t step;

    Cursor(const ChannelBuffer& b)
        : address(reinterpret_cast<uintptr_t>(b.data)),
          step(static_cast<uintptr_t>(static_cast<intptr_t>(b.stride)) * sizeof(T)) {}
    T* get() const { return reinterpret_cast<T*>(address); }
    void advance() { address += step; }
};

} // namespace ds
