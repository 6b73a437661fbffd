// The settings a host runs at one sample rate, from what its user set: the library's defaults for that
// rate, then the preset, then the settings given one by one. The command line, the Python module and the
// file job all make their settings here (C++ only; the plugins map their controls themselves).
#pragma once

#include <map>
#include <string>

#include "deess_design.h"
#include "deess_settings.h"

namespace deess {

// What the user set, by settings-table id; unset settings keep the preset's or the library's default.
struct Overrides {
    const char* preset = nullptr;
    std::map<int, double> values;
    std::map<int, std::string> typed; // setting id -> the option as the user spelled it ("-t", "--thr")
};

// The settings for one sample rate: defaults, then the preset, then the values, in the table's order (so
// that a Q given anywhere replaces the bandwidth).
DeessSettings makeSettings(const Overrides& overrides, double sampleRate);

} // namespace deess
