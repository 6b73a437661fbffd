// Digital silence into a zeroed state block, on every path: the members without the bias must leave every
// recursive value and every output exactly 0; those with it must hold them at small normal values near
// 1e-30, block after block. Reads only what the members leave in the state block and the outputs.
#include <doctest/doctest.h>

#include <cfloat>
#include <cmath>
#include <sstream>

#include "family_host.h"
#include "test_design.h"

namespace family {
namespace {

constexpr int kBlocks = 48;
constexpr int kFrames = 512;
// Blocks from here on count as settled: by then every recursion has had 16384 frames to reach the bias.
constexpr int kSettledFrom = 32;

// The state words that hold recursive values on a path: section outputs, envelope and its peak, and the
// all-pass memories outside listen mode.
struct Words {
    std::vector<int> zeroInput; // the detection input's own history: silence itself
    std::vector<int> recursive; // settle near the bias
    std::vector<int> untouched; // all-pass memories in listen mode keep their zero
    std::vector<int> outputPeaks;
};

Words wordsOf(const Path& path) {
    Words w;
    w.zeroInput = {0, 1};
    for (int i = 2; i <= 11; ++i)
        w.recursive.push_back(i); // sections 1-4, envelope, envelope peak
    std::vector<int> allpass = path.stereoLayout() ? std::vector<int>{15, 18} : std::vector<int>{15};
    for (int i : allpass)
        (path.listen ? w.untouched : w.recursive).push_back(i);
    w.outputPeaks = path.stereoLayout() ? std::vector<int>{21, 22} : std::vector<int>{18};
    return w;
}

bool normalNearBias(float v) { return std::fabs(v) >= FLT_MIN && std::fabs(v) <= 1e-26f; }

std::string describe(const Member& m, const Path& p, int block, const char* what, int index, float v) {
    std::ostringstream s;
    s << m.name() << " " << p.name() << " block " << block << " " << what << " " << index << " = " << v;
    return s.str();
}

} // namespace

TEST_SUITE_BEGIN("silence");

TEST_CASE("silence into a zeroed state: exactly 0 without the bias, settled near 1e-30 with it") {
    const testdesign::Design design = testdesign::design(testdesign::defaultSettings());
    for (const auto& mp : members()) {
        const Member& m = *mp;
        int constantPaths = 0;
        std::string example;
        for (const Path& path : allPaths()) {
            const Words words = wordsOf(path);
            ProcessParams params = design.params;
            ProcessState state{}; // every word zero
            Block silent;
            silent.ch[0].assign(kFrames, 0.0f);
            if (path.channels == 2) silent.ch[1].assign(kFrames, 0.0f);
            ProcessState settledMin{}, settledMax{};
            bool allConstant = true;
            ProcessState previous{};
            for (int b = 0; b < kBlocks; ++b) {
                const BlockResult r = runBlock(m, path, silent, params, state, design.table, FloatEnv{});
                const bool settled = b >= kSettledFrom;
                for (int ch = 0; ch < path.channels; ++ch)
                    for (uint32_t w : r.out[ch]) {
                        if (path.int16 || !m.bias()) {
                            INFO(describe(m, path, b, "output word", ch, fromBits(w)));
                            REQUIRE(w == 0);
                        } else if (settled) {
                            const float o = fromBits(w);
                            INFO(describe(m, path, b, "output", ch, o));
                            // Listen mode outputs the detection signal plus the bias; otherwise the
                            // all-pass residue may cancel to zero.
                            REQUIRE((path.listen ? normalNearBias(o) : (o == 0.0f || normalNearBias(o))));
                        }
                    }
                for (int i : words.zeroInput)
                    REQUIRE(state.words[i] == 0.0f);
                for (int i : words.untouched)
                    REQUIRE(bits(state.words[i]) == 0);
                for (int i : words.recursive) {
                    const float v = state.words[i];
                    INFO(describe(m, path, b, "state word", i, v));
                    if (!m.bias())
                        REQUIRE(v == 0.0f);
                    else if (settled)
                        REQUIRE(normalNearBias(v));
                }
                for (int i : words.outputPeaks) {
                    // The meters see the output value before any conversion to 16 bits.
                    const float v = state.words[i];
                    INFO(describe(m, path, b, "output peak", i, v));
                    if (!m.bias())
                        REQUIRE(v == 0.0f);
                    else if (settled)
                        REQUIRE((path.listen ? normalNearBias(v) : (v == 0.0f || normalNearBias(v))));
                }
                if (settled) {
                    if (b > kSettledFrom)
                        for (int i : words.recursive)
                            if (bits(state.words[i]) != bits(previous.words[i])) allConstant = false;
                    for (int i : words.recursive) {
                        if (b == kSettledFrom || std::fabs(state.words[i]) < std::fabs(settledMin.words[i]))
                            settledMin.words[i] = state.words[i];
                        if (b == kSettledFrom || std::fabs(state.words[i]) > std::fabs(settledMax.words[i]))
                            settledMax.words[i] = state.words[i];
                    }
                }
                previous = state;
            }
            if (!m.bias()) continue;
            // Staying there: over the settled blocks no recursive value wanders by more than a few
            // percent.
            for (int i : words.recursive) {
                INFO(m.name() << " " << path.name() << " state word " << i << " between "
                              << settledMin.words[i] << " and " << settledMax.words[i]);
                CHECK(std::fabs(settledMax.words[i]) <= 1.05f * std::fabs(settledMin.words[i]));
            }
            constantPaths += allConstant;
            if (example.empty()) {
                std::ostringstream e;
                e << path.name() << " settles at " << state.words[3] << " (section 1), " << state.words[9]
                  << " (section 4), " << state.words[10] << " (envelope), " << state.words[15]
                  << " (all-pass)";
                example = e.str();
            }
        }
        if (m.bias())
            MESSAGE(m.name() << ": bit-constant once settled on " << constantPaths << " of "
                             << allPaths().size() << " paths; " << example);
    }
}

TEST_SUITE_END();
} // namespace family
