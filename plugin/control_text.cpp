/*
 * Turns control values into display text and typed text back into values, both steered by the kind
 * and unit in the control's descriptor. Formatting settles switches and choices first, then the
 * zero that means auto, then the units; parsing likewise tries names before numbers. Display
 * rounds the digits, so a value sent through text and back can differ slightly.
 */
#include "control_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "deess_plugin.h"

namespace zd::plugin {
namespace {

bool same(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// The split frequency's 0 places it from the sibilant frequency.
bool zeroIsAuto(uint32_t id) { return id == kSplit; }

} // namespace

int formatControl(uint32_t id, float value, char* text, size_t size) {
    if (id >= kControlCount) return std::snprintf(text, size, "?");
    const ControlDescriptor& d = controlDescriptor(id);
    const double v = value;
    if (d.kind == ControlKind::Toggle) return std::snprintf(text, size, "%s", value >= 0.5f ? "on" : "off");
    if (d.kind == ControlKind::Choice) {
        // The nearest entry, counted from the minimum: with minimum 0, 1.6 gives index 2. It stays
        // a double until the bounds check, so that not-a-number or a huge value prints as a number
        // and is never cast.
        const double index = std::floor(v - d.minimum + 0.5);
        int n = 0;
        while (d.labels != nullptr && d.labels[n] != nullptr)
            ++n;
        if (index >= 0.0 && index < n)
            return std::snprintf(text, size, "%s", d.labels[static_cast<int>(index)]);
        return std::snprintf(text, size, "%g", v);
    }
    if (zeroIsAuto(id) && value == 0.0f) return std::snprintf(text, size, "auto");
    const char* unit = d.unit;
    // The unrounded value picks the unit: 999.7 reads "1000 Hz", 1000 reads "1.00 kHz".
    if (std::strcmp(unit, "Hz") == 0)
        return std::fabs(v) >= 1000.0 ? std::snprintf(text, size, "%.2f kHz", v / 1000.0)
                                      : std::snprintf(text, size, "%.0f Hz", v);
    if (std::strcmp(unit, "ms") == 0) {
        if (std::fabs(v) >= 1000.0) return std::snprintf(text, size, "%.2f s", v / 1000.0);
        const char* format = std::fabs(v) < 1.0 ? "%.2f ms" : std::fabs(v) < 100.0 ? "%.1f ms" : "%.0f ms";
        return std::snprintf(text, size, format, v);
    }
    if (std::strcmp(unit, "dB") == 0) return std::snprintf(text, size, "%.1f dB", v);
    if (std::strcmp(unit, "oct") == 0) return std::snprintf(text, size, "%.2f oct", v);
    // The ratio's unit is empty in the table, so its id selects the format.
    if (id == kRatio) return std::snprintf(text, size, v < 10.0 ? "%.2f:1" : "%.1f:1", v);
    return std::snprintf(text, size, "%g", v);
}

bool parseControl(uint32_t id, const char* text, float* value) {
    if (id >= kControlCount || text == nullptr || value == nullptr) return false;
    const ControlDescriptor& d = controlDescriptor(id);
    while (*text == ' ')
        ++text;
    if (d.kind == ControlKind::Toggle) {
        for (const char* on : {"on", "yes", "true", "1"})
            if (same(text, on)) return *value = 1.0f, true;
        for (const char* off : {"off", "no", "false", "0"})
            if (same(text, off)) return *value = 0.0f, true;
        return false;
    }
    if (d.kind == ControlKind::Choice) {
        // Text that matches no label goes on to the number parser, so a choice can also be typed
        // as its value.
        for (int i = 0; d.labels != nullptr && d.labels[i] != nullptr; ++i)
            if (same(text, d.labels[i])) return *value = d.minimum + static_cast<float>(i), true;
    }
    if (zeroIsAuto(id) && same(text, "auto")) return *value = 0.0f, true;
    char* end = nullptr;
    double v = std::strtod(text, &end);
    // strtod() also accepts "inf" and "nan", and overflows to infinity; all are refused.
    if (end == text || !std::isfinite(v)) return false;
    while (*end == ' ')
        ++end;
    // The units of the control's kind; a bare number is in the control's own unit.
    const char* unit = d.unit;
    // Scaled to the control's own unit: "6.5 kHz" gives 6500.
    if (std::strcmp(unit, "Hz") == 0 && same(end, "kHz")) {
        v *= 1000.0;
    } else if (std::strcmp(unit, "ms") == 0 && same(end, "s")) {
        v *= 1000.0;
    } else if (!(*end == '\0' || (*unit != '\0' && same(end, unit)) || (id == kRatio && same(end, ":1")))) {
        return false;
    }
    // A choice typed as 1.5 is refused; the range is not checked here but held later by
    // clampControl().
    if (d.kind == ControlKind::Choice && v != std::floor(v)) return false;
    *value = static_cast<float>(v);
    return true;
}

} // namespace zd::plugin
