// What the plugin designs when the design library cannot serve the control values as they are at a rate:
// one policy, in one place, for every format and every way of designing (own thread, host worker,
// inline in an offline render).
//   1. A sibilant frequency above the one the library's defaults use at the rate becomes that one.
//   2. A detection band too wide for the rate is narrowed until its upper edge is clear of Nyquist (a
//      control at its top then still means the widest band there is).
//   3. A split frequency the rate cannot take gives way to the derived split.
// Each step is tried only if the design still fails, in this order; if none helps there is no design
// and the one in use stays. The range is held to the largest the other settings deliver.
#pragma once

#include <cstdint>

#include "deess_design.h"

namespace zd::plugin {

enum DesignFallback : uint32_t {
    kNoFallback = 0,
    kDefaultFrequency = 1 << 0,
    kNarrowedBand = 1 << 1,
    kDerivedSplit = 1 << 2,
};

struct DesignOutcome {
    bool designed;          // false: no design, whatever was tried
    uint32_t fallbacks;     // the DesignFallback steps taken
    double rangeCeiling;    // dB, the largest range the other settings deliver
    DeessSettings settings; // what was designed (the last settings tried)
};

// Designs the control values (the plugin's control ids) at `rate` into `design`, by the policy above.
// Any thread; uses nothing but its arguments.
DesignOutcome designWithFallbacks(const float* values, double rate, DeessDesign* design);

} // namespace zd::plugin
