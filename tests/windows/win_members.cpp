// What only the Windows members have, tested as a host meets it: the entry points by ordinal as well as by
// name, nothing exported beyond the table, and a member freed and loaded again, many times, computing as
// before.
// Everything the Windows members share with the Linux ones runs in the engine and family tests.
// Usage: win_members <dist dir> [doctest options]
#define DOCTEST_CONFIG_IMPLEMENT
#define DOCTEST_CONFIG_NO_MULTITHREADING
#include <doctest/doctest.h>

#include <memory>
#include <string>
#include <vector>

#include "family_cases.h"
#include "family_members.h"
#include "later_exports.h"
#include "member_loader.h"

namespace {

std::string gDist;

// Ordinals of the two entry points: after the string class where the member exports it, else 1 and 2.
struct Ordinals {
    unsigned stereo, mono;
};
Ordinals ordinalsOf(const members::Row& row) {
    if (!row.stringExport) return {1, 2};
    unsigned stereo = 0, mono = 0;
    for (const LaterExport& e : kLaterExports) {
        if (std::string(e.name) == "DSSproc") stereo = e.ordinal;
        if (std::string(e.name) == "DSprocMono") mono = e.ordinal;
    }
    return {stereo, mono};
}

std::vector<family::BlockResult> runCases(const members::LoadedMember& m, const family::Path& path,
                                          const std::vector<family::Case>& cases) {
    // A family::Member needs a row; this runs the loaded library directly, as a host would after a reload.
    std::vector<family::BlockResult> results;
    for (const family::Case& c : cases) {
        ProcessState st = c.state;
        for (const family::Block& b : c.blocks)
            results.push_back(family::runBlock(m, path, b, c.params, st, c.table.data(), family::FloatEnv{}));
    }
    return results;
}

} // namespace

TEST_CASE("entry points by ordinal are the ones by name, every ordinal up to the last is used, none beyond") {
    for (const members::Row* row : members::ownRows()) {
        CAPTURE(row->key);
        members::LoadedMember m(members::memberPath(gDist, *row));
        const Ordinals o = ordinalsOf(*row);
        CHECK(o.stereo != 0);
        CHECK(o.mono == o.stereo + 1);
        auto address = [](DSProcessFunction* f) { return reinterpret_cast<void*>(f); };
        CHECK(m.exportAt(o.stereo) == address(m.stereo()));
        CHECK(m.exportAt(o.mono) == address(m.mono()));
        for (unsigned ordinal = 1; ordinal < o.stereo; ++ordinal) {
            CAPTURE(ordinal);
            CHECK(m.exportAt(ordinal) != nullptr);
        }
        CHECK(m.exportAt(o.mono + 1) == nullptr);
    }
}

TEST_CASE("a member freed and loaded again, time after time, gives the same results") {
    constexpr int kCycles = 200;
    const family::Path path{true, 2, true, false};
    family::CaseMaker maker(11);
    std::vector<family::Case> cases;
    for (int i = 0; i < 3; ++i)
        cases.push_back(maker.makeCase(path, 2));
    for (const members::Row* row : members::ownRows()) {
        CAPTURE(row->key);
        members::LoadedMember m(members::memberPath(gDist, *row));
        const auto before = runCases(m, path, cases);
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            CAPTURE(cycle);
            m.reload();
            const auto after = runCases(m, path, cases);
            REQUIRE(before.size() == after.size());
            bool same = true;
            for (size_t i = 0; i < before.size(); ++i)
                same = same && before[i].out[0] == after[i].out[0] && before[i].out[1] == after[i].out[1] &&
                       std::memcmp(&before[i].state, &after[i].state, sizeof(ProcessState)) == 0;
            REQUIRE(same);
        }
    }
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <dist dir> [doctest options]\n", argv[0]);
        return 2;
    }
    gDist = argv[1];
    doctest::Context context;
    context.applyCommandLine(argc - 1, argv + 1);
    return context.run();
}
