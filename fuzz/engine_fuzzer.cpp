// libFuzzer target: one call of DSprocMono or DSSproc, compiled together with the engine in one member
// configuration, on arbitrary parameter and state words, formats, channel counts, strides, frame counts
// and samples. Every record and buffer is its own heap block of exactly the size the call may address,
// so AddressSanitizer stops any stray access; after the call the target checks what a host may rely on.
#include <sanitizer/asan_interface.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DSRecords.h"
#include "engine_case.h"
#include "fpu_control.h"

#if !defined(ZD_FUZZ_SCOPE) || !defined(ZD_FUZZ_HELD_PRECISION)
#error "ZD_FUZZ_SCOPE (0 none, 1 ftz, 2 ftz_daz) and ZD_FUZZ_HELD_PRECISION name the configuration"
#endif

namespace {

// Prints the reason and aborts, which libFuzzer reports as a crash of the current input. Nothing
// is freed afterwards, so every check below may call this at any point.
[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "engine fuzz: %s\n", what);
    std::abort();
}

// Read once at start-up. Setting the denormals-are-zero bit of MXCSR on a processor without it
// raises a fault, so the input's bit is used only when this is true.
const bool GHasDaz = processorHasDaz();

// One channel's samples: a heap block of exactly the samples the call can address, and which of them
// it addresses.
struct Channel {
    size_t sampleSize = 0;
    size_t span = 0;
    unsigned char* block = nullptr;
    void* first = nullptr; // sample 0 of the call
    std::vector<bool> addressed;
    std::vector<unsigned char> before;

    Channel(size_t size, int32_t stride, int32_t frames, const uint8_t* fill, size_t fillSize, size_t fillAt)
        : sampleSize(size) {
        // Zero or negative frames still give a span of one sample, so the descriptor has an
        // address to carry while no slot is marked addressed. For 5 frames at stride -2, steps is
        // 4, step is 2 and span is 9: sample 0 sits at index 8 and the frames walk down through 6,
        // 4 and 2 to 0.
        const size_t steps = frames > 0 ? static_cast<size_t>(frames - 1) : 0;
        const size_t step = static_cast<size_t>(stride < 0 ? -stride : stride);
        span = steps * step + 1;
        block = new unsigned char[span * sampleSize];
        for (size_t i = 0; i < span * sampleSize; ++i)
            block[i] = fillSize ? fill[(fillAt + i) % fillSize] : 0;
        const size_t firstIndex = stride < 0 ? span - 1 : 0;
        first = block + firstIndex * sampleSize;
        addressed.assign(span, false);
        for (int32_t i = 0; i < (frames > 0 ? frames : 0); ++i)
            addressed[index(stride, i)] = true;
        before.assign(block, block + span * sampleSize);
    }
    ~Channel() { delete[] block; }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    size_t index(int32_t stride, int32_t frame) const {
        const size_t firstIndex = stride < 0 ? span - 1 : 0;
        return static_cast<size_t>(static_cast<ptrdiff_t>(firstIndex) +
                                   static_cast<ptrdiff_t>(frame) * stride);
    }
    unsigned char* sample(size_t i) const { return block + i * sampleSize; }
    // Compares bytes rather than values, so an untouched NaN counts as unchanged and a zero that
    // changed sign does not.
    bool unchangedAt(size_t i) const {
        return std::memcmp(sample(i), before.data() + i * sampleSize, sampleSize) == 0;
    }
};

// The memory is uninitialised and no constructor runs, so the caller fills it and releases it with
// std::free.
template <typename T> T* exactBlock(size_t count) { return static_cast<T*>(std::malloc(sizeof(T) * count)); }

void fillTable(float* table, int32_t offset, const fuzzcase::Header& h) {
    // The shifts below would keep a zero state at zero for good, so the lowest bit is forced on.
    uint32_t x = h.tableSeed | 1;
    for (int32_t k = 0; k < offset + 1024; ++k) {
        uint32_t bits;
        if (h.tableMode % 3 == 0) {
            // With a low seed byte of 64, entry 4 is 1 / (1 + 4 * 64 / 256) = 0.5; a low byte of 0
            // makes every gain 1.
            const float g =
                1.0f / (1.0f + static_cast<float>(k) * static_cast<float>(h.tableSeed & 0xFF) / 256.0f);
            std::memcpy(&bits, &g, sizeof bits);
        } else if (h.tableMode % 3 == 1) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            bits = x;
        } else {
            bits = h.tableSeed;
        }
        std::memcpy(&table[k], &bits, sizeof bits);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzzcase::Header h = fuzzcase::readHeader(data, size);
    const uint8_t* const samples = size > sizeof h ? data + sizeof h : nullptr;
    const size_t sampleBytes = size > sizeof h ? size - sizeof h : 0;

    const bool stereoEntry = (h.flags & 1) != 0;
    const bool inPlace = (h.flags & 2) != 0;
    const unsigned probe = (h.flags >> 2) & 3; // 3 counts as no probe
    const bool nanOutputs = probe == fuzzcase::kSplitNaN || probe == fuzzcase::kListenNaN;
    const int32_t channels = fuzzcase::channelCount(h);
    const int32_t format = fuzzcase::format(h);
    const int32_t frames = fuzzcase::frameCount(h);
    const int32_t offset = fuzzcase::tableOffset(h);
    const bool known = format == kSampleFormatInt16 || format == kSampleFormatFloat32;
    const bool processes = known && frames > 0;
    // Every count other than 1, even 0, 3 or -1, is given two descriptors in each direction.
    const int used = channels == 1 ? 1 : 2;
    const size_t sampleSize = format == kSampleFormatInt16 ? 2 : 4;

    ProcessParams* const params = exactBlock<ProcessParams>(1);
    std::memcpy(params, h.params, sizeof *params);
    // The raw word from the input could send the call outside the table block, so the folded
    // offset, 0 to 4096, replaces it.
    params->tableOffset = offset;
    const uint32_t quietNaN = 0x7FC00000u | (h.tableSeed & 0x003FFFFFu);
    // Each probe also fixes listen, overriding the input's word, since the sample checks expect
    // the planted NaN to show in every addressed output sample.
    if (probe == fuzzcase::kSplitNaN) {
        std::memcpy(&params->splitCoefficient, &quietNaN, sizeof quietNaN);
        params->listen = 0;
    } else if (probe == fuzzcase::kListenNaN) {
        std::memcpy(&params->detectFilter[0].b0, &quietNaN, sizeof quietNaN);
        params->listen = 1;
    }
    ProcessState* const state = exactBlock<ProcessState>(1);
    std::memcpy(state, h.state, sizeof *state);
    const ProcessState stateBefore = *state;

    // The entries before tableOffset exist but must never be read.
    float* const table = exactBlock<float>(static_cast<size_t>(offset) + 1024);
    fillTable(table, offset, h);
    // Has to follow fillTable, which writes these entries too.
    ASAN_POISON_MEMORY_REGION(table, sizeof(float) * static_cast<size_t>(offset));
    const float** const tableRef = exactBlock<const float*>(1);
    *tableRef = table;
    // Starts as the complement of frames, which never equals it, so a call that does not store the
    // count is caught: for 5 frames it holds -6.
    int32_t* const framesProcessed = exactBlock<int32_t>(1);
    *framesProcessed = ~frames;

    // Descriptors: exactly as many as the call reads.
    ChannelBuffer* const in = exactBlock<ChannelBuffer>(static_cast<size_t>(used));
    ChannelBuffer* const out = exactBlock<ChannelBuffer>(static_cast<size_t>(used));
    std::vector<Channel*> inputs, outputs;
    for (int c = 0; c < used; ++c) {
        const int32_t inStride = fuzzcase::stride(h, c);
        const int32_t outStride = inPlace ? inStride : fuzzcase::stride(h, 2 + c);
        inputs.push_back(
            new Channel(sampleSize, inStride, frames, samples, sampleBytes, static_cast<size_t>(c) * 977));
        // In place, both lists hold the same Channel, which is why the clean-up deletes outputs
        // only when they are separate.
        outputs.push_back(inPlace ? inputs.back()
                                  : new Channel(sampleSize, outStride, frames, samples, sampleBytes,
                                                5003 + static_cast<size_t>(c)));
        // Unread fields carry what the descriptors of another format would: they must change nothing.
        in[c] = {inputs[static_cast<size_t>(c)]->first, inStride, c == 0 ? format : (format == 3 ? 1 : 3),
                 h.tableSeed, ~h.tableSeed};
        out[c] = {outputs[static_cast<size_t>(c)]->first, outStride, 7, 0, 0};
    }

    // 0x1F80 keeps the six exceptions masked so that arithmetic cannot trap; 0xE03F lets through
    // rounding, flush-to-zero and the status flags. An input of all ones becomes 0xFFFF, or 0xFFBF
    // without denormals-are-zero. Bits above 15 are dropped because loading them faults.
    const uint32_t callerMxcsr = 0x1F80u | (h.mxcsr & 0xE03Fu) | (GHasDaz ? (h.mxcsr & 0x40u) : 0u);
    // Bit 6 reads back as one, so it is set here for the exact comparison after the call to hold.
    const uint16_t callerX87 = static_cast<uint16_t>(0x007Fu | (h.x87Control & 0x0F00u));
    const uint32_t savedMxcsr = readMxcsr();
    const uint16_t savedX87 = readX87Control();
    writeX87Control(callerX87);
    writeMxcsr(callerMxcsr);
    (stereoEntry ? DSSproc : DSprocMono)(in, channels, frames, out, h.tableSeed, framesProcessed, params,
                                         state, tableRef);
    // Both words are read before other code can alter them, and the fuzzer's own are restored
    // before the checks, so that the float comparisons and broken run in the usual floating-point
    // mode.
    const uint32_t mxcsrAfter = readMxcsr();
    const uint16_t x87After = readX87Control();
    writeMxcsr(savedMxcsr);
    writeX87Control(savedX87);

    if (*framesProcessed != frames) broken("the frame count was not reported unchanged");
    if (x87After != callerX87) broken("the x87 control word changed across the call");
    // 0x3F covers the sticky status flags. Without a scope the call may add to them, so 0x1F80 may
    // come back as 0x1FA0, but a flag set beforehand must survive; with a scope even that addition
    // stops the run.
    if (ZD_FUZZ_SCOPE != 0) {
        if (mxcsrAfter != callerMxcsr) broken("MXCSR is not the caller's exact value after the call");
    } else if ((mxcsrAfter & ~0x3Fu) != (callerMxcsr & ~0x3Fu) || (mxcsrAfter & callerMxcsr) != callerMxcsr) {
        broken("MXCSR control bits changed, or status flags were cleared, by a member without the scope");
    }

    // State: nothing without a path or frames; otherwise never the words the layout leaves unused.
    const bool stereoLayout = stereoEntry && channels != 1;
    for (int w = 0; w < 23; ++w) {
        // Words 21 and 22 count as used only for DSSproc with a channel count other than 1; a
        // one-channel DSSproc call must leave them alone, as DSprocMono must.
        const bool unused =
            w == 16 || w == 17 || w == 19 || w == 20 || (!stereoLayout && (w == 21 || w == 22));
        if ((!processes || unused) && std::memcmp(&state->words[w], &stateBefore.words[w], 4) != 0)
            broken(processes ? "an unused state word changed"
                             : "a call without a path or frames changed the state");
    }

    // Samples: inputs untouched (unless they are the outputs), outputs only where addressed.
    for (int c = 0; c < used; ++c) {
        const Channel& i = *inputs[static_cast<size_t>(c)];
        const Channel& o = *outputs[static_cast<size_t>(c)];
        for (size_t k = 0; k < i.span; ++k)
            if (!inPlace && !i.unchangedAt(k)) broken("an input sample was written");
        for (size_t k = 0; k < o.span; ++k) {
            if ((!processes || !o.addressed[k]) && !o.unchangedAt(k))
                broken("a sample that is not addressed was written");
            if (!processes || !o.addressed[k]) continue;
            if (format == kSampleFormatFloat32) {
                float v;
                std::memcpy(&v, o.sample(k), sizeof v);
                // 0.99999994 is the largest float below 1. NaN is let through separately because
                // it fails both comparisons with the limits.
                const float top = ZD_FUZZ_HELD_PRECISION ? 1.0f : 0.99999994f;
                if (!std::isnan(v) && !(v >= -1.0f && v <= top))
                    broken("a float output lies outside the clip range");
                if (nanOutputs && !std::isnan(v)) broken("a NaN output was not stored as NaN");
            } else if (nanOutputs) {
                int16_t v;
                std::memcpy(&v, o.sample(k), sizeof v);
                if (v != 0) broken("a NaN output was not stored as 0 in 16-bit output");
            }
        }
    }
    // The summed paths of DSprocMono write one value to both outputs in every frame.
    if (processes && !stereoEntry && channels != 1) {
        const int32_t s0 = out[0].stride, s1 = out[1].stride;
        // When a stride is 0, every frame of that output lands in one slot and only the last value
        // survives, so the comparison starts at the last frame; otherwise it covers them all.
        for (int32_t f = (s0 != 0 && s1 != 0) ? 0 : frames - 1; f < frames; ++f) {
            const Channel& a = *outputs[0];
            const Channel& b = *outputs[1];
            if (std::memcmp(a.sample(a.index(s0, f)), b.sample(b.index(s1, f)), sampleSize) != 0)
                broken("the two outputs of a summed mono call differ");
        }
    }

    for (int c = 0; c < used; ++c) {
        if (!inPlace) delete outputs[static_cast<size_t>(c)];
        delete inputs[static_cast<size_t>(c)];
    }
    // Lifts the poison so the block goes back to the allocator as it came.
    ASAN_UNPOISON_MEMORY_REGION(table, sizeof(float) * static_cast<size_t>(offset));
    std::free(in);
    std::free(out);
    std::free(framesProcessed);
    std::free(tableRef);
    std::free(table);
    std::free(state);
    std::free(params);
    return 0;
}
