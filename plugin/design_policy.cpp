#include "design_policy.h"

#include "deess_plugin.h"
#include "portable_math.h"

namespace zd::plugin {
namespace {

// A band narrowed to fit the rate keeps its upper edge at this share of Nyquist.
constexpr double kBandEdgeShare = 0.95;

} // namespace

DesignOutcome designWithFallbacks(const float* values, double rate, DeessDesign* design) {
    DeessSettings s;
    settingsFromControls(values, rate, &s);
    DeessSettings defaults;
    deess_default_settings(&defaults, rate);
    DesignOutcome outcome = {false, kNoFallback, 0.0, {}};
    // The design library holds the range to the largest the other settings deliver, as it does for the
    // tool and Python; the settings designed carry the range in force.
    auto attempt = [&] {
        if (deess_design(&s, design, nullptr, 0) != DEESS_OK) return false;
        outcome.rangeCeiling = design->rangeCeilingDb;
        s.rangeDb = design->rangeInForceDb;
        return true;
    };
    bool ok = attempt();
    if (!ok && s.frequency > defaults.frequency) {
        s.frequency = defaults.frequency;
        outcome.fallbacks |= kDefaultFrequency;
        ok = attempt();
    }
    // In the design library's own arithmetic, so that every build narrows to the same bits.
    const double widest =
        2.0 * deess::pm::log(kBandEdgeShare * 0.5 * rate / s.frequency) * deess::pm::kInvLn2;
    if (!ok && s.bandwidth > widest && widest >= controlDescriptor(kBandwidth).minimum) {
        s.bandwidth = widest;
        outcome.fallbacks |= kNarrowedBand;
        ok = attempt();
    }
    if (!ok && s.splitFrequency != 0.0) {
        s.splitFrequency = 0.0;
        outcome.fallbacks |= kDerivedSplit;
        ok = attempt();
    }
    outcome.designed = ok;
    outcome.settings = s;
    return outcome;
}

} // namespace zd::plugin
