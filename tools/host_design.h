// What a host computes from a user's de-esser settings: the parameter block and the gain table.
// Host-side only; the engine never sees these settings, just the numbers made from them.
#pragma once

#include <cmath>
#include <vector>

#include "DSRecords.h"

namespace host {

struct Settings {
    double sampleRate = 48000.0;
    double detectLow = 4500.0;   // detection band, Hz
    double detectHigh = 11000.0;
    double splitFrequency = 3500.0; // the gain acts above this
    double thresholdDb = -32.0;
    double ratio = 5.0;
    double attackMs = 0.5, releaseMs = 60.0;            // level detector
    double fastAttackMs = 0.2, fastReleaseMs = 25.0;    // first gain smoother
    double slowAttackMs = 2.0, slowReleaseMs = 120.0;   // second gain smoother
    bool listen = false;
};

// The envelope and smoothers move by t + (v - t) * w per sample.
inline float followCoefficient(double ms, double rate) {
    return ms <= 0.0 ? 0.0f : static_cast<float>(std::exp(-1000.0 / (ms * rate)));
}

struct Biquad {
    double b0, b1, b2, a1, a2; // normalised: a0 = 1
};

// Second-order Butterworth-style sections (audio cookbook forms).
inline Biquad highPass(double f, double q, double rate) {
    const double w = 2.0 * M_PI * f / rate, c = std::cos(w), alpha = std::sin(w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    return {(1.0 + c) / 2.0 / a0, -(1.0 + c) / a0, (1.0 + c) / 2.0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0};
}

inline Biquad lowPass(double f, double q, double rate) {
    const double w = 2.0 * M_PI * f / rate, c = std::cos(w), alpha = std::sin(w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    return {(1.0 - c) / 2.0 / a0, (1.0 - c) / a0, (1.0 - c) / 2.0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0};
}

// The block stores every coefficient at half value.
inline FilterSection halfSection(const Biquad& b) {
    return {static_cast<float>(b.b2 / 2.0), static_cast<float>(b.b0 / 2.0), static_cast<float>(b.b1 / 2.0),
            static_cast<float>(b.a2 / 2.0), static_cast<float>(b.a1 / 2.0)};
}

// Gain-table steps are linear in level: index = level * kTableScale.
constexpr int kTableScale = 2048;

inline std::vector<float> gainTable(const Settings& s) {
    std::vector<float> table(kMaxGainIndex + 1);
    const double threshold = std::pow(10.0, s.thresholdDb / 20.0);
    for (int i = 0; i <= kMaxGainIndex; ++i) {
        const double level = static_cast<double>(i) / kTableScale;
        table[i] = level <= threshold ? 1.0f
                                      : static_cast<float>(std::pow(threshold / level, 1.0 - 1.0 / s.ratio));
    }
    return table;
}

inline ProcessParams processParams(const Settings& s) {
    ProcessParams p{};
    // 4th-order Butterworth high-pass, then 4th-order low-pass: the band whose level triggers the gain.
    const double q1 = 0.5411961, q2 = 1.3065630;
    p.detectFilter[0] = halfSection(highPass(s.detectLow, q1, s.sampleRate));
    p.detectFilter[1] = halfSection(highPass(s.detectLow, q2, s.sampleRate));
    p.detectFilter[2] = halfSection(lowPass(s.detectHigh, q1, s.sampleRate));
    p.detectFilter[3] = halfSection(lowPass(s.detectHigh, q2, s.sampleRate));
    p.envelopeRising = followCoefficient(s.attackMs, s.sampleRate);
    p.envelopeFalling = followCoefficient(s.releaseMs, s.sampleRate);
    p.tableScale = kTableScale;
    p.tableOffset = 0;
    p.smoother1Rising = followCoefficient(s.fastReleaseMs, s.sampleRate); // gain rising: release
    p.smoother1Falling = followCoefficient(s.fastAttackMs, s.sampleRate);
    p.smoother2Rising = followCoefficient(s.slowReleaseMs, s.sampleRate);
    p.smoother2Falling = followCoefficient(s.slowAttackMs, s.sampleRate);
    const double t = std::tan(M_PI * s.splitFrequency / s.sampleRate);
    p.splitCoefficient = static_cast<float>((t - 1.0) / (t + 1.0));
    p.listen = s.listen ? 1 : 0;
    return p;
}

// A new instance: filters at rest, gains at unity, meters ready to be raised or lowered.
inline ProcessState freshState() {
    ProcessState st{};
    st.mono.smoother1 = 1.0f;
    st.mono.smoother2 = 1.0f;
    st.mono.minGain = 1.0f;
    return st;
}

} // namespace host
