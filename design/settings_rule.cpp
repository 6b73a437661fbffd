#include "settings_rule.h"

namespace deess {

DeessSettings makeSettings(const Overrides& o, double sampleRate) {
    DeessSettings s;
    deess_default_settings(&s, sampleRate);
    if (o.preset) deess_apply_preset(&s, o.preset);
    for (const auto& [id, value] : o.values)
        deess_setting_set(&s, id, value, nullptr, 0);
    // A relative threshold's floor, unless given, is low enough for quiet recordings.
    if (s.relative == DEESS_THRESHOLD_RELATIVE && !o.values.count(DEESS_SETTING_THRESHOLD))
        s.thresholdDb = DEESS_RELATIVE_FLOOR_DB;
    return s;
}

} // namespace deess
