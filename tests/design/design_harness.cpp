/*
 * Turns settings into a design, feeds a stream in pieces to the loaded member's mono entry point,
 * and supplies the sine, level and static-curve arithmetic that tests compare results with. Both
 * sample formats go through one template. The parameters, voice follower, processing state and
 * frame counter live in the stream object, so successive calls continue one signal.
 */
#include "design_harness.h"

#include <doctest/doctest.h>

#include <string>

namespace designtest {

DeessSettings defaults(double sampleRate) {
    DeessSettings s;
    deess_default_settings(&s, sampleRate);
    return s;
}

DeessDesign designOf(const DeessSettings& settings) {
    DeessDesign d;
    char message[200] = "";
    const DeessStatus status = deess_design(&settings, &d, message, sizeof message);
    // REQUIRE ends the test case on a refusal, so a design that was never filled in is not
    // returned.
    REQUIRE_MESSAGE(status == DEESS_OK, message);
    return d;
}

// The parameters are copied out of the design because the follower rewrites them, while design_
// stays as designed.
MonoStream::MonoStream(const DeessDesign& design) : design_(design), params_(design.params) {
    deess_init_state(&state_);
    deess_voice_init(&voice_);
}

template <typename Sample> void MonoStream::run(const Sample* in, Sample* out, int frames, int32_t format) {
    const float* table = design_.table;
    int done = 0;
    while (done < frames) {
        // Cut the block at the fixed settle points of the stream.
        const int untilSettle = DEESS_SETTLE_FRAMES - static_cast<int>(frames_ % DEESS_SETTLE_FRAMES);
        const int n = frames - done < untilSettle ? frames - done : untilSettle;
        // Measuring starts only on a settle point. If a caller's block ends inside a settle block,
        // the rest of it arrives later and goes unmeasured.
        if (design_.voiceFloorPower > 0.0 && frames_ % DEESS_SETTLE_FRAMES == 0) {
            if constexpr (sizeof(Sample) == 2)
                deess_voice_measure_int16(&voice_, in + done, 1, n);
            else
                deess_voice_measure(&voice_, in + done, 1, n);
            deess_voice_follow(&design_, &voice_, &params_);
        }
        ChannelBuffer input{const_cast<Sample*>(in + done), 1, format, 0, 0};
        ChannelBuffer output{out + done, 1, format, 0, 0};
        int32_t processed = 0;
        member().mono()(&input, 1, n, &output, 0, &processed, &params_, &state_, &table);
        done += n;
        frames_ += n;
        // Runs after the counter has advanced, so a short last piece is settled only once a later
        // call completes it.
        if (frames_ % DEESS_SETTLE_FRAMES == 0) deess_settle_state_params(&design_, &params_, &state_);
    }
}

void MonoStream::process(const float* in, float* out, int frames) {
    run(in, out, frames, kSampleFormatFloat32);
}
void MonoStream::process16(const int16_t* in, int16_t* out, int frames) {
    run(in, out, frames, kSampleFormatInt16);
}

std::vector<float> sine(double frequency, double sampleRate, double amplitude, int frames, double phase,
                        long long start) {
    std::vector<float> v(frames);
    const double w = 2.0 * M_PI * frequency / sampleRate;
    for (int i = 0; i < frames; ++i)
        v[i] = static_cast<float>(amplitude * std::sin(w * (start + i) + phase));
    return v;
}

double rms(const std::vector<float>& v, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double>(v[i]) * v[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

double designedGainDb(const DeessSettings& s, double levelDb) {
    // With threshold -30, ratio 4 and knee 6, a level of -20 gives x = 10, out = -27.5 and a gain
    // of -7.5 dB. A knee of 0 cannot reach the division by w, since any x above 0 takes the first
    // branch.
    const double x = levelDb - s.thresholdDb, w = s.kneeDb;
    double out = levelDb;
    if (2.0 * x > w)
        out = s.thresholdDb + x / s.ratio;
    else if (2.0 * x > -w)
        out = levelDb + (1.0 / s.ratio - 1.0) * (x + w / 2.0) * (x + w / 2.0) / (2.0 * w);
    const double gain = out - levelDb;
    return gain < -s.rangeDb ? -s.rangeDb : gain;
}

} // namespace designtest
