// Settings: defaults and presets at every rate, and a clear message naming each bad setting.
#include <doctest/doctest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "design_harness.h"

using namespace designtest;

// Pins the contract of the settings interface: which settings are accepted, what a refusal says
// and leaves alone, and what gain table an accepted set leads to. Tests start from the defaults
// for a rate, change a few fields directly or through a preset, then pass the settings to
// deess_validate or deess_design. Refusals are tested through both entry points, since a caller
// may design without validating first. The last test reads a finished design's table back entry by
// entry, turning each index into an input level. The tests share no state, so they can run in any
// order.
TEST_CASE("the defaults and every preset design cleanly at every rate from 8 to 192 kHz") {
    for (double rate :
         {8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0}) {
        DeessSettings s = defaults(rate);
        // Starts non-empty so that the emptiness check below proves success clears the buffer;
        // starting from an empty one would pass even if nothing were written.
        char message[200] = "x";
        CAPTURE(rate);
        CHECK(deess_validate(&s, message, sizeof message) == DEESS_OK);
        CHECK(std::string(message).empty());
        // The list of names ends with a null pointer, not a count, so this loop takes in a newly
        // added preset by itself.
        for (const char* const* name = deess_preset_names(); *name != nullptr; ++name) {
            // Fresh defaults for each name, so that no preset is tested on top of what the
            // previous one left behind.
            DeessSettings p = defaults(rate);
            REQUIRE(deess_apply_preset(&p, *name) == 0);
            DeessDesign d;
            const std::string preset = *name;
            CAPTURE(preset);
            CHECK(deess_design(&p, &d, message, sizeof message) == DEESS_OK);
            CHECK(d.params.tableScale > 0);
            // Index 0 is silence, which must pass at exactly unity gain, while the last index must
            // reduce: together they rule out a table that is flat or reduces everything.
            CHECK(d.table[0] == 1.0f);
            CHECK(d.table[kMaxGainIndex] < 1.0f);
        }
    }
}

TEST_CASE("presets differ from each other and an unknown name changes nothing") {
    int count = 0;
    for (const char* const* name = deess_preset_names(); *name != nullptr; ++name)
        ++count;
    // Adding or removing a preset means changing this number too; the loop in the test above
    // adapts, this does not.
    CHECK(count == 4);
    // All four start as the same defaults, so any difference checked below comes from the presets
    // alone.
    DeessSettings speech = defaults(48000.0), vocals = speech, gentle = speech, low = speech;
    REQUIRE(deess_apply_preset(&speech, "speech") == 0);
    REQUIRE(deess_apply_preset(&vocals, "vocals") == 0);
    REQUIRE(deess_apply_preset(&gentle, "gentle") == 0);
    REQUIRE(deess_apply_preset(&low, "low-sibilants") == 0);
    // Low sibilants: a lower edge, the split kept above the voice's body, a range that split delivers.
    CHECK(low.frequency < speech.frequency);
    CHECK(low.splitFrequency > 2000.0);
    // At or below its ceiling the preset's range is in force as written, instead of being cut to
    // what the split can deliver.
    CHECK(low.rangeDb <= deess_range_ceiling_db(&low));
    // Where the rate moves the frequency, the preset's split gives way to the rate's.
    DeessSettings slow = defaults(8000.0);
    REQUIRE(deess_apply_preset(&slow, "low-sibilants") == 0);
    CHECK(slow.splitFrequency == defaults(8000.0).splitFrequency);
    // These four compare presets with each other, not with fixed values: a preset can be retuned
    // freely as long as its order relative to speech holds.
    CHECK(gentle.ratio < speech.ratio);
    CHECK(gentle.rangeDb < speech.rangeDb);
    CHECK(vocals.frequency > speech.frequency);
    CHECK(vocals.releaseMs > speech.releaseMs);
    DeessSettings s = defaults(48000.0);
    const DeessSettings before = s;
    CHECK(deess_apply_preset(&s, "loud") == -1);
    CHECK(deess_apply_preset(&s, nullptr) == -1);
    // Compares the whole struct, so a preset that wrote even one field before its name was
    // rejected would fail here.
    CHECK(std::memcmp(&s, &before, sizeof s) == 0);
}

TEST_CASE("a bad setting is refused with one line naming it") {
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    struct Case {
        // The expected start of the message, not just some part of it: the check below wants it at
        // position 0, so the setting's name must come first.
        const char* fragment;
        std::function<void(DeessSettings&)> spoil;
    };
    // Many values sit just past a limit or on it: 7999 against a minimum of 8000, 24000 exactly at
    // Nyquist for 48 kHz. Those near Nyquist lie above 0.99 * 24000 = 23760 Hz, the highest edge
    // accepted.
    const Case cases[] = {
        {"sample rate: 7999 Hz is below 8000 Hz", [](DeessSettings& s) { s.sampleRate = 7999.0; }},
        {"sample rate: 192001 Hz is above 192000 Hz", [](DeessSettings& s) { s.sampleRate = 192001.0; }},
        {"sample rate: nan is not a finite number", [nan](DeessSettings& s) { s.sampleRate = nan; }},
        {"frequency: 24000 Hz is at or above Nyquist (24000 Hz",
         [](DeessSettings& s) { s.frequency = 24000.0; }},
        {"frequency: 30000 Hz is at or above Nyquist", [](DeessSettings& s) { s.frequency = 30000.0; }},
        {"frequency: 500 Hz is below 1000 Hz", [](DeessSettings& s) { s.frequency = 500.0; }},
        {"frequency: inf is not a finite number", [inf](DeessSettings& s) { s.frequency = inf; }},
        {"bandwidth: the band's upper edge", [](DeessSettings& s) { s.frequency = 18000.0; }},
        // Within a hundredth of Nyquist the detection filter's poles would round onto the unit circle.
        {"frequency: 23999 Hz is too close to Nyquist for the high-pass detector (at most 23760 Hz at 48000 "
         "Hz)",
         [](DeessSettings& s) {
             s.detection = DEESS_DETECT_HIGHPASS;
             // Below Nyquist, so the plain Nyquist check lets it through and only the closer 23760
             // Hz limit can refuse it.
             s.frequency = 23999.0;
         }},
        {"q: the band's upper edge 23900 Hz is too close to Nyquist (at most 23760 Hz at 48000 Hz)",
         [](DeessSettings& s) {
             // A bandwidth of 0 hands the band's width over to q; otherwise q would not decide the
             // upper edge.
             s.bandwidth = 0.0;
             s.q = 20.0;
             // Solves for the centre whose upper edge is 23900 Hz. The edge is f * (sqrt(1 +
             // 1/(4q²)) + 1/(2q)); with q = 20 the factor is about 1.0253, so f is about 23310 Hz.
             // The centre itself is within the limit and only the edge breaks it.
             s.frequency = 23900.0 / (std::sqrt(1.0 + 1.0 / 1600.0) + 1.0 / 40.0);
         }},
        {"bandwidth: -1 octaves is below 0 octaves", [](DeessSettings& s) { s.bandwidth = -1.0; }},
        {"bandwidth: 5 octaves is above 4 octaves", [](DeessSettings& s) { s.bandwidth = 5.0; }},
        {"q: 0 is below 0.2 (set a bandwidth or a q)", [](DeessSettings& s) { s.bandwidth = 0.0; }},
        {"q: -2 is below 0",
         [](DeessSettings& s) {
             s.bandwidth = 0.0;
             s.q = -2.0;
         }},
        {"q: the band's upper edge",
         [](DeessSettings& s) {
             s.bandwidth = 0.0;
             s.q = 0.3;
             // By the same edge formula, q = 0.3 gives a factor of about 3.61, putting the upper
             // edge near 54 kHz although the centre is well below Nyquist.
             s.frequency = 15000.0;
         }},
        {"detection: 2 is neither bandpass (0) nor highpass (1)", [](DeessSettings& s) { s.detection = 2; }},
        {"threshold: -90 dBFS is below -80 dBFS", [](DeessSettings& s) { s.thresholdDb = -90.0; }},
        {"threshold: 3 dBFS is above 0 dBFS", [](DeessSettings& s) { s.thresholdDb = 3.0; }},
        {"threshold: -inf is not a finite number", [inf](DeessSettings& s) { s.thresholdDb = -inf; }},
        {"ratio: 0 is below 1", [](DeessSettings& s) { s.ratio = 0.0; }},
        {"ratio: 0.5 is below 1", [](DeessSettings& s) { s.ratio = 0.5; }},
        {"ratio: nan is not a finite number", [nan](DeessSettings& s) { s.ratio = nan; }},
        {"range: -3 dB is below 0 dB", [](DeessSettings& s) { s.rangeDb = -3.0; }},
        {"range: 60 dB is above 40 dB", [](DeessSettings& s) { s.rangeDb = 60.0; }},
        {"knee: -1 dB is below 0 dB", [](DeessSettings& s) { s.kneeDb = -1.0; }},
        {"attack: -1 ms is below 0 ms", [](DeessSettings& s) { s.attackMs = -1.0; }},
        {"attack: 600 ms is above 500 ms", [](DeessSettings& s) { s.attackMs = 600.0; }},
        {"release: -5 ms is below 0 ms", [](DeessSettings& s) { s.releaseMs = -5.0; }},
        {"release: nan is not a finite number", [nan](DeessSettings& s) { s.releaseMs = nan; }},
        {"mode: 3 is neither split (0) nor wide (1)", [](DeessSettings& s) { s.mode = 3; }},
        {"split: 24000 Hz is at or above Nyquist (24000 Hz at 48000 Hz)",
         [](DeessSettings& s) { s.splitFrequency = 24000.0; }},
        {"split: 23999 Hz is too close to Nyquist (at most 23760 Hz at 48000 Hz)",
         [](DeessSettings& s) { s.splitFrequency = 23999.0; }},
        {"split: 10 Hz is below 20 Hz", [](DeessSettings& s) { s.splitFrequency = 10.0; }},
        {"split: -100 Hz is below 0 Hz", [](DeessSettings& s) { s.splitFrequency = -100.0; }},
        {"stereo: 3 is none of linked (0), unlinked (1), summed (2)", [](DeessSettings& s) { s.stereo = 3; }},
        {"stereo: -1 is none of", [](DeessSettings& s) { s.stereo = -1; }},
        {"delta: not together with listen",
         [](DeessSettings& s) {
             s.delta = 1;
             s.listen = 1;
         }},
        {"relative: -50 dB is below -40 dB", [](DeessSettings& s) { s.relativeDb = -50.0; }},
        {"threshold_mode: 2 is neither absolute (0) nor relative (1)",
         [](DeessSettings& s) { s.relative = 2; }},
        {"relative: 30 dB is above 20 dB",
         [](DeessSettings& s) {
             // Here the relative mode is on, while the -50 dB case above leaves it off and is
             // still refused: the value is checked even when unused.
             s.relative = 1;
             s.relativeDb = 30.0;
         }},
    };
    for (const Case& c : cases) {
        // The band's own settings are checked for a band-pass detector, which the defaults are not.
        DeessSettings s = defaults(48000.0);
        s.detection = DEESS_DETECT_BANDPASS;
        // Runs after the detector is set, so that the high-pass case can switch it back.
        c.spoil(s);
        char message[200] = "";
        DeessDesign d;
        // A recognisable fill, so that anything a refused deess_design writes shows up in the
        // comparison below. A caller may thus keep its earlier design when new settings are
        // refused.
        std::memset(&d, 0x77, sizeof d);
        const DeessDesign untouched = d;
        const std::string fragment = c.fragment;
        CAPTURE(fragment);
        CHECK(deess_validate(&s, message, sizeof message) == DEESS_BAD_SETTING);
        // Copied because deess_design reuses the buffer below, while a failure report should still
        // show what deess_validate wrote.
        const std::string text = message;
        CAPTURE(text);
        CHECK(text.find(fragment) == 0);
        CHECK(text.find('\n') == std::string::npos);
        CHECK(deess_design(&s, &d, message, sizeof message) == DEESS_BAD_SETTING);
        CHECK(std::memcmp(&d, &untouched, sizeof d) == 0);
    }
}

TEST_CASE("messages are truncated to the caller's buffer and may be left out") {
    DeessSettings s = defaults(48000.0);
    s.ratio = 0.0;
    char small[8];
    // With no zero byte in the buffer beforehand, the terminator has to come from deess_validate.
    std::memset(small, 'x', sizeof small);
    CHECK(deess_validate(&s, small, sizeof small) == DEESS_BAD_SETTING);
    // Seven characters and the terminator fill the eight bytes exactly.
    CHECK(std::string(small) == "ratio: ");
    CHECK(deess_validate(&s, nullptr, 0) == DEESS_BAD_SETTING);
    DeessDesign d;
    CHECK(deess_design(&s, &d, nullptr, 0) == DEESS_BAD_SETTING);
    // Null settings are reported as a bad setting, not dereferenced.
    CHECK(deess_validate(nullptr, small, sizeof small) == DEESS_BAD_SETTING);
}

TEST_CASE("the table is 1 exactly up to the knee, then falls monotonically to the range") {
    struct Case {
        double rate, thresholdDb, ratio, rangeDb, kneeDb;
        int mode;
    };
    // The two -80 dBFS rows differ only in mode and range: 29 dB wide, 14 dB split, each within
    // what its mode delivers. The last two rows, ratio 1 and range 0, must give a table that never
    // falls.
    const Case cases[] = {{48000.0, -30.0, 4.0, 12.0, 6.0, DEESS_MODE_SPLIT},
                          {44100.0, -60.0, 2.0, 17.0, 0.0, DEESS_MODE_WIDE},
                          {96000.0, 0.0, 10.0, 5.0, 12.0, DEESS_MODE_SPLIT},
                          {8000.0, -80.0, 100.0, 29.0, 24.0, DEESS_MODE_WIDE},
                          {8000.0, -80.0, 100.0, 14.0, 24.0, DEESS_MODE_SPLIT},
                          {48000.0, -20.0, 1.0, 12.0, 6.0, DEESS_MODE_SPLIT},
                          {48000.0, -20.0, 4.0, 0.0, 6.0, DEESS_MODE_SPLIT}};
    for (const Case& c : cases) {
        DeessSettings s = defaults(c.rate);
        s.thresholdDb = c.thresholdDb;
        s.ratio = c.ratio;
        s.rangeDb = c.rangeDb;
        s.kneeDb = c.kneeDb;
        s.mode = c.mode;
        s.splitFrequency = 0.0; // derived: 8 kHz's default split delivers less than these ranges
        const DeessDesign d = designOf(s);
        CAPTURE(c.thresholdDb);
        CAPTURE(c.ratio);
        CAPTURE(c.rangeDb);
        bool falling = false, monotone = true, inRange = true;
        for (int i = 0; i <= kMaxGainIndex; ++i) {
            // Undoes the table's indexing: dividing by tableScale gives the detector's level, and
            // dividing by detectorScale gives the input level that causes it.
            const double levelDb = dbOf(i / static_cast<double>(d.params.tableScale) / d.detectorScale);
            // The knee is centred on the threshold, so half of it lies below: at -30 dBFS with a 6
            // dB knee, entries under -33 dBFS must be exactly 1, not merely close.
            if (levelDb < c.thresholdDb - c.kneeDb / 2.0) CHECK(d.table[i] == 1.0f);
            // Equal neighbours pass, as the table is flat before the knee and again once the range
            // is reached.
            if (i > 0 && d.table[i] > d.table[i - 1]) monotone = false;
            if (d.table[i] < 1.0f) falling = true;
            // Heard at the sibilant frequency, no entry reduces more than the range.
            if (deess_heard_reduction_db(&d, d.table[i]) < -c.rangeDb - 1e-4 || d.table[i] > 1.0f)
                inRange = false;
        }
        CHECK(monotone);
        CHECK(inRange);
        // Checked in both directions: a table that reduces with ratio 1 or range 0 fails just as
        // one that never reduces otherwise.
        CHECK(falling == (c.ratio > 1.0 && c.rangeDb > 0.0));
        // The last entry is the range, as heard.
        if (c.ratio > 1.0)
            CHECK(deess_heard_reduction_db(&d, d.table[kMaxGainIndex]) ==
                  doctest::Approx(-c.rangeDb).epsilon(1e-5));
    }
}
