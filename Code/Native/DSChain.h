// The per-sample chain shared by both entry points: coefficient preparation once per call, then per frame
// the detection filter, level detector, gain lookup, smoothers, band split and output stage.
// Allocates nothing and keeps no state of its own; every rounding point and order of addition is fixed.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "DSConfig.h"
#include "DSRecords.h"

#if ZD_PROFILE == ZD_PROFILE_SSE2
#include <emmintrin.h>
#endif

// The frame loop must see the whole chain: every per-frame function is inlined into it.
#define DS_INLINE inline __attribute__((always_inline))

namespace ds {

static_assert(std::bit_cast<uint32_t>(kOutputCeiling) == 0x3F7FFFEFu);
static_assert(std::bit_cast<uint32_t>(kDenormalBias) == 0x0DA24260u);

// Working precision. On the x87 unit the arithmetic is done in long double so that a value spilled to the
// stack keeps what the register held: results then follow the caller's x87 precision setting alone, not the
// register allocator (at the 53-bit setting they equal the SSE2 members' doubles).
#if ZD_X87_DOUBLE
using Real = long double;
#else
using Real = double;
#endif

// Rounding to single precision, by member class. Three helpers, named for when they round:
//   roundToSingle    always: every stored state word, output sample and meter value;
//   roundUnlessHeld  a rounding point inside one sample's arithmetic;
//   singleOp         the result of an operation the chain does in single precision.
// SSE2 members: a cast to float rounds; all three round.
// x87 with SSE: Real is long double on the x87 unit; a cast to float leaves it through memory or SSE and
//   rounds; all three round.
// x87 only: a float may stay in an x87 register with extra bits across a cast, so each rounding is forced
//   through memory; all three round.
// x87 only, held precision: Sample is long double and only roundToSingle rounds; a value keeps x87 working
//   precision until it is stored.
#if ZD_HELD_PRECISION
using Sample = long double;
#else
using Sample = float;
#endif

DS_INLINE float roundToSingle(Real v) {
    float f = static_cast<float>(v);
#if ZD_X87_SINGLE
    __asm__("" : "+m"(f));
#endif
    return f;
}

#if ZD_HELD_PRECISION
DS_INLINE Sample roundUnlessHeld(Real v) { return v; }
DS_INLINE Sample singleOp(Sample v) { return v; }
#else
DS_INLINE Sample roundUnlessHeld(Real v) { return roundToSingle(v); }
DS_INLINE Sample singleOp(Sample v) {
#if ZD_X87_SINGLE
    __asm__("" : "+m"(v));
#endif
    return v;
}
#endif

// The bias, in its double-precision form (the float value widened, not the double nearest to 1e-30).
DS_INLINE Real addBias(Real v) {
    if constexpr (ZD_BIAS) return v + static_cast<Real>(kDenormalBias);
    return v;
}

// The bias added in single precision.
DS_INLINE Sample addBiasSingle(Sample v) {
    if constexpr (ZD_BIAS) return singleOp(v + static_cast<Sample>(kDenormalBias));
    return v;
}

// Truncates toward zero; NaN and values outside the int32 range give INT32_MIN, as the SSE2 conversion
// instruction does. Never changes the caller's rounding mode for longer than one conversion.
DS_INLINE int32_t truncToInt32(Real v) {
#if ZD_PROFILE == ZD_PROFILE_SSE2
    return _mm_cvttsd_si32(_mm_set_sd(v));
#else
    if (v > static_cast<Real>(-2147483649.0) && v < static_cast<Real>(2147483648.0)) return static_cast<int32_t>(v);
    return INT32_MIN;
#endif
}

// 16-bit input: the doubles nearest to 3.0517578e-05 and 1.5258789e-05, a hair below 1/32768 and 1/65536;
// after rounding to single precision every 16-bit value (or sum of two) comes out exactly divided.
inline constexpr double kInt16Scale = std::bit_cast<double>(0x3EFFFFFFFDCD0CD0ull);
inline constexpr double kInt16PairScale = std::bit_cast<double>(0x3EEFFFFFFDCD0CD0ull);

DS_INLINE Sample fromInt16(int16_t s) { return roundUnlessHeld(static_cast<Real>(s) * kInt16Scale); }
DS_INLINE Sample fromInt16Pair(int16_t l, int16_t r) {
    return roundUnlessHeld(static_cast<Real>(int32_t{l} + int32_t{r}) * kInt16PairScale);
}
DS_INLINE Sample halfSum(Sample l, Sample r) { return singleOp(singleOp(l + r) * Sample(0.5f)); }

struct WorkingCoefficients {
    // Section 1 carries the gains of sections 2 to 4 and a factor 2.
    Real s1x0, s1x1, s1x2, s1y1, s1y2;
    // Sections 2 to 4 run with their feed-forward divided by their own b0.
    Real x1[3], x2[3], y1[3], y2[3];
    Real envelopeRising, envelopeFalling, tableScale;
    const float* table; // entry for gain index 0
    Real smoother1Rising, smoother1Falling, smoother2Rising, smoother2Falling;
    Real split;
    bool listen;
};

inline WorkingCoefficients prepareCoefficients(const ProcessParams* params, const float* const* gainTableRef) {
    const ProcessParams p = *params; // read once; later host changes wait for the next call
    // Widening a float to double and doubling it is exact for every finite value.
    auto twice = [](float w) { return static_cast<Real>(w) * 2.0; };
    const FilterSection* f = p.detectFilter;
    const Real fold = ((twice(f[1].b0) * 2.0) * twice(f[2].b0)) * twice(f[3].b0);

    WorkingCoefficients c;
    c.s1x0 = fold * twice(f[0].b0);
    c.s1x1 = fold * twice(f[0].b1);
    c.s1x2 = fold * twice(f[0].b2);
    c.s1y1 = twice(f[0].a1);
    c.s1y2 = twice(f[0].a2);
    for (int k = 0; k < 3; ++k) {
        const FilterSection& s = f[k + 1];
        c.x1[k] = twice(s.b1) / twice(s.b0);
        c.x2[k] = twice(s.b2) / twice(s.b0);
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
    c.split = p.splitCoefficient;
    c.listen = p.listen != 0;
    return c;
}

// Words 0 to 14 of ProcessState, held in locals for the length of a block.
struct DetectorState {
    float h[10]; // (older, newer) pairs: input, sections 1 to 4
    float envelope, envelopePeak, smoother1, smoother2, minGain;

    void load(const ProcessState* s) {
        for (int i = 0; i < 10; ++i) h[i] = s->mono.filterHistory[i];
        envelope = s->mono.envelope;
        envelopePeak = s->mono.envelopePeak;
        smoother1 = s->mono.smoother1;
        smoother2 = s->mono.smoother2;
        minGain = s->mono.minGain;
    }
    void store(ProcessState* s) const {
        for (int i = 0; i < 10; ++i) s->mono.filterHistory[i] = h[i];
        s->mono.envelope = envelope;
        s->mono.envelopePeak = envelopePeak;
        s->mono.smoother1 = smoother1;
        s->mono.smoother2 = smoother2;
        s->mono.minGain = minGain;
    }
};

// Order of the first section's feed-forward sum. The paths that came from different code add the current
// sample's product either before or after the previous sample's; the two can differ in the last bit.
enum class Section1Order { CurrentFirst, PreviousFirst };

struct GainResult {
    Sample detection; // filtered detection signal
    Real gain;        // applied to the upper band
};

// Sections 2 to 4: the previous section's output of this frame enters unrounded, its stored history rounded.
DS_INLINE Real laterSection(const WorkingCoefficients& c, int k, float inOlder, float inNewer, float outOlder,
                            float outNewer, Real input) {
    // The older input's product is rounded to single precision before it joins the sum.
    return addBias(c.x1[k] * Real(inNewer)) + Real(roundUnlessHeld(c.x2[k] * Real(inOlder))) + input -
           c.y2[k] * Real(outOlder) - c.y1[k] * Real(outNewer);
}

// One frame of detection filter, level detector, gain lookup and smoothers, for detection sample x.
template <Section1Order kOrder>
DS_INLINE GainResult computeGain(const WorkingCoefficients& c, DetectorState& st, Sample x) {
    const Real xin = x;
    // Sums run strictly left to right; every section reads the histories as they were at the frame's start.
    Real y1;
    if constexpr (kOrder == Section1Order::CurrentFirst)
        y1 = addBias(c.s1x2 * Real(st.h[0])) + c.s1x0 * xin + c.s1x1 * Real(st.h[1]) - c.s1y2 * Real(st.h[2]) -
             c.s1y1 * Real(st.h[3]);
    else
        y1 = addBias(c.s1x2 * Real(st.h[0])) + c.s1x1 * Real(st.h[1]) + c.s1x0 * xin - c.s1y2 * Real(st.h[2]) -
             c.s1y1 * Real(st.h[3]);
    const Real y2 = laterSection(c, 0, st.h[2], st.h[3], st.h[4], st.h[5], y1);
    const Real y3 = laterSection(c, 1, st.h[4], st.h[5], st.h[6], st.h[7], y2);
    const Real y4 = laterSection(c, 2, st.h[6], st.h[7], st.h[8], st.h[9], y3);
    st.h[0] = st.h[1];
    st.h[1] = roundToSingle(xin);
    st.h[2] = st.h[3];
    st.h[3] = roundToSingle(y1);
    st.h[4] = st.h[5];
    st.h[5] = roundToSingle(y2);
    st.h[6] = st.h[7];
    st.h[7] = roundToSingle(y3);
    st.h[8] = st.h[9];
    st.h[9] = roundToSingle(y4);
    // Section 4's output is twice the filtered signal.
    const Sample d = roundUnlessHeld(0.5 * y4);

    // std::abs rather than std::fabs throughout: mingw's 32-bit fabs is inline x87 code, which an SSE2 member
    // must not contain, while std::abs of a floating type is the compiler's builtin on every target.
    const Real rectified = addBias(std::abs(Real(d)));
    const Real envelopeOld = st.envelope;
    const Real we = rectified > envelopeOld ? c.envelopeRising : c.envelopeFalling;
    const Real e = rectified + (envelopeOld - rectified) * we;
    st.envelope = roundToSingle(e);
    if (!(st.envelopePeak > st.envelope)) st.envelopePeak = st.envelope;

    // A level beyond the int32 range converts to INT32_MIN and so selects index 0.
    int32_t index = truncToInt32(std::abs(e) * c.tableScale + 0.5);
    if (index > kMaxGainIndex - 1) index = kMaxGainIndex;
    if (index < 0) index = 0;
    const Real target = c.table[index];

    const Real m1 = st.smoother1;
    const Real m2 = st.smoother2;
    const Real w1 = target > m1 ? c.smoother1Rising : c.smoother1Falling;
    const Real w2 = target > m2 ? c.smoother2Rising : c.smoother2Falling;
    const Real n1 = target + (m1 - target) * w1;
    const Real n2 = target + (m2 - target) * w2;
    st.smoother1 = roundToSingle(n1);
    st.smoother2 = roundToSingle(n2);
    const Real g = n1 < n2 ? n1 : n2;
    const float gs = roundToSingle(g);
    if (gs < st.minGain) st.minGain = gs;
    return {d, g};
}

// Band split by the first-order all-pass, gain on the upper band, bands recombined.
DS_INLINE Sample applySplitGain(const WorkingCoefficients& c, Sample x, Real g, float& memory) {
    const Real previous = memory;
    const Real xr = x;
    const Sample v = addBiasSingle(roundUnlessHeld(xr - c.split * previous));
    memory = roundToSingle(v);
    const Real a = Real(v) * c.split + previous;
    return singleOp(roundUnlessHeld((xr + a) + g * (xr - a)) * Sample(0.5f));
}

DS_INLINE Sample listenValue(Sample detection) { return addBiasSingle(detection); }

// Meter (before clipping), clip, and conversion of one output value.
DS_INLINE Sample meterAndClip(Sample o, float& peak) {
    const Sample magnitude = std::abs(o);
    if (!(peak > magnitude)) peak = roundToSingle(magnitude);
    if (o >= Sample(1.0f))
        o = kOutputCeiling;
    else if (Sample(-1.0f) > o)
        o = -1.0f;
    return o;
}

DS_INLINE void convertSample(Sample o, float* dst) { *dst = roundToSingle(o); }
DS_INLINE void convertSample(Sample o, int16_t* dst) {
    // A NaN gives INT32_MIN, whose low 16 bits are 0.
    const int32_t v = truncToInt32(Real(o) * 32768.0);
    *dst = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFFu));
}

DS_INLINE Sample readSample(const int16_t* p) { return fromInt16(*p); }
DS_INLINE Sample readSample(const float* p) { return *p; }

// Walks one channel by its stride. The address is advanced as an integer, so stepping past either end of
// the buffer after the last frame is harmless.
template <typename T>
struct Cursor {
    uintptr_t address;
    uintptr_t step;

    Cursor(const ChannelBuffer& b)
        : address(reinterpret_cast<uintptr_t>(b.data)),
          step(static_cast<uintptr_t>(static_cast<intptr_t>(b.stride)) * sizeof(T)) {}
    T* get() const { return reinterpret_cast<T*>(address); }
    void advance() { address += step; }
};

} // namespace ds
