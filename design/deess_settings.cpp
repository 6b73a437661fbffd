// The table of user settings and the functions that read and write settings through it. Constant data
// only: every host (the tool, the plugins, Python) and deess_validate() take limits, defaults and names
// from here, so that no two of them can disagree.
#include "deess_settings.h"

#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void writeMessage(char* message, size_t size, const char* format, ...) {
    if (message == nullptr || size == 0) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, size, format, args);
    va_end(args);
}

constexpr const char* kDetectionChoices[] = {"bandpass", "highpass", nullptr};
constexpr const char* kModeChoices[] = {"split", "wide", nullptr};
constexpr const char* kStereoChoices[] = {"linked", "unlinked", "summed", nullptr};
constexpr const char* kThresholdModeChoices[] = {"absolute", "relative", nullptr};

constexpr unsigned kBelowNyquist = DEESS_SETTING_BELOW_NYQUIST, kZero = DEESS_SETTING_ZERO_SPECIAL,
                   kLog = DEESS_SETTING_LOGARITHMIC, kControl = DEESS_SETTING_CONTROL,
                   kHost = DEESS_SETTING_HOST, kRateDefault = DEESS_SETTING_RATE_DEFAULT,
                   kClearsBandwidth = DEESS_SETTING_CLEARS_BANDWIDTH,
                   kSetsRelative = DEESS_SETTING_SETS_RELATIVE, kFades = DEESS_SETTING_CROSSFADES;

#define DEESS_FIELD(member, type) #member, offsetof(DeessSettings, member), type

// The defaults here are those at 48 kHz; deess_default_settings() is written from the same numbers and a
// test holds the two together. The control bounds are what a plugin port offers whatever the rate: the
// frequency stops at 15 kHz so that its octave band stays below Nyquist at 44.1 kHz; the library takes
// more where the rate allows. The times start at 0.1 ms and the bandwidth at 0.1 octave there, so that a
// logarithmic slider has somewhere to start and a control never asks for a Q, which no plugin offers.
//
// The defaults of the detector, ratio, knee and release were tuned on recorded and synthetic speech for
// little colour at about 6 dB of sibilance reduction: a high-pass detector reads the sibilants' band
// without the upper formants of bright vowels (which a band around the frequency takes in), a firm
// ratio and narrow knee leave what lies below the threshold alone, and a short release keeps the
// reduction from spilling into the vowel after an "s" (tests/speech holds the figures).
const DeessSettingInfo kSettings[] = {
    {"frequency", "Sibilant frequency", "frequency", 'F', "HZ", "frequency_hz", "Hz", DEESS_KIND_NUMBER,
     1000.0, HUGE_VAL, 1000.0, 15000.0, 6500.0, "at most 0.3 x the sample rate", nullptr,
     "sibilant frequency: the edge of a high-pass detection band, the centre of a band-pass one", nullptr,
     DEESS_FIELD(frequency, DEESS_FIELD_DOUBLE), kBelowNyquist | kLog | kControl | kRateDefault | kFades},
    {"detection", "Detection", "detection", 0, "KIND", "detection", "", DEESS_KIND_CHOICE, 0.0, 1.0, 0.0, 1.0,
     1.0, nullptr, nullptr, "the detection band around the frequency or above it", kDetectionChoices,
     DEESS_FIELD(detection, DEESS_FIELD_INT), kControl | kFades},
    {"bandwidth", "Bandwidth", "bandwidth", 0, "OCT", "bandwidth_octaves", "octaves", DEESS_KIND_NUMBER, 0.0,
     4.0, 0.1, 4.0, 1.0, nullptr, "the q is used", "width of the band-pass detection band", nullptr,
     DEESS_FIELD(bandwidth, DEESS_FIELD_DOUBLE), kZero | kControl | kFades},
    {"q", "Q", "q", 0, "Q", "q", "", DEESS_KIND_NUMBER, 0.2, 20.0, 0.0, 20.0, 0.0, nullptr,
     "the bandwidth is used", "Q of the band-pass detection band instead of a bandwidth", nullptr,
     DEESS_FIELD(q, DEESS_FIELD_DOUBLE), kZero | kClearsBandwidth | kFades},
    {"threshold", "Threshold", "threshold", 't', "DB", "threshold_db", "dBFS", DEESS_KIND_NUMBER, -80.0, 0.0,
     -80.0, 0.0, -30.0, nullptr, nullptr, "detection-band level where the reduction starts", nullptr,
     DEESS_FIELD(thresholdDb, DEESS_FIELD_DOUBLE), kControl},
    {"ratio", "Ratio", "ratio", 'r', "R", "ratio", "", DEESS_KIND_NUMBER, 1.0, 100.0, 1.0, 20.0, 10.0,
     nullptr, nullptr, "dB of level above the threshold per dB kept", nullptr,
     DEESS_FIELD(ratio, DEESS_FIELD_DOUBLE), kControl},
    {"range", "Range", "range", 'g', "DB", "range_db", "dB", DEESS_KIND_NUMBER, 0.0, 40.0, 0.0, 40.0, 12.0,
     nullptr, nullptr,
     "largest reduction heard at the sibilant frequency, a bound: beyond what the other settings deliver, "
     "their ceiling applies",
     nullptr, DEESS_FIELD(rangeDb, DEESS_FIELD_DOUBLE), kControl},
    {"knee", "Knee", "knee", 'k', "DB", "knee_db", "dB", DEESS_KIND_NUMBER, 0.0, 24.0, 0.0, 24.0, 3.0,
     nullptr, nullptr, "soft-knee width around the threshold", nullptr,
     DEESS_FIELD(kneeDb, DEESS_FIELD_DOUBLE), kControl},
    {"attack", "Attack", "attack", 'a', "MS", "attack_ms", "ms", DEESS_KIND_NUMBER, 0.0, 500.0, 0.1, 500.0,
     1.0, nullptr, nullptr, "attack, 63 % point of the whole chain", nullptr,
     DEESS_FIELD(attackMs, DEESS_FIELD_DOUBLE), kControl | kLog},
    {"release", "Release", "release", 'R', "MS", "release_ms", "ms", DEESS_KIND_NUMBER, 0.0, 5000.0, 0.1,
     5000.0, 20.0, nullptr, nullptr, "release, 63 % point of the whole chain", nullptr,
     DEESS_FIELD(releaseMs, DEESS_FIELD_DOUBLE), kControl | kLog},
    {"mode", "Mode", "mode", 0, "MODE", "mode", "", DEESS_KIND_CHOICE, 0.0, 1.0, 0.0, 1.0, 0.0, nullptr,
     nullptr, "reduce the band above the split or the whole signal", kModeChoices,
     DEESS_FIELD(mode, DEESS_FIELD_INT), kControl | kFades},
    {"split", "Split frequency", "split", 's', "HZ", "split_hz", "Hz", DEESS_KIND_NUMBER, 20.0, HUGE_VAL, 0.0,
     20000.0, 0.0,
     "2200 Hz where the default frequency is below 4 kHz, keeping the vowels' formants unreduced",
     "derived from the frequency", "lower edge of the reduced band in split mode", nullptr,
     DEESS_FIELD(splitFrequency, DEESS_FIELD_DOUBLE),
     kBelowNyquist | kZero | kControl | kRateDefault | kFades},
    {"listen", "Listen", "listen", 'l', nullptr, "listen", "", DEESS_KIND_SWITCH, 0.0, 1.0, 0.0, 1.0, 0.0,
     nullptr, nullptr, "output the detection band instead (to tune the frequency)", nullptr,
     DEESS_FIELD(listen, DEESS_FIELD_INT), kControl | kFades},
    {"stereo", "Stereo", "stereo", 0, "HOW", "stereo", "", DEESS_KIND_CHOICE, 0.0, 2.0, 0.0, 2.0, 0.0,
     nullptr, nullptr,
     "two channels: one detector and gain for both, each channel its own, or their sum de-essed onto "
     "both",
     kStereoChoices, DEESS_FIELD(stereo, DEESS_FIELD_INT), kHost | kControl | kFades},
    {"delta", "Delta", "delta", 0, nullptr, "delta", "", DEESS_KIND_SWITCH, 0.0, 1.0, 0.0, 1.0, 0.0, nullptr,
     nullptr, "output what the de-esser takes away (input minus output)", nullptr,
     DEESS_FIELD(delta, DEESS_FIELD_INT), kHost | kControl | kFades},
    {"threshold_mode", "Threshold mode", "threshold-mode", 0, "MODE", "threshold_mode", "", DEESS_KIND_CHOICE,
     0.0, 1.0, 0.0, 1.0, 0.0, nullptr, nullptr,
     "the threshold at a fixed level, or against the voice's own level (--relative)", kThresholdModeChoices,
     DEESS_FIELD(relative, DEESS_FIELD_INT), kControl},
    {"relative", "Relative threshold", "relative", 0, "DB", "relative_db", "dB", DEESS_KIND_NUMBER, -40.0,
     20.0, -40.0, 20.0, -20.0, nullptr, nullptr,
     "threshold against the voice's own level, so that one setting serves every recording level; turns "
     "the relative mode on, the threshold becoming its floor (default there -72 dBFS)",
     nullptr, DEESS_FIELD(relativeDb, DEESS_FIELD_DOUBLE), kControl | kSetsRelative},
    {"detect_clicks", "Detect clicks", "detect-clicks", 0, nullptr, "detect_clicks", "", DEESS_KIND_SWITCH,
     0.0, 1.0, 0.0, 1.0, 0.0, nullptr, nullptr,
     "let short clicks (a few samples) reach the detector as any sibilant; by default they are kept out "
     "and reduce nothing",
     nullptr, DEESS_FIELD(detectClicks, DEESS_FIELD_INT), kHost},
};

#undef DEESS_FIELD

constexpr int kCount = static_cast<int>(sizeof kSettings / sizeof kSettings[0]);
static_assert(kCount == DEESS_SETTING_DETECT_CLICKS + 1, "one row per id, in id order");

const DeessSettingInfo* row(int id) { return id >= 0 && id < kCount ? &kSettings[id] : nullptr; }

int choiceCount(const DeessSettingInfo& r) {
    int n = 0;
    while (r.choices != nullptr && r.choices[n] != nullptr)
        ++n;
    return n;
}

int findBy(const char* text, const char* DeessSettingInfo::*field) {
    if (text == nullptr) return -1;
    for (int i = 0; i < kCount; ++i)
        if (std::strcmp(kSettings[i].*field, text) == 0) return i;
    return -1;
}

} // namespace

extern "C" {

int deess_setting_count(void) { return kCount; }

const DeessSettingInfo* deess_setting_info(int id) { return row(id); }

int deess_setting_by_name(const char* name) { return findBy(name, &DeessSettingInfo::name); }
int deess_setting_by_option(const char* option) { return findBy(option, &DeessSettingInfo::option); }
int deess_setting_by_keyword(const char* keyword) { return findBy(keyword, &DeessSettingInfo::keyword); }

int deess_setting_choice_count(int id) {
    const DeessSettingInfo* r = row(id);
    if (r == nullptr) return 0;
    return r->kind == DEESS_KIND_SWITCH ? 2 : choiceCount(*r);
}

double deess_setting_get(const DeessSettings* settings, int id) {
    const DeessSettingInfo* r = row(id);
    if (r == nullptr || settings == nullptr) return NAN;
    const char* at = reinterpret_cast<const char*>(settings) + r->offset;
    if (r->fieldType == DEESS_FIELD_INT) {
        int v;
        std::memcpy(&v, at, sizeof v);
        return v;
    }
    double v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

DeessStatus deess_setting_set(DeessSettings* settings, int id, double value, char* message, size_t size) {
    const DeessSettingInfo* r = row(id);
    if (r == nullptr || settings == nullptr) {
        writeMessage(message, size, "setting: no setting has the id %d", id);
        return DEESS_BAD_SETTING;
    }
    char* at = reinterpret_cast<char*>(settings) + r->offset;
    if (r->fieldType == DEESS_FIELD_INT) {
        // Whole numbers only, and only those an int holds: the cast is defined for them alone.
        if (!(value == std::floor(value) && value >= -2147483648.0 && value <= 2147483647.0)) {
            writeMessage(message, size, "%s: %g is not a whole number", r->name, value);
            return DEESS_BAD_SETTING;
        }
        const int v = static_cast<int>(value);
        std::memcpy(at, &v, sizeof v);
    } else {
        std::memcpy(at, &value, sizeof value);
    }
    if (r->flags & DEESS_SETTING_CLEARS_BANDWIDTH) settings->bandwidth = 0.0;
    if (r->flags & DEESS_SETTING_SETS_RELATIVE) settings->relative = DEESS_THRESHOLD_RELATIVE;
    writeMessage(message, size, "");
    return DEESS_OK;
}

double deess_setting_default(int id, double sampleRate) {
    DeessSettings s;
    deess_default_settings(&s, sampleRate);
    return deess_setting_get(&s, id);
}

DeessStatus deess_setting_parse(int id, const char* text, double* value, char* message, size_t size) {
    const DeessSettingInfo* r = row(id);
    if (r == nullptr || text == nullptr || value == nullptr) {
        writeMessage(message, size, "nothing to read");
        return DEESS_BAD_SETTING;
    }
    if (r->kind == DEESS_KIND_NUMBER) {
        // A number too large for a double reads as infinite and is refused; one too small to be normal
        // reads as what it is (strtod reports that as a range error too, but it is a number all the same,
        // and the row's limits judge it).
        char* end = nullptr;
        const double v = std::strtod(text, &end);
        if (end == text || *end != '\0' || !std::isfinite(v)) {
            writeMessage(message, size, "'%s' is not a number", text);
            return DEESS_BAD_SETTING;
        }
        *value = v;
        writeMessage(message, size, "");
        return DEESS_OK;
    }
    if (r->kind == DEESS_KIND_SWITCH) {
        static const char *const kOn[] = {"on", "yes", "true", "1"}, *const kOff[] = {"off", "no", "false",
                                                                                      "0"};
        for (int i = 0; i < 4; ++i) {
            if (std::strcmp(text, kOn[i]) == 0 || std::strcmp(text, kOff[i]) == 0) {
                *value = std::strcmp(text, kOn[i]) == 0 ? 1.0 : 0.0;
                writeMessage(message, size, "");
                return DEESS_OK;
            }
        }
        writeMessage(message, size, "'%s' is neither on nor off", text);
        return DEESS_BAD_SETTING;
    }
    const int n = choiceCount(*r);
    for (int i = 0; i < n; ++i) {
        if (std::strcmp(text, r->choices[i]) == 0) {
            *value = i;
            writeMessage(message, size, "");
            return DEESS_OK;
        }
    }
    if (n == 2) {
        writeMessage(message, size, "'%s' is neither %s nor %s", text, r->choices[0], r->choices[1]);
    } else {
        char list[160] = "";
        for (int i = 0; i < n; ++i) {
            const size_t used = std::strlen(list);
            std::snprintf(list + used, sizeof list - used, "%s%s", i == 0 ? "" : ", ", r->choices[i]);
        }
        writeMessage(message, size, "'%s' is none of %s", text, list);
    }
    return DEESS_BAD_SETTING;
}

int deess_setting_format(int id, double value, char* text, size_t size) {
    const DeessSettingInfo* r = row(id);
    if (r == nullptr) return std::snprintf(text, size, "?");
    if (r->kind == DEESS_KIND_SWITCH) return std::snprintf(text, size, "%s", value != 0.0 ? "on" : "off");
    if (r->kind == DEESS_KIND_CHOICE) {
        const int n = choiceCount(*r);
        if (value >= 0.0 && value < n && value == std::floor(value))
            return std::snprintf(text, size, "%s", r->choices[static_cast<int>(value)]);
        return std::snprintf(text, size, "%g", value);
    }
    return std::snprintf(text, size, "%g%s%s", value, r->unit[0] != '\0' ? " " : "", r->unit);
}

int deess_setting_describe_range(int id, char* text, size_t size) {
    const DeessSettingInfo* r = row(id);
    if (r == nullptr) return std::snprintf(text, size, "?");
    if (r->kind == DEESS_KIND_SWITCH) return std::snprintf(text, size, "off or on");
    if (r->kind == DEESS_KIND_CHOICE) {
        const int n = choiceCount(*r);
        int written = 0;
        for (int i = 0; i < n; ++i) {
            const char* joint = i == 0 ? "" : i == n - 1 ? " or " : ", ";
            const size_t used = written < 0 ? 0 : static_cast<size_t>(written);
            const int k = std::snprintf(used < size ? text + used : nullptr, used < size ? size - used : 0,
                                        "%s%s", joint, r->choices[i]);
            written += k;
        }
        return written;
    }
    const char* space = r->unit[0] != '\0' ? " " : "";
    if (r->flags & DEESS_SETTING_BELOW_NYQUIST)
        return std::snprintf(text, size, "%g%s%s up to below Nyquist", r->minimum, space, r->unit);
    return std::snprintf(text, size, "%g to %g%s%s", r->minimum, r->maximum, space, r->unit);
}

} // extern "C"
