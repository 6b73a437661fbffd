// The material of the plugin tests: a voice-like signal, a vowel of harmonics of 180 Hz with bursts of
// high-passed noise and a tone near 6 kHz, about as loud as sibilants are; the last quarter of every quarter
// second is a burst.
#pragma once

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace lv2test {

using Signal = std::vector<std::vector<float>>; // [channel][frame]

inline Signal testSignal(int channels, double rate, size_t frames, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    Signal s(channels, std::vector<float>(frames));
    double previous[2] = {0.0, 0.0};
    // At high rates the noise spreads thin; a tone where sibilants are keeps the bursts audible there.
    const double tone = std::min(6000.0, 0.3 * rate);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        double vowel = 0.0;
        for (int h = 1; h <= 8; ++h)
            vowel += 0.25 / h * std::sin(2.0 * M_PI * 180.0 * h * t);
        const bool burst = std::fmod(t, 0.25) > 0.15;
        for (int c = 0; c < channels; ++c) {
            const double noise = gauss(rng);
            const double hiss = noise - previous[c]; // a first difference: mostly high frequencies
            previous[c] = noise;
            const double sibilant = 0.25 * hiss + 0.2 * std::sin(2.0 * M_PI * tone * t + c);
            s[c][i] = static_cast<float>(vowel * (c == 0 ? 1.0 : 0.8) + (burst ? sibilant : 0.0));
        }
    }
    return s;
}

} // namespace lv2test
