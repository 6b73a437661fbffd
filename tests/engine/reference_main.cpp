// Runner of the same tests against the reference model alone, with and without the bias: the model must
// pass the hand-worked vectors and every contract test before it may judge a member.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <vector>

#include "harness.h"

namespace enginetest {

const std::vector<Processor>& processorsUnderTest() {
    static const std::vector<Processor> processors = {referenceProcessor(true), referenceProcessor(false)};
    return processors;
}

} // namespace enginetest
