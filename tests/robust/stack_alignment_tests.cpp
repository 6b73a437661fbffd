// A host need not keep the 16-byte stack alignment of the i386 psABI: a member called with esp at 4, 8
// or 12 mod 16 must neither fault nor change a result bit. The calls go through an assembly trampoline
// that sets the offset exactly.
#include <doctest/doctest.h>

#include <cstdint>

#include "robust_host.h"
#include "robust_options.h"

extern "C" void robust_call_with_stack_offset(const void* function, const uint32_t* arguments,
                                              uint32_t offset);
extern "C" void robust_record_call_site(uint32_t* where);

namespace {

constexpr uint32_t kOffsets[] = {0, 4, 8, 12};

TEST_CASE("the trampoline calls with esp at the offset it is asked for") {
    for (uint32_t offset : kOffsets) {
        uint32_t site = 0;
        uint32_t words[9] = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&site))};
        robust_call_with_stack_offset(reinterpret_cast<const void*>(&robust_record_call_site), words, offset);
        CHECK(site % 16 == (16 - offset) % 16);
    }
}

TEST_CASE("every entry point and path gives the aligned call's results at every stack offset") {
    const robust::Member member(robust::GMemberPath);
    REQUIRE_MESSAGE(member.loaded(), "cannot load ", robust::GMemberPath);
    for (bool listen : {false, true}) {
        const robust::Shared shared(listen);
        for (bool stereoEntry : {false, true})
            for (const robust::Path& path : robust::kPaths) {
                DSProcessFunction* const f = member.entry(stereoEntry);
                // Two blocks in a row, so that the second starts from the state the first left.
                auto run = [&](uint32_t offset) {
                    robust::Block block(path, 301, 11);
                    uint32_t words[9];
                    block.arguments(words, shared);
                    robust_call_with_stack_offset(reinterpret_cast<const void*>(f), words, offset);
                    robust_call_with_stack_offset(reinterpret_cast<const void*>(f), words, offset);
                    return block.result();
                };
                const std::string aligned = run(0);
                for (uint32_t offset : kOffsets) {
                    INFO((stereoEntry ? "DSSproc, " : "DSprocMono, "), path.name, (listen ? ", listen" : ""),
                         ", esp at ", (16 - offset) % 16, " mod 16");
                    CHECK(run(offset) == aligned);
                }
            }
    }
}

} // namespace
