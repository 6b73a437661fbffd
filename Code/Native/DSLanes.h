// The SSE2 lane forms of the stages: two values of the same operations side by side, one per lane, each lane
// doing exactly the scalar form's operations in their order (DSStages.h), so that the lanes give the scalar
// form's bits for half the instructions. Only the SSE2 profile has them; DSChain.h picks the forms.
#pragma once

#include "DSStages.h"

#if ZD_PROFILE == ZD_PROFILE_SSE2

namespace ds::lanes {

// The two gain smoothers, one per lane, as scalar::SmootherPair.
struct SmootherPair {
    __m128d m; // both stored values, widened

    void load(float m1, float m2) { m = _mm_setr_pd(m1, m2); }
    float first() const { return storedSingle(m); }
    float second() const { return storedSingle(_mm_unpackhi_pd(m, m)); }

    DS_INLINE Real follow(const WorkingCoefficients& c, Real target) {
        const __m128d t = _mm_set1_pd(target);
        // m < t is t > m, false where either is NaN: there the falling coefficient stays.
        const __m128d w = _mm_xor_pd(_mm_load_pd(c.smoothersFalling),
                                     _mm_and_pd(_mm_cmplt_pd(m, t), _mm_load_pd(c.smoothersRisingFlip)));
        const __m128d n = _mm_add_pd(t, _mm_mul_pd(_mm_sub_pd(m, t), w));
        m = widenSingles(roundToSingle(n));
        return _mm_cvtsd_f64(_mm_min_sd(n, _mm_unpackhi_pd(n, n)));
    }
};

// The four detection-filter sections of four frames as two lane pairs, for iteration t: lanes 14 hold
// section 1 (frame t) and section 4 (frame t - 3), lanes 23 section 2 (t - 1) and section 3 (t - 2). Si[f] is
// section i's stored result of frame f, x[f] the detection signal, all widened. What two iterations read
// lives in two slots that the iterations' parities choose, and sections 2 and 3 take their newer inputs from
// the older stored results of sections 1 and 2: nothing is copied from one iteration's words to the next's.
template <Section1Order kOrder> struct SectionLanes {
    static constexpr bool kAvailable = true;

    __m128d stored14[2];   // slot t & 1: (S1[t], S4[t - 3])
    __m128d stored23[2];   // slot t & 1: (S2[t - 1], S3[t - 2])
    __m128d inputsOlder23; // the older inputs of sections 2 and 3 at t: (S1[t - 3], S2[t - 4])
    __m128d inputs14[2];   // slot t & 1, written by iteration t - 1: (x[t - 1], S3[t - 5])
    __m128d yIn23;         // what sections 2 and 3 take from sections 1 and 2, unrounded
    __m128d y23;           // the last results of sections 2 and 3; section 3's goes on to section 4
    // Coefficient of each term, in the order of the sums.
    __m128d first14, second14, third14, older14, newer14;
    __m128d first23, second23, older23, newer23;

    // Iteration t is about to run section k + 1 on frame t - k: the pairs and the handoff move into lanes.
    void enter(const HistoryPair (&in)[4], const HistoryPair (&out)[4], const WorkingCoefficients& c,
               const Handoff& h, int32_t t) {
        const int p1 = t & 1, p4 = (t - 3) & 1, p2 = (t - 1) & 1, p3 = (t - 2) & 1;
        const int now = t & 1, last = now ^ 1;
        stored14[now] = _mm_setr_pd(out[0].older(p1), out[3].older(p4));
        stored14[last] = _mm_setr_pd(out[0].newer(p1), out[3].newer(p4));
        stored23[now] = _mm_setr_pd(out[1].older(p2), out[2].older(p3));
        stored23[last] = _mm_setr_pd(out[1].newer(p2), out[2].newer(p3));
        inputsOlder23 = _mm_setr_pd(in[1].older(p2), in[2].older(p3));
        // Of iteration t - 2's pair only x[t - 2] is still read.
        inputs14[now] = _mm_setr_pd(in[0].older(p1), 0.0);
        inputs14[last] = _mm_setr_pd(in[0].newer(p1), in[3].older(p4));
        y23 = _mm_setr_pd(0.0, h.y[2]);
        yIn23 = _mm_setr_pd(h.y[0], h.y[1]);
        constexpr bool kCurrentFirst = kOrder == Section1Order::CurrentFirst;
        first14 = _mm_setr_pd(c.s1x2, c.x1[2]);
        second14 = _mm_setr_pd(kCurrentFirst ? c.s1x0 : c.s1x1, c.x2[2]);
        // Section 4 adds section 3's result as it is: times 1.0, which changes no value.
        third14 = _mm_setr_pd(kCurrentFirst ? c.s1x1 : c.s1x0, 1.0);
        older14 = _mm_setr_pd(c.s1y2, c.y2[2]);
        newer14 = _mm_setr_pd(c.s1y1, c.y1[2]);
        first23 = _mm_setr_pd(c.x1[0], c.x1[1]);
        second23 = _mm_setr_pd(c.x2[0], c.x2[1]);
        older23 = _mm_setr_pd(c.y2[0], c.y2[1]);
        newer23 = _mm_setr_pd(c.y1[0], c.y1[1]);
    }

    // Back to one by one before iteration t, which runs section k + 1 on frame t - k again.
    void leave(HistoryPair (&in)[4], HistoryPair (&out)[4], Handoff& h, int32_t t) const {
        const int now = t & 1, last = now ^ 1;
        auto low = [](__m128d v) { return _mm_cvtsd_f64(v); };
        auto high = [](__m128d v) { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); };
        auto put = [](HistoryPair& pair, int frame, double older, double newer) {
            pair.w[frame & 1] = older;
            pair.w[(frame & 1) ^ 1] = newer;
        };
        put(in[0], t, low(inputs14[now]), low(inputs14[last]));
        put(out[0], t, low(stored14[now]), low(stored14[last]));
        put(in[1], t - 1, low(inputsOlder23), low(stored14[now]));
        put(out[1], t - 1, low(stored23[now]), low(stored23[last]));
        put(in[2], t - 2, high(inputsOlder23), low(stored23[now]));
        put(out[2], t - 2, high(stored23[now]), high(stored23[last]));
        put(in[3], t - 3, high(inputs14[last]), high(stored23[now]));
        put(out[3], t - 3, high(stored14[now]), high(stored14[last]));
        h.y[0] = low(yIn23);
        h.y[1] = high(yIn23);
        h.y[2] = high(y23);
        // Each result's stored form is the newest word of its section's output history.
        h.yStored[0] = low(stored14[last]);
        h.yStored[1] = low(stored23[last]);
        h.yStored[2] = high(stored23[last]);
    }

    // Enters the lanes of a detector (DetectorOf) before steady iteration t and leaves them after the last.
    // The steady iterations go two at a time, so they end at the parity they began with, which is all of t
    // that enter and leave read.
    template <typename Detector> class Scope {
    public:
        DS_INLINE Scope(Detector& d, const WorkingCoefficients& c, Handoff& h, int32_t t)
            : d_(d), h_(h), t_(t) {
            d_.lanes.enter(d_.in, d_.out, c, h_, t_);
        }
        DS_INLINE ~Scope() { d_.lanes.leave(d_.in, d_.out, h_, t_); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Detector& d_;
        Handoff& h_;
        const int32_t t_;
    };

    // One iteration of all four sections: section 1 on frame t (x is its sample), section 2 on t - 1, 3 on
    // t - 2, 4 on t - 3. Lane for lane the terms of DetectorOf::section1 and laterSection, in their order.
    template <int kParity> DS_INLINE void run(Sample x, LaneStep<kParity> step) {
        constexpr int now = kParity, last = kParity ^ 1;
        const __m128d bias = _mm_set1_pd(static_cast<double>(kDenormalBias));
        const __m128d xv = _mm_set_sd(Real(x));
        const __m128d storedOlder14 = stored14[now];
        const __m128d storedOlder23 = stored23[now];
        // (x[t - 2], S3[t - 4]) and (x[t - 1], S3[t - 5]).
        const __m128d inputsOlder14 = _mm_move_sd(storedOlder23, inputs14[now]);
        const __m128d inputsNewer14 = inputs14[last];
        // The newer inputs of sections 2 and 3 are the older stored results of sections 1 and 2.
        const __m128d inputsNewer23 = _mm_unpacklo_pd(storedOlder14, storedOlder23);

        __m128d sum23 = _mm_mul_pd(first23, inputsNewer23);
        if constexpr (ZD_BIAS) sum23 = _mm_add_pd(sum23, bias);
        sum23 = _mm_add_pd(sum23, widenSingles(roundUnlessHeld(_mm_mul_pd(second23, inputsOlder23))));
        sum23 = _mm_add_pd(sum23, yIn23);
        sum23 = _mm_sub_pd(sum23, _mm_mul_pd(older23, storedOlder23));
        sum23 = _mm_sub_pd(sum23, _mm_mul_pd(newer23, stored23[last]));

        // Section 1 reads the older input first, section 4 the newer.
        __m128d sum14 = _mm_mul_pd(first14, inputsOlder14);
        if constexpr (ZD_BIAS) sum14 = _mm_add_pd(sum14, bias);
        __m128d second, third;
        if constexpr (kOrder == Section1Order::CurrentFirst) {
            second = _mm_mul_pd(second14, _mm_move_sd(inputsNewer14, xv));
            third = _mm_mul_pd(third14, _mm_move_sd(y23, inputsNewer14));
        } else {
            second = _mm_mul_pd(second14, inputsNewer14);
            third = _mm_mul_pd(third14, _mm_move_sd(y23, xv));
        }
        // Only section 4's product is rounded; section 1's is not even converted.
        const __m128d fourth = _mm_unpackhi_pd(second, second);
        second = _mm_unpacklo_pd(second, widenSingles(roundUnlessHeld(fourth)));
        sum14 = _mm_add_pd(sum14, second);
        sum14 = _mm_add_pd(sum14, third);
        sum14 = _mm_sub_pd(sum14, _mm_mul_pd(older14, storedOlder14));
        sum14 = _mm_sub_pd(sum14, _mm_mul_pd(newer14, stored14[last]));

        // Section 4's output is twice the filtered signal.
        step.lastSectionFrame->detection =
            roundUnlessHeld(0.5 * _mm_cvtsd_f64(_mm_unpackhi_pd(sum14, sum14)));

        inputsOlder23 = inputsNewer23;
        inputs14[now] = _mm_move_sd(storedOlder23, xv);
        stored14[now] = widenSingles(roundToSingle(sum14));
        stored23[now] = widenSingles(roundToSingle(sum23));
        yIn23 = _mm_unpacklo_pd(sum14, sum23);
        y23 = sum23;
    }
};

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

// The all-pass memories of a linked pair and the band split of both channels, one channel per lane, lane for
// lane the operations of applySplitGain.
struct SplitPair {
    __m128d memory; // both memories, widened

    SplitPair(float m0, float m1) : memory(_mm_setr_pd(m0, m1)) {}
    float memory0() const { return storedSingle(memory); }
    float memory1() const { return storedSingle(_mm_unpackhi_pd(memory, memory)); }

    DS_INLINE void apply(const WorkingCoefficients& c, const Sample* x, Real g, Sample* o) {
        const __m128d previous = memory;
        const __m128d xr = widenSingles(loadPair(x));
        const __m128d split = _mm_set1_pd(c.split);
        __m128 v = roundUnlessHeld(_mm_sub_pd(xr, _mm_mul_pd(split, previous)));
        if constexpr (ZD_BIAS) v = singleOp(_mm_add_ps(v, _mm_set1_ps(kDenormalBias)));
        memory = widenSingles(v);
        const __m128d a = _mm_add_pd(_mm_mul_pd(memory, split), previous);
        const __m128d sum = _mm_add_pd(_mm_add_pd(xr, a), _mm_mul_pd(_mm_set1_pd(g), _mm_sub_pd(xr, a)));
        storePair(o, singleOp(_mm_mul_ps(roundUnlessHeld(sum), _mm_set1_ps(0.5f))));
    }
};

// The output meters of a linked pair, and the meter, clip and conversion of both channels' values, written
// channel 0 first; one lane per channel, lane for lane the operations of meterAndClip and convertSample:
// MAXPS is peak > magnitude ? peak : magnitude, and CVTTPS2DQ gives INT32_MIN as CVTTSD2SI does.
struct OutputPair {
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
};

} // namespace ds::lanes

#endif
