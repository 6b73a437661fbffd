// The settings a host runs at one sample rate, from what its user set: the library's defaults for that
// rate, then the preset, then the settings given one by one. The command line, the Python module and the
// file job all make their settings here (C++ only; the plugins map their controls themselves).
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "deess_design.h"
#include "deess_settings.h"

namespace deess {

// What the user set, by settings-table id; unset settings keep the preset's or the library's default.
// Settings given in an order (the command line's options) apply in it, so that of two that set the same
// thing the later wins (--relative then --threshold-mode absolute; --q then --bandwidth).
struct Overrides {
    const char* preset = nullptr;
    std::map<int, double> values;     // the last value given per setting
    std::vector<int> order;           // the settings given in order, each where it was last given
    std::map<int, double> recorded;   // an earlier run's settings (--settings-from), stored as they were
    std::map<int, std::string> typed; // setting id -> the option as the user spelled it ("-t", "--thr")
    bool autoFrequency = false;       // the frequency found from each input's voice (deess_frequency.h)
    void set(int id, double value) {
        values[id] = value;
        order.erase(std::remove(order.begin(), order.end(), id), order.end());
        order.push_back(id);
    }
};

// The settings for one sample rate: defaults, then the preset, then the recorded settings, then the
// values given without an order (the Python module's keywords) in the table's order, then those given in
// order.
DeessSettings makeSettings(const Overrides& overrides, double sampleRate);

// Stores a value as a record holds it, without the side effects deess_setting_set() has on other
// settings (a Q clearing the bandwidth, a relative threshold switching the mode): the record already
// holds what those left.
void storeRecorded(DeessSettings& settings, int id, double value);

} // namespace deess
