// The range as heard: with the input far above the threshold, the reduction at the sibilant frequency is
// the range wherever the settings deliver it; beyond that the settings are refused with the ceiling and
// what would deliver it.
#include <doctest/doctest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "deess_settings.h"
#include "design_harness.h"

using namespace designtest;

namespace {

// One row of settings shared by the range tests. A split of 0 leaves the split frequency to be
// derived by the library. The range is kept apart, because the tests vary it or compute it from
// the other values.
struct Setup {
    const char* what;
    double rate, frequency;
    int mode, detection;
    double split, thresholdDb, ratio, kneeDb;
};

// Starts from the defaults for the rate, so whatever the row does not name, such as attack and
// release, keeps its default value.
DeessSettings settingsOf(const Setup& u, double rangeDb) {
    DeessSettings s = defaults(u.rate);
    s.frequency = u.frequency;
    s.mode = u.mode;
    s.detection = u.detection;
    s.splitFrequency = u.split;
    s.thresholdDb = u.thresholdDb;
    s.ratio = u.ratio;
    s.kneeDb = u.kneeDb;
    s.rangeDb = rangeDb;
    return s;
}

// Output over input at the sibilant frequency (dB) for a steady sine at -6 dBFS, once settled.
double heardDb(const DeessSettings& s) {
    const DeessDesign d = designOf(s);
    MonoStream stream(d);
    // Only the last 0.1 s of 0.4 s is measured, which leaves the attack out of the result. At
    // 48000 Hz that is frames 14400 to 19200.
    const int frames = static_cast<int>(s.sampleRate * 0.4), window = static_cast<int>(s.sampleRate * 0.1);
    const std::vector<float> in = sine(s.frequency, s.sampleRate, fromDb(-6.0), frames);
    std::vector<float> out(frames);
    stream.process(in.data(), out.data(), frames);
    return dbOf(rms(out, frames - window, frames) / rms(in, frames - window, frames));
}

// Rounds down to a tenth of a dB, so the result does not exceed the true ceiling and can itself be
// asked for as a range. A ceiling of 14.17 becomes 14.1; rounding to nearest would give 14.2,
// which lies beyond it.
double shownCeiling(const DeessSettings& s) { return std::floor(deess_range_ceiling_db(&s) * 10.0) / 10.0; }

constexpr int kSplit = DEESS_MODE_SPLIT, kWide = DEESS_MODE_WIDE;
constexpr int kBand = DEESS_DETECT_BANDPASS, kHigh = DEESS_DETECT_HIGHPASS;

} // namespace

TEST_CASE("far above the threshold the reduction heard at the sibilant frequency is the range") {
    struct Case {
        Setup setup;
        double rangeDb; // 0: the ceiling itself, as the refusal states it
    };
    const Case cases[] = {
        // With a first-order split at a factor 3 these were heard as 4.9 and 8.0 dB.
        {{"derived split", 48000.0, 6000.0, kSplit, kBand, 0.0, -80.0, 20.0, 6.0}, 6.0},
        {{"derived split", 48000.0, 6000.0, kSplit, kBand, 0.0, -80.0, 20.0, 6.0}, 12.0},
        {{"derived split", 48000.0, 6000.0, kSplit, kBand, 0.0, -80.0, 20.0, 6.0}, 3.0},
        {{"derived split", 48000.0, 6000.0, kSplit, kBand, 0.0, -80.0, 20.0, 6.0}, 0.0},
        {{"derived split, high-pass detection", 44100.0, 6500.0, kSplit, kHigh, 0.0, -50.0, 10.0, 3.0}, 12.0},
        {{"derived split at 8 kHz", 8000.0, 2400.0, kSplit, kBand, 0.0, -60.0, 8.0, 6.0}, 10.0},
        {{"derived split at 192 kHz", 192000.0, 9000.0, kSplit, kBand, 0.0, -60.0, 8.0, 6.0}, 14.0},
        {{"split given", 44100.0, 6000.0, kSplit, kBand, 3000.0, -60.0, 10.0, 6.0}, 0.0},
        {{"split given", 44100.0, 6000.0, kSplit, kBand, 800.0, -60.0, 10.0, 6.0}, 17.0},
        // Wide mode used to stop at 25.65 dB for ranges of 30 and 40 at this threshold and ratio.
        {{"wide", 48000.0, 6000.0, kWide, kBand, 0.0, -80.0, 20.0, 6.0}, 30.0},
        {{"wide", 48000.0, 6000.0, kWide, kBand, 0.0, -80.0, 20.0, 6.0}, 0.0},
        {{"wide", 48000.0, 6000.0, kWide, kBand, 0.0, -40.0, 4.0, 6.0}, 20.0},
        {{"wide, soft knee", 96000.0, 7000.0, kWide, kBand, 0.0, -70.0, 100.0, 24.0}, 0.0},
        {{"wide, hard knee", 48000.0, 5000.0, kWide, kHigh, 0.0, -70.0, 50.0, 0.0}, 0.0},
    };
    for (const Case& c : cases) {
        DeessSettings s = settingsOf(c.setup, 0.0);
        // A row with 0 asks for the ceiling, computed while the range is still 0. This works
        // because the ceiling does not depend on the range asked for, which the last test in this
        // file checks.
        s.rangeDb = c.rangeDb > 0.0 ? c.rangeDb : shownCeiling(s);
        const std::string what = c.setup.what;
        CAPTURE(what);
        CAPTURE(s.rangeDb);
        const double heard = heardDb(s);
        MESSAGE(what << ": range " << s.rangeDb << " dB heard as " << -heard << " dB");
        // The heard gain is negative and the range positive, so their sum is the error. A range of
        // 12 heard as -11.8 dB is 0.2 dB off and passes.
        CHECK(std::fabs(heard + s.rangeDb) < 0.5);
    }
}

TEST_CASE("a range beyond what the settings deliver is refused with the ceiling and the way out") {
    struct Case {
        Setup setup;
        double rangeDb;
        const char* wayOut; // the end of the message
    };
    // Each row asks for more than its settings can deliver. The same wide setup appears with
    // ranges of 32 and 40 because the advice changes: a higher ratio still reaches the first,
    // while the second is beyond any ratio and knee.
    const Case cases[] = {
        {{"derived split", 48000.0, 6000.0, kSplit, kBand, 0.0, -80.0, 20.0, 6.0},
         20.0,
         "; use wide mode or a split below 636 Hz"},
        {{"split at the frequency", 48000.0, 6000.0, kSplit, kBand, 6000.0, -60.0, 10.0, 6.0},
         6.0,
         "; use wide mode or a split below 3597 Hz"},
        {{"wide, table span", 48000.0, 6000.0, kWide, kBand, 0.0, -80.0, 20.0, 6.0},
         32.0,
         "; use a higher ratio"},
        {{"wide, table span, hard knee", 48000.0, 6000.0, kWide, kBand, 0.0, -80.0, 100.0, 0.0},
         31.0,
         "; use a 3 dB knee"},
        {{"wide, table span", 48000.0, 6000.0, kWide, kBand, 0.0, -80.0, 20.0, 6.0},
         40.0,
         "; the most any ratio and knee reach there is 35.2 dB (ratio 100, 12 dB knee)"},
        {{"full scale", 48000.0, 6000.0, kSplit, kBand, 0.0, -10.0, 2.0, 6.0},
         12.0,
         "; use a higher ratio or a lower threshold"},
    };
    for (const Case& c : cases) {
        const DeessSettings s = settingsOf(c.setup, c.rangeDb);
        const std::string what = c.setup.what;
        CAPTURE(what);
        char message[300] = "";
        // REQUIRE stops here if the settings are accepted, since the checks below would have no
        // refusal text to examine.
        REQUIRE(deess_validate(&s, message, sizeof message) == DEESS_BAD_SETTING);
        const std::string text = message, wayOut = c.wayOut;
        CAPTURE(text);
        char ceiling[80];
        // Rebuilds the part of the message that states the ceiling, using the same rounding down
        // as the accepted range below. A ceiling shown as 14.1 must therefore appear as " dB is
        // beyond the 14.1 dB ".
        std::snprintf(ceiling, sizeof ceiling, " dB is beyond the %.1f dB ", shownCeiling(s));
        CHECK(text.rfind("range: ", 0) == 0);
        CHECK(text.find(ceiling) != std::string::npos);
        CHECK(text.size() >= wayOut.size());
        CHECK(text.compare(text.size() - wayOut.size(), wayOut.size(), wayOut) == 0);
        // The ceiling itself stands, and so does the way out where it names a split.
        DeessSettings at = s;
        // Shows that the stated ceiling is usable: the same settings with exactly that range must
        // pass.
        at.rangeDb = shownCeiling(s);
        CHECK(deess_validate(&at, nullptr, 0) == DEESS_OK);
        // The advice is read back out of the message and applied to a copy that keeps the refused
        // range, except where the message states the most that can be reached.
        DeessSettings changed = s;
        bool named = true;
        double ratio = 0.0, knee = 0.0, most = 0.0;
        // The searched phrase is 14 characters long, so the number starts at at + 14. The advice
        // says "below", hence the 1 Hz taken off: "636 Hz" leads to a split of 635.
        if (const size_t at = text.find("a split below "); at != std::string::npos)
            changed.splitFrequency = std::stod(text.substr(at + 14)) - 1.0;
        else if (std::sscanf(wayOut.c_str(), "; use a %lf dB knee", &knee) == 1)
            changed.kneeDb = knee;
        else if (std::sscanf(wayOut.c_str(),
                             "; the most any ratio and knee reach there is %lf dB (ratio %lf, %lf", &most,
                             &ratio, &knee) == 3) {
            // Here the range itself becomes the stated maximum, together with the ratio and knee
            // that reach it. The limit is tested from both sides: 35.2 dB must pass below, and
            // 35.4 dB must be refused.
            changed.ratio = ratio, changed.kneeDb = knee, changed.rangeDb = most;
            DeessSettings beyond = changed;
            beyond.rangeDb = most + 0.2;
            CHECK(deess_validate(&beyond, nullptr, 0) == DEESS_BAD_SETTING);
        } else if (wayOut == "; use a higher ratio")
            changed.ratio = deess_setting_info(DEESS_SETTING_RATIO)->maximum;
        else
            named = false;
        // Advice without a definite value, such as a higher ratio or a lower threshold, is not
        // tried out. The plain "higher ratio" advice is tried with the largest ratio the settings
        // table allows.
        if (named) CHECK(deess_validate(&changed, message, sizeof message) == DEESS_OK);
    }
}

TEST_CASE(
    "the ceiling: no smaller than the range's limit needs, 0 with a ratio of 1, none for bad settings") {
    DeessSettings s = defaults(48000.0);
    // The derived split moves with the range: the ceiling does not depend on the range asked for.
    const double ceiling = deess_range_ceiling_db(&s);
    s.rangeDb = 3.0;
    // Exact equality is intended: the range must not enter the calculation at all, not even as a
    // rounding difference.
    CHECK(deess_range_ceiling_db(&s) == ceiling);
    CHECK(ceiling > 14.0);
    CHECK(ceiling < 14.2);
    s.mode = DEESS_MODE_WIDE;
    s.thresholdDb = -60.0;
    CHECK(deess_range_ceiling_db(&s) > 20.0);
    // 40 dB is also the largest range a setting may have, so the ceiling does not promise more
    // than can be asked for.
    CHECK(deess_range_ceiling_db(&s) <= 40.0);
    s.ratio = 1.0;
    s.rangeDb = 40.0;
    // With a ratio of 1 the curve has no reduction to limit. The ceiling is 0, yet a range of 40
    // is still valid, so the usual refusal beyond the ceiling must not apply here.
    CHECK(deess_range_ceiling_db(&s) == 0.0);
    CHECK(deess_validate(&s, nullptr, 0) == DEESS_OK); // nothing is reduced, whatever the range
    s.ratio = 0.5;
    // Invalid settings have no ceiling, and NaN reports that. Callers must test with isnan,
    // because comparisons such as range > ceiling are false for NaN.
    CHECK(std::isnan(deess_range_ceiling_db(&s)));
    CHECK(std::isnan(deess_range_ceiling_db(nullptr)));
}
