// The folded detection cascade against the plain one: designed filters stored at half value, run through
// the processor in listen mode, must match the four sections applied one after another in double
// precision to within what single-precision filter memories allow.
#include <doctest/doctest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "harness.h"

using namespace enginetest;

namespace {

struct Design {
    std::string name;
    double rate;
    Biquad sections[4];
};

std::vector<Design> designs() {
    std::vector<Design> d;
    for (const double rate : {44100.0, 48000.0}) {
        d.push_back({"band-pass: two band-pass and two high-pass sections",
                     rate,
                     {bandPass(6000.0, 1.2, rate), bandPass(7500.0, 1.6, rate),
                      highPass(5000.0, 0.7071, rate), highPass(5500.0, 0.9, rate)}});
        // Eighth-order Butterworth high-pass at 5 kHz: the four Q values of its pole pairs.
        Design hp{"high-pass: eighth-order Butterworth", rate, {}};
        for (int k = 0; k < 4; ++k)
            hp.sections[k] =
                highPass(5000.0, 1.0 / (2.0 * std::cos((2 * k + 1) * std::numbers::pi / 16.0)), rate);
        d.push_back(hp);
    }
    return d;
}

// The four sections one after another, in double, from the coefficients as stored (doubled back).
std::vector<double> plainCascade(const FilterSection (&stored)[4], const std::vector<float>& x) {
    std::vector<double> signal(x.begin(), x.end());
    for (const FilterSection& s : stored) {
        const double b0 = 2.0 * s.b0, b1 = 2.0 * s.b1, b2 = 2.0 * s.b2, a1 = 2.0 * s.a1, a2 = 2.0 * s.a2;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& v : signal) {
            const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = y;
            v = y;
        }
    }
    return signal;
}

double rmsOfSecondHalf(const std::vector<double>& v) {
    double sum = 0;
    for (size_t i = v.size() / 2; i < v.size(); ++i)
        sum += v[i] * v[i];
    return std::sqrt(sum / static_cast<double>(v.size() - v.size() / 2));
}

std::vector<float> testSignal(int kind, int32_t frames, double rate) {
    std::vector<float> x(static_cast<size_t>(frames), 0.0f);
    Random r(17);
    for (int32_t i = 0; i < frames; ++i) {
        const double t = i / rate;
        double v = 0;
        if (kind == 0) v = i == 0 ? 0.9 : 0.0; // impulse
        if (kind == 1)
            v = 0.3 * std::sin(2 * std::numbers::pi * 300.0 * t) +
                0.3 * std::sin(2 * std::numbers::pi * 6500.0 * t) +
                0.2 * std::sin(2 * std::numbers::pi * 12000.0 * t);
        if (kind == 2) v = r.uniform(-0.5, 0.5); // noise
        x[static_cast<size_t>(i)] = static_cast<float>(v);
    }
    return x;
}

} // namespace

TEST_CASE("the designed filters are what their names say (checks the test, not the engine)") {
    for (const Design& d : designs()) {
        CAPTURE(d.name);
        CAPTURE(d.rate);
        FilterSection stored[4];
        for (int k = 0; k < 4; ++k)
            stored[k] = storeHalf(d.sections[k]);
        auto tone = [&](double f) {
            std::vector<float> x(8192);
            for (size_t i = 0; i < x.size(); ++i)
                x[i] = static_cast<float>(std::sin(2 * std::numbers::pi * f * i / d.rate));
            return rmsOfSecondHalf(plainCascade(stored, x)) * std::sqrt(2.0);
        };
        CHECK(tone(300.0) < 1e-3); // far below the band: more than 60 dB down
        CHECK(tone(1000.0) < 2e-2);
        CHECK(tone(7000.0) > 0.3); // in the band
    }
}

TEST_CASE("the folded cascade computes the four sections applied one after another") {
    for (const Processor& p : processorsUnderTest())
        for (const Design& d : designs())
            for (int kind = 0; kind < 3; ++kind)
                for (const int pathIndex :
                     {1, 5, 7, 4}) { // float one channel, both entry points; linked; 16-bit
                    const Path& path = kPaths[pathIndex];
                    CAPTURE(p.name);
                    CAPTURE(d.name);
                    CAPTURE(d.rate);
                    CAPTURE(kind);
                    CAPTURE(path);
                    const int32_t frames = 4096;
                    CallSetup s = plainCall(path, frames);
                    for (int k = 0; k < 4; ++k)
                        s.params.detectFilter[k] = storeHalf(d.sections[k]);
                    s.params.listen = 1;
                    std::vector<float> x = testSignal(kind, frames, d.rate);
                    std::vector<float> detection = x;
                    for (int32_t i = 0; i < frames; ++i) {
                        const float v = x[static_cast<size_t>(i)];
                        if (path.format == kSampleFormatInt16) {
                            const auto q = static_cast<int16_t>(std::lround(v * 32768.0f));
                            s.input[0][static_cast<size_t>(i)] = sampleBits(q);
                            detection[static_cast<size_t>(i)] = static_cast<float>(q) / 32768.0f;
                        } else if (path.twoChannels) {
                            // Unequal channels; the detector sees their single-precision mean.
                            const float l = v * 1.25f, r = v * 0.75f - 0.01f;
                            s.input[0][static_cast<size_t>(i)] = bitsOf(l);
                            s.input[1][static_cast<size_t>(i)] = bitsOf(r);
                            detection[static_cast<size_t>(i)] = (l + r) * 0.5f;
                        } else {
                            s.input[0][static_cast<size_t>(i)] = bitsOf(v);
                        }
                    }
                    CallMemory m(s);
                    m.run(p);
                    const std::vector<double> expected = plainCascade(s.params.detectFilter, detection);
                    double peak = 0, worst = 0;
                    for (int32_t i = 0; i < frames; ++i) {
                        const double e = expected[static_cast<size_t>(i)];
                        const uint32_t o = m.output(0, i);
                        const double got = path.format == kSampleFormatInt16
                                               ? static_cast<int16_t>(o) / 32768.0
                                               : static_cast<double>(floatOf(o));
                        peak = std::max(peak, std::fabs(e));
                        // 16-bit output truncates toward zero: up to one step, on the side of zero.
                        const double step = path.format == kSampleFormatInt16 ? 1.0 / 32768 : 0.0;
                        const double diff = std::fabs(got - e);
                        worst = std::max(worst, std::max(0.0, diff - step));
                    }
                    CHECK(peak > 0.05);
                    // The folded form keeps single-precision memories between samples where the plain one
                    // keeps doubles; for these designs that costs about 3 units of 2^-24 of the peak.
                    CHECK(worst <= 16.0 * 0x1p-24 * peak);
                }
}
