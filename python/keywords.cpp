// The keyword arguments, read from the design library's settings table: the parser, the messages, the
// help texts and SETTINGS.
#include <string>

#include "binding.h"

namespace zdpy {
namespace {

// ---- The keyword arguments: the rows of the design library's settings table, under their Python
// keywords, and `preset`. The parser, the messages, the help texts and SETTINGS all read the table.

std::string presetList() {
    std::string names;
    // The library's list of names ends with a null pointer.
    for (const char* const* p = deess_preset_names(); *p; ++p)
        names += std::string(names.empty() ? "" : " ") + *p;
    return names;
}

std::string keywordList() {
    // preset is no row of the settings table, so it is put in front by hand.
    std::string names = "preset";
    for (int id = 0; id < deess_setting_count(); ++id)
        names += std::string(", ") + row(id).keyword;
    return names;
}

// For choices a, b and c with " or " as last, the result is 'a', 'b' or 'c'. A single choice gets
// no separator, as the first-item test comes first. The row must have a choices array, so callers
// pass choice rows only.
std::string choiceList(const DeessSettingInfo& r, const char* last) {
    std::string text;
    int n = 0;
    while (r.choices[n] != nullptr)
        ++n;
    for (int i = 0; i < n; ++i)
        text += std::string(i == 0 ? "" : i == n - 1 ? last : ", ") + "'" + r.choices[i] + "'";
    return text;
}

} // namespace

// Sets the Python error and throws the C++ exception that carries it back through pybind11 to the
// caller. The GIL must be held, so code that has released it leaves that scope before calling
// this.
[[noreturn]] void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

// The bare type name without its module, such as ndarray.
std::string typeName(py::handle value) { return py::str(py::type::handle_of(value).attr("__name__")); }

// bool is refused although Python counts it as an integer, so True cannot pass as 1. Objects with
// __float__ are accepted, which lets in numpy's float32 scalars.
bool isNumber(py::handle v) {
    return !PyBool_Check(v.ptr()) && !py::isinstance<py::str>(v) &&
           (PyFloat_Check(v.ptr()) || PyIndex_Check(v.ptr()) || py::hasattr(v, "__float__"));
}

double numberValue(py::handle v) {
    const double x = PyFloat_AsDouble(v.ptr());
    // -1.0 is both the failure value and a valid setting, so only a pending Python error makes it
    // a failure.
    if (x == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return x;
}

std::string keywordMessage(const std::string& message) {
    // The prefix is 12 characters long, so the text after the colon is kept as it is.
    if (message.rfind("sample rate:", 0) == 0) return "sample_rate:" + message.substr(12);
    for (int id = 0; id < deess_setting_count(); ++id) {
        // The colon is part of the match, so a name that merely begins another setting's name
        // cannot claim its message. A message with no known prefix is returned unchanged.
        const std::string name = std::string(row(id).name) + ":";
        if (message.rfind(name, 0) == 0)
            return std::string(row(id).keyword) + ":" + message.substr(name.size());
    }
    return message;
}

// Session takes its stereo mode once, in the constructor, and uses it for every later path.
// applyKeywords and the help texts ask here, so they agree on what set() takes.
bool fixedForStream(int id) { return id == DEESS_SETTING_STEREO; }

// Changes the request as it goes, so an error halfway leaves the earlier keywords applied.
// DeEsser::set therefore works on a copy and stores it only after the design has succeeded.
// Settings not named keep their values from earlier calls.
void applyKeywords(Request& r, const py::dict& keywords, const char* caller, bool starting) {
    for (auto [key, value] : keywords) {
        const std::string name = py::str(key);
        if (name == "preset") {
            if (value.is_none()) {
                r.preset.clear();
                continue;
            }
            if (!py::isinstance<py::str>(value))
                raise(PyExc_TypeError, "preset: expected a preset name, not " + typeName(value));
            const std::string text = py::str(value);
            // A throwaway struct: the preset is applied to it only to learn whether the name
            // exists, and the 48000 Hz has no effect on the request.
            DeessSettings probe;
            deess_default_settings(&probe, 48000.0);
            if (deess_apply_preset(&probe, text.c_str()) != 0)
                raise(PyExc_ValueError,
                      "preset: unknown preset '" + text + "' (presets: " + presetList() + ")");
            // Only the name is stored, apart from the other overrides, so the order of the
            // keywords in a call does not matter. The values are worked out later for each rate.
            r.preset = text;
            continue;
        }
        const int id = deess_setting_by_keyword(name.c_str());
        if (id < 0)
            raise(PyExc_TypeError, std::string(caller) + "() got an unexpected keyword argument '" + name +
                                       "' (settings: " + keywordList() + ")");
        const DeessSettingInfo& info = row(id);
        // Tested before the value is looked at, so None or the value already in force is refused
        // as well.
        if (!starting && fixedForStream(id))
            raise(PyExc_ValueError, name + ": fixed when the DeEsser is made");
        if (value.is_none()) {
            r.overrides.values.erase(id);
            // The automatic frequency is a flag beside the values, so erasing the number alone
            // would leave it on.
            if (id == DEESS_SETTING_FREQUENCY) r.overrides.autoFrequency = false;
            continue;
        }
        // The frequency found from the whole signal's voice: process() and process_file() only, as a
        // stream never holds the whole signal before it plays it.
        if (id == DEESS_SETTING_FREQUENCY && py::isinstance<py::str>(value) &&
            py::str(value).cast<std::string>() == "auto") {
            // The caller's name decides here as well as appearing in messages, so these two
            // strings must match what DeEsser passes.
            if (std::string(caller) == "DeEsser" || std::string(caller) == "set")
                raise(PyExc_ValueError,
                      name + ": 'auto' finds the frequency from the whole signal, which a "
                             "DeEsser never holds; use process() or process_file(), or a number");
            // A number and the flag exclude each other: any earlier number goes when the flag is
            // set, and a number given later clears the flag.
            r.overrides.values.erase(id);
            r.overrides.autoFrequency = true;
            continue;
        }
        if (id == DEESS_SETTING_FREQUENCY) r.overrides.autoFrequency = false;
        double v = 0.0;
        switch (info.kind) {
        case DEESS_KIND_NUMBER:
            // Only the type is checked here; ranges can depend on the rate and are left to
            // design().
            if (!isNumber(value))
                raise(PyExc_TypeError, name + ": expected a number, not " + typeName(value));
            v = numberValue(value);
            break;
        case DEESS_KIND_CHOICE: {
            if (!py::isinstance<py::str>(value))
                raise(PyExc_TypeError,
                      name + ": expected " + choiceList(info, " or ") + ", not " + typeName(value));
            const std::string text = py::str(value);
            int index = -1;
            // The choice is stored as its position in the list, so the second choice becomes 1.0;
            // settingsDict turns it back into text. The match is exact, including case.
            for (int i = 0; info.choices[i] != nullptr; ++i)
                if (text == info.choices[i]) index = i;
            if (index < 0)
                raise(PyExc_ValueError, name + ": '" + text + "' is not " + choiceList(info, " or "));
            v = index;
            break;
        }
        default:
            // The integers 0 and 1 are refused, so a switch takes only real truth values.
            if (!(PyBool_Check(value.ptr()) || typeName(value) == "bool_"))
                raise(PyExc_TypeError, name + ": expected True or False, not " + typeName(value));
            v = PyObject_IsTrue(value.ptr()) == 1 ? 1.0 : 0.0;
            break;
        }
        r.overrides.values[id] = v;
    }
}

// Checks the type only; a rate out of range is reported by design(), whose message keywordMessage
// puts under sample_rate.
double sampleRate(py::handle value) {
    if (!isNumber(value)) raise(PyExc_TypeError, "sample_rate: expected a number, not " + typeName(value));
    return numberValue(value);
}

void design(const Request& request, double rate, DeessSettings& settings, DeessDesign& out) {
    char message[256];
    const DeessSettings everywhere = request.settings(192000.0);
    if (deess_validate(&everywhere, message, sizeof message) != DEESS_OK)
        raise(PyExc_ValueError, keywordMessage(message));
    // The caller's settings are overwritten before the design is known to succeed, so callers pass
    // locals and keep them only if this returns.
    settings = request.settings(rate);
    if (deess_design(&settings, &out, message, sizeof message) != DEESS_OK)
        raise(PyExc_ValueError, keywordMessage(message));
}
std::string settingLine(int id) {
    const DeessSettingInfo& r = row(id);
    char range[160], value[64];
    deess_setting_describe_range(id, range, sizeof range);
    deess_setting_format(id, r.defaultValue, value, sizeof value);
    // Gives one line such as "keyword: help (range); default value", with a choice in quotes and a
    // switch as True or False, the way a user would type them. The two notes that follow are
    // optional and null when a row has none.
    std::string line = std::string("    ") + r.keyword + ": " + r.help + " (" + range + "); default " +
                       (r.kind == DEESS_KIND_CHOICE   ? std::string("'") + value + "'"
                        : r.kind == DEESS_KIND_SWITCH ? std::string(r.defaultValue != 0 ? "True" : "False")
                                                      : std::string(value));
    if (r.defaultNote) line += std::string(", ") + r.defaultNote;
    if (r.zeroMeaning) line += std::string("; 0: ") + r.zeroMeaning;
    return line + "\n";
}

std::string settingsHelp(bool changing) {
    std::string s = "Settings (keyword arguments; None keeps the default):\n";
    s += "    preset: start from a preset (" + presetList() +
         ") instead of the defaults; the other keywords "
         "override it\n";
    // With changing set, the rows a stream keeps from its start are left out, so the help for
    // set() lists only what it accepts.
    for (int id = 0; id < deess_setting_count(); ++id)
        if (!changing || !fixedForStream(id)) s += settingLine(id);
    s += "A bad setting raises ValueError naming the keyword, a wrong type TypeError.\n";
    return s;
}

py::tuple settingsTable() {
    py::list rows;
    for (int id = 0; id < deess_setting_count(); ++id) {
        const DeessSettingInfo& r = row(id);
        py::dict d;
        d["keyword"] = r.keyword;
        d["name"] = r.name;
        d["option"] = std::string("--") + r.option;
        // Indexed by the row's kind, so the order must follow the values of the kind constants; a
        // new kind needs its name here.
        const char* kinds[] = {"number", "choice", "switch"};
        d["kind"] = kinds[r.kind];
        d["unit"] = r.unit;
        d["help"] = r.help;
        py::list choices;
        // Rows without choices may have a null array, so the pointer is tested before it is
        // indexed; they get an empty tuple.
        for (int i = 0; r.choices != nullptr && r.choices[i] != nullptr; ++i)
            choices.append(r.choices[i]);
        d["choices"] = py::tuple(choices);
        d["minimum"] = r.minimum;
        d["maximum"] = r.maximum;
        // The default takes the Python type its keyword accepts: text for a choice, a bool for a
        // switch, otherwise a float.
        if (r.kind == DEESS_KIND_CHOICE)
            d["default"] = r.choices[static_cast<int>(r.defaultValue)];
        else if (r.kind == DEESS_KIND_SWITCH)
            d["default"] = r.defaultValue != 0;
        else
            d["default"] = r.defaultValue;
        // Both arms of the conditional need a common type, hence the explicit object around None.
        d["default_note"] = r.defaultNote ? py::str(r.defaultNote) : py::object(py::none());
        d["zero_means"] = r.zeroMeaning ? py::str(r.zeroMeaning) : py::object(py::none());
        rows.append(d);
    }
    return py::tuple(rows);
}

py::dict settingsDict(const DeessSettings& s, bool byName) {
    py::dict d;
    for (int id = 0; id < deess_setting_count(); ++id) {
        const DeessSettingInfo& r = row(id);
        // Every setting comes back as a double, whatever its kind. A choice is cast to an index
        // and a switch compared with 0, the reverse of what applyKeywords stores.
        const double v = deess_setting_get(&s, id);
        const char* key = byName ? r.name : r.keyword;
        if (r.kind == DEESS_KIND_CHOICE)
            d[key] = r.choices[static_cast<int>(v)];
        else if (r.kind == DEESS_KIND_SWITCH)
            d[key] = v != 0;
        else
            d[key] = v;
    }
    return d;
}

void bindSettings(py::module_& m) {
    m.attr("SETTINGS") = settingsTable();
    py::list presets;
    for (const char* const* p = deess_preset_names(); *p; ++p)
        presets.append(*p);
    // A tuple, so the published list of names cannot be changed from Python.
    m.attr("PRESETS") = py::tuple(presets);
    m.attr("SETTLE_FRAMES") = static_cast<int>(DEESS_SETTLE_FRAMES);
}

} // namespace zdpy
