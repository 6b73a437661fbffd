// Every Linux member fed the same blocks, parameter blocks, states and tables on every path, compared with
// the reference member result by result: output samples (the gaps between strided samples included) and
// all 23 state words after every block. Counts and prints differences; never changes a member's input.
#include <doctest/doctest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "family_cases.h"

namespace family {
namespace {

constexpr int kCasesPerPath = 12;
constexpr int kBlocksPerCase = 5;

struct Material {
    Path path;
    std::vector<Case> cases;
};

const std::vector<Material>& material() {
    static const std::vector<Material> all = [] {
        std::vector<Material> v;
        unsigned seed = 1000;
        for (const Path& p : allPaths()) {
            CaseMaker maker(seed++);
            Material m{p, {}};
            for (int i = 0; i < kCasesPerPath; ++i)
                m.cases.push_back(maker.makeCase(p, kBlocksPerCase));
            v.push_back(std::move(m));
        }
        return v;
    }();
    return all;
}

// One member's results for every case of every path, each case's state carried from block to block as a
// host carries it.
using Run = std::vector<std::vector<std::vector<BlockResult>>>; // [path][case][block]

Run runAll(const Member& m, const FloatEnv& env) {
    Run run;
    for (const Material& mat : material()) {
        std::vector<std::vector<BlockResult>> perCase;
        for (const Case& c : mat.cases) {
            ProcessState st = c.state;
            std::vector<BlockResult> results;
            const float* table = c.table.data();
            for (const Block& b : c.blocks)
                results.push_back(runBlock(m, mat.path, b, c.params, st, table, env));
            perCase.push_back(std::move(results));
        }
        run.push_back(std::move(perCase));
    }
    return run;
}

const Run& referenceRun() {
    static const Run run = runAll(referenceMember(), FloatEnv{});
    return run;
}

FloatEnv x87Precision(uint16_t precision) {
    return {kMxcsrPowerUp, uint16_t((kX87Default & ~0x0300) | precision)};
}

// How two runs differ, result by result.
struct Differences {
    long results = 0;
    long differing = 0;
    long differingOutputs = 0, differingState = 0;
    long exactAwayFromZero = 0, awayFromZero = 0;
    long notCloseToZero = 0;        // differing pairs where a value is not close to zero
    std::map<int, long> highestBit; // float results: highest differing bit of the patterns
    std::map<int64_t, long> ulps;   // float results of one sign: distance in units in the last place
    int largestInt16Step = 0;
    std::string firstDifference;
    std::string firstFarDifference;

    std::string summary() const {
        std::ostringstream s;
        s << differing << " of " << results << " results differ (" << differingOutputs << " output samples, "
          << differingState << " state words)";
        if (!highestBit.empty()) {
            s << "; highest differing bit:";
            for (auto [bit, count] : highestBit)
                s << " bit " << bit << " x" << count;
        }
        if (!ulps.empty()) {
            s << "; apart by:";
            for (auto [distance, count] : ulps)
                s << " " << distance << " ulp x" << count;
        }
        if (largestInt16Step) s << "; largest 16-bit step " << largestInt16Step;
        if (!firstDifference.empty()) s << "; first: " << firstDifference;
        return s.str();
    }
};

// Values this close to zero are where the bias is allowed to show: far below any audible level, far above
// the values near 1e-30 at which the bias holds silent recursions.
constexpr float kCloseToZero = 1e-9f;

bool closeToZero(uint32_t pattern, bool int16) {
    if (int16) return pattern == 0;
    const float v = fromBits(pattern);
    return std::fabs(v) < kCloseToZero;
}

void compareWord(Differences& d, uint32_t ref, uint32_t other, bool int16, bool isState,
                 const std::string& where) {
    ++d.results;
    const bool away = !closeToZero(ref, int16) || !closeToZero(other, int16);
    if (away) {
        ++d.awayFromZero;
        if (ref == other) ++d.exactAwayFromZero;
    }
    if (ref == other) return;
    ++d.differing;
    ++(isState ? d.differingState : d.differingOutputs);
    char text[160];
    if (int16) {
        const int step = std::abs(int(int16_t(uint16_t(ref))) - int(int16_t(uint16_t(other))));
        d.largestInt16Step = std::max(d.largestInt16Step, step);
        std::snprintf(text, sizeof text, "%s: %d vs %d", where.c_str(), int16_t(uint16_t(ref)),
                      int16_t(uint16_t(other)));
    } else {
        ++d.highestBit[31 - std::countl_zero(ref ^ other)];
        if ((ref ^ other) >> 31 == 0) ++d.ulps[std::llabs(int64_t(ref) - int64_t(other))];
        std::snprintf(text, sizeof text, "%s: %.9g (%08x) vs %.9g (%08x)", where.c_str(), fromBits(ref), ref,
                      fromBits(other), other);
    }
    if (d.firstDifference.empty()) d.firstDifference = text;
    if (away) {
        ++d.notCloseToZero;
        if (d.firstFarDifference.empty()) d.firstFarDifference = text;
    }
}

// Compares the cases accepted by `useCase`; results of other cases are not counted.
template <typename UseCase> Differences compareRuns(const Run& ref, const Run& other, UseCase&& useCase) {
    Differences d;
    const auto& mats = material();
    for (size_t p = 0; p < mats.size(); ++p) {
        const Path& path = mats[p].path;
        for (size_t c = 0; c < mats[p].cases.size(); ++c) {
            if (!useCase(mats[p].cases[c])) continue;
            for (size_t b = 0; b < ref[p][c].size(); ++b) {
                const BlockResult& r = ref[p][c][b];
                const BlockResult& o = other[p][c][b];
                const std::string where =
                    path.name() + " case " + std::to_string(c) + " block " + std::to_string(b);
                for (int ch = 0; ch < 2; ++ch)
                    for (size_t i = 0; i < r.out[ch].size(); ++i)
                        compareWord(d, r.out[ch][i], o.out[ch][i], path.int16, false,
                                    where + " out" + std::to_string(ch) + "[" + std::to_string(i) + "]");
                for (int w = 0; w < 23; ++w)
                    compareWord(d, bits(r.state.words[w]), bits(o.state.words[w]), false, true,
                                where + " state word " + std::to_string(w));
            }
        }
    }
    return d;
}

bool anyCase(const Case&) { return true; }

} // namespace

TEST_SUITE_BEGIN("cross_member");

TEST_CASE("members with the bias agree bit for bit; x87 members with the x87 precision at 53 bits") {
    const Member& ref = referenceMember();
    const Run& refRun = referenceRun();
    for (const auto& m : members()) {
        if (!m->bias() || m->row().heldPrecision || m.get() == &ref) continue;
        const FloatEnv env = m->x87Double() ? x87Precision(kX87Precision53) : FloatEnv{};
        const Differences d = compareRuns(refRun, runAll(*m, env), anyCase);
        INFO(m->name() << " vs " << ref.name() << ": " << d.summary());
        CHECK(d.results > 100000);
        CHECK(d.differing == 0);
    }
}

TEST_CASE("x87 members at the 64-bit precision setting: differences counted, same profile identical") {
    const Member& ref = referenceMember();
    const Run& refRun = referenceRun();
    const FloatEnv env64 = x87Precision(kX87Precision64);
    std::map<std::string, std::vector<const Member*>> byProfile;
    std::map<const Member*, Run> runs;
    for (const auto& m : members()) {
        if (!m->x87Double() || !m->bias() || m->row().heldPrecision) continue;
        runs[m.get()] = runAll(*m, env64);
        const Differences d = compareRuns(refRun, runs[m.get()], anyCase);
        MESSAGE(m->name() << " at 64-bit x87 precision vs " << ref.name() << ": " << d.summary());
        CHECK(d.results > 100000);
        // Extra precision may move a last bit where an intermediate rounds differently; more than one
        // result in a hundred would mean more than that.
        CHECK(d.differing * 100 <= d.results);
        byProfile[m->row().profile].push_back(m.get());
    }
    // At any one precision setting the x87 arithmetic is fixed by the formulas alone, so members of one
    // profile agree whatever their scope and register allocation.
    for (const auto& [profile, group] : byProfile)
        for (size_t i = 1; i < group.size(); ++i) {
            const Differences d = compareRuns(runs[group[0]], runs[group[i]], anyCase);
            INFO(group[i]->name() << " vs " << group[0]->name() << " at 64 bits: " << d.summary());
            CHECK(d.differing == 0);
        }
}

TEST_CASE("the x87 precision setting governs the x87 members and no other") {
    const Member& ref = referenceMember();
    const Run& refRun = referenceRun();
    const FloatEnv env24 = x87Precision(kX87Precision24);
    for (const auto& m : members()) {
        if (!m->bias() || m->row().heldPrecision) continue;
        const Differences d = compareRuns(refRun, runAll(*m, env24), anyCase);
        INFO(m->name() << " at 24-bit x87 precision vs " << ref.name() << ": " << d.summary());
        if (m->x87Double())
            CHECK(d.differing * 10 > d.results); // double-precision sums at 24 bits move many results
        else
            CHECK(d.differing == 0); // SSE2 arithmetic never sees the x87 control word
    }
}

TEST_CASE("members without the bias agree with the reference except close to zero") {
    const Member& ref = referenceMember();
    const Run& refRun = referenceRun();
    for (const auto& m : members()) {
        if (m->bias()) continue;
        const FloatEnv env = m->x87Double() ? x87Precision(kX87Precision53) : FloatEnv{};
        const Run run = runAll(*m, env);
        // Loud material never brings a sum near zero, and the bias vanishes in every sum it joins: it is
        // below half a unit in the last place of any double above 2^-46 and any float above 2^-75. So
        // nothing may differ.
        const Differences loud = compareRuns(refRun, run, [](const Case& c) { return c.loud; });
        INFO(m->name() << " vs " << ref.name() << ", loud cases: " << loud.summary());
        CHECK(loud.results > 50000);
        CHECK(loud.differing == 0);
        // Fades and silence: a result may differ only where both values are close to zero.
        const Differences all = compareRuns(refRun, run, anyCase);
        MESSAGE(m->name() << " vs " << ref.name() << ", all cases: " << all.differing << " of " << all.results
                          << " results differ, all close to zero; exactly equal " << all.exactAwayFromZero
                          << " of " << all.awayFromZero
                          << " results away from zero; first difference: " << all.firstDifference);
        INFO("first difference away from zero: " << all.firstFarDifference);
        CHECK(all.notCloseToZero == 0);
    }
}

TEST_SUITE_END();
} // namespace family
