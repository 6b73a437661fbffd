// The range as heard: with the input far above the threshold, the reduction at the sibilant frequency is
// the range wherever the settings deliver it; beyond that their ceiling is in force, and a note names it and
// what would deliver the range.
#include <doctest/doctest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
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

// Output over input at the sibilant frequency (dB) for a steady sine at levelDb, once settled.
double heardDb(const DeessSettings& s, double levelDb = -6.0) {
    const DeessDesign d = designOf(s);
    MonoStream stream(d);
    const int frames = static_cast<int>(s.sampleRate * 0.4), window = static_cast<int>(s.sampleRate * 0.1);
    const std::vector<float> in = sine(s.frequency, s.sampleRate, fromDb(levelDb), frames);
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
        double rangeDb; // 0: the ceiling itself, as the note states it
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
        s.rangeDb = c.rangeDb > 0.0 ? c.rangeDb : shownCeiling(s);
        const std::string what = c.setup.what;
        CAPTURE(what);
        CAPTURE(s.rangeDb);
        const double heard = heardDb(s);
        MESSAGE(what << ": range " << s.rangeDb << " dB heard as " << -heard << " dB");
        CHECK(std::fabs(heard + s.rangeDb) < 0.5);
    }
}

TEST_CASE(
    "a range beyond what the settings deliver is their ceiling, with a note naming it and the way out") {
    struct Case {
        Setup setup;
        double rangeDb;
        const char* wayOut; // what the note names, before "; a range of ..."
    };
    const Case cases[] = {
        {{"derived split", 48000.0, 6000.0, kSplit, kBand, 0.0, -80.0, 20.0, 6.0},
         20.0,
         "wide mode or a split below 636 Hz would deliver 20 dB"},
        {{"split at the frequency", 48000.0, 6000.0, kSplit, kBand, 6000.0, -60.0, 10.0, 6.0},
         6.0,
         "wide mode or a split below 3597 Hz would deliver 6 dB"},
        {{"wide, table span", 48000.0, 6000.0, kWide, kBand, 0.0, -80.0, 20.0, 6.0}, 32.0, "ratio 30"},
        {{"wide, table span, hard knee", 48000.0, 6000.0, kWide, kBand, 0.0, -80.0, 100.0, 0.0},
         31.0,
         "a 3 dB knee would deliver 31 dB"},
        {{"wide, table span", 48000.0, 6000.0, kWide, kBand, 0.0, -80.0, 20.0, 6.0},
         40.0,
         "ratio 100 and a 12 dB knee would raise it to 35.2 dB"},
        {{"full scale", 48000.0, 6000.0, kSplit, kBand, 0.0, -10.0, 2.0, 6.0},
         12.0,
         "ratio 4 or a threshold of -18 dBFS or lower would deliver 12 dB"},
        {{"full scale, threshold at 0", 48000.0, 6500.0, kSplit, kHigh, 0.0, 0.0, 10.0, 3.0},
         12.0,
         "a threshold of -8 dBFS or lower would deliver 12 dB"},
    };
    for (const Case& c : cases) {
        const DeessSettings s = settingsOf(c.setup, c.rangeDb);
        const std::string what = c.setup.what;
        CAPTURE(what);
        CAPTURE(c.rangeDb);
        char message[400] = "";
        REQUIRE(deess_validate(&s, message, sizeof message) == DEESS_OK);
        const double ceiling = deess_range_ceiling_db(&s);
        REQUIRE(ceiling < c.rangeDb);
        // The design is the one at the ceiling, bit for bit, and says so.
        DeessSettings at = s;
        at.rangeDb = ceiling;
        const DeessDesign d = designOf(s), e = designOf(at);
        CHECK(d.rangeInForceDb == ceiling);
        CHECK(d.rangeCeilingDb == ceiling);
        CHECK(std::memcmp(&d.params, &e.params, sizeof d.params) == 0);
        CHECK(std::memcmp(d.table, e.table, sizeof d.table) == 0);
        CHECK(deess_range_note(&at, message, sizeof message) == 0);
        CHECK(message[0] == '\0');

        REQUIRE(deess_range_note(&s, message, sizeof message) == 1);
        const std::string text = message;
        CAPTURE(text);
        char head[120], tail[120];
        std::snprintf(head, sizeof head, "range: %g dB is beyond the %.1f dB ", c.rangeDb, ceiling);
        std::snprintf(tail, sizeof tail, "; a range of %.1f dB or less silences this note)", shownCeiling(s));
        CHECK(text.rfind(head, 0) == 0);
        char inForce[80];
        std::snprintf(inForce, sizeof inForce, ", so %.1f dB is in force (%s", ceiling, c.wayOut);
        CHECK(text.find(inForce) != std::string::npos);
        const std::string end = tail;
        CHECK(text.size() >= end.size());
        CHECK(text.compare(text.size() - end.size(), end.size(), end) == 0);
        // The range the note offers silences it, and the ways it names deliver what they promise.
        DeessSettings lower = s;
        lower.rangeDb = shownCeiling(s);
        CHECK(deess_range_note(&lower, nullptr, 0) == 0);
        double ratio = 0.0, knee = 0.0, threshold = 0.0, most = 0.0;
        const std::string way = c.wayOut;
        std::vector<DeessSettings> changed;
        DeessSettings t = s;
        if (const size_t a = way.find("a split below "); a != std::string::npos) {
            t.splitFrequency = std::stod(way.substr(a + 14)) - 1.0;
            changed.push_back(t);
            t = s;
            t.mode = kWide;
            changed.push_back(t);
        }
        if (std::sscanf(way.c_str(), "ratio %lf and a %lf dB knee would raise it to %lf", &ratio, &knee,
                        &most) == 3) {
            t.ratio = ratio, t.kneeDb = knee;
            CHECK(std::floor(deess_range_ceiling_db(&t) * 10.0) / 10.0 == most);
        } else {
            if (std::sscanf(way.c_str(), "ratio %lf", &ratio) == 1) {
                t = s, t.ratio = ratio;
                changed.push_back(t);
            }
            if (const size_t a = way.find("threshold of "); a != std::string::npos) {
                threshold = std::stod(way.substr(a + 13));
                t = s, t.thresholdDb = threshold;
                changed.push_back(t);
            }
            if (std::sscanf(way.c_str(), "a %lf dB knee", &knee) == 1) {
                t = s, t.kneeDb = knee;
                changed.push_back(t);
            }
        }
        for (const DeessSettings& u : changed) {
            CHECK(deess_range_ceiling_db(&u) >= c.rangeDb);
            CHECK(deess_range_note(&u, nullptr, 0) == 0);
        }
    }
}

TEST_CASE("beyond its ceiling the range heard is the range in force, or the curve where a tone stays below") {
    struct Case {
        Setup setup;
        double rangeDb, levelDb;
        double heardDb; // expected reduction: 0 means the range in force
    };
    const Case cases[] = {
        {{"derived split", 48000.0, 6500.0, kSplit, kHigh, 0.0, -50.0, 10.0, 3.0}, 40.0, -6.0, 0.0},
        {{"split given", 44100.0, 6000.0, kSplit, kBand, 3000.0, -60.0, 10.0, 6.0}, 20.0, -6.0, 0.0},
        {{"wide, table span", 48000.0, 6000.0, kWide, kBand, 0.0, -80.0, 20.0, 6.0}, 40.0, -6.0, 0.0},
        // A -10 dBFS tone 20 dB above a -30 dBFS threshold at ratio 4: 15 dB, whatever range was asked.
        {{"wide, ratio 4", 48000.0, 6000.0, kWide, kBand, 0.0, -30.0, 4.0, 3.0}, 40.0, -10.0, 15.0},
        // At a threshold of 0 the ceiling is reached above full scale: a tone at full scale gets the curve.
        {{"threshold at full scale", 48000.0, 6500.0, kSplit, kHigh, 0.0, 0.0, 10.0, 3.0}, 12.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        const DeessSettings s = settingsOf(c.setup, c.rangeDb);
        const std::string what = c.setup.what;
        CAPTURE(what);
        const DeessDesign d = designOf(s);
        const double expected = c.heardDb > 0.0 ? c.heardDb : d.rangeInForceDb;
        const double heard = -heardDb(s, c.levelDb);
        MESSAGE(what << ": asked " << c.rangeDb << " dB, in force " << d.rangeInForceDb << " dB, heard "
                     << heard << " dB at " << c.levelDb << " dBFS");
        if (c.levelDb < 0.0 || c.heardDb > 0.0) CHECK(std::fabs(heard - expected) < 0.5);
        // At full scale a threshold of 0 dBFS is only met by the knee: a little, never more than in force.
        if (c.levelDb == 0.0 && c.heardDb == 0.0) CHECK((heard > 0.0 && heard <= d.rangeInForceDb + 0.5));
    }
}

TEST_CASE(
    "the ceiling: no smaller than the range's limit needs, 0 with a ratio of 1, none for bad settings") {
    DeessSettings s = defaults(48000.0);
    // The derived split moves with the range: the ceiling does not depend on the range asked for.
    const double ceiling = deess_range_ceiling_db(&s);
    s.rangeDb = 3.0;
    CHECK(deess_range_ceiling_db(&s) == ceiling);
    CHECK(ceiling > 14.0);
    CHECK(ceiling < 14.2);
    s.mode = DEESS_MODE_WIDE;
    s.thresholdDb = -60.0;
    CHECK(deess_range_ceiling_db(&s) > 20.0);
    CHECK(deess_range_ceiling_db(&s) <= 40.0);
    s.ratio = 1.0;
    s.rangeDb = 40.0;
    CHECK(deess_range_ceiling_db(&s) == 0.0);
    CHECK(deess_validate(&s, nullptr, 0) == DEESS_OK); // nothing is reduced, whatever the range
    CHECK(deess_range_note(&s, nullptr, 0) == 0);      // and there is nothing to say about it
    CHECK(designOf(s).rangeInForceDb == 0.0);
    s.ratio = 0.5;
    CHECK(std::isnan(deess_range_ceiling_db(&s)));
    CHECK(std::isnan(deess_range_ceiling_db(nullptr)));
}
