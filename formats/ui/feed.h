// What the GUI of a plugin instance reads from it in the same process: the trace ring the audio thread
// fills, and where each control and meter sits in the parameter list. Everything the GUI changes goes
// through the host as a parameter change; this is read-only display data.
#pragma once

#include <cstdint>

#include "trace_ring.h"

namespace zd::ui {

// A trace point covers this long (or one host block, if longer).
constexpr double kPointSeconds = 0.010;

// The instance behind the framework's plugin pointer (UI::getPluginInstancePointer()).
zd::plugin::TraceRing* traceOf(void* pluginInstance);

// The parameter index of a core control (the framework's bypass for "enabled", whose value is inverted:
// 1 bypassed) and of a core meter; the number of parameters.
uint32_t parameterOfControl(uint32_t controlId);
uint32_t parameterOfMeter(uint32_t meterId);
uint32_t parameterCount();

} // namespace zd::ui
