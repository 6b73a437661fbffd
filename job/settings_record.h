// The settings of a run as its report and manifest record them, and read back for --settings-from: one
// JSON object keyed by the settings table's name column, numbers as numbers that read back to the same
// double, choices by name and switches as true or false.
#pragma once

#include <map>
#include <string>

#include "deess_settings.h"

namespace deess {

// {"frequency": 6500, "detection": "highpass", ..., "listen": false, ...}: every row of the table.
std::string settingsJson(const DeessSettings& settings);

// A number as the shortest text that reads back to the same double ("0.1", "6500", "-20.5").
std::string exactNumber(double v);

struct SettingsRecord {
    std::map<std::string, std::map<int, double>> byInput; // per input name as the record gives it
    std::map<int, double> first;                          // the first entry's, for any other input
};

// Reads a --report document or a --manifest (one object a line): "" or the reason.
std::string readSettingsRecord(const std::string& path, SettingsRecord& record);

} // namespace deess
