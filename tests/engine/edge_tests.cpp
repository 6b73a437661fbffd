// Edge values of the output stage, the table index and the sample conversions, as tables of hand-worked
// cases, and unity gain: every 16-bit sample must come back unchanged. Runs on every processor and path.
#include <doctest/doctest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "fpu_control.h"
#include "harness.h"

using namespace enginetest;

namespace {

constexpr uint32_t kCeilingBits = 0x3F7FFFEF;
constexpr uint32_t kNan = 0x7FC00000;
constexpr float kInf = std::numeric_limits<float>::infinity();

// A call whose listen output is exactly `value`: section 1 stores `value` as its b0, the detection sample is
// 0.5 on every path, so d = value, and value + bias = value for every value far above the bias.
CallSetup listenTo(const Path& path, float value) {
    CallSetup s = plainCall(path, 1);
    s.params.detectFilter[0].b0 = value;
    s.params.listen = 1;
    const uint32_t half = path.format == kSampleFormatInt16 ? sampleBits(16384) : bitsOf(0.5f);
    s.input[0][0] = s.input[1][0] = half;
    return s;
}

int outputMeterWord(const Path& path) {
    return path.entry == EntryPoint::Stereo && path.twoChannels ? 21 : 18;
}

bool isNan(uint32_t u) { return (u & 0x7F800000u) == 0x7F800000u && (u & 0x007FFFFFu) != 0; }

} // namespace

TEST_CASE("output stage: meter before the clip, clip to the ceiling and -1, conversion toward zero" *
          doctest::test_suite("rounding")) {
    struct Case {
        float o;
        uint32_t floatOut; // bits written as a float sample
        int16_t int16Out;
        float meter; // output peak afterwards, from 0
    };
    const float justBelowOne = std::nextafter(1.0f, 0.0f);
    const Case cases[] = {
        {1.0f, kCeilingBits, 32767, 1.0f},
        {1.2f, kCeilingBits, 32767, 1.2f},
        {5.0f, kCeilingBits, 32767, 5.0f},
        {0.9999995f, bitsOf(0.9999995f), 32767, 0.9999995f}, // between the ceiling and 1.0: unchanged
        {justBelowOne, bitsOf(justBelowOne), 32767, justBelowOne},
        {floatOf(kCeilingBits), kCeilingBits, 32767, floatOf(kCeilingBits)},
        {-1.0f, bitsOf(-1.0f), -32768, 1.0f},
        {-1.5f, bitsOf(-1.0f), -32768, 1.5f},
        {std::nextafter(-1.0f, -2.0f), bitsOf(-1.0f), -32768, std::nextafter(1.0f, 2.0f)},
        {-justBelowOne, bitsOf(-justBelowOne), -32767, justBelowOne}, // -32767.98 truncates to -32767
        {0.5f, bitsOf(0.5f), 16384, 0.5f},
        {0.00003f, bitsOf(0.00003f), 0, 0.00003f},   // 0.98 of a step
        {-0.00001f, bitsOf(-0.00001f), 0, 0.00001f}, // -0.33 of a step: toward zero, not down
        {1.0f / 32768, bitsOf(1.0f / 32768), 1, 1.0f / 32768},
        {-1.0f / 32768, bitsOf(-1.0f / 32768), -1, 1.0f / 32768},
        {-1.5f / 32768, bitsOf(-1.5f / 32768), -1, 1.5f / 32768},
        {0.75f, bitsOf(0.75f), 24576, 0.75f},
        {kInf, kCeilingBits, 32767, kInf},
        {-kInf, bitsOf(-1.0f), -32768, kInf},
        {floatOf(kNan), kNan, 0,
         floatOf(kNan)}, // a NaN passes the clip; 16-bit stores the low half of INT32_MIN
    };
    for (const Processor& p : processorsUnderTest())
        for (const Path& path : kPaths)
            for (const Case& c : cases) {
                CAPTURE(p.name);
                CAPTURE(path);
                CAPTURE(c.o);
                CallMemory m(listenTo(path, c.o));
                m.run(p);
                for (int ch = 0; ch < (path.twoChannels ? 2 : 1); ++ch) {
                    const uint32_t got = m.output(ch, 0);
                    if (path.format == kSampleFormatFloat32)
                        CHECK(((got == c.floatOut) || (isNan(got) && isNan(c.floatOut))));
                    else
                        CHECK(got == sampleBits(c.int16Out));
                }
                const uint32_t meter = bitsOf(m.state.words[outputMeterWord(path)]);
                CHECK(((meter == bitsOf(c.meter)) || (isNan(meter) && isNan(bitsOf(c.meter)))));
            }
}

TEST_CASE("table index: truncation, the clamp to 1023, and levels beyond the conversion select entry 0" *
          doctest::test_suite("rounding")) {
    struct Case {
        float level; // the envelope e (both level coefficients 0, so e = |d| + bias)
        int32_t scale;
        int32_t index;
    };
    const Case cases[] = {
        {1021.9f, 1, 1022}, // 1022.4
        {1022.0f, 1, 1022}, // 1022.5 truncates, whatever a rounding would do
        {1021.5f, 1, 1022}, // exactly 1022.0
        {1022.25f, 1, 1022},
        {1022.5f, 1, 1023}, // 1023.0
        {4999.5f, 1, 1023}, // 5000
        {5.2f, 1, 5},       // 5.7
        {0.25f, 2, 1},      // exactly 1.0
        {0.2499f, 2, 0},
        {0.0f, 1024, 0},
        {0.5f, 0, 0},
        {1.0f, INT32_MAX, 1023},                    // 2147483647.5 converts to INT32_MAX
        {std::nextafter(1.0f, 2.0f), INT32_MAX, 0}, // beyond INT32_MAX: INT32_MIN, then 0
        {2147483520.0f, 1, 1023},                   // the largest float below 2^31, plus 0.5
        {2147483648.0f, 1, 0},                      // 2^31 + 0.5
        {kInf, 1, 0},
        {floatOf(kNan), 1, 0},
        {5.0f, -1, 0},        // -4.5 truncates to -4, clamped up to 0
        {1.0f, INT32_MIN, 0}, // -2147483647.5: representable, negative
        {3e9f, -1, 0},        // below INT32_MIN: not representable
        {-7.0f, 1, 7},        // the level is |d|
    };
    for (const Processor& p : processorsUnderTest())
        for (const Path& path : kPaths)
            for (const Case& c : cases) {
                CAPTURE(p.name);
                CAPTURE(path);
                CAPTURE(c.level);
                CAPTURE(c.scale);
                CallSetup s = listenTo(path, c.level);
                s.params.tableScale = c.scale;
                const int32_t first = s.tableBase + s.params.tableOffset;
                for (int32_t i = 0; i < 1024; ++i)
                    s.table[static_cast<size_t>(first + i)] = static_cast<float>(i + 1);
                s.state.words[12] = s.state.words[13] = 0.0f;
                CallMemory m(s);
                m.run(p);
                // Both smoothers jump to the table entry, which is the index plus one.
                CHECK(m.state.words[12] == static_cast<float>(c.index + 1));
                CHECK(m.state.words[13] == static_cast<float>(c.index + 1));
            }
}

TEST_CASE("tableOffset 100 reads entry 100 for index 0 and entry 1123 for index 1023, nothing around them") {
    for (const Processor& p : processorsUnderTest())
        for (const Path& path : kPaths)
            for (const float level : {0.0f, 1e6f}) {
                CAPTURE(p.name);
                CAPTURE(path);
                CallSetup s = listenTo(path, level);
                s.params.tableOffset = 100;
                s.table.assign(1124 + 16, floatOf(kNan));
                s.tableBase = 0;
                s.table[100] = 0.25f;
                s.table[1123] = 0.75f;
                for (int32_t i = 101; i < 1123; ++i)
                    s.table[static_cast<size_t>(i)] = 0.5f;
                s.state.words[12] = s.state.words[13] = 0.0f;
                CallMemory m(s);
                m.run(p);
                CHECK(m.state.words[12] == (level == 0.0f ? 0.25f : 0.75f));
            }
}

TEST_CASE("16-bit input conversion: every sample, and every sum of two, divided exactly") {
    for (const Processor& p : processorsUnderTest()) {
        CAPTURE(p.name);
        int wrong = 0;
        for (const Path& path : kPaths) {
            if (path.format != kSampleFormatInt16) continue;
            const bool summed = path.twoChannels;
            const int32_t lo = summed ? -65536 : -32768, hi = summed ? 65534 : 32767;
            CallMemory m(plainCall(path, 1));
            const ProcessState start = m.state;
            for (int32_t v = lo; v <= hi && wrong < 5; ++v) {
                // Two samples whose sum is v, both within range whatever v is.
                const int32_t l = summed ? (v >> 1) : v, r = v - l;
                m.state = start;
                m.setInput(0, 0, sampleBits(static_cast<int16_t>(l)));
                if (summed) m.setInput(1, 0, sampleBits(static_cast<int16_t>(r)));
                m.run(p);
                const ProcessState& got = m.state;
                // The detection history holds the converted sample (for two channels, their mean).
                const float expected =
                    summed ? static_cast<float>(v) / 65536.0f : static_cast<float>(v) / 32768.0f;
                if (got.words[1] != expected) {
                    ++wrong;
                    FAIL_CHECK(std::string(path.name)
                               << ": sample(s) " << l << (summed ? " + " + std::to_string(r) : "")
                               << " converted to " << got.words[1]);
                }
            }
        }
        CHECK(wrong == 0);
    }
}

// With every table entry 1 the applied gain is 1 and the output is the input again: every 16-bit sample, the
// two channels of a linked pair running in opposite directions through the range; and float samples below
// full scale.
TEST_CASE("unity gain returns every sample unchanged" * doctest::test_suite("rounding")) {
    struct Case {
        int32_t format;
        int32_t frames;
        uint32_t seed;
        float split;
        bool smoothers; // moving smoothers and nonzero meters, else the plain call's
    };
    const Case cases[] = {
        {kSampleFormatInt16, 65536, 77, -0.6f, true},
        {kSampleFormatFloat32, 4096, 78, 0.45f, false},
    };
    for (const Case& c : cases)
        for (const Processor& p : processorsUnderTest())
            for (const Path& path : kPaths) {
                if (path.format != c.format) continue;
                CAPTURE(p.name);
                CAPTURE(path);
                Random r(c.seed);
                CallSetup s = plainCall(path, c.frames, 1.0f);
                randomFilter(r, s.params);
                s.params.splitCoefficient = c.split;
                if (c.smoothers) {
                    s.params.smoother1Rising = s.params.smoother2Rising = 0.99f;
                    s.params.smoother1Falling = s.params.smoother2Falling = 0.9f;
                    s.state.words[15] = s.state.words[18] = 0.3f;
                }
                for (int ch = 0; ch < 2; ++ch)
                    for (int32_t i = 0; i < c.frames; ++i) {
                        // The second channel runs backwards through the 16-bit range.
                        const int32_t v = ch == 0 ? i - 32768 : 32767 - i;
                        s.input[ch][static_cast<size_t>(i)] =
                            c.format == kSampleFormatInt16
                                ? sampleBits(static_cast<int16_t>(v))
                                : bitsOf(static_cast<float>(r.uniform(-0.999, 0.999)));
                    }
                // DSprocMono sums the two channels: equal ones come back as they went in.
                if (path.entry == EntryPoint::Mono) s.input[1] = s.input[0];
                CallMemory m(s);
                m.run(p);
                int wrong = 0;
                for (int ch = 0; ch < (path.twoChannels ? 2 : 1); ++ch)
                    for (int32_t i = 0; i < c.frames; ++i) {
                        const uint32_t want = s.input[ch][static_cast<size_t>(i)];
                        if (m.output(ch, i) != want && ++wrong <= 5)
                            FAIL_CHECK("channel " << ch << " frame " << i << ": " << hexWord(want)
                                                  << " came back as " << hexWord(m.output(ch, i)));
                    }
                CHECK(wrong == 0);
                CHECK(m.state.words[12] == 1.0f);
                CHECK(m.state.words[14] == 1.0f);
            }
}

// A float output whose working value is 1 - 2^-26 rounds to 1.0 in single precision: a member that rounds
// before the clip sees 1.0 and writes kOutputCeiling; a held-precision one sees a value below 1.0, does not
// clip, and writes the rounded 1.0. On both float paths of both entry points, listening and not.
TEST_CASE("a working value just below 1.0: kOutputCeiling where the value is rounded first, else 1.0") {
    const float x = 1.0f - 0x1p-24f;
    for (const Processor& p : processorsUnderTest())
        for (const Path& path : kPaths)
            for (const bool listen : {true, false}) {
                if (path.format != kSampleFormatFloat32) continue;
                CAPTURE(p.name);
                CAPTURE(path);
                CAPTURE(listen);
                CallSetup s = plainCall(path, 1, listen ? 1.0f : 0.5f);
                if (listen) {
                    // d = x + (3 * 2^-20 * 2^-5) / 2 = 1 - 2^-26, from the first section's feedback term.
                    s.params.listen = 1;
                    s.params.detectFilter[0].a1 = -3.0f * 0x1p-21f;
                    s.state.words[3] = 0x1p-5f;
                } else {
                    // g = 1/2, s = 0 and an all-pass memory of 1 + 2^-23 give ((x + a) + g (x - a)) / 2 =
                    // (2 - 2^-25) / 2.
                    s.params.splitCoefficient = 0.0f;
                    s.state.words[15] = s.state.words[18] = 1.0f + 0x1p-23f;
                }
                s.input[0][0] = s.input[1][0] = bitsOf(x);
                CallMemory m(s);
                m.run(p);
                const uint32_t want = p.heldPrecision ? bitsOf(1.0f) : kCeilingBits;
                for (int c = 0; c < (path.twoChannels ? 2 : 1); ++c)
                    CHECK_MESSAGE(m.output(c, 0) == want, "channel " << c << ": " << hexWord(m.output(c, 0)));
            }
}

// The x87 precision setting is the caller's: a first-section sum of 1 + 2^-24 + 2^-61 keeps its last term
// only with 64 bits, and that decides the tie of its rounding to single precision (to even, or up) in the
// stored section output and in the listen output. Double arithmetic on the SSE unit always drops it.
TEST_CASE("the caller's x87 precision decides a rounding tie, in the x87 members only" *
          doctest::test_suite("precision_setting")) {
    for (const Processor& p : processorsUnderTest())
        for (const Path& path : kPaths) {
            if (path.format != kSampleFormatFloat32 || path.twoChannels) continue;
            CAPTURE(p.name);
            CAPTURE(path);
            CallSetup s = plainCall(path, 1);
            s.params.listen = 1;
            s.params.detectFilter[0].b2 = 0x1p-26f;
            s.params.detectFilter[0].a2 = -0x1p-31f;
            s.state.words[0] = 1.0f;
            s.state.words[2] = 0x1p-31f;
            s.input[0][0] = s.input[1][0] = bitsOf(0.5f);
            CallMemory m(s);
            m.run(p);
            const uint16_t control = p.x87Control != 0 ? p.x87Control : readX87Control();
            const bool extended = p.x87Double && (control & 0x0300) == 0x0300;
            CHECK(m.output(0, 0) == bitsOf(extended ? 0.5f + 0x1p-24f : 0.5f));
            CHECK(bitsOf(m.state.words[3]) == bitsOf(extended ? 1.0f + 0x1p-23f : 1.0f));
        }
}
