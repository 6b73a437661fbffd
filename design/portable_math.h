// The few transcendental functions the design needs, written in plain IEEE double arithmetic so that a
// 32-bit (SSE2) and a 64-bit build compute the same bits; the C library's exp, log and tan differ between
// glibc's i386 and x86-64 builds. Only +, -, *, /, sqrt, floor, frexp and ldexp are used, all of which
// IEEE 754 rounds exactly. Accuracy is a few ulps, far finer than the single-precision words they feed.
#pragma once

#include <cmath>

namespace deess::pm {

// ln 2 split so that k * kLn2Hi is exact for |k| < 2^11 (the Cody-Waite reduction of fdlibm).
constexpr double kLn2Hi = 6.93147180369123816490e-01;
constexpr double kLn2Lo = 1.90821492927058770002e-10;
constexpr double kLn2 = 6.93147180559945286227e-01;
constexpr double kInvLn2 = 1.44269504088896338700e+00;
constexpr double kPi = 3.14159265358979311600e+00;
constexpr double kPiOver2Hi = 1.57079632679489655800e+00;
constexpr double kPiOver2Lo = 6.12323399573676603587e-17;
constexpr double kLn10 = 2.30258509299404568402e+00;

// e^x: x = k ln2 + r with |r| <= ln2 / 2, then a Taylor polynomial in r (degree 13: the first omitted
// term is below 1e-17 relative) and an exact scaling by 2^k.
inline double exp(double x) {
    if (x > 709.0) return HUGE_VAL;
    if (x < -745.0) return 0.0;
    const double k = std::floor(x * kInvLn2 + 0.5);
    const double r = (x - k * kLn2Hi) - k * kLn2Lo;
    const double inverseFactorials[] = {1.0 / 6227020800.0,
                                        1.0 / 479001600.0,
                                        1.0 / 39916800.0,
                                        1.0 / 3628800.0,
                                        1.0 / 362880.0,
                                        1.0 / 40320.0,
                                        1.0 / 5040.0,
                                        1.0 / 720.0,
                                        1.0 / 120.0,
                                        1.0 / 24.0,
                                        1.0 / 6.0,
                                        0.5,
                                        1.0,
                                        1.0};
    double p = 0.0;
    for (double c : inverseFactorials)
        p = p * r + c;
    return std::ldexp(p, static_cast<int>(k));
}

// ln x for finite x > 0: x = 2^k m with m in [sqrt(1/2), sqrt(2)), ln m = 2 atanh(f), f = (m-1)/(m+1),
// |f| <= 0.1716, summed as an odd series to f^23.
inline double log(double x) {
    int k = 0;
    double m = std::frexp(x, &k);
    if (m < 0.70710678118654752440) {
        m *= 2.0;
        --k;
    }
    const double f = (m - 1.0) / (m + 1.0);
    const double s = f * f;
    double p = 1.0 / 23.0;
    for (int n = 21; n >= 1; n -= 2)
        p = p * s + 1.0 / n;
    const double lnM = 2.0 * f * p;
    return k * kLn2Hi + (k * kLn2Lo + lnM);
}

inline double log10(double x) { return log(x) / kLn10; }

// 10^(dB / 20): a level or gain from decibels.
inline double fromDb(double db) { return exp(db * (kLn10 / 20.0)); }
// Decibels of an amplitude ratio.
inline double toDb(double ratio) { return 20.0 * log10(ratio); }

// sin and cos of |x| <= pi/4 by their Taylor series to x^15 and x^14 (the first omitted terms are
// below 1e-18).
inline void sinCosSmall(double x, double& s, double& c) {
    const double x2 = x * x;
    const double sinTerms[] = {-1.0 / 1307674368000.0, 1.0 / 6227020800.0, -1.0 / 39916800.0, 1.0 / 362880.0,
                               -1.0 / 5040.0,          1.0 / 120.0,        -1.0 / 6.0,        1.0};
    const double cosTerms[] = {-1.0 / 87178291200.0,
                               1.0 / 479001600.0,
                               -1.0 / 3628800.0,
                               1.0 / 40320.0,
                               -1.0 / 720.0,
                               1.0 / 24.0,
                               -0.5,
                               1.0};
    double ps = 0.0, pc = 0.0;
    for (double t : sinTerms)
        ps = ps * x2 + t;
    for (double t : cosTerms)
        pc = pc * x2 + t;
    s = x * ps;
    c = pc;
}

// tan x for 0 < x < pi/2: above pi/4 through the complement, tan x = 1 / tan(pi/2 - x).
inline double tan(double x) {
    double s = 0.0, c = 0.0;
    if (x <= kPi / 4.0) {
        sinCosSmall(x, s, c);
        return s / c;
    }
    sinCosSmall((kPiOver2Hi - x) + kPiOver2Lo, s, c);
    return c / s;
}

// tan(pi f / fs): the prewarped frequency of the bilinear transform.
inline double warp(double frequency, double sampleRate) { return tan(kPi * (frequency / sampleRate)); }

} // namespace deess::pm
