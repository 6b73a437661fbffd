// Where the gain is heard: the reported reduction at the sibilant frequency against the measured one,
// the derived and explicit splits, wide mode, and listen mode writing the detection band.
#include <doctest/doctest.h>

#include <string>

#include "design_harness.h"

using namespace designtest;

namespace {

struct Heard {
    double measuredDb, reportedDb, meanGain;
};

// A steady sine well above the threshold; the output over the input at that frequency, against what the
// design reports for the mean applied gain.
Heard heardAt(const DeessSettings& s, double frequency, double levelDb) {
    const DeessDesign d = designOf(s);
    MonoStream stream(d);
    const int frames = static_cast<int>(s.sampleRate * 0.3), window = static_cast<int>(s.sampleRate * 0.1);
    const std::vector<float> in = sine(frequency, s.sampleRate, fromDb(levelDb), frames);
    std::vector<float> out(frames);
    double gainSum = 0.0;
    for (int n = 0; n < frames; ++n) {
        stream.process(&in[n], &out[n], 1);
        if (n >= frames - window) gainSum += stream.gain();
    }
    const double gain = gainSum / window;
    return {dbOf(rms(out, frames - window, frames) / rms(in, frames - window, frames)),
            deess_heard_reduction_db(&d, gain), gain};
}

} // namespace

TEST_CASE("the reduction reported as heard at the sibilant frequency is what the engine does there") {
    struct Case {
        const char* what;
        double rate, frequency;
        int mode;
        double split, levelOverDb, rangeDb;
    };
    // A split at or above the frequency lets little of the gain be heard there: ranges within that.
    const Case cases[] = {
        {"derived split", 48000.0, 6000.0, DEESS_MODE_SPLIT, 0.0, 12.0, 12.0},
        {"derived split, deep", 44100.0, 7000.0, DEESS_MODE_SPLIT, 0.0, 30.0, 12.0},
        {"split at the frequency", 48000.0, 6000.0, DEESS_MODE_SPLIT, 6000.0, 12.0, 2.5},
        {"split above the frequency", 96000.0, 5000.0, DEESS_MODE_SPLIT, 9000.0, 20.0, 1.0},
        {"wide", 48000.0, 6000.0, DEESS_MODE_WIDE, 0.0, 12.0, 12.0},
        {"wide at a low rate", 8000.0, 2400.0, DEESS_MODE_WIDE, 0.0, 20.0, 12.0},
    };
    for (const Case& c : cases) {
        DeessSettings s = defaults(c.rate);
        s.frequency = c.frequency;
        s.mode = c.mode;
        s.splitFrequency = c.split;
        s.rangeDb = c.rangeDb;
        const Heard h = heardAt(s, c.frequency, s.thresholdDb + c.levelOverDb);
        const std::string what = c.what;
        CAPTURE(what);
        MESSAGE(c.what << ": measured " << h.measuredDb << " reported " << h.reportedDb << " gain "
                       << dbOf(h.meanGain));
        CHECK(h.meanGain < 0.9);
        CHECK(std::fabs(h.measuredDb - h.reportedDb) < 0.5);
    }
}

TEST_CASE("the derived split lies below the sibilant frequency, lower only where the range needs it") {
    for (double rate : {8000.0, 44100.0, 48000.0, 192000.0}) {
        for (double range : {3.0, 6.0, 9.0, 12.0, 14.0}) {
            DeessSettings s = defaults(rate);
            s.rangeDb = range;
            s.splitFrequency = 0.0; // derived (8 kHz's defaults fix it instead)
            const DeessDesign d = designOf(s);
            CAPTURE(rate);
            CAPTURE(range);
            // 90 % of the power at the frequency in the reduced band while a gain at most 6 dB deeper than
            // the range is heard as the range; more for a deeper range, never with the split below a fifth of
            // the frequency (prewarped).
            CHECK(d.splitFrequency < s.frequency / 2.0);
            CHECK(d.splitFrequency > s.frequency / 5.5);
            if (range < 8.5) CHECK(d.heardFraction == doctest::Approx(0.9).epsilon(1e-4));
            if (range > 8.5) CHECK(d.heardFraction > 0.9001);
            if (range <= 12.0) CHECK(dbOf(d.table[kMaxGainIndex]) > -range - 6.01);
            // The table's deepest gain is heard as the range.
            CHECK(deess_heard_reduction_db(&d, d.table[kMaxGainIndex]) ==
                  doctest::Approx(-range).epsilon(1e-5));
        }
    }
    DeessSettings wide = defaults(48000.0);
    wide.mode = DEESS_MODE_WIDE;
    const DeessDesign w = designOf(wide);
    CHECK(w.splitFrequency == 0.0);
    CHECK(w.heardFraction > 0.99999);
}

TEST_CASE("wide mode scales the whole signal and its all-pass memory stays bounded") {
    // A full-scale square wave with a DC offset for ten seconds: the memory of an exact integrator
    // (s = -1) would grow by about 0.5 every frame.
    DeessSettings s = defaults(48000.0);
    s.mode = DEESS_MODE_WIDE;
    const DeessDesign d = designOf(s);
    MonoStream stream(d);
    const int frames = 48000 * 10;
    std::vector<float> in(frames), out(frames);
    for (int n = 0; n < frames; ++n)
        in[n] = (n / 40) % 2 == 0 ? 0.9f : -0.1f;
    stream.process(in.data(), out.data(), frames);
    CHECK(std::fabs(stream.state().mono.allpassMemory) < 3000.0f);
    // A 200 Hz tone under a loud sibilant is reduced as much as the sibilant.
    std::vector<float> mix(frames / 10), mixed(frames / 10);
    for (size_t n = 0; n < mix.size(); ++n)
        mix[n] = static_cast<float>(0.2 * std::sin(2 * M_PI * 200.0 * n / 48000.0) +
                                    0.3 * std::sin(2 * M_PI * 6000.0 * n / 48000.0));
    MonoStream fresh(d);
    fresh.process(mix.data(), mixed.data(), static_cast<int>(mix.size()));
    const size_t tail = mix.size() - 4800;
    double worst = 0.0;
    for (size_t n = tail; n < mix.size(); ++n)
        worst = std::fmax(worst, std::fabs(mixed[n] - static_cast<float>(fresh.gain()) * mix[n]));
    CHECK(worst < 0.02);
}

TEST_CASE("listen mode writes the detection band at its true level") {
    DeessSettings s = defaults(48000.0);
    s.detection = DEESS_DETECT_BANDPASS;
    s.frequency = 6000.0;
    s.listen = 1;
    const DeessDesign d = designOf(s);
    CHECK(d.params.listen == 1);
    struct Tone {
        double frequency, expectedDb, toleranceDb;
    };
    // In the band (one octave around 6 kHz between the -3 dB edges 4243 and 8485 Hz, fourth-order
    // slopes): the level as it came in, within the band's ripple; two octaves and more outside: far below.
    const Tone tones[] = {{6000.0, 0.0, 0.6},
                          {5000.0, 0.0, 1.5},
                          {7500.0, 0.0, 1.5},
                          {1000.0, -45.0, 1e9},
                          {300.0, -90.0, 1e9}};
    for (const Tone& t : tones) {
        MonoStream stream(d);
        const int frames = 48000 / 2, window = 48000 / 10;
        const std::vector<float> in = sine(t.frequency, 48000.0, 0.5, frames);
        std::vector<float> out(frames);
        stream.process(in.data(), out.data(), frames);
        const double levelDb = dbOf(rms(out, frames - window, frames) / rms(in, frames - window, frames));
        CAPTURE(t.frequency);
        CAPTURE(levelDb);
        if (t.toleranceDb < 1e8)
            CHECK(std::fabs(levelDb - t.expectedDb) < t.toleranceDb);
        else
            CHECK(levelDb < t.expectedDb);
    }
}
