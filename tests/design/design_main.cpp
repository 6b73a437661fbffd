// Runner of the design tests: loads the member named on the command line as a host does.
// Usage: design_tests --member=<path to .so> [doctest options]
#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest/doctest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "design_harness.h"

namespace {
std::unique_ptr<enginetest::LoadedMember> gMember;
} // namespace

const enginetest::LoadedMember& designtest::member() { return *gMember; }

int main(int argc, char** argv) {
    std::string path;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--member=", 9) == 0)
            path = argv[i] + 9;
        else
            rest.push_back(argv[i]);
    }
    if (path.empty()) {
        std::fprintf(stderr, "usage: %s --member=<member .so> [doctest options]\n", argv[0]);
        return 2;
    }
    try {
        gMember = std::make_unique<enginetest::LoadedMember>(path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    doctest::Context context(static_cast<int>(rest.size()), rest.data());
    return context.run();
}
