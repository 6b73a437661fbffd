// The static curve and the times, measured through the engine with steady sines at the sibilant frequency.
#include <doctest/doctest.h>

#include <cstdio>
#include <string>

#include "design_harness.h"

using namespace designtest;

namespace {

// Runs steady or stepped sines at the sibilant frequency through a MonoStream and holds the result
// against what the settings ask for. The static curve is read as output level over input level and
// compared with designedGainDb, which does not use the library. The attack and release times come
// from the applied gain after every frame, and the meter reading from the envelope left in the
// stream's state. Each measurement starts its own stream from its own design, while within one the
// state runs on from call to call, so the input has to be continuous across those calls.
struct CurvePoint {
    double inputDb, gainDb;
};

// The gain (output level over input level, in dB) for a rising staircase of sine levels, each held until
// steady and measured over its last 20 ms.
std::vector<CurvePoint> staircase(const DeessSettings& s, double lowDb, double highDb, double stepDb) {
    const DeessDesign d = designOf(s);
    MonoStream stream(d);
    // At 48 kHz a level is held for 2400 frames and measured over frames 1440 to 2400, which
    // leaves the first 30 ms for the gain to settle. Levels only rise, so the gain has to follow
    // the attack here and not the slower release.
    const int hold = static_cast<int>(s.sampleRate * 0.05), window = static_cast<int>(s.sampleRate * 0.02);
    std::vector<CurvePoint> points;
    long long t = 0;
    // The small margin keeps the top level in the staircase when repeated additions of stepDb land
    // slightly above highDb.
    for (double level = lowDb; level <= highDb + 1e-9; level += stepDb) {
        // Passing t as the start index lets the sine continue in phase from the previous level.
        // Restarting at zero could put a jump in the waveform at a step, and the detector would
        // see energy away from the sine's frequency.
        const std::vector<float> in = sine(s.frequency, s.sampleRate, fromDb(level), hold, 0.0, t);
        std::vector<float> out(in.size());
        stream.process(in.data(), out.data(), hold);
        t += hold;
        // Input and output are measured over the same window, so a window that is not a whole
        // number of periods affects both nearly alike and largely cancels in the ratio.
        points.push_back({level, dbOf(rms(out, hold - window, hold) / rms(in, hold - window, hold))});
    }
    return points;
}

} // namespace

// Nine variants at eleven thresholds each. A staircase starts 12 dB below the threshold, so it
// covers the flat part, the knee and the slope: 73 levels at -60 dBFS, 13 at 0 dBFS.
TEST_CASE("static curve within 0.25 dB of the design for thresholds from -60 to 0 dBFS") {
    struct Variant {
        const char* what;
        double rate, ratio, rangeDb, kneeDb;
        int detection, mode;
    };
    // Split mode too: there the table's deeper gains are heard as the curve at the sibilant frequency.
    const Variant variants[] = {
        {"defaults", 44100.0, 4.0, 12.0, 6.0, DEESS_DETECT_BANDPASS, DEESS_MODE_WIDE},
        {"defaults", 48000.0, 4.0, 12.0, 6.0, DEESS_DETECT_BANDPASS, DEESS_MODE_WIDE},
        {"defaults", 96000.0, 4.0, 12.0, 6.0, DEESS_DETECT_BANDPASS, DEESS_MODE_WIDE},
        {"hard knee, deep", 44100.0, 10.0, 24.0, 0.0, DEESS_DETECT_BANDPASS, DEESS_MODE_WIDE},
        {"gentle", 48000.0, 2.0, 6.0, 10.0, DEESS_DETECT_BANDPASS, DEESS_MODE_WIDE},
        {"high-pass detection", 32000.0, 4.0, 12.0, 6.0, DEESS_DETECT_HIGHPASS, DEESS_MODE_WIDE},
        {"wide, the deepest range", 48000.0, 20.0, 40.0, 24.0, DEESS_DETECT_BANDPASS, DEESS_MODE_WIDE},
        {"split, defaults", 48000.0, 4.0, 12.0, 6.0, DEESS_DETECT_BANDPASS, DEESS_MODE_SPLIT},
        {"split, hard knee, to the ceiling", 44100.0, 10.0, 14.0, 0.0, DEESS_DETECT_BANDPASS,
         DEESS_MODE_SPLIT},
    };
    for (const Variant& v : variants) {
        for (double threshold = -60.0; threshold <= 0.0; threshold += 6.0) {
            // The range has to be set last, because its ceiling is asked of these same settings.
            // The ceiling is rounded down to a tenth of a dB, so 13.27 would become 13.2 and never
            // exceed what the design accepts.
            DeessSettings s = defaults(v.rate);
            s.mode = v.mode;
            s.thresholdDb = threshold;
            s.ratio = v.ratio;
            s.kneeDb = v.kneeDb;
            s.detection = v.detection;
            // As deep as asked where the settings deliver it, else the deepest they do.
            s.rangeDb = std::fmin(v.rangeDb, std::floor(deess_range_ceiling_db(&s) * 10.0) / 10.0);
            // One check is made per staircase, on its largest error; at keeps the input level
            // where that error occurred, so a failure report points to the part of the curve
            // concerned.
            double worst = 0.0, at = 0.0;
            for (const CurvePoint& p : staircase(s, threshold - 12.0, 0.0, 1.0)) {
                const double error = std::fabs(p.gainDb - designedGainDb(s, p.inputDb));
                if (error > worst) {
                    worst = error;
                    at = p.inputDb;
                }
            }
            const std::string what = v.what;
            CAPTURE(what);
            CAPTURE(v.rate);
            CAPTURE(threshold);
            CAPTURE(at);
            CAPTURE(worst);
            CHECK(worst < 0.25);
        }
    }
}

namespace {

// Both times are in milliseconds, counted from their own level step; -1 means the gain never
// reached the 63 % point.
struct Times {
    double attackMs, releaseMs;
};

// The whole chain's 63 % points for a level step from 20 dB below the threshold to 12 dB above it and
// back, from the applied gain after every frame.
Times measuredTimes(const DeessSettings& s, double phase = 0.0) {
    const DeessDesign d = designOf(s);
    MonoStream stream(d);
    const double rate = s.sampleRate;
    // Each part lasts 0.2 s, and the loud and final parts add several time constants, so the gain
    // is close to steady at the end of each. With a 60 ms release the last part is 0.2 + 0.3 = 0.5
    // s long.
    const int before = static_cast<int>(rate * 0.2);
    const int high = static_cast<int>(rate * (0.2 + 6.0 * s.attackMs / 1000.0));
    const int after = static_cast<int>(rate * (0.2 + 5.0 * s.releaseMs / 1000.0));
    const double low = fromDb(s.thresholdDb - 20.0), loud = fromDb(s.thresholdDb + 12.0);
    std::vector<float> in(before + high + after);
    const double w = 2.0 * M_PI * s.frequency / rate;
    for (size_t n = 0; n < in.size(); ++n) {
        // Only the amplitude switches at the two steps; the phase runs on with n, so the waveform
        // keeps its frequency throughout.
        const double a =
            n < static_cast<size_t>(before) || n >= static_cast<size_t>(before + high) ? low : loud;
        in[n] = static_cast<float>(a * std::sin(w * static_cast<double>(n) + phase));
    }
    std::vector<double> gainDb(in.size());
    // The stream is fed one frame per call because gain() tells only the gain of the last frame
    // processed; longer calls would coarsen the measured times.
    for (size_t n = 0; n < in.size(); ++n) {
        float out = 0.0f;
        stream.process(&in[n], &out, 1);
        gainDb[n] = dbOf(stream.gain());
    }
    const double startDb = gainDb[before - 1];
    double loudDb = 0.0;
    // The loud gain is averaged over its last 10 ms, so that ripple following the sine does not
    // shift the 63 % points derived from it.
    const int window = static_cast<int>(rate * 0.01);
    for (int n = before + high - window; n < before + high; ++n)
        loudDb += gainDb[n];
    loudDb /= window;
    const double endDb = gainDb.back();
    // 1 - 1/e, about 0.632: the share of a step that a one-pole response covers in one time
    // constant. It is applied to gains in dB, so from 0 to -9 dB the attack point lies near -5.7
    // dB and the release point near -3.3 dB.
    const double share = 1.0 - std::exp(-1.0);
    Times t{-1.0, -1.0};
    for (int n = before; n < before + high; ++n)
        if (gainDb[n] <= startDb + share * (loudDb - startDb)) {
            // The gain is read after frame n has run, so that frame counts as elapsed: a crossing
            // on the 48th loud frame at 48 kHz gives exactly 1 ms.
            t.attackMs = (n - before + 1) * 1000.0 / rate;
            break;
        }
    for (size_t n = before + high; n < in.size(); ++n)
        if (gainDb[n] >= loudDb + share * (endDb - loudDb)) {
            t.releaseMs = static_cast<double>(n - before - high + 1) * 1000.0 / rate;
            break;
        }
    return t;
}

} // namespace

// The tolerance is tight where a time spans few frames. At 8 kHz a 1 ms attack is 8 frames, and 7
// or 9 frames would already be 12.5 % off.
TEST_CASE("the whole chain's attack and release lie within 10 % of the settings") {
    struct Case {
        double rate, frequency, thresholdDb, attackMs, releaseMs;
        int detection;
        double ratio, kneeDb;
    };
    constexpr int kBand = DEESS_DETECT_BANDPASS, kHigh = DEESS_DETECT_HIGHPASS;
    const Case cases[] = {
        {48000.0, 6000.0, -30.0, 1.0, 60.0, kBand, 4.0, 6.0},
        {44100.0, 6000.0, -20.0, 5.0, 200.0, kBand, 4.0, 6.0},
        {96000.0, 5000.0, -40.0, 0.5, 20.0, kBand, 4.0, 6.0},
        {48000.0, 3000.0, -30.0, 10.0, 1000.0, kBand, 4.0, 6.0},
        {192000.0, 8000.0, -50.0, 2.0, 100.0, kBand, 4.0, 6.0},
        {8000.0, 2400.0, -30.0, 1.0, 60.0, kBand, 4.0, 6.0},
        {48000.0, 6000.0, -10.0, 20.0, 30.0, kBand, 4.0, 6.0},
        {48000.0, 6500.0, -30.0, 1.0, 20.0, kHigh, 10.0, 3.0},
        {44100.0, 6500.0, -34.0, 1.0, 20.0, kHigh, 10.0, 3.0},
        {22050.0, 6500.0, -20.0, 1.0, 20.0, kHigh, 10.0, 3.0},
        {96000.0, 6500.0, -45.0, 2.0, 50.0, kHigh, 10.0, 3.0},
        {16000.0, 4800.0, -30.0, 2.0, 40.0, kHigh, 10.0, 3.0},
    };
    for (const Case& c : cases) {
        DeessSettings s = defaults(c.rate);
        // The times are those of the applied gain; measured as heard they match where most of the power
        // at the frequency is in the reduced band, as with the derived split (8 kHz's default split,
        // close to the frequency, hears a gain as a fraction of itself and the times stretch with that).
        s.splitFrequency = 0.0;
        s.frequency = c.frequency;
        s.thresholdDb = c.thresholdDb;
        s.attackMs = c.attackMs;
        s.releaseMs = c.releaseMs;
        s.detection = c.detection;
        s.ratio = c.ratio;
        s.kneeDb = c.kneeDb;
        const Times t = measuredTimes(s);
        CAPTURE(c.rate);
        CAPTURE(c.frequency);
        CAPTURE(c.detection);
        CAPTURE(c.attackMs);
        CAPTURE(c.releaseMs);
        MESSAGE("attack " << t.attackMs << " release " << t.releaseMs);
        // A time left at -1 fails here too, since its ratio to a positive setting is negative and
        // lies more than 1 away from the target.
        CHECK(std::fabs(t.attackMs / c.attackMs - 1.0) < 0.1);
        CHECK(std::fabs(t.releaseMs / c.releaseMs - 1.0) < 0.1);
    }
}

TEST_CASE("the envelope meter reads a sine at the sibilant frequency at its level in dBFS") {
    struct Case {
        double rate, frequency;
        int detection;
        double levelDb;
    };
    const Case cases[] = {{44100.0, 6000.0, DEESS_DETECT_BANDPASS, -20.0},
                          {96000.0, 4000.0, DEESS_DETECT_HIGHPASS, -45.0},
                          {48000.0, 7000.0, DEESS_DETECT_BANDPASS, -3.0},
                          {8000.0, 2400.0, DEESS_DETECT_BANDPASS, -60.0}};
    for (const Case& c : cases) {
        DeessSettings s = defaults(c.rate);
        s.frequency = c.frequency;
        s.detection = c.detection;
        const DeessDesign d = designOf(s);
        MonoStream stream(d);
        // 0.2 s of a steady sine lets the envelope settle before its final value is converted to
        // dBFS with the same design that produced it.
        const int frames = static_cast<int>(c.rate * 0.2);
        const std::vector<float> in = sine(c.frequency, c.rate, fromDb(c.levelDb), frames, 0.3);
        std::vector<float> out(frames);
        stream.process(in.data(), out.data(), frames);
        CAPTURE(c.rate);
        CAPTURE(c.frequency);
        CHECK(std::fabs(deess_detector_level_db(&d, stream.state().mono.envelope) - c.levelDb) < 0.25);
    }
    const DeessDesign d = designOf(defaults(48000.0));
    // A zero envelope has no finite level in dB; the check accepts minus infinity as well as a
    // very low number, but not NaN.
    CHECK(deess_detector_level_db(&d, 0.0) < -1000.0);
}
