// The call contract seen from the host: what a call reads and writes, in what order, and which argument
// values select which path. Memory the call must not touch sits on pages that fault when touched.
#include <doctest/doctest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "harness.h"

using namespace enginetest;

namespace {

// None of these is one of the two format codes, 1 and 3. The values 0, 2 and 4 sit right beside
// them, so a range test in place of an exact comparison would show up.
const int32_t kNoPathFormats[] = {0, 2, 4, -1, 5, INT32_MAX, INT32_MIN};

// One draw per byte gives arbitrary bit patterns. Floats filled this way can be NaN, so they have
// to be compared as bytes and not with ==.
void fillRandom(Random& r, uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(r.bits());
}

} // namespace

TEST_CASE("a call without a path or without frames stores frameCount and touches nothing else") {
    struct Case {
        int32_t format, frames;
    };
    // An unknown format must stop the call even with 16 frames to process, and a known format must
    // stop it when the count is zero or negative. That makes 7 * 4 + 2 * 3 = 34 cases, run for
    // both entry points and both channel counts.
    std::vector<Case> cases;
    for (int32_t f : kNoPathFormats)
        for (int32_t n : {16, 1, 0, -3})
            cases.push_back({f, n});
    for (int32_t f : {kSampleFormatInt16, kSampleFormatFloat32})
        for (int32_t n : {0, -1, INT32_MIN})
            cases.push_back({f, n});

    for (const Processor& p : processorsUnderTest())
        for (const EntryPoint entry : {EntryPoint::Mono, EntryPoint::Stereo})
            for (const int32_t channels : {1, 2})
                for (const Case& c : cases) {
                    CAPTURE(p.name);
                    CAPTURE(entry == EntryPoint::Mono);
                    CAPTURE(channels);
                    CAPTURE(c.format);
                    CAPTURE(c.frames);
                    // The seed depends on the format and frame count alone, so both entry points
                    // and both channel counts see the same parameters, table and state for a given
                    // case.
                    Random r(static_cast<uint32_t>(c.format) * 31u + static_cast<uint32_t>(c.frames));
                    // Samples may be neither read nor written: their pages are inaccessible.
                    GuardedPages samples(1);
                    samples.noAccess();
                    // The descriptors, the parameters at byte 256 and the table reference at byte
                    // 512 share one page, so a single readOnly call later protects them all.
                    GuardedPages records(1), table(1), statePage(1);
                    auto* in = reinterpret_cast<ChannelBuffer*>(records.begin());
                    auto* out = in + 2;
                    auto* params = reinterpret_cast<ProcessParams*>(records.begin() + 256);
                    auto* tableRef = reinterpret_cast<const float**>(records.begin() + 512);
                    for (int k = 0; k < 2; ++k) {
                        // The second input descriptor has a valid format even when the first has
                        // none. A call that chose its path from the wrong descriptor would go on
                        // to the sample page and fault.
                        in[k] = {samples.begin(), 1, k == 0 ? c.format : kSampleFormatInt16, 0, 0};
                        out[k] = {samples.begin() + 2048, 1, c.format, 0, 0};
                    }
                    randomParams(r, *params, Regime{});
                    params->tableOffset = 0;
                    fillRandom(r, table.begin(), GuardedPages::kPage);
                    *tableRef = reinterpret_cast<const float*>(table.begin());
                    auto* state = reinterpret_cast<ProcessState*>(statePage.begin());
                    fillRandom(r, statePage.begin(), sizeof(ProcessState));
                    // The copy and all the filling have to come before the pages become read-only,
                    // or the test itself would fault.
                    const ProcessState before = *state;
                    records.readOnly();
                    table.readOnly();
                    statePage.readOnly(); // a write to the state block faults
                    // This start value equals none of the frame counts in the cases, so a call
                    // that forgets the store cannot pass by luck.
                    int32_t framesProcessed = 0x5EED;
                    p.entry(entry)(in, channels, c.frames, out, r.bits(), &framesProcessed, params, state,
                                   tableRef);
                    CHECK(framesProcessed == c.frames);
                    // The state holds random bits, so memcmp is needed: a NaN word would compare
                    // unequal to itself as a float.
                    CHECK(std::memcmp(state, &before, sizeof before) == 0);
                }
}

TEST_CASE("frameCount is stored into *framesProcessed before the call reads a descriptor or the parameters") {
    // framesProcessed points at a word the call goes on to read; the call must see the frame count there.
    struct Case {
        // Each case names the word that framesProcessed points at and a start value that would
        // lead the call elsewhere. A call that reads the word before storing the count acts on
        // that start value and differs from the plain run.
        CallMemory::Alias alias;
        int32_t initial; // the word's value before the call
        const char* what;
    };
    const Case cases[] = {
        {CallMemory::Alias::InputFormat, 0, "format of the first input descriptor"},
        {CallMemory::Alias::InputStride, 1, "stride of the first input descriptor"},
        {CallMemory::Alias::Listen, 0, "listen word"},
        {CallMemory::Alias::TableOffset, 0, "tableOffset"},
    };
    for (const Processor& p : processorsUnderTest())
        for (const Path& path : kPaths)
            for (const Case& c : cases) {
                CAPTURE(p.name);
                CAPTURE(path);
                const std::string caseName = c.what;
                CAPTURE(caseName);
                // The frame count doubles as the value the word must hold: 3 or 1 is also the format code.
                int32_t frames = 5;
                // The count must be a valid format code here, because after the store the call
                // reads it as the format. The start value 0 selects no path, so a call reading too
                // early would leave the output untouched.
                if (c.alias == CallMemory::Alias::InputFormat) frames = path.format;
                // The count 2 becomes the stride of the first input channel, and the layout below
                // is built with that stride. A call that read the start value 1 would pick up the
                // wrong samples from the second frame on.
                if (c.alias == CallMemory::Alias::InputStride) frames = 2;
                CallSetup setup = contiguousCall(path, frames, 11);
                setup.params.listen = 0;
                if (c.alias == CallMemory::Alias::InputStride)
                    setup.in = separateLayout(frames, path.twoChannels, 2, 1);
                // The count 5 is non-zero and so turns listen mode on, while the start value 0
                // would leave it off.
                if (c.alias == CallMemory::Alias::Listen) setup.params.listen = frames;
                if (c.alias == CallMemory::Alias::TableOffset) {
                    // The table is drawn again after the offset has changed, so that the setup is
                    // consistent with entries starting at 5 and not at the old offset.
                    setup.params.tableOffset = frames;
                    Random r(5);
                    randomTable(r, setup);
                }
                // The plain run keeps framesProcessed in a word of its own and supplies the
                // expected result. The alias and its start value must be set before the second
                // run, which is where they take effect.
                CallMemory plain(setup), aliased(setup);
                plain.run(p);
                aliased.alias = c.alias;
                aliased.aliasInitial = c.initial;
                aliased.run(p);
                const std::string why = compareCalls(plain, aliased);
                CHECK_MESSAGE(why.empty(), why);
                CHECK(aliased.framesProcessed == frames);
                // The word's old value would have made a difference.
                CHECK(plain.outArena != plain.outArenaBefore);
                // For these two words the start value is itself a valid setting, so a third run
                // uses it openly and must give a different result. Without that, the match above
                // could hold even if the call read the word too early.
                if (c.alias == CallMemory::Alias::Listen || c.alias == CallMemory::Alias::TableOffset) {
                    CallMemory old(setup);
                    (c.alias == CallMemory::Alias::Listen ? old.params.listen : old.params.tableOffset) =
                        c.initial;
                    old.run(p);
                    CHECK_FALSE(compareCalls(plain, old).empty());
                }
            }
}

TEST_CASE(
    "a call reads only its samples, table entries, descriptor words and parameter block, and writes only "
    "its samples and state words") {
    for (const Processor& p : processorsUnderTest())
        for (const Path& path : kPaths)
            for (const int32_t stride : {1, -1}) {
                CAPTURE(p.name);
                CAPTURE(path);
                CAPTURE(stride);
                const int32_t size = path.format == kSampleFormatInt16 ? 2 : 4;
                // With a page of 4096 bytes this is 2048 frames of 16-bit samples or 1024 of
                // float, so the samples leave no slack at either end and one step outside them
                // hits a guard page.
                const int32_t frames = static_cast<int32_t>(GuardedPages::kPage) / size; // exactly one page
                CallSetup setup = contiguousCall(path, frames, 100 + static_cast<uint32_t>(stride + 1));
                setup.in = separateLayout(frames, path.twoChannels, stride, stride);
                setup.out = separateLayout(frames, path.twoChannels, stride, stride);
                setup.params.tableOffset = 100;
                Random tableRandom(9);
                randomTable(tableRandom, setup);
                const bool linked = path.entry == EntryPoint::Stereo && path.twoChannels;
                const int channels = path.twoChannels ? 2 : 1;

                // The reference model runs on ordinary memory and provides the expected samples
                // and state. The tested processor then gets the same data on the guarded pages.
                CallMemory expected(setup);
                expected.run(referenceFor(p));

                GuardedPages inPages[2] = {GuardedPages(1), GuardedPages(1)};
                GuardedPages outPages[2] = {GuardedPages(1), GuardedPages(1)};
                GuardedPages inDesc(1), outDesc(1), paramPage(1), tablePage(1), statePage(1);
                // The reserved words of the last descriptor of each array lie on the inaccessible page.
                constexpr size_t read = offsetof(ChannelBuffer, reserved0);
                // The descriptors are pushed against the end of the page so that the last one
                // stops just before its reserved words. With two channels the start moves back by
                // one whole descriptor to make room for the first.
                auto* in = reinterpret_cast<ChannelBuffer*>(inDesc.end() - read -
                                                            sizeof(ChannelBuffer) * (channels - 1));
                auto* out = reinterpret_cast<ChannelBuffer*>(outDesc.end() - read -
                                                             sizeof(ChannelBuffer) * (channels - 1));
                for (int c = 0; c < channels; ++c) {
                    // With stride -1 the first frame is the last sample on the page and later
                    // frames go downwards. For float, frame 0 is at byte 4092 and frame 1023 at
                    // 4092 - 1023 * 4 = 0.
                    uint8_t* first = stride > 0 ? inPages[c].begin() : inPages[c].end() - size;
                    for (int32_t i = 0; i < frames; ++i) {
                        const uint32_t v = setup.input[c][static_cast<size_t>(i)];
                        std::memcpy(first + static_cast<ptrdiff_t>(i) * stride * size, &v,
                                    static_cast<size_t>(size));
                    }
                    // The fill pattern makes a sample that was never written stand out in the
                    // comparison below.
                    std::memset(outPages[c].begin(), 0xA5, GuardedPages::kPage);
                    // Only the bytes before the reserved words are copied, since a whole
                    // descriptor would run onto the inaccessible page. The data pointer is then
                    // replaced, while the stride stays as the setup laid it out.
                    std::memcpy(&in[c], &expected.in[c], read);
                    std::memcpy(&out[c], &expected.out[c], read);
                    in[c].data = first;
                    out[c].data = stride > 0 ? outPages[c].begin() : outPages[c].end() - size;
                    inPages[c].readOnly();
                }
                in[0].format = path.format;
                inDesc.readOnly();
                outDesc.readOnly();
                // The parameter block ends exactly at the page end, so reading beyond it faults.
                // The table reference uses the free start of the same page.
                auto* params = reinterpret_cast<ProcessParams*>(paramPage.end() - sizeof(ProcessParams));
                *params = setup.params;
                auto* tableRef = reinterpret_cast<const float**>(paramPage.begin());
                // Entries 100 to 1123 from the table address fill the one readable page exactly.
                std::memcpy(tablePage.begin(), &setup.table[static_cast<size_t>(setup.tableBase + 100)],
                            GuardedPages::kPage);
                *tableRef =
                    reinterpret_cast<const float*>(reinterpret_cast<uintptr_t>(tablePage.begin()) - 400);
                // The table address stored above lies 100 entries of 4 bytes, or 400 bytes, before
                // its page. Adding tableOffset 100 lands on the first readable entry, and using an
                // entry below the offset would fault.
                paramPage.readOnly();
                tablePage.readOnly();
                // The mono layout ends at word 18 here: words 19 to 22 lie on the inaccessible page.
                const int words = linked ? 23 : 19;
                // The state is aligned to the page end: 19 words start 76 bytes before it and the
                // 23 linked words 92 bytes. The pointer is passed as a full ProcessState although
                // the mono layout has only 19 words behind it, so copying the whole struct would
                // fault.
                auto* stateWords = reinterpret_cast<float*>(statePage.end() - 4 * words);
                std::memcpy(stateWords, setup.state.words, static_cast<size_t>(4 * words));
                int32_t framesProcessed = 0;
                p.entry(path.entry)(in, setup.channelCount, frames, out, setup.unusedArgument,
                                    &framesProcessed, params, reinterpret_cast<ProcessState*>(stateWords),
                                    tableRef);

                CHECK(framesProcessed == frames);
                int wrong = 0;
                for (int c = 0; c < channels; ++c) {
                    const uint8_t* first = static_cast<const uint8_t*>(out[c].data);
                    for (int32_t i = 0; i < frames; ++i) {
                        // Clearing the word first leaves the upper half zero when only two bytes
                        // are copied for a 16-bit sample. Mismatches are counted, so one check
                        // reports a channel set of thousands of samples.
                        uint32_t v = 0;
                        std::memcpy(&v, first + static_cast<ptrdiff_t>(i) * stride * size,
                                    static_cast<size_t>(size));
                        wrong += v != expected.output(c, i);
                    }
                }
                CHECK(wrong == 0);
                for (int k = 0; k < words; ++k)
                    CHECK_MESSAGE(bitsOf(stateWords[k]) == bitsOf(expected.state.words[k]),
                                  "state word " << k);
            }
}

TEST_CASE("every channel count but 1 selects the two-channel paths") {
    for (const Processor& p : processorsUnderTest())
        for (const Path& path : kPaths) {
            // One-channel paths are skipped because changing their count from 1 would select
            // another path.
            if (!path.twoChannels) continue;
            CallSetup setup = contiguousCall(path, 64, 21);
            CallMemory two(setup);
            two.run(p);
            // The list rules out near misses of the rule: a test for more than 1 would fail on 0
            // and the negative counts, and a test for exactly 2 would fail on all of them.
            for (const int32_t count : {0, 3, 5, -1, -2, INT32_MIN, INT32_MAX}) {
                CAPTURE(p.name);
                CAPTURE(path);
                CAPTURE(count);
                CallSetup other = setup;
                other.channelCount = count;
                CallMemory m(other);
                m.run(p);
                const std::string why = compareCalls(two, m);
                CHECK_MESSAGE(why.empty(), why);
            }
        }
}

TEST_CASE("any listen word but 0 selects listen mode, a float 1.0 included; the all-pass memories keep their "
          "bits") {
    for (const Processor& p : processorsUnderTest())
        for (const Path& path : kPaths) {
            CallSetup setup = contiguousCall(path, 64, 31);
            // The two memories start from fixed non-zero bits, so clearing or updating them in
            // listen mode would be visible.
            setup.state.words[15] = floatOf(0x3EAAAAAB);
            setup.state.words[18] = floatOf(0xBE99999A);
            setup.params.listen = 1;
            CallMemory listening(setup);
            listening.run(p);
            CHECK(bitsOf(listening.state.words[15]) == 0x3EAAAAAB);
            // Word 18 is an all-pass memory only in linked stereo; elsewhere it is the output peak
            // and may change. Both linked channels hear the same detection signal, so their
            // samples must match bit for bit.
            if (path.entry == EntryPoint::Stereo && path.twoChannels) {
                CHECK(bitsOf(listening.state.words[18]) == 0xBE99999A);
                for (int32_t i = 0; i < 64; ++i)
                    CHECK(listening.output(0, i) == listening.output(1, i));
            }
            setup.params.listen = 0;
            CallMemory normal(setup);
            normal.run(p);
            // Listen mode must differ from normal processing on this setup, or the loop below
            // could pass with the listen word ignored.
            CHECK_FALSE(compareCalls(listening, normal).empty());
            // These words defeat narrower tests: 2 has its lowest bit clear, 0x100 has a zero low
            // byte, and INT32_MIN is the bit pattern of -0.0, which equals zero when compared as a
            // float.
            for (const int32_t word : {-1, 0x3F800000, INT32_MIN, 2, 0x100, INT32_MAX}) {
                CAPTURE(p.name);
                CAPTURE(path);
                CAPTURE(word);
                setup.params.listen = word;
                CallMemory m(setup);
                m.run(p);
                const std::string why = compareCalls(listening, m);
                CHECK_MESSAGE(why.empty(), why);
            }
        }
}

TEST_CASE(
    "the fifth argument, the reserved words and the format words of the other descriptors have no effect") {
    for (const Processor& p : processorsUnderTest())
        for (const Path& path : kPaths) {
            CallSetup setup = contiguousCall(path, 48, 41);
            setup.unusedArgument = 0;
            std::memset(setup.reserved, 0, sizeof setup.reserved);
            // The base call has zeros in the ignored words and the path's own format in the other
            // descriptors, so each variant is measured against the most regular input.
            for (auto& f : setup.otherFormats)
                f = path.format;
            CallMemory base(setup);
            base.run(p);
            // The generator restarts for each path, so every processor is given the same twelve
            // variants.
            Random r(42);
            for (int variant = 0; variant < 12; ++variant) {
                CAPTURE(p.name);
                CAPTURE(path);
                CAPTURE(variant);
                CallSetup other = setup;
                other.unusedArgument = r.bits();
                for (auto& side : other.reserved)
                    for (auto& channel : side)
                        for (auto& word : channel)
                            word = r.bits();
                // The mix holds both valid format codes, 1 and 3, as well as values that select no
                // path, so a call that looked at another descriptor could switch sample type or
                // stop early.
                const int32_t formats[] = {0, 1, 3, -1, 99};
                for (auto& f : other.otherFormats)
                    f = formats[r.integer(0, 4)];
                CallMemory m(other);
                m.run(p);
                const std::string why = compareCalls(base, m);
                CHECK_MESSAGE(why.empty(), why);
            }
        }
}
