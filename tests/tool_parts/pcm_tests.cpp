// The exact conversions against the arithmetic they replace: the product in double precision rounded to
// nearest in the default rounding mode, then clamped. The tool called nearbyint; rint gives the same value
// in every rounding mode (only nearbyint leaves the inexact flag alone, which makes it ten times slower
// here), so the comparison runs in seconds. Every 24-bit value, every tie between two of them,
// the floats on either side of each, the range ends and the special values.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "pcm.h"

namespace {

int32_t roundedByLibm(float v, int bits) {
    const double scale = std::ldexp(1.0, bits - 1);
    const double top = scale - 1.0;
    double x = std::rint(static_cast<double>(v) * scale);
    if (!(x == x)) x = 0.0;
    x = std::clamp(x, -scale, top);
    const long long k = static_cast<long long>(x);
    return static_cast<int32_t>(k * (1LL << (32 - bits)));
}

float fromBits(uint32_t u) {
    float v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// Counts disagreements and keeps the first, so a failure names a value without a million messages.
struct Disagreements {
    long long count = 0;
    float first = 0;
    int bits = 0;
    void check(float v) {
        // 16 bits: what -b 16 makes of the float path's samples, rounded once, without dither.
        for (int b : {16, 24, 32}) {
            if (deess::toInt(v, b) != roundedByLibm(v, b)) {
                if (count++ == 0) first = v, bits = b;
            }
        }
    }
    void checkWithNeighbours(float v) {
        check(v);
        check(std::nextafter(v, HUGE_VALF));
        check(std::nextafter(v, -HUGE_VALF));
    }
};

#define CHECK_NONE(d)                                                                                        \
    CHECK_MESSAGE((d).count == 0,                                                                            \
                  (d).count << " values differ; first " << (d).first << " at width " << (d).bits)

} // namespace

TEST_CASE("every 24-bit sample goes to float and back unchanged, as libm rounding gave it") {
    Disagreements d;
    long long roundTripFailures = 0;
    for (int32_t k = -(1 << 23); k < (1 << 23); ++k) {
        const int32_t left = static_cast<int32_t>(static_cast<uint32_t>(k) << 8);
        const float v = deess::toFloat(left);
        roundTripFailures += deess::toInt(v, 24) != left;
        d.checkWithNeighbours(v);
    }
    CHECK(roundTripFailures == 0);
    CHECK_NONE(d);
}

TEST_CASE("ties between 24-bit steps go to the even step, as libm rounding gave it") {
    // (2k + 1) / 2^24 is exactly halfway between two 24-bit steps, and every such float exists.
    Disagreements d;
    for (int32_t k = -(1 << 23); k < (1 << 23); ++k)
        d.checkWithNeighbours(static_cast<float>(2 * k + 1) * 0x1p-24f);
    CHECK_NONE(d);
    CHECK(deess::toInt(0x1p-24f, 24) == 0);
    CHECK(deess::toInt(3 * 0x1p-24f, 24) == 2 * 256);
    CHECK(deess::toInt(-3 * 0x1p-24f, 24) == -2 * 256);
}

TEST_CASE("32-bit steps: ties, and every float of the range ends") {
    Disagreements d;
    // Halfway between 32-bit steps, where a float can hold it: odd multiples of 2^-32 up to 2^24.
    for (int32_t m = -(1 << 23); m < (1 << 23); ++m)
        d.checkWithNeighbours(static_cast<float>(2 * m + 1) * 0x1p-32f);
    // Every float from 0.5 to 2 in magnitude: full scale, the engine's ceiling and the clamp.
    for (uint32_t u = 0x3F000000u; u <= 0x40000000u; ++u) {
        d.check(fromBits(u));
        d.check(fromBits(u | 0x80000000u));
    }
    CHECK_NONE(d);
}

TEST_CASE("range ends and special values") {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float v;
        int32_t at24, at32;
    };
    const Case cases[] = {
        {1.0f, 0x7FFFFF00, 0x7FFFFFFF},
        {-1.0f, INT32_MIN, INT32_MIN},
        {fromBits(0x3F7FFFEF), 0x7FFFF800, 0x7FFFF780}, // the engine's output ceiling
        {1.0f - 0x1p-24f, 0x7FFFFF00, 0x7FFFFF80},      // a tie to 2^23, clamped
        {-1.0f + 0x1p-24f, INT32_MIN, -0x7FFFFF80},     // a tie to the even -2^23
        {1.5f, 0x7FFFFF00, 0x7FFFFFFF},
        {-3.0e38f, INT32_MIN, INT32_MIN},
        {inf, 0x7FFFFF00, 0x7FFFFFFF},
        {-inf, INT32_MIN, INT32_MIN},
        {nan, 0, 0},
        {-nan, 0, 0},
        {0.0f, 0, 0},
        {-0.0f, 0, 0},
        {FLT_MIN, 0, 0},
        {fromBits(1), 0, 0},         // smallest subnormal
        {-fromBits(0x7FFFFF), 0, 0}, // largest subnormal
        {0x1p-31f, 0, 1},
        {0x1p-32f, 0, 0},     // a tie to the even 0
        {0x1p-33f, 0, 0},     // below half a step
        {3 * 0x1p-33f, 0, 1}, // above it
    };
    for (const Case& c : cases) {
        CAPTURE(c.v);
        CHECK(deess::toInt(c.v, 24) == c.at24);
        CHECK(deess::toInt(c.v, 32) == c.at32);
        if (c.v == c.v) {
            CHECK(roundedByLibm(c.v, 24) == c.at24);
            CHECK(roundedByLibm(c.v, 32) == c.at32);
        }
    }
}

TEST_CASE("any float bit pattern rounds as libm rounding did") {
    std::mt19937 rng(17);
    Disagreements d;
    for (int i = 0; i < 16000000; ++i)
        d.check(fromBits(rng()));
    CHECK_NONE(d);
}
