// Runner of the black-box engine tests: loads the member named on the command line as a host does and
// checks it against the reference model.
// Usage: engine_tests --member=<path to .so> --bias=<0|1> [--scope=none|ftz|ftz_daz] [doctest options]
#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest/doctest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine_loader.h"
#include "harness.h"

namespace {

std::unique_ptr<enginetest::LoadedMember> gMember;
std::vector<enginetest::Processor> gProcessors;

} // namespace

namespace enginetest {

const std::vector<Processor>& processorsUnderTest() { return gProcessors; }

} // namespace enginetest

int main(int argc, char** argv) {
    std::string member;
    int bias = -1;
    std::string scope = "none";
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--member=", 9) == 0)
            member = argv[i] + 9;
        else if (std::strncmp(argv[i], "--bias=", 7) == 0)
            bias = std::strcmp(argv[i] + 7, "1") == 0 ? 1 : std::strcmp(argv[i] + 7, "0") == 0 ? 0 : -2;
        else if (std::strncmp(argv[i], "--scope=", 8) == 0)
            scope = argv[i] + 8;
        else
            rest.push_back(argv[i]);
    }
    uint32_t scopeBits = 0;
    if (scope == "ftz")
        scopeBits = enginetest::kFlushToZero;
    else if (scope == "ftz_daz")
        scopeBits = enginetest::kFlushToZero |
                    (enginetest::processorSupportsDaz() ? enginetest::kDenormalsAreZero : 0);
    else if (scope != "none")
        bias = -2;
    if (member.empty() || bias < 0) {
        std::fprintf(
            stderr,
            "usage: %s --member=<member .so> --bias=<0|1> [--scope=none|ftz|ftz_daz] [doctest options]\n",
            argv[0]);
        return 2;
    }
    try {
        gMember = std::make_unique<enginetest::LoadedMember>(member);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    gProcessors.push_back({member, gMember->mono(), gMember->stereo(), bias == 1, false, 0, scopeBits});

    doctest::Context context;
    context.applyCommandLine(static_cast<int>(rest.size()), rest.data());
    return context.run();
}
