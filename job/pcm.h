// The tool's own conversions between integer PCM wider than 16 bits and the engine's float scale. They
// are part of the output's bits: any change here moves output samples. Pure integer arithmetic on the
// float's fields, so the result does not depend on the FPU's precision or rounding mode, and no library
// call is made per sample.
#pragma once

#include <cstdint>
#include <cstring>

namespace deess {

// Left-justified 32-bit PCM as libsndfile hands it over, to the engine's float scale. k / 2^31 is exact in
// single precision for every 24-bit sample; 32-bit samples round once, to nearest.
inline float toFloat(int32_t k) { return static_cast<float>(static_cast<double>(k) * 0x1p-31); }

// Back to left-justified PCM of the file's width (8 to 32 bits): v * 2^(bits-1) rounded to nearest with
// ties to even, clamped to the integer range; NaN becomes 0. A narrower width than the samples had is
// this same rounding, without dither, so the result is repeatable. The product is never formed: the float's
// significand is shifted by its exponent and the bits shifted out decide the rounding, in 32-bit integer
// operations only.
inline int32_t toInt(float v, int bits) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    if ((u & 0x7FFFFFFFu) > 0x7F800000u) return 0; // NaN
    const bool negative = (u >> 31) != 0;
    const int exponent = static_cast<int>((u >> 23) & 0xFF);
    const int s = bits - 1;
    // The largest magnitude each sign reaches: 2^s - 1 above zero, 2^s below.
    const uint32_t limit = (1u << s) - (negative ? 0u : 1u);
    uint32_t magnitude;
    if (exponent >= 127) {
        magnitude = limit; // |v| >= 1, infinities included
    } else if (exponent <= 125 - s) {
        magnitude = 0; // |v| * 2^s below 1/2; zeros and subnormals
    } else {
        // |v| * 2^s = significand * 2^-shift, below 2^s.
        const uint32_t significand = (u & 0x7FFFFFu) | 0x800000u;
        const int shift = 150 - s - exponent;
        if (shift <= 0) {
            magnitude = significand << -shift; // whole already
        } else {
            const uint32_t whole = significand >> shift;
            const uint32_t rest = significand & ((1u << shift) - 1);
            // Above half a step rounds up, and so does exactly half when that makes the result even.
            magnitude = whole + ((rest + (whole & 1)) > (1u << (shift - 1)) ? 1u : 0u);
        }
        if (magnitude > limit) magnitude = limit;
    }
    const uint32_t k = negative ? 0u - magnitude : magnitude;
    return static_cast<int32_t>(k << (32 - bits));
}

} // namespace deess
