// The hand-worked vectors: frames set up so that one rounding point or one order of addition decides the
// last bits, with the expected bits derived apart (hand_vectors.py). Every processor must reproduce them.
#include <doctest/doctest.h>

#include <cstring>
#include <string>

#include "harness.h"

using namespace enginetest;

namespace {

enum class TableKind { Constant, Ramp, Curve };

// One case in raw bit patterns, so that no decimal conversion can move a last bit. The arrays hold
// at most four frames for each channel, so `frames` must stay within 1 to 4. Both expectations
// start from the same parameters, state and input.
struct HandVector {
    const char* name;
    const char* path;
    TableKind table;
    int32_t frames;
    uint32_t params[30];
    uint32_t tableFill;
    uint32_t state[23];
    uint32_t input[2][4];
    struct Expected {
        uint32_t output[2][4];
        uint32_t state[23];
    } withBias, withoutBias;
};

const HandVector kVectors[] = {
#include "hand_vectors.inc"
};

const uint32_t kCurve[1024] = HAND_VECTOR_CURVE;

// The names stand in the order of `kPaths`: the position of a match is the index of its path, so a
// change to one list must be made in the other.
const Path& pathNamed(const std::string& name) {
    const char* names[8] = {"mono1_i16", "mono1_f32", "mono2_i16", "mono2_f32",
                            "st1_i16",   "st1_f32",   "st2_i16",   "st2_f32"};
    for (int i = 0; i < 8; ++i)
        if (name == names[i]) return kPaths[i];
    // FAIL throws and ends the test case; the return below only satisfies the compiler.
    FAIL("unknown path " << name);
    return kPaths[0];
}

// Equality is by bits, so 0x00000000 and 0x80000000 (plus and minus zero) count as different. Two
// NaNs match whatever their sign and payload: 0x7FC00000 equals 0xFFC00000 for float words, but
// not for 16-bit samples.
bool sameOrBothNan(uint32_t expected, uint32_t actual, bool isFloat) {
    if (expected == actual) return true;
    auto nan = [](uint32_t u) { return (u & 0x7F800000u) == 0x7F800000u && (u & 0x007FFFFFu) != 0; };
    return isFloat && nan(expected) && nan(actual);
}

} // namespace

TEST_CASE("hand-worked vectors: rounding points and orders of addition decide the last bits" *
          doctest::test_suite("rounding")) {
    for (const Processor& p : processorsUnderTest()) {
        for (const HandVector& v : kVectors) {
            const Path& path = pathNamed(v.path);
            CAPTURE(p.name);
            const std::string caseName = v.name;
            CAPTURE(caseName);
            CAPTURE(path);
            CallSetup setup = plainCall(path, v.frames);
            // Copies as many bytes as the parameter record holds, so that record may not outgrow
            // the 30 words. It must come before the table is set up, which reads `tableOffset`
            // from it.
            std::memcpy(&setup.params, v.params, sizeof setup.params);
            for (int k = 0; k < 23; ++k)
                setup.state.words[k] = floatOf(v.state[k]);
            setTableConstant(setup, floatOf(v.tableFill), setup.params.tableOffset);
            const int32_t first = setup.tableBase + setup.params.tableOffset;
            for (int32_t i = 0; i < 1024; ++i) {
                float g = floatOf(v.tableFill);
                // Runs from 1/1024 at index 0 to 1.0 at index 1023. Each step is exact in single
                // precision, so the entry read reveals the index.
                if (v.table == TableKind::Ramp) g = static_cast<float>(i + 1) / 1024.0f;
                if (v.table == TableKind::Curve) g = floatOf(kCurve[i]);
                setup.table[static_cast<size_t>(first + i)] = g;
            }
            for (int c = 0; c < 2; ++c)
                for (int32_t i = 0; i < v.frames; ++i)
                    setup.input[c][static_cast<size_t>(i)] = v.input[c][i];

            CallMemory m(setup);
            m.run(p);
            const HandVector::Expected& e = p.bias ? v.withBias : v.withoutBias;
            const bool isFloat = path.format == kSampleFormatFloat32;
            for (int c = 0; c < (path.twoChannels ? 2 : 1); ++c)
                for (int32_t i = 0; i < v.frames; ++i) {
                    const uint32_t got = m.output(c, i);
                    CHECK_MESSAGE(sameOrBothNan(e.output[c][i], got, isFloat),
                                  "output " << c << "/" << i << ": expected " << hexWord(e.output[c][i])
                                            << ", got " << hexWord(got));
                }
            // State words are floats on every path, hence the fixed `true` below, even where the
            // samples are 16-bit.
            for (int k = 0; k < 23; ++k) {
                const uint32_t got = bitsOf(m.state.words[k]);
                CHECK_MESSAGE(sameOrBothNan(e.state[k], got, true),
                              "state word " << k << ": expected " << hexWord(e.state[k]) << ", got "
                                            << hexWord(got));
            }
        }
    }
}
