// Exact transparency: nothing above the threshold leaves every sample as it came, a fresh state starts
// at unity, and once a burst has passed and the release is over the output is bit-exact again; the
// settle points make the result independent of the host's block size.
#include <doctest/doctest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "design_harness.h"

using namespace designtest;

namespace {

// A slow triangle from 0 through every 16-bit value and back to 0, one step per frame: nothing of it
// reaches the detection band.
std::vector<int16_t> every16BitValue() {
    std::vector<int16_t> v;
    for (int k = 0; k <= 32767; ++k)
        v.push_back(static_cast<int16_t>(k));
    for (int k = 32766; k >= -32768; --k)
        v.push_back(static_cast<int16_t>(k));
    for (int k = -32767; k <= 0; ++k)
        v.push_back(static_cast<int16_t>(k));
    return v;
}

// A vowel-like mixture (a 220 Hz tone with four harmonics at about -20 dBFS) with a sibilant burst of
// a 6 kHz tone and noise at about -6 dBFS between 0.2 s and 0.35 s, as 16-bit values.
std::vector<int16_t> vowelWithBurst(double rate, int frames) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    std::vector<int16_t> v(frames);
    for (int n = 0; n < frames; ++n) {
        const double t = n / rate;
        double x = 0.0;
        for (int h = 1; h <= 4; ++h)
            x += 0.05 / h * std::sin(2.0 * M_PI * 220.0 * h * t);
        if (t >= 0.2 && t < 0.35) x += 0.35 * std::sin(2.0 * M_PI * 6000.0 * t) + 0.15 * noise(random);
        v[n] = static_cast<int16_t>(std::lround(x * 32767.0));
    }
    return v;
}

std::vector<float> asFloat(const std::vector<int16_t>& v) {
    std::vector<float> f(v.size());
    for (size_t i = 0; i < v.size(); ++i)
        f[i] = static_cast<float>(v[i]) / 32768.0f;
    return f;
}

// The first frame from which output and input agree bit for bit to the end, or -1 if they never do.
template <typename Sample>
long long exactFrom(const std::vector<Sample>& in, const std::vector<Sample>& out) {
    long long from = static_cast<long long>(in.size());
    while (from > 0 && std::memcmp(&in[from - 1], &out[from - 1], sizeof(Sample)) == 0)
        --from;
    return from == static_cast<long long>(in.size()) ? -1 : from;
}

} // namespace

TEST_CASE("with nothing above the threshold every 16-bit value comes back unchanged from the first frame") {
    for (double rate : {8000.0, 44100.0, 48000.0, 192000.0}) {
        for (int mode : {DEESS_MODE_SPLIT, DEESS_MODE_WIDE}) {
            DeessSettings s = defaults(rate);
            s.mode = mode;
            s.thresholdDb = -60.0;
            const DeessDesign d = designOf(s);
            const std::vector<int16_t> in = every16BitValue();
            std::vector<int16_t> out(in.size());
            MonoStream stream(d);
            stream.process16(in.data(), out.data(), static_cast<int>(in.size()));
            CAPTURE(rate);
            CAPTURE(mode);
            CHECK(exactFrom(in, out) == 0);
            CHECK(stream.state().mono.minGain == 1.0f);
        }
    }
}

TEST_CASE("with nothing above the threshold every 24-bit-valued float comes back unchanged") {
    DeessSettings s = defaults(48000.0);
    s.thresholdDb = -70.0;
    const DeessDesign d = designOf(s);
    MonoStream stream(d);
    const int chunk = 1 << 20;
    std::vector<float> in(chunk), out(chunk);
    long long mismatches = 0;
    // A slow triangle from 0 down to -1, up through every 2^24 value to just below 1 and back to 0.
    const int64_t down = 1 << 23, up = (1 << 24) - 1, total = down + up + ((1 << 23) - 1);
    auto value = [&](int64_t n) {
        const int64_t k = n <= down ? -n : n <= down + up ? n - 2 * down : (1 << 23) - 1 - (n - down - up);
        return static_cast<float>(k) / 8388608.0f;
    };
    for (int64_t base = 0; base < total; base += chunk) {
        const int n = static_cast<int>(std::min<int64_t>(chunk, total - base));
        for (int i = 0; i < n; ++i)
            in[i] = value(base + i);
        stream.process(in.data(), out.data(), n);
        for (int i = 0; i < n; ++i)
            mismatches += std::memcmp(&in[i], &out[i], sizeof(float)) != 0;
    }
    CHECK(mismatches == 0);
}

TEST_CASE("after a sibilant burst and the release the output is bit-exact again") {
    struct Case {
        double rate, releaseMs;
        int mode;
    };
    const Case cases[] = {{48000.0, 60.0, DEESS_MODE_SPLIT},
                          {44100.0, 200.0, DEESS_MODE_WIDE},
                          {96000.0, 20.0, DEESS_MODE_SPLIT},
                          {48000.0, 1000.0, DEESS_MODE_SPLIT}};
    for (const Case& c : cases) {
        DeessSettings s = defaults(c.rate);
        s.releaseMs = c.releaseMs;
        s.mode = c.mode;
        const DeessDesign d = designOf(s);
        const int frames = static_cast<int>(c.rate * (0.5 + 16.0 * c.releaseMs / 1000.0));
        const std::vector<int16_t> in16 = vowelWithBurst(c.rate, frames);
        const std::vector<float> inFloat = asFloat(in16);
        std::vector<int16_t> out16(frames);
        std::vector<float> outFloat(frames);
        MonoStream s16(d), sFloat(d);
        s16.process16(in16.data(), out16.data(), frames);
        sFloat.process(inFloat.data(), outFloat.data(), frames);
        CAPTURE(c.rate);
        CAPTURE(c.releaseMs);
        CAPTURE(c.mode);
        // The burst was reduced ...
        CHECK(s16.state().mono.minGain < 0.5f);
        // ... before it nothing changed, and from some point after it nothing changes any more.
        const long long burstStart = static_cast<long long>(c.rate * 0.2);
        for (const long long exact : {exactFrom(in16, out16), exactFrom(inFloat, outFloat)}) {
            CHECK(exact > burstStart);
            const double afterBurstMs = (exact - c.rate * 0.35) * 1000.0 / c.rate;
            MESSAGE("bit-exact again " << afterBurstMs << " ms after the burst (release " << c.releaseMs
                                       << " ms)");
            // A smoother decays as w^n from the deepest gain toward unity and stalls when (1 - m)(1 - w)
            // falls under half an ulp: about ln(0.75 * 2^25 * (1 - w)) time constants, nine to eleven
            // release times here.
            CHECK(afterBurstMs < 14.0 * c.releaseMs);
        }
        CHECK(std::memcmp(in16.data(), out16.data(), burstStart * sizeof(int16_t)) == 0);
        CHECK(s16.state().mono.smoother1 == 1.0f);
        CHECK(s16.state().mono.smoother2 == 1.0f);
    }
}

TEST_CASE("the output does not depend on the host's block size") {
    const DeessDesign d = designOf(defaults(48000.0));
    const int frames = 48000;
    const std::vector<float> in = asFloat(vowelWithBurst(48000.0, frames));
    std::vector<float> whole(frames);
    MonoStream reference(d);
    reference.process(in.data(), whole.data(), frames);
    std::mt19937 random(3);
    for (int maxBlock : {1, 7, 64, 100, 4096}) {
        MonoStream stream(d);
        std::vector<float> out(frames);
        std::uniform_int_distribution<int> size(1, maxBlock);
        for (int done = 0; done < frames;) {
            const int n = std::min(size(random), frames - done);
            stream.process(in.data() + done, out.data() + done, n);
            done += n;
        }
        CAPTURE(maxBlock);
        CHECK(std::memcmp(out.data(), whole.data(), frames * sizeof(float)) == 0);
        CHECK(std::memcmp(&stream.state(), &reference.state(), sizeof(ProcessState)) == 0);
    }
}

TEST_CASE("settling snaps only a stalled smoother, and only where the table gain is unity") {
    const DeessDesign d = designOf(defaults(48000.0));
    const double w = d.params.smoother1Rising;
    // The stall point: the largest step toward unity that still rounds back.
    auto stalls = [w](float m) { return static_cast<float>(1.0 + (static_cast<double>(m) - 1.0) * w) == m; };
    float stalled = std::nextafter(1.0f, 0.0f);
    while (stalls(std::nextafter(stalled, 0.0f)))
        stalled = std::nextafter(stalled, 0.0f);
    const float moving = std::nextafter(stalled, 0.0f);
    struct Case {
        const char* what;
        float envelope, smoother;
        float expected;
    };
    const float loud = static_cast<float>(d.detectorScale * fromDb(-10.0));
    const Case cases[] = {
        {"stalled, quiet", 1e-6f, stalled, 1.0f},
        {"still moving, quiet", 1e-6f, moving, moving},
        {"stalled, above the threshold", loud, stalled, stalled},
        {"reducing", loud, 0.3f, 0.3f},
        {"at unity", 0.0f, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        ProcessState st;
        deess_init_state(&st);
        st.mono.envelope = c.envelope;
        st.mono.smoother1 = c.smoother;
        st.mono.smoother2 = c.smoother;
        ProcessState before = st;
        deess_settle_state(&d, &st);
        const std::string what = c.what;
        CAPTURE(what);
        CHECK(st.mono.smoother1 == c.expected);
        CHECK(st.mono.smoother2 == c.expected);
        before.mono.smoother1 = before.mono.smoother2 = c.expected;
        CHECK(std::memcmp(&before, &st, sizeof st) == 0);
    }
}

TEST_CASE("a fresh state starts at unity gain with filters at rest and meters ready") {
    ProcessState st;
    std::memset(&st, 0x5a, sizeof st);
    deess_init_state(&st);
    CHECK(st.mono.smoother1 == 1.0f);
    CHECK(st.mono.smoother2 == 1.0f);
    CHECK(st.mono.minGain == 1.0f);
    CHECK(st.mono.envelope == 0.0f);
    CHECK(st.mono.envelopePeak == 0.0f);
    CHECK(st.stereo.outputPeak0 == 0.0f);
    for (float h : st.mono.filterHistory)
        CHECK(h == 0.0f);
    // A loud sibilant from the very first frame: the first output sample is the input sample. (A
    // band-pass detector, whose first output is small: a high-pass one passes the onset's step at once
    // and may rightly reduce the very first frame.)
    DeessSettings s = defaults(48000.0);
    s.detection = DEESS_DETECT_BANDPASS;
    const DeessDesign d = designOf(s);
    MonoStream stream(d);
    const std::vector<float> in = sine(6000.0, 48000.0, 0.9, 16, 1.0);
    std::vector<float> out(16);
    stream.process(in.data(), out.data(), 1);
    CHECK(out[0] == in[0]);
}

TEST_CASE("a linked stereo stream returns to bit-exact transparency after a burst in one channel") {
    const DeessDesign d = designOf(defaults(48000.0));
    const int frames = 48000 * 2;
    const std::vector<int16_t> left = vowelWithBurst(48000.0, frames);
    std::vector<int16_t> interleaved(2 * frames), out(2 * frames);
    for (int n = 0; n < frames; ++n) {
        interleaved[2 * n] = left[n];
        interleaved[2 * n + 1] = static_cast<int16_t>(n % 200 < 100 ? 1000 : -1000) / 4;
    }
    ProcessState state;
    deess_init_state(&state);
    const float* table = d.table;
    for (int done = 0; done < frames; done += DEESS_SETTLE_FRAMES) {
        const int n = std::min<int>(DEESS_SETTLE_FRAMES, frames - done);
        ChannelBuffer in[2] = {{&interleaved[2 * done], 2, kSampleFormatInt16, 0, 0},
                               {&interleaved[2 * done + 1], 2, kSampleFormatInt16, 0, 0}};
        ChannelBuffer outputs[2] = {{&out[2 * done], 2, kSampleFormatInt16, 0, 0},
                                    {&out[2 * done + 1], 2, kSampleFormatInt16, 0, 0}};
        int32_t processed = 0;
        member().stereo()(in, 2, n, outputs, 0, &processed, &d.params, &state, &table);
        deess_settle_state(&d, &state);
    }
    CHECK(state.stereo.minGain < 0.5f);
    const long long exact = exactFrom(interleaved, out) / 2;
    MESSAGE("bit-exact again from " << exact * 1000.0 / 48000.0 << " ms");
    CHECK(exact > 48000 * 0.2);
    CHECK(exact < 48000 * 1.2);
}

TEST_CASE("settling changes nothing while the sibilance lasts") {
    // A minute-long loud sibilant at 8 kHz sampling rate: processed with the settle calls and without
    // them, frame for frame the same bits.
    DeessSettings s = defaults(8000.0);
    const DeessDesign d = designOf(s);
    const int frames = 8000 * 60;
    const std::vector<float> in = sine(s.frequency, 8000.0, 0.5, frames, 0.2);
    std::vector<float> settled(frames), raw(frames);
    MonoStream stream(d);
    stream.process(in.data(), settled.data(), frames);
    ProcessState state;
    deess_init_state(&state);
    ChannelBuffer input{const_cast<float*>(in.data()), 1, kSampleFormatFloat32, 0, 0};
    ChannelBuffer output{raw.data(), 1, kSampleFormatFloat32, 0, 0};
    const float* table = d.table;
    int32_t processed = 0;
    member().mono()(&input, 1, frames, &output, 0, &processed, &d.params, &state, &table);
    CHECK(state.mono.minGain < 0.5f);
    CHECK(std::memcmp(settled.data(), raw.data(), frames * sizeof(float)) == 0);
}
