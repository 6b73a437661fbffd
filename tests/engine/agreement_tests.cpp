// Randomised blocks through a member and through the reference model, compared bit for bit: every output
// sample, every gap between samples, every input sample and all 23 state words.
#include <doctest/doctest.h>

#include <cmath>

#include "harness.h"

using namespace enginetest;

namespace {

// The same path, block and salt give the same seed, so a seed printed in a failure rebuilds the
// same call. The salt sets the tests' sequences apart, and adding 1 keeps the multiplier from
// being zero for salt 0. Multiplication binds tighter than ^ and wraps as unsigned: salt 1, path
// 1, block 0 gives 0x3C6EF372 ^ 7919.
uint32_t seedFor(int path, int block, uint32_t salt) {
    return 0x9E3779B9u * (salt + 1) ^ (path * 7919u + block * 104729u);
}

// What must hold of any finished call regardless of the arithmetic.
std::string checkInvariants(const CallMemory& m, const ProcessState& before) {
    const CallSetup& s = m.setup();
    // An in-place call writes its output into the input arena, so for it the mask check below does
    // this work instead.
    if (!s.inPlace && m.inArena != m.inArenaBefore) return "an input sample was written";
    const std::vector<bool> mask = m.outputMask();
    const std::vector<uint8_t>& after = s.inPlace ? m.inArena : m.outArena;
    const std::vector<uint8_t>& start = s.inPlace ? m.inArenaBefore : m.outArenaBefore;
    for (size_t i = 0; i < after.size(); ++i)
        if (!mask[i] && after[i] != start[i])
            return "a byte no output sample addresses was written, at " + std::to_string(i);
    const bool linked = s.entry == EntryPoint::Stereo && s.twoChannels();
    const int unused[] = {16, 17, 19, 20, 21, 22};
    for (int k : unused) {
        // Linked stereo keeps its two output peaks in words 21 and 22, so only there may they
        // change.
        if (linked && k >= 21) continue;
        if (bitsOf(m.state.words[k]) != bitsOf(before.words[k]))
            return "unused state word " + std::to_string(k) + " changed";
    }
    // Zero and negative counts both mean no frames, yet framesProcessed must still hold the count
    // as given: -3 comes back as -3, not 0.
    const bool ran = s.frameCount > 0;
    if (!ran && compareState(before, m.state).size()) return "a call without frames changed the state";
    if (m.framesProcessed != s.frameCount) return "framesProcessed is not frameCount";
    // Meters only ever grow (peaks) or fall (minimum gain).
    auto grows = [](float was, float now) { return std::isnan(was) || std::isnan(now) || now >= was; };
    if (!grows(before.words[11], m.state.words[11])) return "envelopePeak fell";
    // The arguments are swapped, so this passes when the new minimum is not above the old one. A
    // NaN on either side passes as well, since it has no order to check.
    if (!grows(m.state.words[14], before.words[14])) return "minGain rose";
    // Outside linked stereo word 18 is the one output peak and is simply checked twice. In linked
    // stereo it is an all-pass memory that may fall, so it must stay out of this list.
    const int peaks[] = {linked ? 21 : 18, linked ? 22 : 18};
    for (int k : peaks)
        if (!grows(before.words[k], m.state.words[k])) return "an output peak meter fell";
    return {};
}

void agreeOnRandomBlocks(const Regime& regime, int blocksPerPath, int32_t maxFrames, uint32_t salt) {
    for (const Processor& p : processorsUnderTest()) {
        if (p.isReference) continue;
        const Processor model = referenceFor(p);
        for (int pi = 0; pi < 8; ++pi) {
            const Path& path = kPaths[pi];
            int failures = 0;
            for (int block = 0; block < blocksPerPath && failures < 3; ++block) {
                const uint32_t seed = seedFor(pi, block, salt);
                Random r(seed);
                const CallSetup setup = randomCall(r, path, regime, maxFrames);
                // Both memories are built from one setup, so the model and the tested processor
                // start from the same samples, table and state.
                CallMemory expected(setup), actual(setup);
                expected.run(model);
                actual.run(p);
                std::string why = compareCalls(expected, actual, regime.extreme, p.subnormalsMayDiffer);
                // The invariants are checked on the tested processor alone, and only after a clean
                // comparison, so the first reason found is the one reported. Three failures end a
                // path, which keeps a broken path from flooding the log.
                if (why.empty()) why = checkInvariants(actual, setup.state);
                if (!why.empty()) {
                    ++failures;
                    FAIL_CHECK(std::string(path.name)
                               << ", seed " << seed << ": " << why << "\n  " << describeCall(setup));
                }
            }
            CHECK(failures == 0);
        }
    }
}

} // namespace

TEST_CASE("random blocks on every path agree with the reference model bit for bit") {
    agreeOnRandomBlocks(Regime{}, 1500, 300, 1);
}

TEST_CASE("long random blocks agree with the reference model bit for bit") {
    agreeOnRandomBlocks(Regime{}, 40, 6000, 2);
}

TEST_CASE("huge, infinite and NaN samples and zero b0 agree with the reference model up to NaN payloads") {
    Regime extreme;
    extreme.extreme = true;
    agreeOnRandomBlocks(extreme, 300, 200, 3);
}

TEST_CASE("streams of blocks carry the state from call to call, with parameter changes between calls") {
    for (const Processor& p : processorsUnderTest()) {
        if (p.isReference) continue;
        const Processor model = referenceFor(p);
        for (int pi = 0; pi < 8; ++pi) {
            const Path& path = kPaths[pi];
            Random r(seedFor(pi, 0, 4));
            CallSetup settings = randomCall(r, path, Regime{}, 256);
            ProcessState carried = settings.state;
            for (int block = 0; block < 60; ++block) {
                Random br(seedFor(pi, block + 1, 5));
                CallSetup next = randomCall(br, path, Regime{}, 256);
                // This hits blocks 3, 7, 11 and so on up to 59, which makes 15 changes in a stream
                // of 60.
                if (block % 4 == 3) { // now and then the host changes the settings between two calls
                    settings.params = next.params;
                    randomTable(br, settings);
                }
                // Only the samples, layout and other per-call choices of the fresh draw survive.
                // Parameters, table and tableBase belong together and come from the settings in
                // force, and the state comes from the previous call.
                next.params = settings.params;
                next.table = settings.table;
                next.tableBase = settings.tableBase;
                next.state = carried;
                CallMemory expected(next), actual(next);
                expected.run(model);
                actual.run(p);
                const std::string why = compareCalls(expected, actual, false, p.subnormalsMayDiffer);
                if (!why.empty()) {
                    FAIL_CHECK(std::string(path.name)
                               << ", block " << block << ": " << why << "\n  " << describeCall(next));
                    // Once a block disagrees the carried state is no longer trustworthy, so later
                    // blocks would only repeat the same failure.
                    break;
                }
                carried = actual.state;
            }
        }
    }
}
