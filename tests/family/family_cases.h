// Random but reproducible material for feeding every member the same thing: parameter blocks designed as a
// host designs them (then varied), gain tables, states, and sequences of blocks from loud to silent.
// Deterministic for a given seed; nothing here calls a member.
#pragma once

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "family_host.h"
#include "test_design.h"

namespace family {

enum class BlockKind { Noise, Tones, Bursts, Fade, Silence };

struct Case {
    ProcessParams params;
    std::vector<float> table; // the whole host table; params.tableOffset selects the entry for index 0
    ProcessState state;
    std::vector<Block> blocks;
    bool loud = true; // every block keeps its samples far from zero
};

class CaseMaker {
public:
    explicit CaseMaker(unsigned seed) : rng_(seed) {}

    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
    int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(double p) { return uniform(0.0, 1.0) < p; }

    // Settings across the library's ranges, each valid at its rate: the detection band's upper edge stays
    // below 0.45 of the rate.
    testdesign::Settings settings() {
        const double rates[] = {44100.0, 48000.0, 88200.0, 96000.0};
        testdesign::Settings s = testdesign::defaultSettings(rates[integer(0, 3)]);
        const double highestEdge = 0.45 * s.sampleRate;
        if (chance(0.25)) {
            s.detection = DEESS_DETECT_HIGHPASS;
            s.frequency = uniform(2000.0, std::min(0.4 * s.sampleRate, 16000.0));
        } else if (chance(0.7)) {
            s.detection = DEESS_DETECT_BANDPASS; // the default is the high-pass detector
            s.bandwidth = uniform(0.3, 2.0);
            s.frequency = uniform(2000.0, std::min(highestEdge / std::exp2(s.bandwidth / 2.0), 12000.0));
        } else {
            s.detection = DEESS_DETECT_BANDPASS;
            s.bandwidth = 0.0;
            s.q = uniform(1.5, 8.0); // the upper edge lies at most 1.39 times above the frequency
            s.frequency = uniform(2000.0, std::min(highestEdge / 1.4, 12000.0));
        }
        if (chance(0.2))
            s.mode = DEESS_MODE_WIDE;
        else if (chance(0.5))
            s.splitFrequency = uniform(800.0, 9000.0);
        s.thresholdDb = uniform(-55.0, -8.0);
        s.ratio = uniform(1.5, 20.0);
        s.rangeDb = uniform(3.0, 40.0);
        s.kneeDb = uniform(0.0, 12.0);
        s.attackMs = uniform(0.0, 5.0);
        s.releaseMs = uniform(5.0, 200.0);
        // As deep as drawn where the settings deliver it, else as deep as they do.
        s.rangeDb = std::min(s.rangeDb, testdesign::rangeCeilingDb(s));
        return s;
    }

    Case makeCase(const Path& path, int blockCount) {
        Case c;
        const testdesign::Settings s = settings();
        const testdesign::Design design = testdesign::design(s);
        c.params = design.params;
        // The design lets the envelope rise at once and gives both smoothers one pair of coefficients; a
        // rise of its own and a second pair keep a swapped or misread coefficient from passing unseen.
        if (chance(0.6)) c.params.envelopeRising = follower(uniform(0.02, 5.0), s.sampleRate);
        if (chance(0.6)) {
            c.params.smoother2Rising = follower(uniform(20.0, 300.0), s.sampleRate);
            c.params.smoother2Falling = follower(uniform(0.5, 10.0), s.sampleRate);
        }
        const int scales[] = {256, 1024, 2048, 8192, 65536};
        if (chance(0.6)) c.params.tableScale = scales[integer(0, 4)]; // else the scale the table was made for
        c.params.tableOffset = chance(0.5) ? 0 : integer(1, 300);
        // Listen is any nonzero word, a float 1.0 among them.
        const int32_t listenWords[] = {1, -1, 0x3F800000};
        c.params.listen = path.listen ? listenWords[integer(0, 2)] : 0;
        if (chance(0.25)) { // smoothers that jump to the table at once make every index visible
            c.params.smoother1Rising = c.params.smoother1Falling = 0.0f;
            c.params.smoother2Rising = c.params.smoother2Falling = 0.0f;
        }
        c.table.assign(c.params.tableOffset + kMaxGainIndex + 1 + 16, 1.0f);
        const bool rough = chance(0.4);
        for (int i = 0; i <= kMaxGainIndex; ++i)
            c.table[c.params.tableOffset + i] =
                rough ? static_cast<float>(uniform(0.0, 1.2)) : design.table[i];

        c.state = chance(0.3) ? testdesign::freshState() : randomState();
        const bool stereoPair = path.channels == 2;
        for (int b = 0; b < blockCount; ++b) {
            const BlockKind kind = chooseKind();
            if (kind == BlockKind::Fade || kind == BlockKind::Silence) c.loud = false;
            c.blocks.push_back(makeBlock(kind, integer(1, 700), path.int16, stereoPair));
        }
        return c;
    }

private:
    // A one-pole coefficient with this time constant.
    static float follower(double ms, double sampleRate) {
        return static_cast<float>(std::exp(-1000.0 / (ms * sampleRate)));
    }

    ProcessState randomState() {
        ProcessState st;
        for (float& w : st.words)
            w = std::bit_cast<float>(static_cast<uint32_t>(rng_())); // words never used
        for (float& h : st.mono.filterHistory)
            h = static_cast<float>(uniform(-0.5, 0.5));
        st.mono.envelope = static_cast<float>(uniform(0.0, 0.5));
        st.mono.envelopePeak = static_cast<float>(uniform(0.0, 1.0));
        st.mono.smoother1 = static_cast<float>(uniform(0.0, 1.0));
        st.mono.smoother2 = static_cast<float>(uniform(0.0, 1.0));
        st.mono.minGain = static_cast<float>(uniform(0.0, 1.0));
        st.mono.allpassMemory = static_cast<float>(uniform(-0.5, 0.5));
        // Word 18 is the mono output peak and channel 1's all-pass memory in the stereo layout.
        st.mono.outputPeak = static_cast<float>(uniform(0.0, 0.5));
        st.stereo.outputPeak0 = static_cast<float>(uniform(0.0, 1.0));
        st.stereo.outputPeak1 = static_cast<float>(uniform(0.0, 1.0));
        return st;
    }

    BlockKind chooseKind() {
        const int k = integer(0, 9);
        if (k < 4) return BlockKind::Noise;
        if (k < 6) return BlockKind::Tones;
        if (k < 8) return BlockKind::Bursts;
        if (k < 9) return BlockKind::Fade;
        return BlockKind::Silence;
    }

    // Amplitudes up to 1.6 full scale, so that clipping is exercised; loud kinds never go below 1e-2.
    Block makeBlock(BlockKind kind, int frames, bool int16, bool twoChannels) {
        Block b;
        b.interleaved = chance(0.4);
        std::normal_distribution<double> gauss(0.0, 1.0);
        const double amplitude = std::pow(10.0, uniform(-2.0, 0.2));
        const double f1 = uniform(0.001, 0.45), f2 = uniform(0.05, 0.45), phase = uniform(0.0, 6.28);
        const double correlation = uniform(-1.0, 1.0);
        for (int c = 0; c < 2; ++c)
            b.ch[c].resize(frames);
        for (int i = 0; i < frames; ++i) {
            double v[2] = {0.0, 0.0};
            for (int c = 0; c < 2; ++c) {
                switch (kind) {
                case BlockKind::Noise:
                    v[c] = amplitude * 0.5 * gauss(rng_);
                    break;
                case BlockKind::Tones:
                    v[c] = amplitude * (0.6 * std::sin(2 * M_PI * f1 * i + phase + c) +
                                        0.3 * std::sin(2 * M_PI * f2 * i) + 0.05 * gauss(rng_));
                    break;
                case BlockKind::Bursts:
                    v[c] = amplitude * ((i / 64) % 2 == 0 ? 0.9 : 0.1) * gauss(rng_);
                    break;
                case BlockKind::Fade: // from the amplitude down to about 1e-12, then digital silence
                    v[c] = i < frames * 3 / 4
                               ? amplitude * std::exp(-27.6 * i / (frames * 0.75)) * gauss(rng_)
                               : 0.0;
                    break;
                case BlockKind::Silence:
                    v[c] = 0.0;
                    break;
                }
            }
            if (twoChannels) v[1] = correlation * v[0] + (1.0 - std::fabs(correlation)) * v[1];
            for (int c = 0; c < 2; ++c) {
                // Loud samples keep a floor so that no loud value sits near zero.
                double x = v[c];
                if (kind != BlockKind::Fade && kind != BlockKind::Silence && std::fabs(x) < 1e-2 * amplitude)
                    x = std::copysign(1e-2 * amplitude, x);
                if (int16) {
                    double q = std::nearbyint(x * 32768.0);
                    if (kind != BlockKind::Fade && kind != BlockKind::Silence && q == 0.0)
                        q = x < 0 ? -1.0 : 1.0;
                    b.ch[c][i] = static_cast<float>(std::clamp(q, -32768.0, 32767.0));
                } else {
                    b.ch[c][i] = static_cast<float>(x);
                }
            }
        }
        if (!twoChannels) b.ch[1].clear();
        return b;
    }

    std::mt19937 rng_;
};

} // namespace family
