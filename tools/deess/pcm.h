// Integer PCM wider than 16 bits, left-justified in 32 bits as libsndfile hands it over, to the engine's
// float scale and back. Done here rather than by libsndfile, whose reading and writing scale factors differ
// (1/0x80000000 against 0x7FFFFFFF) and so do not give back the same integer; k / 2^31 is exact in single
// precision for every 24-bit sample k. Every host that must give deess's bits converts with these.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace deess {

inline float pcmToFloat(int32_t k) { return static_cast<float>(static_cast<double>(k) * 0x1p-31); }

// Back to left-justified PCM of the given width (24 or 32): rounded to nearest, clamped to the integer
// range; a NaN becomes 0.
inline int32_t floatToPcm(float v, int bits) {
    const double scale = bits == 24 ? 0x1p23 : 0x1p31;
    const double top = scale - 1.0;
    double x = std::nearbyint(static_cast<double>(v) * scale);
    if (!(x == x)) x = 0.0;
    x = std::clamp(x, -scale, top);
    const long long k = static_cast<long long>(x);
    return static_cast<int32_t>(bits == 24 ? k * 256 : k);
}

} // namespace deess
