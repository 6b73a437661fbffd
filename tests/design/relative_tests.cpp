// The relative threshold through the engine: a steady sine is its own voice, so its reduction depends on
// the relative setting alone wherever the threshold is above its floor, and at the floor the stream is
// the absolute design's, bit for bit.
#include <doctest/doctest.h>

#include <cstring>
#include <string>

#include "design_harness.h"

using namespace designtest;

namespace {

// Steady gain (output over input, dB) of a sine at the sibilant frequency held for 0.3 s, measured over
// its last 20 ms, and the threshold in force at its end.
struct Steady {
    double gainDb, thresholdDb;
};

Steady steady(const DeessSettings& s, double levelDb) {
    const DeessDesign d = designOf(s);
    MonoStream stream(d);
    const int frames = static_cast<int>(s.sampleRate * 0.3) / DEESS_SETTLE_FRAMES * DEESS_SETTLE_FRAMES;
    const int window = static_cast<int>(s.sampleRate * 0.02);
    const std::vector<float> in = sine(s.frequency, s.sampleRate, fromDb(levelDb), frames);
    std::vector<float> out(in.size());
    stream.process(in.data(), out.data(), frames);
    return {dbOf(rms(out, frames - window, frames) / rms(in, frames - window, frames)),
            deess_threshold_db(&d, &stream.params())};
}

} // namespace

TEST_CASE("relative threshold: the reduction of a steady sine is set by the relative setting at any level") {
    struct Case {
        double rate, relativeDb, floorDb;
    };
    const Case cases[] = {{48000.0, -6.0, -50.0}, {44100.0, -3.0, -60.0}, {96000.0, -12.0, -45.0}};
    for (const Case& c : cases) {
        DeessSettings s = defaults(c.rate);
        s.mode = DEESS_MODE_WIDE;
        s.relative = 1;
        s.relativeDb = c.relativeDb;
        s.thresholdDb = c.floorDb;
        for (double level = -60.0; level <= 0.0; level += 10.0) {
            // A sine's own level is the voice's level; below the floor the floor holds.
            const double expected = level + c.relativeDb > c.floorDb ? level + c.relativeDb : c.floorDb;
            DeessSettings absolute = s;
            absolute.thresholdDb = expected;
            const Steady got = steady(s, level);
            CAPTURE(c.rate);
            CAPTURE(c.relativeDb);
            CAPTURE(level);
            // The follower holds the loudest block, a little above a sine's mean where a block is not a
            // whole number of its periods.
            CHECK(std::fabs(got.thresholdDb - expected) < 0.15);
            CHECK(std::fabs(got.gainDb - designedGainDb(absolute, level)) < 0.25);
        }
    }
}

TEST_CASE("relative threshold at its floor: the absolute design's output, bit for bit") {
    // A vowel-like tone with a sibilant burst well above the floor, the voice's level 40 dB below it.
    const double rate = 48000.0;
    const int frames = 24000;
    std::vector<float> in(frames);
    for (int n = 0; n < frames; ++n) {
        const double t = n / rate;
        in[n] = static_cast<float>(0.2 * std::sin(2 * M_PI * 220.0 * t) +
                                   (t > 0.2 && t < 0.3 ? 0.3 * std::sin(2 * M_PI * 6500.0 * t) : 0.0));
    }
    DeessSettings s = defaults(rate);
    s.thresholdDb = -20.0;
    std::vector<float> absoluteOut(frames), relativeOut(frames);
    MonoStream absolute(designOf(s));
    absolute.process(in.data(), absoluteOut.data(), frames);
    s.relative = 1;
    s.relativeDb = -40.0;
    const DeessDesign d = designOf(s);
    MonoStream relative(d);
    relative.process(in.data(), relativeOut.data(), frames);
    CHECK(relative.params().tableScale == d.params.tableScale);
    CHECK(std::memcmp(absoluteOut.data(), relativeOut.data(), frames * sizeof(float)) == 0);
    CHECK(absolute.state().mono.minGain < 0.9f); // the burst was reduced
}

TEST_CASE("relative threshold: the follower rises at once and falls with its time constant") {
    DeessSettings s = defaults(48000.0);
    s.relative = 1;
    s.relativeDb = 0.0;
    s.thresholdDb = -80.0;
    const DeessDesign d = designOf(s);
    DeessVoice voice;
    deess_voice_init(&voice);
    ProcessParams p = d.params;
    // A block of full-scale square wave: mean square 1, a sine level of +3 dBFS.
    const std::vector<float> loud(DEESS_SETTLE_FRAMES, 1.0f), quiet(DEESS_SETTLE_FRAMES, 0.0f);
    deess_voice_measure(&voice, loud.data(), 1, DEESS_SETTLE_FRAMES);
    deess_voice_follow(&d, &voice, &p);
    CHECK(voice.power == 1.0);
    CHECK(std::fabs(deess_threshold_db(&d, &p) - 3.0103) < 0.05); // in steps of 1 / tableScale
    // One time constant of silence later the power is down by 1/e (4.34 dB).
    const int blocks = static_cast<int>(
        static_cast<double>(DEESS_VOICE_FALL_MS) * 48.0 / static_cast<double>(DEESS_SETTLE_FRAMES) + 0.5);
    for (int b = 0; b < blocks; ++b) {
        deess_voice_measure(&voice, quiet.data(), 1, DEESS_SETTLE_FRAMES);
        deess_voice_follow(&d, &voice, &p);
    }
    CHECK(std::fabs(voice.power - std::exp(-1.0)) < 0.002);
    // A non-finite block leaves the follower as it was.
    const double before = voice.power;
    const std::vector<float> broken(DEESS_SETTLE_FRAMES, NAN);
    deess_voice_measure(&voice, broken.data(), 1, DEESS_SETTLE_FRAMES);
    deess_voice_follow(&d, &voice, &p);
    CHECK(voice.power == before);
    // Without a relative threshold the follower leaves the block alone.
    const DeessDesign absolute = designOf(defaults(48000.0));
    ProcessParams q = absolute.params;
    q.tableScale = 12345;
    deess_voice_measure(&voice, loud.data(), 1, DEESS_SETTLE_FRAMES);
    deess_voice_follow(&absolute, &voice, &q);
    CHECK(q.tableScale == 12345);
}
