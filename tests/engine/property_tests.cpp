// Properties with tolerance 0 that need no model: the same audio through different buffer layouts, block
// splits and entry points gives the same bits; silence shows whether the member adds the bias.
#include <doctest/doctest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fpu_control.h"
#include "harness.h"

using namespace enginetest;

namespace {

// Channel c's output in frame order, as raw words. Comparing these compares bits: two NaNs with
// the same bits match, while 0.0 and -0.0 differ.
std::vector<uint32_t> samples(const CallMemory& m, int c) {
    std::vector<uint32_t> v;
    for (int32_t i = 0; i < m.setup().frameCount; ++i)
        v.push_back(m.output(c, i));
    return v;
}

// Samples are matched by frame number, not by address, so the two calls may use different buffer
// layouts. An empty result means equal. The channel count limits the comparison, so a caller can
// ask for channel 0 alone.
std::string sameSamplesAndState(const CallMemory& a, const CallMemory& b, int channels) {
    for (int c = 0; c < channels; ++c)
        if (samples(a, c) != samples(b, c)) return "output channel " + std::to_string(c) + " differs";
    return compareState(a.state, b.state);
}

} // namespace

// Both runs start from the same setup, and the split run keeps its state words between its two
// calls. A value that a member carries from frame to frame but does not store back before
// returning therefore shows up as a difference.
TEST_CASE("one call of 2N frames equals two calls of N frames, and any other split") {
    for (const Processor& p : processorsUnderTest())
        for (int pi = 0; pi < 8; ++pi) {
            const Path& path = kPaths[pi];
            for (int trial = 0; trial < 40; ++trial) {
                // Trials stay below 1000, so no two pairs of path and trial share a seed: path 3,
                // trial 7 gives 3007. The captured values are enough to repeat a failing case.
                Random r(1000u * pi + trial);
                CallSetup setup = randomCall(r, path, Regime{}, 400);
                // An even count lets n / 2 cut the block into two equal halves. The layouts and
                // inputs depend on the count, so they are drawn again after it changes.
                setup.frameCount = 2 * r.integer(1, 200);
                setup.in = randomLayout(r, setup.frameCount, path.twoChannels);
                setup.out = randomLayout(r, setup.frameCount, path.twoChannels);
                randomInputs(r, setup, Regime{});
                const int32_t n = setup.frameCount;
                const int32_t cut = trial % 2 == 0 ? n / 2 : r.integer(0, n);
                CAPTURE(p.name);
                CAPTURE(path);
                CAPTURE(trial);
                CAPTURE(cut);
                CallMemory whole(setup), split(setup);
                whole.run(p);
                split.run(p, cut, 0);
                split.run(p, n - cut, cut);
                // The count reported is that of the latest call, not a running total: with n = 10
                // and cut = 4 the split run ends with 6 and the whole run with 10. It is checked
                // here and then overwritten, so that compareCalls does not report this expected
                // difference.
                CHECK(split.framesProcessed == n - cut);
                split.framesProcessed = whole.framesProcessed;
                const std::string why = compareCalls(whole, split);
                CHECK_MESSAGE(why.empty(), why);
            }
        }
}

TEST_CASE("interleaved, strided, backward and in-place buffers give the samples of contiguous buffers") {
    for (const Processor& p : processorsUnderTest())
        for (int pi = 0; pi < 8; ++pi) {
            const Path& path = kPaths[pi];
            const int channels = path.twoChannels ? 2 : 1;
            const int32_t frames = 257;
            const CallSetup base = contiguousCall(path, frames, 500u + pi);
            CallMemory reference(base);
            reference.run(p);
            struct Layout {
                const char* name;
                SideLayout in, out;
                bool inPlace;
            };
            // The last two arguments of separateLayout are the strides of channel 0 and channel 1.
            // In-place rows leave the output side empty because the input layout is used for both
            // sides.
            const Layout layouts[] = {
                {"interleaved in and out", interleavedLayout(frames, 2), interleavedLayout(frames, 2), false},
                {"interleaved backwards", interleavedLayout(frames, -2), interleavedLayout(frames, 2), false},
                {"stride 2 out", separateLayout(frames, path.twoChannels, 1, 1),
                 separateLayout(frames, path.twoChannels, 2, 2), false},
                {"stride -1 in and out", separateLayout(frames, path.twoChannels, -1, -1),
                 separateLayout(frames, path.twoChannels, -1, 1), false},
                {"stride 3 and -2", separateLayout(frames, path.twoChannels, 3, -2),
                 separateLayout(frames, path.twoChannels, -2, 3), false},
                {"in place", separateLayout(frames, path.twoChannels, 1, 1), {}, true},
                {"in place, interleaved", interleavedLayout(frames, 2), {}, true},
                {"in place, backwards", separateLayout(frames, path.twoChannels, -1, 2), {}, true},
            };
            for (const Layout& l : layouts) {
                // One-channel paths skip rows by their name, so a new row with two channels in one
                // buffer must have "interleaved" in its name to be left out here.
                if (!path.twoChannels && std::string(l.name).find("interleaved") != std::string::npos)
                    continue;
                CAPTURE(p.name);
                CAPTURE(path);
                const std::string caseName = l.name;
                CAPTURE(caseName);
                // The samples, parameters and state stay those of the reference; only the
                // placement in memory changes, so any difference comes from addressing.
                CallSetup setup = base;
                setup.in = l.in;
                setup.out = l.inPlace ? l.in : l.out;
                setup.inPlace = l.inPlace;
                CallMemory m(setup);
                m.run(p);
                const std::string why = sameSamplesAndState(reference, m, channels);
                CHECK_MESSAGE(why.empty(), why);
                // With separate buffers the whole input arena must survive, including the bytes
                // between samples. In place the outputs overwrite it, so only the mask check below
                // applies.
                if (!l.inPlace) CHECK(m.inArena == m.inArenaBefore);
                // Samples between the strided ones stay as they were.
                const std::vector<bool> mask = m.outputMask();
                // In place the outputs land in the input arena, so the search for stray writes has
                // to look there.
                const std::vector<uint8_t>& after = l.inPlace ? m.inArena : m.outArena;
                const std::vector<uint8_t>& before = l.inPlace ? m.inArenaBefore : m.outArenaBefore;
                size_t touched = 0;
                for (size_t i = 0; i < after.size(); ++i)
                    touched += !mask[i] && after[i] != before[i];
                CHECK(touched == 0);
            }
        }
}

namespace {

// Input and output channels in one buffer, where a host may lay them over each other. Offsets are in
// samples from input channel 0's first sample.
struct SharedLayout {
    const char* name;
    // Strides are in samples, one per side and shared by both of its channels. A negative stride
    // walks backwards, and 0 keeps all frames on one sample.
    int32_t inStride, outStride;
    // With strides of 2, in1 = 1, out0 = 2 and out1 = 3 put the outputs of frame 0 on samples 2
    // and 3, which are the inputs of frame 1.
    int32_t in1, out0, out1;
};

// One buffer holding the inputs, with the outputs written over it; every call of a run works on it.
struct SharedCall {
    std::vector<uint8_t> arena;
    ProcessState state;
    ProcessParams params;
    std::vector<float> table;
    // Points into this object's own table, so a memberwise copy would still refer to the table of
    // the object it was copied from.
    const float* tablePointer;
    // Both in bytes: where input channel 0 starts in the arena, and the width of one sample.
    int32_t origin, size;

    SharedCall(const CallSetup& s, const SharedLayout& l, int32_t frames)
        : state(s.state), params(s.params), table(s.table), size(s.sampleSize()) {
        // A bound, in samples, on the distance from the origin in either direction. For planar
        // buffers written three frames ahead it is 100 * (1 + 1) + 8 = 208, and the farthest
        // sample is 106 + 99 = 205. A layout with larger offsets needs a larger bound.
        const int32_t reach = frames * (std::abs(l.inStride) + std::abs(l.outStride)) + 8;
        // The origin sits in the middle, with twice the reach on both sides for negative strides
        // and offsets. The constant fill gives two objects of the same setup identical arenas, so
        // the bytes around the samples can be compared too.
        arena.assign(static_cast<size_t>(4 * reach * size), 0xA5);
        origin = 2 * reach * size;
        tablePointer = table.data() + s.tableBase;
        // With stride 0 the frames of a channel share one address, so the sample of the last frame
        // is the one that remains.
        for (int c = 0; c < s.channelCount; ++c)
            for (int32_t k = 0; k < frames; ++k)
                std::memcpy(&arena[static_cast<size_t>(byteOf(c == 0 ? 0 : l.in1, l.inStride, k))],
                            &s.input[c][static_cast<size_t>(k)], static_cast<size_t>(size));
    }
    // For 4-byte samples, offset 1, stride 2 and frame 3 give origin + 7 * 4. The result may lie
    // below the origin.
    int32_t byteOf(int32_t offset, int32_t stride, int32_t frame) const {
        return origin + (offset + frame * stride) * size;
    }
    // Frames [first, first + count) as one call.
    void run(const Processor& p, const CallSetup& s, const SharedLayout& l, int32_t first, int32_t count) {
        // The pointer is moved to the first frame of the call, so the member counts from 0 while
        // the state continues from the call before.
        auto buffer = [&](int32_t offset, int32_t stride) {
            return ChannelBuffer{&arena[static_cast<size_t>(byteOf(offset, stride, first))], stride, s.format,
                                 0, 0};
        };
        const ChannelBuffer in[2] = {buffer(0, l.inStride), buffer(l.in1, l.inStride)};
        const ChannelBuffer out[2] = {buffer(l.out0, l.outStride), buffer(l.out1, l.outStride)};
        int32_t processed = 0;
        // The mode bits are added to the current setting and the saved value is put back after the
        // call, so the checks and later members do not run in this member's mode.
        const uint32_t saved = readMxcsr();
        const X87Setting x87(p.x87Control);
        if (p.modeBits != 0) writeMxcsr(saved | p.modeBits);
        p.entry(s.entry)(in, s.channelCount, count, out, 0, &processed, &params, &state, &tablePointer);
        if (p.modeBits != 0) writeMxcsr(saved);
    }
};

} // namespace

TEST_CASE("outputs laid over the inputs give what calls of one frame each give, whatever they overlap") {
    constexpr int32_t frames = 100;
    // Three unused samples follow channel 0, so output written three frames ahead ends at sample
    // 102, just before channel 1 at 103.
    constexpr int32_t planar = frames + 3; // channel 1 of a planar buffer, past channel 0
    // Outputs that fall on a later frame's input, which that frame must read as written, and outputs that
    // fall on their own or earlier frames' inputs, already read.
    const SharedLayout layouts[] = {
        {"interleaved, in place", 2, 2, 1, 0, 1},
        {"interleaved, channels swapped", 2, 2, 1, 1, 0},
        {"interleaved, written over the frame before", 2, 2, 1, -2, -1},
        {"interleaved, written over the next frame", 2, 2, 1, 2, 3},
        {"interleaved, channel 1 written over channel 0 of the next frame", 2, 2, 1, 1, 2},
        {"interleaved backwards, written over the next frame", -2, -2, 1, -2, -1},
        {"four interleaved, two of them in place", 4, 4, 1, 0, 1},
        {"four interleaved, channel 1 written over channel 0 of the next frame", 4, 4, 1, 1, 4},
        {"planar, in place", 1, 1, planar, 0, planar},
        {"planar, written three frames ahead", 1, 1, planar, 3, planar + 3},
        {"planar, written a frame behind", 1, 1, planar, -1, planar - 1},
        {"planar backwards, written a frame ahead", -1, -1, planar, -1, planar - 1},
        {"one sample read and written by every frame", 0, 0, 1, 0, 1},
        {"planar inputs under interleaved outputs", 1, 2, planar, 0, 1},
        {"interleaved inputs under planar outputs", 2, 1, 1, 0, planar},
    };
    for (const Processor& p : processorsUnderTest())
        for (int pi = 0; pi < 8; ++pi) {
            const Path& path = kPaths[pi];
            const CallSetup s = contiguousCall(path, frames, 1200u + pi);
            for (const SharedLayout& l : layouts) {
                CAPTURE(p.name);
                CAPTURE(path);
                const std::string caseName = l.name;
                CAPTURE(caseName);
                // Single-frame calls define the expected result, since nothing can be read ahead
                // across a call. Where frame 0 writes over the inputs of frame 1, frame 1 must
                // process that output; a member that loads several frames before storing gets the
                // old samples and differs.
                SharedCall whole(s, l, frames), oneByOne(s, l, frames);
                whole.run(p, s, l, 0, frames);
                for (int32_t k = 0; k < frames; ++k)
                    oneByOne.run(p, s, l, k, 1);
                // Covers the gaps and margins as well as the samples.
                CHECK(whole.arena == oneByOne.arena);
                const std::string why = compareState(oneByOne.state, whole.state);
                CHECK_MESSAGE(why.empty(), why);
            }
        }
}

TEST_CASE(
    "DSSproc with one channel equals DSprocMono: 16-bit directly, float via two equal summed channels") {
    for (const Processor& p : processorsUnderTest())
        for (int trial = 0; trial < 30; ++trial) {
            CAPTURE(p.name);
            CAPTURE(trial);
            // 16-bit: both entry points add the first section's terms in the same order.
            CallSetup mono16 = contiguousCall(kPaths[0], 300, 700u + trial);
            CallSetup stereo16 = mono16;
            stereo16.entry = EntryPoint::Stereo;
            CallMemory a(mono16), b(stereo16);
            a.run(p);
            b.run(p);
            std::string why = compareCalls(a, b);
            CHECK_MESSAGE(why.empty(), why);

            // Float: DSSproc's order is that of DSprocMono's summed paths, whose mean of two equal samples is
            // the sample itself; the one result goes to both of DSprocMono's outputs.
            CallSetup stereoF = contiguousCall(kPaths[5], 300, 800u + trial);
            // A one-channel float call of DSprocMono would not do here: it adds the new sample's
            // term first, DSSproc the previous sample's, and the sums may round differently.
            CallSetup summedF = stereoF;
            summedF.entry = EntryPoint::Mono;
            summedF.channelCount = 2;
            summedF.in = separateLayout(300, true, 1, 1);
            summedF.out = separateLayout(300, true, 1, 1);
            summedF.input[1] = summedF.input[0];
            CallMemory c(stereoF), d(summedF);
            c.run(p);
            d.run(p);
            // The one-channel call has only channel 0 to compare; the check on channel 1 follows
            // separately.
            why = sameSamplesAndState(c, d, 1);
            CHECK_MESSAGE(why.empty(), why);
            CHECK(samples(d, 0) == samples(d, 1));
        }
}

TEST_CASE("linked stereo with two equal channels gives each channel the one-channel result") {
    for (const Processor& p : processorsUnderTest())
        for (const int32_t format : {kSampleFormatInt16, kSampleFormatFloat32})
            for (int trial = 0; trial < 20; ++trial) {
                CAPTURE(p.name);
                CAPTURE(format);
                CAPTURE(trial);
                // One channel: DSprocMono for 16-bit (same order of section 1), DSSproc for float.
                const Path& one = format == kSampleFormatInt16 ? kPaths[0] : kPaths[5];
                CallSetup single = contiguousCall(one, 200, 900u + trial);
                CallSetup linked = single;
                linked.entry = EntryPoint::Stereo;
                linked.channelCount = 2;
                linked.in = separateLayout(200, true, 1, 1);
                linked.out = separateLayout(200, true, 1, 1);
                linked.input[1] = linked.input[0];
                // Word 18 changes its meaning: with one channel it is the output peak, in linked
                // stereo the second channel's all-pass memory. The peaks move to words 21 and 22,
                // and are taken from single because word 18 of linked has just been overwritten.
                linked.state.words[18] = linked.state.words[15];
                linked.state.words[21] = linked.state.words[22] = single.state.words[18];
                CallMemory a(single), b(linked);
                a.run(p);
                b.run(p);
                CHECK(samples(b, 0) == samples(a, 0));
                CHECK(samples(b, 1) == samples(a, 0));
                // Words 0 to 15 mean the same in both modes; the others are compared across their
                // different positions.
                for (int k = 0; k < 16; ++k)
                    CHECK_MESSAGE(bitsOf(a.state.words[k]) == bitsOf(b.state.words[k]), "word " << k);
                CHECK(bitsOf(b.state.words[18]) == bitsOf(b.state.words[15]));
                CHECK(bitsOf(b.state.words[21]) == bitsOf(a.state.words[18]));
                CHECK(bitsOf(b.state.words[22]) == bitsOf(a.state.words[18]));
            }
}

TEST_CASE("linked stereo with one silent channel detects half the other channel") {
    for (const Processor& p : processorsUnderTest())
        for (int trial = 0; trial < 10; ++trial) {
            CAPTURE(p.name);
            CAPTURE(trial);
            CallSetup linked = contiguousCall(kPaths[7], 200, 950u + trial);
            // The detector input is (x + 0) * 0.5, which is what the one-channel call gets from
            // samples halved beforehand. Output samples, all-pass memories and output peaks are
            // not compared, as they follow the unhalved channel.
            linked.input[1].assign(200, 0);
            CallSetup half = linked;
            half.channelCount = 1;
            half.in = separateLayout(200, false, 1, 1);
            half.out = separateLayout(200, false, 1, 1);
            for (auto& v : half.input[0])
                v = bitsOf(floatOf(v) * 0.5f);
            CallMemory a(linked), b(half);
            a.run(p);
            b.run(p);
            // The detector, level, smoothers and minimum-gain meter: words 0 to 14.
            for (int k = 0; k < 15; ++k)
                CHECK_MESSAGE(bitsOf(a.state.words[k]) == bitsOf(b.state.words[k]), "word " << k);
        }
}

TEST_CASE("silence into a zeroed state settles near 1e-30 with the bias and stays exactly 0 without it") {
    for (const Processor& p : processorsUnderTest())
        for (const Path& path : kPaths)
            for (const int32_t listen : {0, 1}) {
                CAPTURE(p.name);
                CAPTURE(path);
                CAPTURE(listen);
                CallSetup s = plainCall(path, 2000, 1.0f);
                Random r(3);
                randomFilter(r, s.params);
                // Without input the all-pass memory follows v = 0.5 * v + bias, which settles at
                // twice the bias, about 2e-30 and well inside the limits checked below.
                s.params.splitCoefficient = -0.5f;
                s.params.listen = listen;
                // With equal rates the envelope closes a tenth of its distance to the level in
                // each frame, whichever direction it moves, so 2000 frames are ample.
                s.params.envelopeFalling = s.params.envelopeRising = 0.9f;
                const bool linked = path.entry == EntryPoint::Stereo && path.twoChannels;
                // Words 12 to 14 hold gains, which do not go to zero in silence, so they are
                // neither cleared nor checked.
                for (int k : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, 18, 21, 22})
                    if (linked || k <= 18) s.state.words[k] = 0.0f;
                CallMemory m(s);
                m.run(p);
                // Without linked stereo word 18 is a peak meter, so word 15 is simply listed
                // twice.
                const int memories[] = {15, linked ? 18 : 15};
                for (int k = 0; k < 12; ++k) {
                    const float v = m.state.words[k];
                    if (k < 2) {
                        CHECK(v == 0.0f); // the detection input itself is silent
                    } else if (p.bias) {
                        CHECK(std::fabs(v) < 1e-26f);
                        // Filter outputs may have either sign, so only their size is limited. The
                        // envelope and its peak come from a magnitude plus the bias and must be
                        // positive.
                        if (k == 10 || k == 11) CHECK(v > 1e-32f);
                    } else {
                        CHECK(bitsOf(v) == 0);
                    }
                }
                for (int k : memories) {
                    if (listen != 0 || !p.bias)
                        CHECK(bitsOf(m.state.words[k]) == 0); // listen leaves the memories alone
                    else
                        CHECK((m.state.words[k] > 1e-32f && m.state.words[k] < 1e-26f));
                }
                for (int c = 0; c < (path.twoChannels ? 2 : 1); ++c) {
                    // For 16-bit paths this stays 0 and the float checks below pass by themselves;
                    // the integer check does the work, as 1e-30 * 32768 truncates to 0.
                    const float last =
                        path.format == kSampleFormatFloat32 ? floatOf(m.output(c, 1999)) : 0.0f;
                    if (path.format == kSampleFormatInt16) CHECK(m.output(c, 1999) == 0);
                    if (!p.bias)
                        CHECK(bitsOf(last) == 0);
                    else
                        CHECK(std::fabs(last) < 1e-26f);
                }
            }
}
