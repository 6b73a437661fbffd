// What the module's files share: the keyword arguments, the audio arrays, the report's figures, and the
// functions each file binds. The module binds and documents only; the stream through the engine is the
// stream layer's (stream/), the file job the file job's (job/).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>

#include "deess_design.h"
#include "deess_settings.h"
#include "job.h"
#include "settings_rule.h"

namespace py = pybind11;

namespace zdpy {

// ---- keywords.cpp: the keyword arguments, the rows of the design library's settings table under their
// Python keywords, and `preset`; the help texts and SETTINGS, read from the table.

inline const DeessSettingInfo& row(int id) { return *deess_setting_info(id); }
[[noreturn]] void raise(PyObject* type, const std::string& message);
std::string typeName(py::handle value);

// What the keywords asked for; the settings follow per sample rate, as deess makes them per file.
struct Request {
    deess::Overrides overrides;
    std::string preset;

    deess::Overrides resolved() const {
        deess::Overrides o = overrides;
        o.preset = preset.empty() ? nullptr : preset.c_str();
        return o;
    }
    DeessSettings settings(double rate) const { return deess::makeSettings(resolved(), rate); }
};

// The library's messages name a setting as deess does ("threshold: ..."); here they name the keyword.
std::string keywordMessage(const std::string& message);
// Applies keywords to a request; None leaves a keyword as the preset or the defaults have it. starting:
// the keywords of a new stream (set() may not change what a stream keeps from its start).
void applyKeywords(Request& r, const py::dict& keywords, const char* caller, bool starting);
double sampleRate(py::handle value);
// Checks as deess does (a setting wrong at every rate first), then designs for the rate; a bad setting
// raises ValueError naming its keyword.
void design(const Request& request, double rate, DeessSettings& settings, DeessDesign& out);
// A setting a stream keeps from its start: it decides how many detectors and states the stream has.
bool fixedForStream(int id);
// The settings as help text (changing: those set() takes); the settings in effect under their keywords,
// or (byName) under the settings table's names, as deess's report records them.
std::string settingsHelp(bool changing);
py::dict settingsDict(const DeessSettings& s, bool byName = false);
// SETTINGS, PRESETS and SETTLE_FRAMES.
void bindSettings(py::module_& m);

// ---- audio.cpp: numpy arrays in and out.

enum class SampleType { Int16, Int32, Float32, Float64 };

struct Audio {
    py::array out; // a C-ordered copy of the input, processed in place
    SampleType type;
    long long frames;
    int channels;
    int bits;
};

// Checks the array and copies it; nothing of the caller's is written.
Audio takeAudio(py::handle object, py::handle bitsArgument, std::optional<int> expectChannels);

// ---- files.cpp: the report's figures, and process_file() through the file job.

// What the report holds, for the docstrings.
extern const char* const kFiguresHelp;
// Puts one detector's figures under the keys of deess's report.
void putFigures(py::dict& d, const deess::Figures::Detector& x, bool listen);
// The threshold's keys of deess's report: the relative threshold (None when absolute) and the lowest and
// highest threshold in force.
void putThresholds(py::dict& d, const DeessSettings& s, double lowest, double highest);
const char* stereoName(const DeessSettings& s, int channels);
void bindFiles(py::module_& m);

// ---- streams.cpp: process() and DeEsser, through the stream layer.
void bindStreams(py::module_& m);

} // namespace zdpy
