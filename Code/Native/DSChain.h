// The per-sample chain shared by both entry points: coefficient preparation once per call, then per frame
// the detection filter, level detector, gain lookup, smoothers, band split and output stage.
// Allocates nothing and keeps no state of its own; every rounding point and order of addition is fixed.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "DSConfig.h"
#include "DSRecords.h"

#if ZD_PROFILE == ZD_PROFILE_SSE2
#include <emmintrin.h>
#elif ZD_PROFILE == ZD_PROFILE_X87_SSE
#include <xmmintrin.h>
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
#if ZD_X87_SINGLE
    // The store is the rounding; the compiler's own conversion would store and reload once more.
    float f;
    __asm__("fsts %0" : "=m"(f) : "t"(v));
    return f;
#else
    return static_cast<float>(v);
#endif
}

// Stores v rounded to single precision. Without SSE the x87 store itself rounds: one instruction, where the
// compiler's conversion stores, reloads and stores again. A float needs no rounding.
DS_INLINE void storeSingle(float& destination, Real v) {
#if ZD_X87_SINGLE
    __asm__("fsts %0" : "=m"(destination) : "t"(v));
#else
    destination = static_cast<float>(v);
#endif
}
DS_INLINE void storeSingle(float& destination, float v) { destination = v; }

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

#if ZD_X87_DOUBLE
// v rounded to an integer in the caller's rounding mode.
DS_INLINE Real roundInCallersMode(Real v) {
    Real rounded;
    __asm__("frndint" : "=t"(rounded) : "0"(v));
    return rounded;
}

#if ZD_PROFILE == ZD_PROFILE_X87_SSE
// v < bound, false where v is NaN. The bound is loaded above v and popped by the comparison itself: two x87
// operations, where the compiler's own comparison loads it, swaps it under v and pops it apart.
DS_INLINE bool below(Real v, Real bound) {
    bool result;
    __asm__("fcomip %%st(1), %%st" : "=@cca"(result) : "t"(bound), "u"(v) : "st");
    return result;
}
#endif

// An integer value inside the int32 range, converted exactly whatever the rounding mode.
DS_INLINE int32_t integralToInt32(Real v) {
    int32_t i;
    __asm__("fistpl %0" : "=m"(i) : "t"(v) : "st");
    return i;
}

// truncToInt32 for v strictly inside the int32 range, or NaN (INT32_MIN, as the integer store gives it).
// FRNDINT rounds in the caller's mode, whichever it is, to one of the two integers around v, both of which
// fit; where it rounded away from zero, the integer has v's sign and steps back toward zero by one. A single
// comparison of the magnitudes tells, where comparing each way and each sign would take two.
DS_INLINE int32_t truncInRangeToInt32(Real v) {
    const Real rounded = roundInCallersMode(v);
    const int32_t i = integralToInt32(rounded);
    const int32_t away = -static_cast<int32_t>(std::abs(rounded) > std::abs(v));
    return i - (away & ((i >> 31) | 1));
}
#endif

// Truncates toward zero; NaN and values outside the int32 range give INT32_MIN, as the SSE2 conversion
// instruction does. Never changes the caller's rounding mode.
DS_INLINE int32_t truncToInt32(Real v) {
#if ZD_PROFILE == ZD_PROFILE_SSE2
    return _mm_cvttsd_si32(_mm_set_sd(v));
#else
    // Without switching the x87 control word to truncation: each load of the control word waits for every
    // x87 operation in flight, which costs the frame loop several times its time.
    if (v > static_cast<Real>(-2147483648.0) && v < static_cast<Real>(2147483647.0))
        return truncInRangeToInt32(v);
    if (!(v > static_cast<Real>(-2147483649.0) && v < static_cast<Real>(2147483648.0))) return INT32_MIN;
    return v >= static_cast<Real>(2147483647.0) ? INT32_MAX : INT32_MIN;
#endif
}

// The table entry for x: x truncated, clamped to 0 and kMaxGainIndex; beyond the int32 range (NaN too) x
// converts to INT32_MIN and so selects entry 0.
DS_INLINE int32_t gainIndex(Real x) {
#if ZD_PROFILE == ZD_PROFILE_X87_SSE
    // Only x in [1, kMaxGainIndex) needs truncating, and there the rounded integer is above x or not. NaN is
    // below nothing, so the second test sends it to entry 0.
    if (below(x, Real(1)) || !below(x, Real(2147483648.0))) return 0;
    if (!below(x, Real(kMaxGainIndex))) return kMaxGainIndex;
    const Real rounded = roundInCallersMode(x);
    return integralToInt32(rounded) - static_cast<int32_t>(rounded > x);
#elif ZD_X87_DOUBLE
    // Only x in [1, kMaxGainIndex) needs truncating, and there the rounded integer is above x or not.
    if (!(x >= Real(1)) || x >= Real(2147483648.0)) return 0;
    if (x >= Real(kMaxGainIndex)) return kMaxGainIndex;
    const Real rounded = roundInCallersMode(x);
    return integralToInt32(rounded) - static_cast<int32_t>(rounded > x);
#else
    int32_t index = truncToInt32(x);
    if (index > kMaxGainIndex - 1) index = kMaxGainIndex;
    if (index < 0) index = 0;
    return index;
#endif
}

// 16-bit input: the doubles nearest to 3.0517578e-05 and 1.5258789e-05, a hair below 1/32768 and 1/65536;
// after rounding to single precision every 16-bit value (or sum of two) comes out exactly divided.
inline constexpr double kInt16Scale = std::bit_cast<double>(0x3EFFFFFFFDCD0CD0ull);
inline constexpr double kInt16PairScale = std::bit_cast<double>(0x3EEFFFFFFDCD0CD0ull);

// A 16-bit value, and the sum of two, converted; from any type that holds the integer exactly.
template <typename I> DS_INLINE Sample fromInt16(I s) {
    return roundUnlessHeld(static_cast<Real>(s) * kInt16Scale);
}
template <typename I> DS_INLINE Sample fromInt16Sum(I sum) {
    return roundUnlessHeld(static_cast<Real>(sum) * kInt16PairScale);
}
DS_INLINE Sample halfSum(Sample l, Sample r) { return singleOp(singleOp(l + r) * Sample(0.5f)); }

// A coefficient that a double holds exactly at any precision: a float, twice a float, an int32. On the x87
// unit it loads from eight bytes instead of ten (a much cheaper load there) and widens to the same value.
using ExactReal = double;

// An exact coefficient at working precision. The frame loop's stages read their coefficients through atUse,
// so that on the x87 unit each loads from its eight bytes where it is used.
DS_INLINE Real widen(const ExactReal& w) { return w; }

// A coefficient at working precision. On the x87 unit it is kept as the exact sum of two doubles, which load
// and add faster than the ten bytes of one long double: the high part is the value rounded to double, the low
// part the remainder, which has a dozen significant bits at most (none at the 53-bit setting). Every such
// coefficient lies between 1e-180 and 1e160 in magnitude (products and quotients of a few floats), so both
// parts stay normal doubles and the sum gives the value back exactly; an infinity or NaN is its high part
// alone.
#if ZD_X87_DOUBLE
struct SplitReal {
    double high, low;
};

DS_INLINE SplitReal splitReal(Real v) {
    const double high = static_cast<double>(v);
    const double low = static_cast<double>(v - Real(high));
    return {high, low == low ? low : 0.0};
}

DS_INLINE Real widen(const SplitReal& w) { return Real(w.high) + Real(w.low); }
#else
using SplitReal = double;
DS_INLINE SplitReal splitReal(Real v) { return v; }
#endif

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
    // The same, one smoother per lane: the falling coefficients, and the bits that turn them into the rising.
    alignas(16) double smoothersFalling[2];
    alignas(16) double smoothersRisingFlip[2];
#endif
    ExactReal split;
    bool listen;
};

// The coefficients as one stage of one frame reads them. On the x87 unit the compiler would widen each once
// before the frame loop and keep it in a ten-byte stack slot, whose loads are the slow kind; read through an
// address it cannot follow, a coefficient loads where the stage uses it, off one base register for the stage
// (a hidden address per coefficient costs a register each, spilled and reloaded).
DS_INLINE const WorkingCoefficients& atUse(const WorkingCoefficients& coefficients) {
#if ZD_X87_DOUBLE
    const WorkingCoefficients* address = &coefficients;
    __asm__ volatile("" : "+r"(address));
    return *address;
#else
    return coefficients;
#endif
}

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

// Order of the first section's feed-forward sum. The paths that came from different code add the current
// sample's product either before or after the previous sample's; the two can differ in the last bit.
enum class Section1Order { CurrentFirst, PreviousFirst };

// A stored single-precision history word in the form its readers use cheapest: on SSE2 widened to double
// once (a conversion at every use otherwise); on the x87 unit the float itself, which a load widens for free.
#if ZD_X87_DOUBLE
using HistoryWord = float;
#else
using HistoryWord = double;
#endif

// A stored history word at working precision, read where it is used. On the x87 unit a word read twice (the
// newer of one frame is the older of the next) would otherwise be widened once and kept in between in a
// ten-byte stack slot, whose store and load cost several times the four-byte load; an empty statement that
// might have changed the word makes the compiler load the float again.
#if ZD_X87_DOUBLE
DS_INLINE Real widenStored(const HistoryWord& w) {
    __asm__ volatile("" : "+m"(const_cast<HistoryWord&>(w)));
    return w;
}
#else
DS_INLINE Real widenStored(HistoryWord w) { return w; }
#endif

// Stores v rounded as a history word; returns the word.
DS_INLINE HistoryWord storeRounded(HistoryWord& word, Real v) {
#if ZD_X87_SINGLE
    storeSingle(word, v);
    return word;
#else
    const HistoryWord stored = roundToSingle(v);
    word = stored;
    return stored;
#endif
}

// Copies a stored word. On the x87-only profile a float copied through the x87 unit costs a load and a store
// there, which the frame loop's arithmetic is short of; the integer unit copies its four bytes instead.
DS_INLINE void copyWord(HistoryWord& to, const HistoryWord& from) {
#if ZD_PROFILE == ZD_PROFILE_X87
    uint32_t bits;
    __builtin_memcpy(&bits, &from, sizeof bits);
    __builtin_memcpy(&to, &bits, sizeof bits);
#else
    to = from;
#endif
}

// Sets to the word just stored, whose value is stored: copied from the word itself where copyWord needs it.
DS_INLINE void copyStored(HistoryWord& to, [[maybe_unused]] const HistoryWord& word,
                          [[maybe_unused]] HistoryWord stored) {
#if ZD_PROFILE == ZD_PROFILE_X87
    copyWord(to, word);
#else
    to = stored;
#endif
}

// The last two stored values of one signal. Overlapping frames, the two words take turns: frame j's value
// replaces frame j - 2's in word j & 1, so nothing moves; p is the frame's parity.
// Frame by frame, a pair shifts instead: the older value is always w[0].
struct InOrder {};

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

// What one stage hands to the next for the same frame; the next stage takes it later in the same iteration
// or in the iteration after (see runPipelined), before the stage that writes it runs again.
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

#if ZD_PROFILE == ZD_PROFILE_SSE2
// The sections' pairs as two lane pairs, for iteration t: lanes 14 hold section 1 (frame t) and section 4
// (frame t - 3), lanes 23 section 2 (t - 1) and section 3 (t - 2). Si[f] is section i's stored result of
// frame f, x[f] the detection signal, all widened. What two iterations read lives in two slots that the
// iterations' parities choose, and sections 2 and 3 take their newer inputs from the older stored results of
// sections 1 and 2: nothing is copied from one iteration's words to the next's.
struct SectionLanes {
    __m128d stored14[2];   // slot t & 1: (S1[t], S4[t - 3])
    __m128d stored23[2];   // slot t & 1: (S2[t - 1], S3[t - 2])
    __m128d inputsOlder23; // the older inputs of sections 2 and 3 at t: (S1[t - 3], S2[t - 4])
    __m128d inputs14[2];   // slot t & 1, written by iteration t - 1: (x[t - 1], S3[t - 5])
    __m128d yIn23;         // what sections 2 and 3 take from sections 1 and 2, unrounded
    __m128d y23;           // the last results of sections 2 and 3; section 3's goes on to section 4
    // Coefficient of each term, in the order of the sums.
    __m128d first14, second14, third14, older14, newer14;
    __m128d first23, second23, older23, newer23;
};

// In place of a frame's parity: run the sections in lanes; kParity is the iteration's, and section 4's frame
// gets the detection value.
template <int kParity> struct LaneStep { FrameValues* lastSectionFrame; };
#endif

// a > b ? x : y. On SSE2 without a branch: the comparisons follow the signal, and a mispredicted branch
// throws away the frames in flight.
DS_INLINE Real pickIfGreater(Real a, Real b, Real x, Real y) {
#if ZD_PROFILE == ZD_PROFILE_SSE2
    // b < a is a > b, false where either is NaN; the mask then turns y's bits into x's.
    const __m128d greater = _mm_cmplt_sd(_mm_set_sd(b), _mm_set_sd(a));
    const __m128d yBits = _mm_set_sd(y);
    return _mm_cvtsd_f64(_mm_xor_pd(yBits, _mm_and_pd(greater, _mm_xor_pd(_mm_set_sd(x), yBits))));
#elif ZD_PROFILE == ZD_PROFILE_X87_SSE
    // The x87 conditional move; left to itself the compiler branches on the comparison, which follows the
    // signal and mispredicts.
    const int greater = a > b;
    Real chosen;
    __asm__("testl %3, %3\n\tfcmovne %2, %0" : "=t"(chosen) : "0"(y), "u"(x), "r"(greater) : "cc");
    return chosen;
#else
    return a > b ? x : y;
#endif
}

// a > b ? x : y for two coefficients, loaded where they are used. On the x87 unit with SSE the comparison
// picks the address and one load fetches the chosen coefficient, in place of loading both for FCMOV, which is
// slow there. On the x87-only profile, whose comparisons go through the status word, the branch is faster.
DS_INLINE Real pickCoefficientIfGreater(Real a, Real b, const ExactReal& x, const ExactReal& y) {
#if ZD_PROFILE == ZD_PROFILE_X87_SSE
    const uintptr_t xAddress = reinterpret_cast<uintptr_t>(&x);
    const uintptr_t yAddress = reinterpret_cast<uintptr_t>(&y);
    const uintptr_t mask = uintptr_t{0} - static_cast<uintptr_t>(a > b);
    return *reinterpret_cast<const ExactReal*>(yAddress ^ ((xAddress ^ yAddress) & mask));
#else
    return pickIfGreater(a, b, widen(x), widen(y));
#endif
}

// a < b ? a : b, which is exactly what MINSD computes (b when they are equal or either is NaN).
DS_INLINE Real smallerOf(Real a, Real b) {
#if ZD_PROFILE == ZD_PROFILE_SSE2
    return _mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(a), _mm_set_sd(b)));
#elif ZD_PROFILE == ZD_PROFILE_X87_SSE
    return pickIfGreater(b, a, a, b);
#else
    return a < b ? a : b;
#endif
}

// The two gain smoothers, each following the table gain with its own coefficients; follow returns the
// smaller result. On SSE2 one lane per smoother, lane for lane the operations of the scalar form.
struct SmootherPair {
#if ZD_PROFILE == ZD_PROFILE_SSE2
    __m128d m; // both stored values, widened

    void load(float m1, float m2) { m = _mm_setr_pd(m1, m2); }
    float first() const { return static_cast<float>(_mm_cvtsd_f64(m)); }
    float second() const { return static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(m, m))); }

    DS_INLINE Real follow(const WorkingCoefficients& c, Real target) {
        const __m128d t = _mm_set1_pd(target);
        // m < t is t > m, false where either is NaN: there the falling coefficient stays.
        const __m128d w = _mm_xor_pd(_mm_load_pd(c.smoothersFalling),
                                     _mm_and_pd(_mm_cmplt_pd(m, t), _mm_load_pd(c.smoothersRisingFlip)));
        const __m128d n = _mm_add_pd(t, _mm_mul_pd(_mm_sub_pd(m, t), w));
        m = _mm_cvtps_pd(_mm_cvtpd_ps(n));
        return _mm_cvtsd_f64(_mm_min_sd(n, _mm_unpackhi_pd(n, n)));
    }
#else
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
#endif
};

// The detection filter, level detector, gain lookup and smoothers (words 0 to 14 of ProcessState), one
// member function per stage of a frame. Each stage owns its state words, so the stages of different frames
// may run in any order as long as each frame's stages run in order.
template <Section1Order kOrder> struct Detector {
    // Each section's input history (the detection signal, then sections 1 to 3) is the previous section's
    // output history, kept twice so that each section reads the pair as it was at the start of its own frame.
    HistoryPair in[4];
    HistoryPair out[4];
    float envelope, envelopePeak, minGain;
    SmootherPair smoothers;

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
        h[0] = static_cast<float>(in[0].older(p));
        h[1] = static_cast<float>(in[0].newer(p));
        for (int k = 0; k < 4; ++k) {
            h[2 * k + 2] = static_cast<float>(out[k].older(p));
            h[2 * k + 3] = static_cast<float>(out[k].newer(p));
        }
        s->mono.envelope = envelope;
        s->mono.envelopePeak = envelopePeak;
        s->mono.smoother1 = smoothers.first();
        s->mono.smoother2 = smoothers.second();
        s->mono.minGain = minGain;
    }

#if ZD_PROFILE == ZD_PROFILE_SSE2
    // Overlapped and away from the block's edges, the four sections run as two SSE2 pairs, one section per
    // lane: sections 2 and 3 side by side, section 1 beside section 4 (see SectionLanes). Then the pairs and
    // results live here, and in and out hold them only while the sections run one by one.
    SectionLanes lanes;

    // Iteration t of runPipelined is about to run section k + 1 on frame t - k.
    void enterLanes(const WorkingCoefficients& c, const Handoff& h, int32_t t) {
        const int p1 = t & 1, p4 = (t - 3) & 1, p2 = (t - 1) & 1, p3 = (t - 2) & 1;
        const int now = t & 1, last = now ^ 1;
        SectionLanes& l = lanes;
        l.stored14[now] = _mm_setr_pd(out[0].older(p1), out[3].older(p4));
        l.stored14[last] = _mm_setr_pd(out[0].newer(p1), out[3].newer(p4));
        l.stored23[now] = _mm_setr_pd(out[1].older(p2), out[2].older(p3));
        l.stored23[last] = _mm_setr_pd(out[1].newer(p2), out[2].newer(p3));
        l.inputsOlder23 = _mm_setr_pd(in[1].older(p2), in[2].older(p3));
        // Of iteration t - 2's pair only x[t - 2] is still read.
        l.inputs14[now] = _mm_setr_pd(in[0].older(p1), 0.0);
        l.inputs14[last] = _mm_setr_pd(in[0].newer(p1), in[3].older(p4));
        l.y23 = _mm_setr_pd(0.0, h.y[2]);
        l.yIn23 = _mm_setr_pd(h.y[0], h.y[1]);
        constexpr bool kCurrentFirst = kOrder == Section1Order::CurrentFirst;
        l.first14 = _mm_setr_pd(c.s1x2, c.x1[2]);
        l.second14 = _mm_setr_pd(kCurrentFirst ? c.s1x0 : c.s1x1, c.x2[2]);
        // Section 4 adds section 3's result as it is: times 1.0, which changes no value.
        l.third14 = _mm_setr_pd(kCurrentFirst ? c.s1x1 : c.s1x0, 1.0);
        l.older14 = _mm_setr_pd(c.s1y2, c.y2[2]);
        l.newer14 = _mm_setr_pd(c.s1y1, c.y1[2]);
        l.first23 = _mm_setr_pd(c.x1[0], c.x1[1]);
        l.second23 = _mm_setr_pd(c.x2[0], c.x2[1]);
        l.older23 = _mm_setr_pd(c.y2[0], c.y2[1]);
        l.newer23 = _mm_setr_pd(c.y1[0], c.y1[1]);
    }

    // Back to one by one before iteration t, which runs section k + 1 on frame t - k again.
    void leaveLanes(Handoff& h, int32_t t) {
        const SectionLanes& l = lanes;
        const int now = t & 1, last = now ^ 1;
        auto low = [](__m128d v) { return _mm_cvtsd_f64(v); };
        auto high = [](__m128d v) { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); };
        auto put = [](HistoryPair& pair, int frame, double older, double newer) {
            pair.w[frame & 1] = older;
            pair.w[(frame & 1) ^ 1] = newer;
        };
        put(in[0], t, low(l.inputs14[now]), low(l.inputs14[last]));
        put(out[0], t, low(l.stored14[now]), low(l.stored14[last]));
        put(in[1], t - 1, low(l.inputsOlder23), low(l.stored14[now]));
        put(out[1], t - 1, low(l.stored23[now]), low(l.stored23[last]));
        put(in[2], t - 2, high(l.inputsOlder23), low(l.stored23[now]));
        put(out[2], t - 2, high(l.stored23[now]), high(l.stored23[last]));
        put(in[3], t - 3, high(l.inputs14[last]), high(l.stored23[now]));
        put(out[3], t - 3, high(l.stored14[now]), high(l.stored14[last]));
        h.y[0] = low(l.yIn23);
        h.y[1] = high(l.yIn23);
        h.y[2] = high(l.y23);
        // Each result's stored form is the newest word of its section's output history.
        h.yStored[0] = low(l.stored14[last]);
        h.yStored[1] = low(l.stored23[last]);
        h.yStored[2] = high(l.stored23[last]);
    }

    // One iteration of all four sections in lanes: section 1 on frame t (x is its sample), section 2 on
    // t - 1, 3 on t - 2, 4 on t - 3. Lane for lane the terms of section1 and laterSection, in their order.
    template <int kParity>
    DS_INLINE void section1(const WorkingCoefficients&, Sample x, Handoff&, LaneStep<kParity> step) {
        constexpr int now = kParity, last = kParity ^ 1;
        SectionLanes& l = lanes;
        const __m128d bias = _mm_set1_pd(static_cast<double>(kDenormalBias));
        const __m128d xv = _mm_set_sd(Real(x));
        const __m128d storedOlder14 = l.stored14[now];
        const __m128d storedOlder23 = l.stored23[now];
        // (x[t - 2], S3[t - 4]) and (x[t - 1], S3[t - 5]).
        const __m128d inputsOlder14 = _mm_move_sd(storedOlder23, l.inputs14[now]);
        const __m128d inputs14 = l.inputs14[last];
        // The newer inputs of sections 2 and 3 are the older stored results of sections 1 and 2.
        const __m128d inputsNewer23 = _mm_unpacklo_pd(storedOlder14, storedOlder23);

        __m128d y23 = _mm_mul_pd(l.first23, inputsNewer23);
        if constexpr (ZD_BIAS) y23 = _mm_add_pd(y23, bias);
        y23 = _mm_add_pd(y23, _mm_cvtps_pd(_mm_cvtpd_ps(_mm_mul_pd(l.second23, l.inputsOlder23))));
        y23 = _mm_add_pd(y23, l.yIn23);
        y23 = _mm_sub_pd(y23, _mm_mul_pd(l.older23, storedOlder23));
        y23 = _mm_sub_pd(y23, _mm_mul_pd(l.newer23, l.stored23[last]));

        // Section 1 reads the older input first, section 4 the newer.
        __m128d y14 = _mm_mul_pd(l.first14, inputsOlder14);
        if constexpr (ZD_BIAS) y14 = _mm_add_pd(y14, bias);
        __m128d second, third;
        if constexpr (kOrder == Section1Order::CurrentFirst) {
            second = _mm_mul_pd(l.second14, _mm_move_sd(inputs14, xv));
            third = _mm_mul_pd(l.third14, _mm_move_sd(l.y23, inputs14));
        } else {
            second = _mm_mul_pd(l.second14, inputs14);
            third = _mm_mul_pd(l.third14, _mm_move_sd(l.y23, xv));
        }
        // Only section 4's product is rounded; section 1's is not even converted.
        const __m128d fourth = _mm_unpackhi_pd(second, second);
        second = _mm_unpacklo_pd(second, _mm_cvtps_pd(_mm_cvtpd_ps(fourth)));
        y14 = _mm_add_pd(y14, second);
        y14 = _mm_add_pd(y14, third);
        y14 = _mm_sub_pd(y14, _mm_mul_pd(l.older14, storedOlder14));
        y14 = _mm_sub_pd(y14, _mm_mul_pd(l.newer14, l.stored14[last]));

        // Section 4's output is twice the filtered signal.
        step.lastSectionFrame->detection = roundUnlessHeld(0.5 * _mm_cvtsd_f64(_mm_unpackhi_pd(y14, y14)));

        l.inputsOlder23 = inputsNewer23;
        l.inputs14[now] = _mm_move_sd(storedOlder23, xv);
        l.stored14[now] = _mm_cvtps_pd(_mm_cvtpd_ps(y14));
        l.stored23[now] = _mm_cvtps_pd(_mm_cvtpd_ps(y23));
        l.yIn23 = _mm_unpacklo_pd(y14, y23);
        l.y23 = y23;
    }

    // In lanes, section1 has run sections 2 to 4 as well.
    template <int k, int kParity>
    DS_INLINE void laterSection(const WorkingCoefficients&, Handoff&, FrameValues&, LaneStep<kParity>) {}
#endif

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

    // Stages 1 to 6 of a frame, after section 1 and the same in every frame loop: sections 2 to 4, the level,
    // the lookup and the smoothers.
    template <int kStage, typename P>
    DS_INLINE void laterStage(const WorkingCoefficients& c, Handoff& handoff, FrameValues& v, P p) {
        static_assert(kStage >= 1 && kStage <= 6);
        if constexpr (kStage <= 3)
            laterSection<kStage>(c, handoff, v, p);
        else if constexpr (kStage == 4)
            followLevel(c, v, handoff);
        else if constexpr (kStage == 5)
            lookUpGain(c, handoff);
        else
            smoothGain(c, handoff);
    }
};

// Band split by the first-order all-pass, gain on the upper band, bands recombined.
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

#if ZD_PROFILE == ZD_PROFILE_SSE2
// A linked pair's two adjacent values in the two low lanes, in one load or store.
DS_INLINE __m128 loadPair(const Sample* v) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)));
}
DS_INLINE void storePair(Sample* v, __m128 pair) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v), _mm_castps_si128(pair));
}

// o >= 1.0 ? kOutputCeiling : (-1.0 > o ? -1.0 : o) in every lane, without a branch: MAXPS(-1, o) is
// -1 > o ? -1 : o, and neither comparison holds for NaN, which passes unchanged.
DS_INLINE __m128 clip(__m128 o) {
    const __m128 high = _mm_cmple_ps(_mm_set1_ps(1.0f), o);
    return _mm_or_ps(_mm_and_ps(high, _mm_set1_ps(kOutputCeiling)),
                     _mm_andnot_ps(high, _mm_max_ps(_mm_set1_ps(-1.0f), o)));
}
#endif

// The all-pass memories of a linked pair and the band split of both channels. On SSE2 the two channels share
// registers, one per lane, lane for lane with the operations of applySplitGain: the same bits for half the
// work.
struct SplitPair {
#if ZD_PROFILE == ZD_PROFILE_SSE2
    __m128d memory; // both memories, widened

    SplitPair(float m0, float m1) : memory(_mm_setr_pd(m0, m1)) {}
    float memory0() const { return static_cast<float>(_mm_cvtsd_f64(memory)); }
    float memory1() const { return static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(memory, memory))); }

    DS_INLINE void apply(const WorkingCoefficients& c, const Sample* x, Real g, Sample* o) {
        const __m128d previous = memory;
        const __m128d xr = _mm_cvtps_pd(loadPair(x));
        const __m128d split = _mm_set1_pd(c.split);
        __m128 v = _mm_cvtpd_ps(_mm_sub_pd(xr, _mm_mul_pd(split, previous)));
        if constexpr (ZD_BIAS) v = _mm_add_ps(v, _mm_set1_ps(kDenormalBias));
        memory = _mm_cvtps_pd(v);
        const __m128d a = _mm_add_pd(_mm_mul_pd(memory, split), previous);
        const __m128d sum = _mm_add_pd(_mm_add_pd(xr, a), _mm_mul_pd(_mm_set1_pd(g), _mm_sub_pd(xr, a)));
        storePair(o, _mm_mul_ps(_mm_cvtpd_ps(sum), _mm_set1_ps(0.5f)));
    }
#else
    float memory[2];

    SplitPair(float m0, float m1) : memory{m0, m1} {}
    float memory0() const { return memory[0]; }
    float memory1() const { return memory[1]; }

    DS_INLINE void apply(const WorkingCoefficients& c, const Sample* x, Real g, Sample* o) {
        o[0] = applySplitGain(c, x[0], g, memory[0]);
        o[1] = applySplitGain(c, x[1], g, memory[1]);
    }
#endif
};

// Meter (before clipping), clip, and conversion of one output value.
DS_INLINE Sample meterAndClip(Sample o, float& peak) {
    const Sample magnitude = std::abs(o);
    if (!(peak > magnitude)) storeSingle(peak, magnitude);
    if (o >= Sample(1.0f))
        o = kOutputCeiling;
    else if (Sample(-1.0f) > o)
        o = -1.0f;
    return o;
}

DS_INLINE void convertSample(Sample o, float* dst) { storeSingle(*dst, o); }
DS_INLINE void convertSample(Sample o, int16_t* dst) {
    // A NaN gives INT32_MIN, whose low 16 bits are 0.
#if ZD_PROFILE != ZD_PROFILE_X87
    // Scaling a float by a power of two is exact in single precision too, which saves a widening; and
    // beside the x87 unit, SSE truncates without touching its control word (see truncToInt32).
    const int32_t v = _mm_cvtt_ss2si(_mm_set_ss(o * 32768.0f));
#else
    // A clipped value times 32768 lies well inside the int32 range.
    const int32_t v = truncInRangeToInt32(Real(o) * 32768.0);
#endif
    *dst = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFFu));
}

// The output meters of a linked pair, and the meter, clip and conversion of both channels' values, written
// channel 0 first. On SSE2 one lane per channel, lane for lane the operations of meterAndClip and
// convertSample: MAXPS is peak > magnitude ? peak : magnitude, and CVTTPS2DQ gives INT32_MIN as CVTTSD2SI
// does.
struct OutputPair {
#if ZD_PROFILE == ZD_PROFILE_SSE2
    __m128 peak; // both meters

    OutputPair(float p0, float p1) : peak(_mm_setr_ps(p0, p1, 0.0f, 0.0f)) {}
    float peak0() const { return _mm_cvtss_f32(peak); }
    float peak1() const { return _mm_cvtss_f32(_mm_shuffle_ps(peak, peak, 1)); }

    template <typename T> DS_INLINE void store(const Sample* o, T* dst0, T* dst1) {
        const __m128 value = loadPair(o);
        peak = _mm_max_ps(peak, _mm_andnot_ps(_mm_set1_ps(-0.0f), value));
        const __m128 clipped = clip(value);
        if constexpr (sizeof(T) == 4) {
            _mm_store_ss(reinterpret_cast<float*>(dst0), clipped);
            _mm_store_ss(reinterpret_cast<float*>(dst1), _mm_shuffle_ps(clipped, clipped, 1));
        } else {
            // Scaling a float by a power of two is exact in single precision too. A NaN gives INT32_MIN,
            // whose low 16 bits (the even words) are 0.
            const __m128i v = _mm_cvttps_epi32(_mm_mul_ps(clipped, _mm_set1_ps(32768.0f)));
            *dst0 = static_cast<int16_t>(static_cast<uint16_t>(_mm_extract_epi16(v, 0)));
            *dst1 = static_cast<int16_t>(static_cast<uint16_t>(_mm_extract_epi16(v, 2)));
        }
    }
#else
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
#endif
};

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

// Each frame runs kPipelineStages stages in order; a stage keeps its own state words and takes what the
// stage before it left in a handoff or in the frame's values. Run in frame order, a frame's chain is one long
// dependency: about a hundred cycles of latency, while the processor holds only about two frames of
// instructions in flight. So iteration t runs stage s on frame t - kStageLag[s], the stages of the latest
// frame last (a stage reads its slot before the stage before it fills that slot again): the stages of one
// iteration that lag differently are independent of each other, and only each stage's own recurrence binds
// one iteration to the next. The same operations on the same values, in each frame's order, give the same
// bits. The first and last kMaxLag iterations skip the stages that have no frame.
inline constexpr int kPipelineStages = 9;
inline constexpr int kFramesInFlight = 16; // a power of two, more than kMaxLag

// On SSE2 the sections hand on to each other one iteration later; from the level detector on, a stage's path
// from its input to its output is longer than an iteration, so each takes two, and its frame's values arrive
// when it needs them instead of holding the instructions after them. Those stages hand on through two
// handoffs, one for even and one for odd iterations.
// On the x87 unit the eight-register stack holds the values of about one frame, not those of nine: there
// the sections go in pairs, and so do the smoothers and the split. The level detector and the lookup each
// take an iteration of their own: both end in a long chain of six-cycle x87 operations (the envelope's
// through its rounded store and reload, the lookup's through the rounding to an integer), which one iteration
// does not hold twice. No stage takes more than one iteration from the stage before it, so one handoff
// serves.
#if ZD_X87_DOUBLE
inline constexpr int kStageLag[kPipelineStages] = {0, 0, 1, 1, 2, 3, 4, 4, 5};
inline constexpr int kFirstTwoIterationStage = kPipelineStages;
#else
inline constexpr int kStageLag[kPipelineStages] = {0, 1, 2, 3, 5, 7, 9, 11, 13};
inline constexpr int kFirstTwoIterationStage = 4;
#endif
inline constexpr int kMaxLag = kStageLag[kPipelineStages - 1];
static_assert(kMaxLag < kFramesInFlight);

// The k-th stage an iteration runs: the most lagging frame first, each frame's stages in order.
constexpr int stageRunAt(int k) {
    for (int lag = kMaxLag; lag >= 0; --lag)
        for (int s = 0; s < kPipelineStages; ++s)
            if (kStageLag[s] == lag && k-- == 0) return s;
    return -1;
}

// kParity is t's parity where the caller knows it at compile time, else -1. kInLanes: the sections run in
// lanes (SSE2 only).
template <bool kEdges, bool kInLanes, int kParity, typename Stage, int... kStage>
DS_INLINE void pipelineIteration(int32_t t, int32_t frameCount, Stage& stage, Handoff& h, Handoff* later,
                                 FrameValues* frames, std::integer_sequence<int, kStage...>) {
    (
        [&]() __attribute__((always_inline)) {
            constexpr int s = stageRunAt(kStage);
            constexpr int lag = kStageLag[s];
            const int32_t frame = t - lag;
            if (kEdges && (frame < 0 || frame >= frameCount)) return;
            FrameValues& v = frames[frame & (kFramesInFlight - 1)];
            Handoff& hs = s < kFirstTwoIterationStage ? h : later[kParity < 0 ? (t & 1) : kParity];
#if ZD_PROFILE == ZD_PROFILE_SSE2
            if constexpr (kInLanes)
                stage(std::integral_constant<int, s>{},
                      LaneStep<kParity>{&frames[(t - 3) & (kFramesInFlight - 1)]}, hs, v);
            else
#endif
                if constexpr (kParity < 0)
                stage(std::integral_constant<int, s>{}, frame & 1, hs, v);
            else
                stage(std::integral_constant<int, s>{}, std::integral_constant<int, (kParity - lag) & 1>{},
                      hs, v);
        }(),
        ...);
}

template <typename Stage, typename Sections>
DS_INLINE int runPipelined(int32_t frameCount, Stage& stage, [[maybe_unused]] Sections& sections,
                           [[maybe_unused]] const WorkingCoefficients& c) {
    constexpr auto stages = std::make_integer_sequence<int, kPipelineStages>{};
    constexpr int kFirstFull = kMaxLag;
    Handoff h{};
    Handoff later[2]{};
    FrameValues frames[kFramesInFlight];
    int32_t t = 0;
    for (; t < kFirstFull; ++t)
        pipelineIteration<true, false, -1>(t, frameCount, stage, h, later, frames, stages);
    // Two iterations a turn, so that each knows its parity at compile time.
    constexpr int kFirst = kFirstFull & 1, kSecond = (kFirstFull + 1) & 1;
#if ZD_PROFILE == ZD_PROFILE_SSE2
    if (t + 1 < frameCount) {
        sections.enterLanes(c, h, t);
        for (; t + 1 < frameCount; t += 2) {
            pipelineIteration<false, true, kFirst>(t, frameCount, stage, h, later, frames, stages);
            pipelineIteration<false, true, kSecond>(t + 1, frameCount, stage, h, later, frames, stages);
        }
        sections.leaveLanes(h, t);
    }
#else
    for (; t + 1 < frameCount; t += 2) {
        pipelineIteration<false, false, kFirst>(t, frameCount, stage, h, later, frames, stages);
        pipelineIteration<false, false, kSecond>(t + 1, frameCount, stage, h, later, frames, stages);
    }
#endif
    for (; t < frameCount + kFirstFull; ++t)
        pipelineIteration<true, false, -1>(t, frameCount, stage, h, later, frames, stages);
    return frameCount & 1;
}

// One frame after another, every stage of a frame before the next frame begins. What a frame hands on lives
// for that frame only, so that its values may stay in registers (on the x87 unit a long double in memory
// costs dearly).
template <typename Stage, int... kStage>
DS_INLINE int runFrameByFrame(int32_t frameCount, Stage& stage, std::integer_sequence<int, kStage...>) {
    for (int32_t frame = 0; frame < frameCount; ++frame) {
        Handoff h;
        FrameValues v;
        (stage(std::integral_constant<int, kStage>{}, InOrder{}, h, v), ...);
    }
    return 0;
}

// The byte range [low, high) that a channel's frames cover; false where it wraps around the address space.
inline bool channelRange(const ChannelBuffer& b, int32_t frameCount, uint32_t sampleBytes, uint64_t& low,
                         uint64_t& high) {
    const int64_t first = static_cast<int64_t>(reinterpret_cast<uintptr_t>(b.data));
    const int64_t last = first + int64_t{b.stride} * (frameCount - 1) * sampleBytes;
    const int64_t lo = first < last ? first : last;
    const int64_t hi = (first < last ? last : first) + sampleBytes;
    constexpr int64_t kAddressEnd = sizeof(uintptr_t) == 4 ? int64_t{1} << 32 : INT64_MAX;
    if (lo < 0 || hi > kAddressEnd) return false;
    low = static_cast<uint64_t>(lo);
    high = static_cast<uint64_t>(hi);
    return true;
}

// Whether a frame could read what an earlier frame wrote: an output channel overlapping an input channel
// other than sample for sample (in place), or overlapping the gain table. Such a block must run frame by
// frame to read what the frame order gives it.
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
            uint64_t inLow, inHigh;
            if (!channelRange(inputs[i], frameCount, sampleBytes, inLow, inHigh)) return true;
            const bool inPlace = inputs[i].data == outputs[o].data && inputs[i].stride == outputs[o].stride &&
                                 inputs[i].stride != 0;
            if (!inPlace && outLow < inHigh && inLow < outHigh) return true;
        }
    }
    return false;
}

// Runs every stage of every frame; returns what tells the older word of a history pair after the last frame.
// Sections is the frame loop's Detector, which runs the sections in lanes where it can.
template <typename Stage, typename Sections>
DS_INLINE int runFrames(int32_t frameCount, bool frameByFrame, Stage stage, Sections& sections,
                        const WorkingCoefficients& c) {
    if (!frameByFrame) return runPipelined(frameCount, stage, sections, c);
    return runFrameByFrame(frameCount, stage, std::make_integer_sequence<int, kPipelineStages>{});
}

} // namespace ds
