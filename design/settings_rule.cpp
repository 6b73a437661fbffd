/*
 * Layers writes onto one settings struct, a later write overriding an earlier one. Recorded values
 * go straight into their fields, while given values pass through deess_setting_set, which may
 * change other settings too.
 */
#include "settings_rule.h"

#include <cstring>

namespace deess {

DeessSettings makeSettings(const Overrides& o, double sampleRate) {
    DeessSettings s;
    deess_default_settings(&s, sampleRate);
    if (o.preset) deess_apply_preset(&s, o.preset);
    for (const auto& [id, value] : o.recorded)
        storeRecorded(s, id, value);
    // Ids that also stand in order wait for the next loop, to be set at their place there.
    for (const auto& [id, value] : o.values)
        if (std::find(o.order.begin(), o.order.end(), id) == o.order.end())
            deess_setting_set(&s, id, value, nullptr, 0);
    for (int id : o.order)
        if (const auto given = o.values.find(id); given != o.values.end())
            deess_setting_set(&s, id, given->second, nullptr, 0);
    // A relative threshold's floor, unless given, is low enough for quiet recordings.
    if (s.relative == DEESS_THRESHOLD_RELATIVE && !o.values.count(DEESS_SETTING_THRESHOLD) &&
        !o.recorded.count(DEESS_SETTING_THRESHOLD))
        s.thresholdDb = DEESS_RELATIVE_FLOOR_DB;
    return s;
}

// An id without a table entry is ignored. Fields are written by byte offset, so one not marked int
// must be a double.
void storeRecorded(DeessSettings& s, int id, double value) {
    const DeessSettingInfo* r = deess_setting_info(id);
    if (!r) return;
    char* field = reinterpret_cast<char*>(&s) + r->offset;
    if (r->fieldType == DEESS_FIELD_INT) {
        const int i = static_cast<int>(value);
        std::memcpy(field, &i, sizeof i);
    } else {
        std::memcpy(field, &value, sizeof value);
    }
}

} // namespace deess
