// The audio-EQ cookbook biquads (R. Bristow-Johnson) the design builds its detection cascade from, and
// the half-value form the parameter block stores them in. Internal to the design library and its tests;
// plain double arithmetic over portable_math.h, so 32- and 64-bit builds give the same coefficients. Also
// the plain models of the engine's detection cascade and detector that the design and the click guard run.
#pragma once

#include <cmath>
#include <cstdint>

#include "DSRecords.h"
#include "portable_math.h"

namespace deess {

struct Biquad {
    double b0, b1, b2, a1, a2; // normalised, a0 = 1: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2
};

// Written with K = tan(w0 / 2), so that 1 + cos w0 = 2 / (1 + K^2), 1 - cos w0 = 2 K^2 / (1 + K^2) and
// sin w0 = 2 K / (1 + K^2) carry no cancellation at low frequencies; alpha = sin w0 / (2 Q).
inline Biquad cookbookHighPass(double frequency, double q, double sampleRate) {
    const double k = pm::warp(frequency, sampleRate), k2 = k * k, d = 1.0 + k2;
    const double onePlusCos = 2.0 / d, cosW = (1.0 - k2) / d, alpha = k / (d * q);
    const double a0 = 1.0 + alpha;
    return {onePlusCos / 2.0 / a0, -onePlusCos / a0, onePlusCos / 2.0 / a0, -2.0 * cosW / a0,
            (1.0 - alpha) / a0};
}

inline Biquad cookbookLowPass(double frequency, double q, double sampleRate) {
    const double k = pm::warp(frequency, sampleRate), k2 = k * k, d = 1.0 + k2;
    const double oneMinusCos = 2.0 * k2 / d, cosW = (1.0 - k2) / d, alpha = k / (d * q);
    const double a0 = 1.0 + alpha;
    return {oneMinusCos / 2.0 / a0, oneMinusCos / a0, oneMinusCos / 2.0 / a0, -2.0 * cosW / a0,
            (1.0 - alpha) / a0};
}

// Constant 0 dB peak gain at the centre frequency.
inline Biquad cookbookBandPass(double frequency, double q, double sampleRate) {
    const double k = pm::warp(frequency, sampleRate), k2 = k * k, d = 1.0 + k2;
    const double cosW = (1.0 - k2) / d, alpha = k / (d * q);
    const double a0 = 1.0 + alpha;
    return {alpha / a0, 0.0, -alpha / a0, -2.0 * cosW / a0, (1.0 - alpha) / a0};
}

// A = 10^(gain / 40): the square root of the gain at the centre frequency.
inline Biquad cookbookPeaking(double frequency, double q, double gainDb, double sampleRate) {
    const double a = pm::fromDb(gainDb / 2.0);
    const double k = pm::warp(frequency, sampleRate), k2 = k * k, d = 1.0 + k2;
    const double cosW = (1.0 - k2) / d, alpha = k / (d * q);
    const double a0 = 1.0 + alpha / a;
    return {(1.0 + alpha * a) / a0, -2.0 * cosW / a0, (1.0 - alpha * a) / a0, -2.0 * cosW / a0,
            (1.0 - alpha / a) / a0};
}

// The parameter block holds every coefficient at half value, in its own field order.
inline FilterSection halfSection(const Biquad& b) {
    return {static_cast<float>(b.b2 / 2.0), static_cast<float>(b.b0 / 2.0), static_cast<float>(b.b1 / 2.0),
            static_cast<float>(b.a2 / 2.0), static_cast<float>(b.a1 / 2.0)};
}

// The detection filter as a plain cascade of the stored sections (the engine folds and reorders the
// arithmetic, which moves only the last bits; close enough to time the chain).
struct Cascade {
    double c[4][5];
    double h[5][2] = {};
    explicit Cascade(const ProcessParams& p) {
        for (int k = 0; k < 4; ++k) {
            const FilterSection& f = p.detectFilter[k];
            c[k][0] = 2.0 * f.b0;
            c[k][1] = 2.0 * f.b1;
            c[k][2] = 2.0 * f.b2;
            c[k][3] = 2.0 * f.a1;
            c[k][4] = 2.0 * f.a2;
        }
    }
    double step(double x) {
        double in = static_cast<float>(x);
        for (int k = 0; k < 4; ++k) {
            const double y = c[k][0] * in + c[k][1] * h[k][1] + c[k][2] * h[k][0] - c[k][3] * h[k + 1][1] -
                             c[k][4] * h[k + 1][0];
            h[k][0] = h[k][1];
            h[k][1] = in;
            in = static_cast<float>(y);
        }
        h[4][0] = h[4][1];
        h[4][1] = in;
        return in;
    }
};

// The detector of the engine: rectify, then follow with the rising or the falling coefficient.
struct Detector {
    double rising, falling;
    float envelope = 0.0f;
    double step(double d) {
        const double r = std::fabs(d);
        const double w = r > envelope ? rising : falling;
        const double e = r + (envelope - r) * w;
        envelope = static_cast<float>(e);
        return e;
    }
};

// The index the engine forms from an envelope value, with its clamps.
inline int engineIndex(double envelope, int32_t scale) {
    const double v = std::fabs(envelope) * static_cast<double>(scale) + 0.5;
    if (!(v < 2147483648.0)) return 0;
    const int32_t i = static_cast<int32_t>(v);
    if (i > kMaxGainIndex - 1) return kMaxGainIndex;
    return i < 0 ? 0 : i;
}

} // namespace deess
