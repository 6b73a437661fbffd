// The stream layer against itself and the engine's contract: the layout of the buffers (interleaved in
// place, one buffer per channel in or out of place) and the cut of the stream into calls never change the
// output; NaN and infinities are 0 to everything that reads the input; a fade from one design to another
// ends in the output of the new design switched in where the fade began.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "stream.h"

namespace {

// The handle is a function-local static, so the library is opened on the first call and shared by
// the streams of all the tests; it stays open until the process ends. REQUIRE runs on each call,
// so a failed load ends each test that asks for an engine instead of calling through null. The
// mono entry point goes first in the returned pair.
deess::Engine member() {
    static void* handle = dlopen(MEMBER_A, RTLD_NOW | RTLD_LOCAL);
    REQUIRE_MESSAGE(handle != nullptr, MEMBER_A);
    return {reinterpret_cast<DSProcessFunction*>(dlsym(handle, "DSprocMono")),
            reinterpret_cast<DSProcessFunction*>(dlsym(handle, "DSSproc"))};
}

constexpr int kRate = 48000;

// Starts from the defaults for kRate, so a test names just the settings it changes. tweak is a
// plain function pointer: lambdas passed here must capture nothing. A rejected design ends the
// test with the text deess_design wrote to message.
DeessDesign designed(void (*tweak)(DeessSettings&)) {
    DeessSettings s;
    deess_default_settings(&s, kRate);
    tweak(s);
    DeessDesign d;
    char message[256];
    REQUIRE_MESSAGE(deess_design(&s, &d, message, sizeof message) == DEESS_OK, message);
    return d;
}

// Bright noise bursts over a tone, interleaved: enough above the default threshold to reduce.
std::vector<float> signal(int channels, int frames, unsigned seed) {
    // The generator is seeded anew in each call, so equal arguments give equal samples and two
    // runs can be compared bit for bit.
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    std::vector<float> x(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            // Blocks of 3000 frames alternate, tone alone first: frame 2999 gives 0, no burst, and
            // frame 3500 gives 1, a burst. A signal needs more than 3000 frames to contain noise
            // at all.
            const bool burst = (i / 3000) % 2 == 1;
            // Channel 1 has twice the tone frequency of channel 0 and draws its own noise, so
            // swapped or mixed-up channels would show in the output.
            x[static_cast<size_t>(i) * channels + c] =
                0.3f * std::sin(0.02f * static_cast<float>(i) * static_cast<float>(c + 1)) +
                (burst ? noise(random) : 0.0f);
        }
    return x;
}

// Compares bytes, not values: equal NaN patterns match, and 0.0 differs from -0.0. The size test
// comes first, so memcmp never reads past the shorter vector.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Cuts of the stream into calls: whole settle blocks, odd sizes, single frames.
const std::vector<std::vector<int>> kCuts = {{4096}, {64, 128, 4032}, {1, 63, 1000, 77, 3000}, {7}};

// Repeats the pattern until the frames are used up and clips the last call to what is left. For
// 20000 frames {64, 128, 4032} runs four full rounds (16896 frames), then 64, 128 and a clipped
// 2912. Patterns must be non-empty with positive entries, or the modulo or the loop breaks; zero
// frames give no calls.
std::vector<int> callSizes(const std::vector<int>& pattern, int frames) {
    std::vector<int> sizes;
    for (size_t k = 0; frames > 0; ++k) {
        const int n = std::min(pattern[k % pattern.size()], frames);
        sizes.push_back(n);
        frames -= n;
    }
    return sizes;
}

// Interleaved in place.
template <typename Sample>
std::vector<Sample> runInterleaved(const deess::StreamPath& path, int channels, std::vector<Sample> x,
                                   const std::vector<int>& cut) {
    // A new stream for each run, so no filter or gain state carries over from an earlier one. x
    // came by value, so the in-place processing leaves the caller's signal as it was.
    deess::Stream s(member(), channels, kRate, path);
    int at = 0;
    for (const int n : callSizes(cut, static_cast<int>(x.size()) / channels)) {
        s.process(x.data() + static_cast<size_t>(at) * channels, n);
        at += n;
    }
    return x;
}

// One buffer per channel, out of place or in place.
std::vector<float> runPlanar(const deess::StreamPath& path, int channels, const std::vector<float>& x,
                             const std::vector<int>& cut, bool inPlace) {
    const int frames = static_cast<int>(x.size()) / channels;
    // out is copied from in while both are still zero, which gives it the same shape but none of
    // the signal; a sample that process failed to write would stay 0 in the result.
    std::vector<std::vector<float>> in(channels, std::vector<float>(frames)), out = in;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            in[c][i] = x[static_cast<size_t>(i) * channels + c];
    const std::vector<std::vector<float>> original = in;
    deess::Stream s(member(), channels, kRate, path);
    int at = 0;
    for (const int n : callSizes(cut, frames)) {
        // Both pointers are valid for mono too: channels - 1 is then 0, so both entries name the
        // single channel. With two channels they name buffers 0 and 1.
        const float* from[2] = {in[0].data() + at, in[channels - 1].data() + at};
        float* to[2] = {(inPlace ? in : out)[0].data() + at, (inPlace ? in : out)[channels - 1].data() + at};
        s.process(from, to, n);
        at += n;
    }
    if (!inPlace) // the input is only read (bit for bit: it may hold NaN)
        for (int c = 0; c < channels; ++c)
            CHECK(sameBits(in[c], original[c]));
    std::vector<float> y(x.size());
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            y[static_cast<size_t>(i) * channels + c] = (inPlace ? in : out)[c][i];
    return y;
}

} // namespace

TEST_CASE("every buffer layout and every cut of the stream gives the same bits") {
    const DeessDesign plain = designed([](DeessSettings&) {});
    const DeessDesign relative = designed([](DeessSettings& s) {
        s.relative = DEESS_THRESHOLD_RELATIVE;
        s.relativeDb = -20.0;
        s.thresholdDb = DEESS_RELATIVE_FLOOR_DB;
    });
    // Linked, unlinked and summed each run on two channels; delta output is covered once on mono
    // and once on unlinked stereo.
    const struct {
        int channels, stereo;
        bool delta;
    } ways[] = {{1, DEESS_STEREO_LINKED, false},
                {2, DEESS_STEREO_LINKED, false},
                {2, DEESS_STEREO_UNLINKED, true},
                {2, DEESS_STEREO_SUMMED, false},
                {1, DEESS_STEREO_LINKED, true}};
    for (const auto& w : ways) {
        for (const DeessDesign* design : {&plain, &relative}) {
            CAPTURE(w.channels);
            CAPTURE(w.stereo);
            CAPTURE(w.delta);
            const bool isRelative = design == &relative;
            CAPTURE(isRelative);
            const deess::StreamPath path{design, w.stereo, w.delta};
            const std::vector<float> x = signal(w.channels, 20000, 3);
            const std::vector<float> reference = runInterleaved(path, w.channels, x, kCuts[0]);
            // The path must alter the signal, or the comparisons below would also pass for a
            // stream that did nothing.
            CHECK(!sameBits(reference, x));
            // The skip for the relative design looks at the first entry of a pattern alone. A new
            // pattern in kCuts with a size that is no multiple of DEESS_SETTLE_FRAMES therefore
            // has to put such a size first, or the relative design would be cut between settle
            // points.
            for (const std::vector<int>& cut : kCuts) {
                // A relative threshold reads a settle block from the call that starts it: cuts at settle
                // points only.
                if (isRelative && cut[0] % DEESS_SETTLE_FRAMES != 0) continue;
                CHECK(sameBits(runInterleaved(path, w.channels, x, cut), reference));
                CHECK(sameBits(runPlanar(path, w.channels, x, cut, false), reference));
                CHECK(sameBits(runPlanar(path, w.channels, x, cut, true), reference));
            }
        }
    }
}

TEST_CASE("NaN and infinities are processed as 0 and counted; huge samples keep the output finite") {
    const DeessDesign design = designed([](DeessSettings& s) { s.mode = 1; });
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (const bool delta : {false, true}) {
        CAPTURE(delta);
        const deess::StreamPath path{&design, DEESS_STEREO_UNLINKED, delta};
        std::vector<float> x = signal(2, 8000, 5), zeros = x;
        for (const size_t at : {size_t{0}, size_t{6001}, size_t{6002}, size_t{9999}}) {
            // Index 0 becomes NaN, 6001 and 9999 are odd and become +infinity, 6002 becomes
            // -infinity. Interleaved in stereo, 6001 is channel 1 of frame 3000 and 6002 is
            // channel 0 of frame 3001, so both channels and neighbouring frames are hit.
            x[at] = at % 2 ? inf : at == 6002 ? -inf : nan;
            zeros[at] = 0.0f;
        }
        const std::vector<float> expected = runInterleaved(path, 2, zeros, kCuts[0]);
        for (const std::vector<int>& cut : kCuts) {
            CHECK(sameBits(runInterleaved(path, 2, x, cut), expected));
            CHECK(sameBits(runPlanar(path, 2, x, cut, false), expected));
            CHECK(sameBits(runPlanar(path, 2, x, cut, true), expected));
        }
        // Counted on a stream of its own, against the four samples replaced above. This call
        // overwrites x in place, so it has to follow the comparisons that still need the raw
        // input.
        deess::Stream counted(member(), 2, kRate, path);
        counted.process(x.data(), 8000);
        CHECK(counted.nonFiniteSamples() == 4);

        std::vector<float> huge = signal(2, 8000, 6);
        // Samples 2000 to 4999 are frames 1000 to 2499. One in three is negative, and as 3 and the
        // two channels share no factor, each channel gets both signs.
        for (size_t i = 2000; i < 5000; ++i)
            huge[i] = (i % 3 ? 1.0f : -1.0f) * std::numeric_limits<float>::max();
        deess::Stream loud(member(), 2, kRate, path);
        loud.process(huge.data(), 8000);
        // The largest float is still finite, so it must not raise the count, although heldSample
        // limits values of that size.
        CHECK(loud.nonFiniteSamples() == 0);
        for (const float v : huge)
            REQUIRE(std::isfinite(v));
    }
    CHECK(deess::heldSample(nan) == 0.0f);
    CHECK(deess::heldSample(-inf) == 0.0f);
    // A finite value beyond the bound keeps its sign and is clamped to kSampleBound; it does not
    // become 0 as an infinity does.
    CHECK(deess::heldSample(-3e38f) == -deess::kSampleBound);
    CHECK(deess::heldSample(0.5f) == 0.5f);
}

TEST_CASE("a fade ends in the new design switched in where it began; the stretches cover every frame") {
    const DeessDesign from = designed([](DeessSettings&) {});
    const DeessDesign to = designed([](DeessSettings& s) { s.frequency = 4000.0; });
    DeessSettings a, b;
    deess_default_settings(&a, kRate);
    b = a;
    b.thresholdDb = -40.0;
    CHECK(!deess::crossfades(a, b)); // the threshold moves no filter
    b.frequency = 4000.0;
    // b still has the changed threshold as well, so a filter change calls for a fade even when
    // other settings move with it.
    CHECK(deess::crossfades(a, b));

    for (const int channels : {1, 2}) {
        CAPTURE(channels);
        const std::vector<float> x = signal(channels, 12000, 7);
        // 3017 is odd, so the change of path falls inside a settle block of any even length, and
        // it lies within the noise burst of frames 3000 to 5999. The fade must fit in the 8983
        // frames that follow (about 0.187 s at 48000), or fadeEnd would pass the end of the
        // signal.
        const int start = 3000 + 17, fadeFrames = static_cast<int>(deess::kDesignFadeSeconds * kRate);
        // Runs the same input through the same two calls with a fade or a hard switch, so any
        // difference between the results comes from the fade flag.
        auto run = [&](bool fade, std::vector<deess::Stretch>* stretches) {
            std::vector<float> y = x;
            deess::Stream s(member(), channels, kRate, {&from, DEESS_STEREO_LINKED, false});
            if (stretches)
                s.onStretch(
                    [](void* v, const deess::Stretch& st) {
                        // The callback is a captureless lambda, so the vector reaches it through
                        // the void pointer handed to onStretch.
                        static_cast<std::vector<deess::Stretch>*>(v)->push_back(st);
                    },
                    stretches);
            s.process(y.data(), start);
            s.setPath({&to, DEESS_STEREO_LINKED, false}, fade);
            // fading() must answer right after setPath, before any frame of the new path is
            // processed.
            CHECK(s.fading() == fade);
            s.process(y.data() + static_cast<size_t>(start) * channels, 12000 - start);
            CHECK(!s.fading());
            s.finish();
            return y;
        };
        std::vector<deess::Stretch> stretches;
        const std::vector<float> faded = run(true, &stretches), switched = run(false, nullptr);
        // Counted in samples, not frames, since the vectors are interleaved.
        const size_t fadeEnd = static_cast<size_t>(start + fadeFrames) * channels;
        CHECK(std::memcmp(faded.data(), switched.data(),
                          static_cast<size_t>(start) * channels * sizeof(float)) == 0);
        CHECK(std::memcmp(faded.data() + fadeEnd, switched.data() + fadeEnd,
                          (faded.size() - fadeEnd) * sizeof(float)) == 0);
        // The part before start was just shown equal, so a difference here lies within the fade
        // itself: the fade really blends and is not a plain switch.
        CHECK(std::memcmp(faded.data(), switched.data(), fadeEnd * sizeof(float)) != 0);
        long long frames = 0;
        for (const deess::Stretch& s : stretches)
            frames += s.frames;
        CHECK(frames == 12000);
        // Rounded up, so a last partial block counts as one stretch. The call boundary and the
        // change of path at frame 3017 must not split a block in two, which would give one stretch
        // too many.
        CHECK(stretches.size() == (12000 + DEESS_SETTLE_FRAMES - 1) / DEESS_SETTLE_FRAMES);
    }
}

namespace {

// Interleaved in place, the click guard measured ahead by a ClickLookahead fed the same calls, as the
// file job's reader does.
template <typename Sample>
std::vector<Sample> runAhead(const deess::StreamPath& path, int channels, std::vector<Sample> x,
                             const std::vector<int>& cut) {
    deess::Stream s(member(), channels, kRate, path);
    deess::ClickLookahead ahead(channels, path);
    std::vector<double> peaks;
    int at = 0;
    for (const int n : callSizes(cut, static_cast<int>(x.size()) / channels)) {
        Sample* p = x.data() + static_cast<size_t>(at) * channels;
        // Emptied before each call, so that the stream is handed the peaks of this call's frames
        // and none from earlier ones.
        peaks.clear();
        // Measuring has to come before process, which overwrites the same samples in place. peaks
        // is left alone between takeClickPeaks and process, so the pointer passed on stays valid.
        ahead.measure(p, n, peaks);
        s.takeClickPeaks(peaks.data());
        s.process(p, n);
        at += n;
    }
    return x;
}

} // namespace

TEST_CASE("the click guard measured ahead gives the bits of the guard measured inline, in any cut") {
    const DeessDesign plain = designed([](DeessSettings&) {});
    const DeessDesign relative = designed([](DeessSettings& s) {
        s.relative = DEESS_THRESHOLD_RELATIVE;
        s.relativeDb = -20.0;
        s.thresholdDb = DEESS_RELATIVE_FLOOR_DB;
    });
    const DeessDesign off = designed([](DeessSettings& s) { s.detectClicks = 1; });
    const struct {
        int channels, stereo;
    } ways[] = {{1, DEESS_STEREO_LINKED},
                {2, DEESS_STEREO_LINKED},
                {2, DEESS_STEREO_UNLINKED},
                {2, DEESS_STEREO_SUMMED}};
    for (const auto& w : ways) {
        CAPTURE(w.channels);
        CAPTURE(w.stereo);
        // Clicks on one channel (so that unlinked channels differ), and on the float path samples the
        // stream cleans before the guard reads them.
        std::vector<float> x = signal(w.channels, 20000, 5);
        // The step 2311 is odd, so in stereo the clicks alternate between channels: sample 700 is
        // +0.6 on channel 0, sample 3011 is -0.5 on channel 1.
        for (size_t i = 700; i < x.size(); i += 2311)
            x[i] = (i / 2311) % 2 == 0 ? 0.6f : -0.5f;
        std::vector<int16_t> shorts(x.size());
        // Converted before the NaN and the huge values go in, so the 16-bit run has the clicks
        // alone. Clamping to -1 and 0.99 keeps the result in range: 0.6 becomes 19660, and the
        // limits become -32767 and 32439.
        for (size_t i = 0; i < x.size(); ++i)
            shorts[i] = static_cast<int16_t>(std::lrint(std::fmax(-1.0f, std::fmin(x[i], 0.99f)) * 32767.0f));
        // Multiplying by the channel count puts these three on channel 0 of frames 9001, 12002 and
        // 15003, for mono and stereo alike.
        x[w.channels * 9001] = std::numeric_limits<float>::quiet_NaN();
        x[w.channels * 12002] = 1e25f;
        x[w.channels * 15003] = -3e20f;
        for (const DeessDesign* design : {&plain, &relative}) {
            const bool isRelative = design == &relative;
            CAPTURE(isRelative);
            const deess::StreamPath path{design, w.stereo, false};
            // The guard shifts some block here, or the comparison would prove nothing.
            const deess::StreamPath unguarded{&off, w.stereo, false};
            CHECK(!sameBits(runInterleaved(path, w.channels, x, kCuts[0]),
                            runInterleaved(unguarded, w.channels, x, kCuts[0])));
            // No cut is skipped for the relative design here: both sides of each comparison use
            // the same cut, so the output may depend on the cut without failing the test.
            for (const std::vector<int>& cut : kCuts) {
                CAPTURE(cut[0]);
                CHECK(sameBits(runAhead(path, w.channels, x, cut), runInterleaved(path, w.channels, x, cut)));
                CHECK(runAhead(path, w.channels, shorts, cut) ==
                      runInterleaved(path, w.channels, shorts, cut));
            }
        }
    }
}
