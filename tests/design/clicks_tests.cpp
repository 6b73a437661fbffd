// The click guard as a host follows it: it shifts the threshold of the blocks a click would reduce and
// of no others, it leaves sounds that start abruptly alone however the host cuts its calls, and the
// detect-clicks setting turns it off.
#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "deess_clicks.h"
#include "design_harness.h"
#include "test_signal.h"

using namespace designtest;

namespace {

// The shift of every settle block of a mono stream whose frames reach the guard in calls of `call`
// frames, decided where each block starts from what the calls have measured by then.
std::vector<double> shifts(const DeessDesign& d, const std::vector<float>& in, int call) {
    DeessClicks clicks;
    deess_clicks_init(&clicks);
    std::vector<double> out;
    const int frames = static_cast<int>(in.size());
    for (int at = 0; at < frames;) {
        const int toSettle = DEESS_SETTLE_FRAMES - at % DEESS_SETTLE_FRAMES;
        const int n = std::min({call, toSettle, frames - at});
        deess_clicks_measure(&d, &clicks, in.data() + at, nullptr, 1, n);
        if (at % DEESS_SETTLE_FRAMES == 0) {
            ProcessParams p = d.params;
            deess_clicks_follow(&d, &clicks, &p);
            // The shift is all that moves, and only tableScale.
            ProcessParams q = d.params;
            q.tableScale = p.tableScale;
            CHECK(std::memcmp(&p, &q, sizeof p) == 0);
            CHECK(p.tableScale <= d.params.tableScale);
            CHECK((p.tableScale == d.params.tableScale) == (clicks.shift == 1.0));
            out.push_back(clicks.shift);
        }
        at += n;
    }
    return out;
}

// A vowel-like tone (harmonics of 150 Hz up to 3 kHz) at -12 dBFS peak.
std::vector<float> vowel(double rate, int frames) {
    std::vector<double> x(frames);
    for (int k = 1; k * 150.0 < 3000.0; ++k)
        for (int n = 0; n < frames; ++n)
            x[n] += std::sin(2.0 * M_PI * 150.0 * k * n / rate + 0.7 * k * k) / k;
    const double peak = *std::max_element(x.begin(), x.end());
    std::vector<float> v(frames);
    for (int n = 0; n < frames; ++n)
        v[n] = static_cast<float>(x[n] / peak * fromDb(-12.0) * std::min(1.0, n / (0.02 * rate)));
    return v;
}

} // namespace

TEST_CASE("clicks: a click shifts the blocks it would reduce, then the threshold is the design's again") {
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        CAPTURE(rate);
        const int frames = static_cast<int>(rate * 0.4) / DEESS_SETTLE_FRAMES * DEESS_SETTLE_FRAMES;
        const int click = frames / 2 + 21;
        std::vector<float> in = vowel(rate, frames);
        in[click] += 0.3f;
        const DeessDesign d = designOf(defaults(rate));
        const std::vector<double> s = shifts(d, in, DEESS_SETTLE_FRAMES);
        const size_t at = static_cast<size_t>(click / DEESS_SETTLE_FRAMES);
        for (size_t b = 0; b < at; ++b)
            CHECK(s[b] == 1.0);
        // The block with the click and those its decay would still reduce, at least 20 dB up.
        CHECK(s[at] < 0.1);
        CHECK(s[at + 1] < 0.1);
        // The decay is over within 50 ms; nothing is shifted after it.
        const size_t after = at + static_cast<size_t>(0.05 * rate / static_cast<double>(DEESS_SETTLE_FRAMES));
        for (size_t b = after; b < s.size(); ++b)
            CHECK(s[b] == 1.0);
        // Without the guard nothing moves.
        DeessSettings plain = defaults(rate);
        plain.detectClicks = 1;
        for (const double v : shifts(designOf(plain), in, DEESS_SETTLE_FRAMES))
            CHECK(v == 1.0);
    }
}

TEST_CASE("clicks: sounds that start abruptly shift nothing, in calls of any size") {
    // Bursts of noise and a tone that start at once, over a vowel; at a low threshold, so that the
    // bursts reduce and a wrong shift would show.
    for (const double rate : {44100.0, 48000.0}) {
        CAPTURE(rate);
        const lv2test::Signal signal = lv2test::testSignal(1, rate, static_cast<size_t>(rate * 3.0), 12);
        DeessSettings s = defaults(rate);
        s.thresholdDb = -55.0;
        const DeessDesign d = designOf(s);
        for (const int call : {static_cast<int>(DEESS_SETTLE_FRAMES), 63, 7, 1}) {
            CAPTURE(call);
            const std::vector<double> v = shifts(d, signal[0], call);
            CHECK(std::count(v.begin(), v.end(), 1.0) == static_cast<long>(v.size()));
        }
    }
}
