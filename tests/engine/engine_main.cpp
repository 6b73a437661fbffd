// Runner of the black-box engine tests: loads one member of the family as a host does and checks it against
// the reference model of its result class. The member's settings come from its row of the generated table.
// Usage: engine_tests --dist=<dist folder> --member=<release>/<name> [--x87=53|64] [--file=<library>]
//        [doctest options]
// --x87 sets the x87 precision the member (and the model with it) runs at; without it the test's own.
// --file loads another build of the member's settings (an instrumented one) in place of its own file.
#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest/doctest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "family_members.h"
#include "harness.h"
#include "member_loader.h"

namespace {

std::unique_ptr<members::LoadedMember> gMember;
std::vector<enginetest::Processor> gProcessors;

int usage(const char* program, const std::string& why) {
    std::fprintf(
        stderr,
        "%s\nusage: %s --dist=<dist folder> --member=<release>/<name> [--x87=53|64] [--file=<library>] "
        "[doctest options]\n",
        why.c_str(), program);
    return 2;
}

} // namespace

namespace enginetest {

const std::vector<Processor>& processorsUnderTest() { return gProcessors; }

} // namespace enginetest

int main(int argc, char** argv) {
    std::string dist, key, x87, file;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--dist=", 7) == 0)
            dist = argv[i] + 7;
        else if (std::strncmp(argv[i], "--member=", 9) == 0)
            key = argv[i] + 9;
        else if (std::strncmp(argv[i], "--x87=", 6) == 0)
            x87 = argv[i] + 6;
        else if (std::strncmp(argv[i], "--file=", 7) == 0)
            file = argv[i] + 7;
        else
            rest.push_back(argv[i]);
    }
    if (dist.empty() || key.empty()) return usage(argv[0], "the dist folder and the member are required");
    const members::Row* row = members::findRow(key);
    if (row == nullptr) return usage(argv[0], "no member " + key + " in the table");
    if (!members::is(row->platform, members::kOwnPlatform))
        return usage(argv[0], key + " is a " + row->platform + " member; this program loads " +
                                  members::kOwnPlatform + " members");
    // The held-precision members are judged by the held-precision model only, which this program links or
    // not.
    if ((row->heldPrecision != 0) != (ENGINE_TESTS_HELD_MODEL != 0))
        return usage(argv[0], key + (row->heldPrecision ? " holds precision: run engine_tests_held"
                                                        : " rounds at every point: run engine_tests"));
    uint16_t x87Control = 0;
    if (x87 == "53")
        x87Control = kX87Control53;
    else if (x87 == "64")
        x87Control = kX87Control64;
    else if (!x87.empty())
        return usage(argv[0], "--x87 is 53 or 64");
    try {
        gMember =
            std::make_unique<members::LoadedMember>(file.empty() ? members::memberPath(dist, *row) : file);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    enginetest::Processor p{key, gMember->mono(), gMember->stereo(), row->bias != 0, false};
    p.scopeBits = members::scopeBits(*row);
    p.x87Control = x87Control;
    p.x87Double = members::x87Double(*row);
    p.heldPrecision = row->heldPrecision != 0;
    p.subnormalsMayDiffer = p.x87Double && members::hasScope(*row);
    gProcessors.push_back(p);

    doctest::Context context;
    // The expected values of the "rounding" suite are those of the members that round at every point; a
    // held-precision member differs from them by design and is judged by the held-precision model instead.
    if (row->heldPrecision) context.addFilter("test-suite-exclude", "rounding");
    context.applyCommandLine(static_cast<int>(rest.size()), rest.data());
    return context.run();
}
