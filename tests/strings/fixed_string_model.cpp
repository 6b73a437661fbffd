// Random sequences of every operation on KXFixedString<N> for N = 0, 1, 4 and 31, each step checked
// against a plain model: all N + 1 storage bytes, the length, every result, and guard bytes around the
// object. Built with AddressSanitizer and UBSan, so a stray read or write stops the run at once.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include "fixed_string_model.h"

namespace {

using namespace kxmodel;

template <unsigned int N> void runSequences(uint64_t seed, unsigned int sequences, unsigned int steps) {
    for (unsigned int i = 0; i < sequences; ++i) {
        const uint64_t sequenceSeed = seed * 1000003 + i;
        ModelRun<N> run(sequenceSeed);
        const std::string problem = run.run(steps);
        INFO("capacity ", N, ", sequence seed ", sequenceSeed);
        CHECK_MESSAGE(problem.empty(), problem);
        if (!problem.empty()) return;
    }
}

} // namespace

TEST_CASE("capacity 0") { runSequences<0>(1, 1000, 200); }
TEST_CASE("capacity 1") { runSequences<1>(2, 1000, 200); }
TEST_CASE("capacity 4") { runSequences<4>(3, 1000, 300); }
TEST_CASE("capacity 31") { runSequences<31>(4, 1000, 300); }
