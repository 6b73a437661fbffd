// The design code of the tests: the host's own, from user settings to the parameter block, the gain table and
// a fresh state, and its filter sections; in the same cookbook forms the two shapes only the tests need.
// Point this one file at another design library to move every test with it.
#pragma once

#include <cmath>

#include "host_design.h"

namespace testdesign {

using host::freshState;
using host::gainTable;
using host::processParams;
using host::Settings;

using host::Biquad; // y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2
using host::highPass;
using host::lowPass;

// Every field at half value, as the parameter block holds them.
inline FilterSection storeHalf(const Biquad& b) { return host::halfSection(b); }

inline Biquad bandPass(double f, double q, double rate) { // 0 dB at the centre
    const double w = 2.0 * M_PI * f / rate, c = std::cos(w), alpha = std::sin(w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    return {alpha / a0, 0.0, -alpha / a0, -2.0 * c / a0, (1.0 - alpha) / a0};
}

inline Biquad peaking(double f, double q, double gainDb, double rate) {
    const double A = std::pow(10.0, gainDb / 40.0);
    const double w = 2.0 * M_PI * f / rate, c = std::cos(w), alpha = std::sin(w) / (2.0 * q);
    const double a0 = 1.0 + alpha / A;
    return {(1.0 + alpha * A) / a0, -2.0 * c / a0, (1.0 - alpha * A) / a0, -2.0 * c / a0,
            (1.0 - alpha / A) / a0};
}

inline Biquad passThrough() { return {1.0, 0.0, 0.0, 0.0, 0.0}; }

} // namespace testdesign
