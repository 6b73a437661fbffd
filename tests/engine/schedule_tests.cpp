// The check that decides whether a block may run pipelined, compiled from the engine's own header, against
// a byte-by-byte oracle: it must see every output byte that a later frame reads (else the pipeline would
// read the input before the earlier frame wrote it), and for channels of one stride see nothing else. Only
// addresses are compared; no sample is read or written, so the buffers are made-up addresses.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "DSSchedule.h"

namespace {

using ds::outputsFeedLaterFrames;

// A made-up address well inside the address space, far from both of its ends.
constexpr int64_t kBase = int64_t{1} << 24;
// The highest index is itself an entry, hence the + 1; each entry is a four-byte float.
constexpr int64_t kTableBytes = (kMaxGainIndex + 1) * 4;

struct Channel {
    // A negative stride puts later frames at lower addresses, so this need not be the channel's
    // lowest byte.
    int64_t address; // of frame 0's sample
    // Zero is allowed and makes every frame use the same sample.
    int32_t stride;  // in samples
};

// The format is 16-bit even in four-byte cases: the check is given the sample size as an argument
// of its own.
ChannelBuffer bufferOf(const Channel& c) {
    return ChannelBuffer{reinterpret_cast<void*>(static_cast<uintptr_t>(c.address)), c.stride,
                         kSampleFormatInt16, 0, 0};
}

struct Call {
    std::vector<Channel> in, out;
    int32_t frames;
    uint32_t size; // bytes a sample
    // 1 MiB above kBase, clear of the small layouts; the rows that test the table place their
    // output relative to this distance.
    int64_t table = kBase + (int64_t{1} << 20);

    bool check() const {
        std::vector<ChannelBuffer> i, o;
        for (const Channel& c : in)
            i.push_back(bufferOf(c));
        for (const Channel& c : out)
            o.push_back(bufferOf(c));
        return outputsFeedLaterFrames(i.data(), static_cast<int>(i.size()), o.data(),
                                      static_cast<int>(o.size()), frames, size,
                                      reinterpret_cast<const float*>(static_cast<uintptr_t>(table)));
    }
};

// Widening the stride first keeps the whole product in 64-bit signed arithmetic, so a negative
// stride stays negative although size is unsigned. Stride -2, frame 3 and four-byte samples give
// address - 24.
int64_t sampleAt(const Channel& c, int32_t frame, uint32_t size) {
    return c.address + int64_t{c.stride} * frame * size;
}

// The ends are exclusive: ranges that only touch do not meet, so an output ending at the table's
// first byte is allowed.
bool bytesMeet(int64_t a, int64_t aEnd, int64_t b, int64_t bEnd) { return a < bEnd && b < aEnd; }

// The oracle: some frame's output sample shares a byte with the gain table or with a later frame's input.
bool outputReachesLaterFrame(const Call& call) {
    for (const Channel& o : call.out)
        for (int32_t j = 0; j < call.frames; ++j) {
            const int64_t w = sampleAt(o, j, call.size);
            // The table counts against every frame's output, even the last or only one, because
            // this test does not depend on a later frame existing.
            if (bytesMeet(w, w + call.size, call.table, call.table + kTableBytes)) return true;
            for (const Channel& i : call.in)
                for (int32_t k = j + 1; k < call.frames; ++k) {
                    // Starting k at j + 1 leaves out the frame's own input, which is why plain
                    // in-place processing passes. With stride 0 and two frames, frame 0's output
                    // covers frame 1's input and is caught.
                    const int64_t r = sampleAt(i, k, call.size);
                    if (bytesMeet(w, w + call.size, r, r + call.size)) return true;
                }
        }
    return false;
}

// Whether two channels of different strides cover meeting byte ranges, where the check stays cautious.
bool differentStridesMeet(const Call& call) {
    // Gives the half-open span from the lowest to the highest byte touched, gaps between strided
    // samples included. With a negative stride the last frame is the low end: stride -2, 64 frames
    // and four-byte samples span address - 504 to address + 4.
    auto range = [&](const Channel& c, int64_t& lo, int64_t& hi) {
        const int64_t a = sampleAt(c, 0, call.size), b = sampleAt(c, call.frames - 1, call.size);
        lo = a < b ? a : b;
        hi = (a < b ? b : a) + call.size;
    };
    for (const Channel& o : call.out)
        for (const Channel& i : call.in) {
            int64_t ol, oh, il, ih;
            range(o, ol, oh);
            range(i, il, ih);
            // Meeting spans need not share a byte, since one channel may fall into the other's
            // gaps; the random test therefore demands no exact answer here.
            if (o.stride != i.stride && bytesMeet(ol, oh, il, ih)) return true;
        }
    return false;
}

} // namespace

TEST_CASE("buffers a host lays out: which of them must run frame by frame") {
    const int64_t b = kBase;
    struct Case {
        const char* name;
        Call call;
        bool feeds;
    };
    // Each call lists inputs, outputs, frames and sample size, leaving the table at its default.
    // Offsets are in bytes: with 64 four-byte frames, an output 256 bytes on starts just past the
    // last input, while at 252 frame 0 writes what frame 63 reads. At stride 2, an output 6 bytes
    // on covers bytes 6 to 10 and so meets frame 1's input at 8.
    const Case cases[] = {
        {"interleaved 16-bit in place", {{{b, 2}, {b + 2, 2}}, {{b, 2}, {b + 2, 2}}, 64, 2}, false},
        {"interleaved float in place", {{{b, 2}, {b + 4, 2}}, {{b, 2}, {b + 4, 2}}, 4096, 4}, false},
        {"interleaved float in place, backwards",
         {{{b, -2}, {b + 4, -2}}, {{b, -2}, {b + 4, -2}}, 64, 4},
         false},
        {"interleaved, channels swapped", {{{b, 2}, {b + 4, 2}}, {{b + 4, 2}, {b, 2}}, 64, 4}, false},
        {"two channels of four interleaved, in place",
         {{{b, 4}, {b + 4, 4}}, {{b, 4}, {b + 4, 4}}, 64, 4},
         false},
        {"two channels of four, the second one frame on",
         {{{b, 4}, {b + 16, 4}}, {{b, 4}, {b + 16, 4}}, 64, 4},
         true},
        {"planar in place", {{{b, 1}, {b + 400, 1}}, {{b, 1}, {b + 400, 1}}, 100, 4}, false},
        {"output one frame ahead of its input", {{{b, 1}}, {{b + 4, 1}}, 64, 4}, true},
        {"output one frame behind its input", {{{b + 4, 1}}, {{b, 1}}, 64, 4}, false},
        {"output one frame ahead, two frames", {{{b, 1}}, {{b + 4, 1}}, 2, 4}, true},
        {"output one frame ahead, one frame", {{{b, 1}}, {{b + 4, 1}}, 1, 4}, false},
        {"output a whole block ahead", {{{b, 1}}, {{b + 256, 1}}, 64, 4}, false},
        {"output a block ahead but for one frame", {{{b, 1}}, {{b + 252, 1}}, 64, 4}, true},
        {"interleaved output half a sample on", {{{b, 2}}, {{b + 2, 2}}, 64, 4}, false},
        {"interleaved output one and a half samples on", {{{b, 2}}, {{b + 6, 2}}, 64, 4}, true},
        {"contiguous output half a sample on", {{{b, 1}}, {{b + 2, 1}}, 64, 4}, true},
        {"contiguous output half a sample back", {{{b + 2, 1}}, {{b, 1}}, 64, 4}, false},
        {"16-bit output one byte on", {{{b, 1}}, {{b + 1, 1}}, 64, 2}, true},
        {"one sample for every frame, two frames", {{{b, 0}}, {{b, 0}}, 2, 4}, true},
        {"one sample for every frame, one frame", {{{b, 0}}, {{b, 0}}, 1, 4}, false},
        {"a constant input beside the output", {{{b - 4, 0}}, {{b, 1}}, 64, 4}, false},
        {"a constant input under a later frame's output", {{{b + 8, 0}}, {{b, 1}}, 64, 4}, true},
        {"planar input under an interleaved output", {{{b, 1}}, {{b, 2}}, 64, 4}, true},
        {"different strides side by side", {{{b, 1}}, {{b + 256, 2}}, 64, 4}, false},
        {"output over the gain table", {{{b, 1}}, {{b + (1 << 20) - 8, 1}}, 4, 4}, true},
        {"output ending where the gain table begins", {{{b, 1}}, {{b + (1 << 20) - 16, 1}}, 4, 4}, false},
        {"output beginning where the gain table ends",
         {{{b, 1}}, {{b + (1 << 20) + kTableBytes, 1}}, 4, 4},
         false},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        // Holding the oracle to the expected answer as well tells a wrong row from a wrong check.
        CHECK(outputReachesLaterFrame(c.call) == c.feeds);
        CHECK(c.call.check() == c.feeds);
    }
}

// The oracle is not consulted: its 64-bit products would overflow on the extreme strides, and its
// loops would not finish in useful time.
TEST_CASE("a channel reaching past either end of the address space runs frame by frame") {
    // With four-byte pointers this is one past the last address. A channel starting 64 bytes below
    // it with 64 four-byte frames runs 192 bytes beyond.
    constexpr int64_t kEnd = sizeof(uintptr_t) == 4 ? int64_t{1} << 32 : int64_t{1} << 62;
    const Channel apart{kBase, 1};
    const Call calls[] = {
        {{apart}, {{kEnd - 64, 1}}, 64, 4},
        {{apart}, {{64, -1}}, 64, 4},
        {{{kEnd - 64, 1}}, {{kBase + 4096, 1}}, 64, 4},
        {{apart}, {{kBase + 4096, INT32_MAX}}, INT32_MAX, 4},
        {{apart}, {{kBase + 4096, INT32_MIN}}, INT32_MAX, 4},
        {{{kBase + 4096, INT32_MIN}}, {{kBase, 1}}, INT32_MAX, 2},
    };
    // The expected answer is true because of the reach alone; in the first three calls no output
    // byte is a later frame's input.
    for (const Call& c : calls)
        CHECK(c.check());
}

TEST_CASE("random layouts: every output a later frame reads is caught, and nothing else for one stride") {
    // The fixed seed repeats the same layouts on each run with one standard library, so a captured
    // trial number identifies a failure.
    std::mt19937 random(7);
    auto integer = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    int sameStride = 0, feeding = 0;
    for (int trial = 0; trial < 200000; ++trial) {
        Call call;
        call.size = integer(0, 1) != 0 ? 4 : 2;
        call.frames = integer(1, 12);
        const int channels = integer(1, 2);
        const bool oneStride = integer(0, 1) != 0;
        const int32_t stride = integer(-4, 4);
        // Byte offsets inside a small window, whole samples more often than not.
        auto place = [&]() {
            // Two draws in three step by whole samples; the rest step by single bytes and produce
            // partly overlapping samples.
            const int64_t step = integer(0, 2) != 0 ? call.size : 1;
            return Channel{kBase + step * integer(-24, 24), oneStride ? stride : integer(-4, 4)};
        };
        for (int c = 0; c < channels; ++c) {
            call.in.push_back(place());
            call.out.push_back(place());
        }
        // One trial in ten moves the table near the channels, from ending 64 bytes below kBase to
        // starting 64 bytes above it, so outputs can hit its start, middle or end.
        if (integer(0, 9) == 0) call.table = kBase + integer(-kTableBytes - 64, 64);
        const bool expected = outputReachesLaterFrame(call);
        const bool judged = call.check();
        CAPTURE(trial);
        // A missed dependency is an error for any strides; the opposite mistake is judged only
        // below.
        if (expected) CHECK(judged);
        // Despite the counter's name, this also admits mixed strides whose spans stay apart, where
        // the answer must be exact too.
        if (!differentStridesMeet(call)) {
            CHECK(judged == expected);
            ++sameStride;
        }
        feeding += expected;
    }
    // The layouts cover both answers, exactly judged, often.
    CHECK(sameStride > 50000);
    CHECK(feeding > 20000);
}
