// Control values as people read and type them, the same in every format that asks the plugin for its
// text (CLAP, VST3): a unit and a few digits ("6.50 kHz", "1.0 ms", "-30.0 dB", "10.0:1"), a choice or a
// switch by its name, the split frequency's 0 as "auto". Pure functions; no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zd::plugin {

// The text of a control's value; returns what snprintf returns. An id out of range gives "?".
int formatControl(uint32_t id, float value, char* text, size_t size);

// The value of a text as formatControl() writes it, or as a user types it: a bare number in the
// control's own unit, a number with a unit of its kind (kHz or Hz, s or ms, dB, oct, ":1"), a choice's
// or a switch's name, "auto" for a control where 0 means it. False, and *value untouched, when the text
// is none of these.
bool parseControl(uint32_t id, const char* text, float* value);

} // namespace zd::plugin
