// Runs designs through a loaded member as a host does: one state block per stream, the settle call
// after every DEESS_SETTLE_FRAMES frames counted from the stream's start, float or 16-bit samples.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "deess_design.h"
#include "member_loader.h"

namespace designtest {

// The member every test runs through (set by the runner from the command line).
const members::LoadedMember& member();

DeessSettings defaults(double sampleRate = 48000.0);
DeessDesign designOf(const DeessSettings& settings);

// One mono stream through DSprocMono. A design with a relative threshold is followed as a host
// follows it: each settle block's input is measured before the block runs (so blocks handed to
// process() should be whole settle blocks, the last excepted).
class MonoStream {
public:
    explicit MonoStream(const DeessDesign& design);
    // Processes a block of floats (in and out may be the same buffer).
    void process(const float* in, float* out, int frames);
    void process16(const int16_t* in, int16_t* out, int frames);
    const ProcessState& state() const { return state_; }
    const ProcessParams& params() const { return params_; }
    // The applied gain of the last frame: the smaller smoother.
    double gain() const { return std::fmin(state_.mono.smoother1, state_.mono.smoother2); }

private:
    template <typename Sample> void run(const Sample* in, Sample* out, int frames, int32_t format);
    DeessDesign design_;
    ProcessParams params_;
    DeessVoice voice_;
    ProcessState state_;
    long long frames_ = 0;
};

// A sine at a frequency and amplitude, sample n = a sin(2 pi f n / fs + phase).
std::vector<float> sine(double frequency, double sampleRate, double amplitude, int frames, double phase = 0.0,
                        long long start = 0);

// The root mean square of samples [from, to).
double rms(const std::vector<float>& v, size_t from, size_t to);

inline double dbOf(double ratio) { return 20.0 * std::log10(ratio); }
inline double fromDb(double db) { return std::pow(10.0, db / 20.0); }

// The designed static curve, written independently of the library: gain in dB for a level in dBFS
// (quadratic soft knee, slope 1/ratio above it, never more reduction than the range).
double designedGainDb(const DeessSettings& s, double levelDb);

} // namespace designtest
