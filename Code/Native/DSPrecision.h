// Precision of the chain: the numeric types of each instruction profile, every rounding to single precision,
// the conversions to and from the sample formats and integers, and the few operations whose instruction form
// decides speed or exactness (choices, coefficient and history reads). The chain's other headers name these
// helpers and leave the profile to them.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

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

// ===========================================================================================================
// The numeric types, by profile
//
//              SSE2             x87 with SSE          x87 only              x87 only, held precision
// Real         double           long double           long double           long double
// Sample       float            float                 float                 long double
// ExactReal    double           double                double                double
// SplitReal    double           {double high, low}    {double high, low}    {double high, low}
// HistoryWord  double, a float   float                 float                 float
//              widened
//
// Real: the working precision of the arithmetic. On the x87 unit it is long double, so that a value
//   spilled to the stack keeps what the register held: results then follow the caller's x87 precision
//   setting alone, not the register allocator (at the 53-bit setting they equal the SSE2 members').
// Sample: a single-precision value inside one frame (input, detection, output); held precision keeps it
//   at working precision until it is stored.
// ExactReal: a coefficient a double holds exactly (a float, twice a float, an int32).
// SplitReal: a coefficient at working precision, as the exact sum of two doubles on the x87 unit.
// HistoryWord: a stored single-precision history word, in the form its readers use cheapest.
// ===========================================================================================================
#if ZD_X87_DOUBLE
using Real = long double;
#else
using Real = double;
#endif

#if ZD_HELD_PRECISION
using Sample = long double;
#else
using Sample = float;
#endif

// On SSE2 widened to double once (a conversion at every use otherwise); on the x87 unit the float itself,
// which a load widens for free.
#if ZD_X87_DOUBLE
using HistoryWord = float;
#else
using HistoryWord = double;
#endif

// ===========================================================================================================
// Every rounding to single precision goes through one of these five, in scalar or lane form:
//
// roundToSingle(v)       rounds in every member; the one rounding the others come down to. Called for
//                        the minimum-gain meter's value.
// storeSingle(dst, v)    rounds into dst, in every member: the envelope, the smoothers, the all-pass
//                        memory, the float output and the output meters. On the x87-only profile the
//                        x87 store itself is the rounding (one instruction, no reload); from a float it is
//                        a plain copy.
// storeRounded(word, v)  rounds into a history word, in every member, and returns the word as its readers
//                        take it (HistoryPair::pushRounded: the sections' stored inputs and results).
// roundUnlessHeld(v)     the rounding points inside one sample's arithmetic: the 16-bit input (fromInt16,
//                        fromInt16Sum), the older-input product of sections 2 to 4, the detection value,
//                        the all-pass difference and the recombined bands. Rounds, except with held
//                        precision, which keeps working precision there.
// singleOp(v)            the result of an operation the chain does in single precision: the halvings
//                        (halfSum, the recombined bands) and the bias added to the all-pass memory and the
//                        listen value (addBiasSingle). SSE rounds in the operation itself; the x87-only
//                        profile forces the result through memory; held precision keeps it.
//
// Lane forms (SSE2 only, DSLanes.h): roundToSingle and roundUnlessHeld take two doubles to two floats
// (the smoothers, and the sections' stored results; the sections' products, the split pair), singleOp
// marks a single-precision lane operation (the split pair's bias and halving); all round, as their scalar
// forms do on SSE2. widenSingles and storedSingle only widen, or narrow a value that is already single:
// they never round.
// ===========================================================================================================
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

// Without SSE the x87 store itself rounds: one instruction, where the compiler's conversion stores, reloads
// and stores again.
DS_INLINE void storeSingle(float& destination, Real v) {
#if ZD_X87_SINGLE
    __asm__("fsts %0" : "=m"(destination) : "t"(v));
#else
    destination = roundToSingle(v);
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

// Returns the word as stored.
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

// The float a stored word holds; exact, since the word was rounded when it was stored.
DS_INLINE float storedSingle(HistoryWord w) { return static_cast<float>(w); }

#if ZD_PROFILE == ZD_PROFILE_SSE2
DS_INLINE __m128 roundToSingle(__m128d v) { return _mm_cvtpd_ps(v); }
DS_INLINE __m128 roundUnlessHeld(__m128d v) { return roundToSingle(v); }
DS_INLINE __m128 singleOp(__m128 v) { return v; }
DS_INLINE __m128d widenSingles(__m128 v) { return _mm_cvtps_pd(v); }
DS_INLINE float storedSingle(__m128d w) { return storedSingle(_mm_cvtsd_f64(w)); }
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

// Conversions to integer.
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

// Conversions of the sample formats.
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

// A clipped output value written to its format.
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

// Coefficients at working precision.
using ExactReal = double;

// The frame loop's stages read their coefficients through atUse, so that on the x87 unit each loads from its
// eight bytes (a much cheaper load there than ten) where it is used, and widens to the same value.
DS_INLINE Real widen(const ExactReal& w) { return w; }

// On the x87 unit the sum of two doubles loads and adds faster than the ten bytes of one long double: the
// high part is the value rounded to double, the low part the remainder, which has a dozen significant bits at
// most (none at the 53-bit setting). Every such coefficient lies between 1e-180 and 1e160 in magnitude
// (products and quotients of a few floats), so both parts stay normal doubles and the sum gives the value
// back exactly; an infinity or NaN is its high part alone.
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

// The coefficients as one stage of one frame reads them. On the x87 unit the compiler would widen each once
// before the frame loop and keep it in a ten-byte stack slot, whose loads are the slow kind; read through an
// address it cannot follow, a coefficient loads where the stage uses it, off one base register for the stage
// (a hidden address per coefficient costs a register each, spilled and reloaded).
template <typename Coefficients> DS_INLINE const Coefficients& atUse(const Coefficients& coefficients) {
#if ZD_X87_DOUBLE
    const Coefficients* address = &coefficients;
    __asm__ volatile("" : "+r"(address));
    return *address;
#else
    return coefficients;
#endif
}

// History words.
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

// Choices.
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

} // namespace ds
