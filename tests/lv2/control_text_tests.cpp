// The value text the CLAP and VST3 plugins show, from the plugin core: each kind of control with its unit
// and digits, the split's 0 as "auto", choices and switches by name; and every text it writes, and what a
// user types, read back. Usage: control_text_tests (doctest options).
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <cmath>
#include <string>

#include "control_text.h"
#include "deess_plugin.h"

using namespace zd::plugin;

namespace {

// Copies the result out of a local 64-byte buffer, so the checks below compare strings by content
// and not by pointer.
std::string text(uint32_t id, float v) {
    char t[64];
    formatControl(id, v, t, sizeof t);
    return t;
}

} // namespace

TEST_CASE("values read with their unit and a few digits, choices and switches by name") {
    const struct {
        uint32_t id;
        float value;
        const char* text;
    } cases[] = {
        {kFrequency, 6500.0f, "6.50 kHz"},
        {kFrequency, 1000.0f, "1.00 kHz"},
        {kFrequency, 15000.0f, "15.00 kHz"},
        {kSplit, 0.0f, "auto"},
        {kSplit, 20.0f, "20 Hz"},
        {kSplit, 999.4f, "999 Hz"},
        {kSplit, 1567.0f, "1.57 kHz"},
        {kAttack, 0.1f, "0.10 ms"},
        {kAttack, 1.0f, "1.0 ms"},
        {kRelease, 20.0f, "20.0 ms"},
        {kRelease, 150.0f, "150 ms"},
        {kRelease, 5000.0f, "5.00 s"},
        {kThreshold, -30.0f, "-30.0 dB"},
        {kRange, 12.0f, "12.0 dB"},
        {kKnee, 0.0f, "0.0 dB"},
        {kRelative, -20.0f, "-20.0 dB"},
        {kRatio, 10.0f, "10.0:1"},
        {kRatio, 5.75f, "5.75:1"},
        {kBandwidth, 1.0f, "1.00 oct"},
        {kMode, 0.0f, "split"},
        {kMode, 1.0f, "wide"},
        {kStereo, 2.0f, "summed"},
        {kThresholdMode, 1.0f, "relative"},
        {kDetection, 0.0f, "bandpass"},
        {kListen, 1.0f, "on"},
        {kDelta, 0.0f, "off"},
        {kEnabled, 1.0f, "on"},
    };
    for (const auto& c : cases) {
        CAPTURE(controlDescriptor(c.id).symbol);
        CHECK(text(c.id, c.value) == c.text);
    }
    char small[4];
    // "6.50 kHz" has 8 characters without the terminator, and the return value counts them all
    // even though only three fit beside the terminator in 4 bytes.
    CHECK(formatControl(kFrequency, 6500.0f, small, sizeof small) == 8); // what snprintf would have written
    CHECK(std::string(small) == "6.5");
    // kControlCount is one past the last id the loop below visits; such an id still has to give a
    // terminated text.
    CHECK(text(kControlCount, 1.0f) == "?");
}

// Sweeps each control over 17 evenly spaced values, both ends included. Rounding in the text is
// allowed for: 1567 is written "1.57 kHz" and reads back as 1570, 3 away where about 9.4 is
// accepted.
TEST_CASE("every text written reads back as its value, to the digits it shows") {
    for (uint32_t id = 0; id < kControlCount; ++id) {
        const ControlDescriptor& d = controlDescriptor(id);
        CAPTURE(d.symbol);
        for (int step = 0; step <= 16; ++step) {
            float v = d.minimum + (d.maximum - d.minimum) * static_cast<float>(step) / 16.0f;
            // Choices and switches hold whole numbers only, so the step is rounded: over a range
            // of 0 to 2, step 5 gives 0.625 and becomes 1.
            if (d.kind != ControlKind::Continuous) v = std::floor(v + 0.5f);
            const std::string t = text(id, v);
            CAPTURE(t);
            // Starting from NaN makes the comparison below fail if parseControl reports success
            // without writing a value.
            float back = NAN;
            REQUIRE(parseControl(id, t.c_str(), &back));
            // The text holds three significant digits or one decimal: it reads back within that.
            CHECK(std::fabs(back - v) <= std::fmax(0.006f * std::fabs(v), 0.051f));
        }
    }
}

TEST_CASE("typed texts: a bare number in the control's unit, a unit of its kind, names; the rest refused") {
    const struct {
        uint32_t id;
        const char* text;
        float value; // NAN: refused
    } cases[] = {
        {kFrequency, "7000", 7000.0f},
        {kFrequency, "7 kHz", 7000.0f},
        {kFrequency, "7khz", 7000.0f},
        {kFrequency, " 6500 Hz", 6500.0f},
        {kFrequency, "7 ms", NAN},
        {kFrequency, "loud", NAN},
        {kFrequency, "", NAN},
        {kSplit, "auto", 0.0f},
        {kSplit, "AUTO", 0.0f},
        {kAttack, "0.5 s", 500.0f},
        {kAttack, "2 ms", 2.0f},
        {kRelease, "1e3", 1000.0f},
        {kThreshold, "-36 dB", -36.0f},
        {kThreshold, "-36 dBFS", NAN},
        {kRatio, "4:1", 4.0f},
        {kRatio, "4", 4.0f},
        {kBandwidth, "1.5 oct", 1.5f},
        {kMode, "wide", 1.0f},
        {kMode, "1", 1.0f},
        {kMode, "0.5", NAN},
        {kMode, "narrow", NAN},
        {kStereo, "Summed", 2.0f},
        {kListen, "on", 1.0f},
        {kListen, "no", 0.0f},
        {kListen, "maybe", NAN},
        {kThreshold, "nan", NAN},
        {kThreshold, "inf", NAN},
    };
    for (const auto& c : cases) {
        CAPTURE(controlDescriptor(c.id).symbol);
        CAPTURE(c.text);
        // No row expects -999, so finding it afterwards proves that a refused text left the
        // caller's value alone.
        float v = -999.0f;
        const bool read = parseControl(c.id, c.text, &v);
        CHECK(read == !std::isnan(c.value));
        // Exact equality holds because the expected values are whole numbers or 1.5, which a float
        // stores without rounding.
        if (read) CHECK(v == c.value);
        if (!read) CHECK(v == -999.0f);
    }
    float v = 0.0f;
    CHECK_FALSE(parseControl(kControlCount, "1", &v));
    CHECK_FALSE(parseControl(kFrequency, nullptr, &v));
}
