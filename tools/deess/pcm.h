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

// Back to left-justified PCM of the file's width (24 or 32 bits): v * 2^(bits-1) rounded to nearest with
// ties to even, clamped to the integer range; NaN becomes 0. The product is never formed: the float's
// significand is shifted by its exponent and the bits shifted out decide the rounding.
inline int32_t toInt(float v, int bits) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    const bool negative = (u >> 31) != 0;
    const int exponent = static_cast<int>((u >> 23) & 0xFF);
    const uint32_t fraction = u & 0x7FFFFF;
    const int scaleExponent = bits - 1;
    // The largest magnitude each sign reaches: 2^s - 1 above zero, 2^s below.
    const uint64_t limit = (uint64_t{1} << scaleExponent) - (negative ? 0 : 1);
    uint64_t magnitude;
    if (exponent == 0xFF) {
        if (fraction != 0) return 0;
        magnitude = limit;
    } else if (exponent == 0) {
        magnitude = 0; // zero or subnormal: below 2^-126, far under half a step
    } else {
        const uint32_t significand = fraction | 0x800000;
        // |v| * 2^s = significand * 2^(exponent - 150 + s); shift is how far right that moves it.
        const int shift = 150 - scaleExponent - exponent;
        if (shift <= 0) {
            // Already whole; anything at or past 2^s is clamped, so the shift can be capped.
            magnitude = static_cast<uint64_t>(significand) << (-shift < 40 ? -shift : 40);
        } else if (shift > 25) {
            magnitude = 0; // below 2^-1
        } else {
            const uint32_t whole = significand >> shift;
            const uint32_t rest = significand & ((1u << shift) - 1);
            const uint32_t half = 1u << (shift - 1);
            magnitude = whole + ((rest > half || (rest == half && (whole & 1))) ? 1 : 0);
        }
        if (magnitude > limit) magnitude = limit;
    }
    const uint32_t k = negative ? 0u - static_cast<uint32_t>(magnitude) : static_cast<uint32_t>(magnitude);
    return static_cast<int32_t>(bits == 24 ? k << 8 : k);
}

} // namespace deess
