// The design code of the tests: the design library's own, from user settings to the parameter block, the gain
// table and a fresh state, and its cookbook filter sections under the names the tests use.
// Point this one file at another design library to move every test with it.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "deess_design.h"
#include "design_filters.h"

namespace testdesign {

using Settings = DeessSettings;
using Design = DeessDesign;

inline Settings defaultSettings(double sampleRate = 48000.0) {
    Settings s;
    deess_default_settings(&s, sampleRate);
    return s;
}

// Settings the library refuses are a fault of the test that chose them: stop there, with its reason.
inline Design design(const Settings& s) {
    Design d;
    char message[160];
    if (deess_design(&s, &d, message, sizeof message) != DEESS_OK) {
        std::fprintf(stderr, "the test's settings are refused: %s\n", message);
        std::abort();
    }
    return d;
}

// The largest range the settings deliver as heard; a larger one is refused.
inline double rangeCeilingDb(const Settings& s) { return deess_range_ceiling_db(&s); }

inline ProcessState freshState() {
    ProcessState st;
    deess_init_state(&st);
    return st;
}

using deess::Biquad;
inline constexpr auto& highPass = deess::cookbookHighPass;
inline constexpr auto& lowPass = deess::cookbookLowPass;
inline constexpr auto& bandPass = deess::cookbookBandPass; // 0 dB at the centre
inline constexpr auto& peaking = deess::cookbookPeaking;
inline constexpr auto& storeHalf = deess::halfSection;

inline Biquad passThrough() { return {1.0, 0.0, 0.0, 0.0, 0.0}; }

} // namespace testdesign
