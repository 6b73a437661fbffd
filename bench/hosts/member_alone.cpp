// The member alone on a file's samples, the yardstick of the host benchmarks: the file is read into memory,
// then only the member runs over it, loaded by path as a host loads it, with deess's default design for
// the file's rate (linked stereo through DSSproc, one channel through DSprocMono, 16-bit files as 16-bit
// samples, others as floats). Each layout is timed in turn, round after round, so that they share the
// machine's moments: out of place in 64-frame calls (the calls the settle rule makes, the yardstick), in
// place in the same calls (as the tool and the Python module call it, on their interleaved buffers), and
// out of place in 256- and 4096-frame calls (what the pipeline's fill and drain cost per call). Prints one
// line per layout: its name and the median seconds per pass. A benchmark, not a test.
// Usage: ds_member_alone MEMBER FILE [rounds]
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DSRecords.h"
#include "deess_design.h"
#include "file_samples.h"

namespace {

struct Layout {
    const char* name;
    int32_t frames; // a call
    bool inPlace;
};
constexpr Layout kLayouts[] = {
    {"out of place, 64-frame calls", 64, false},   {"in place, 64-frame calls", 64, true},
    {"out of place, 256-frame calls", 256, false}, {"out of place, 4096-frame calls", 4096, false},
    {"in place, 4096-frame calls", 4096, true},
};

template <typename Sample>
double pass(DSProcessFunction* entry, const DeessDesign& design, int channels,
            const std::vector<Sample>& source, std::vector<Sample>& in, std::vector<Sample>& out,
            const Layout& layout) {
    in = source; // untimed: in place, each pass starts from the file's samples
    const int32_t format = sizeof(Sample) == 2 ? kSampleFormatInt16 : kSampleFormatFloat32;
    const int64_t frames = static_cast<int64_t>(source.size()) / channels;
    Sample* dst = layout.inPlace ? in.data() : out.data();
    ProcessState state;
    deess_init_state(&state);
    const float* table = design.table;
    int32_t processed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int64_t at = 0; at < frames; at += layout.frames) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(layout.frames, frames - at));
        const int64_t first = at * channels;
        const ChannelBuffer ib[2] = {{in.data() + first, channels, format, 0, 0},
                                     {in.data() + first + 1, channels, format, 0, 0}};
        const ChannelBuffer ob[2] = {{dst + first, channels, format, 0, 0},
                                     {dst + first + 1, channels, format, 0, 0}};
        entry(ib, channels, n, ob, 0, &processed, &design.params, &state, &table);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <typename Sample>
void run(DSProcessFunction* entry, const DeessDesign& design, int channels, const std::vector<Sample>& source,
         int rounds) {
    std::vector<Sample> in, out(source.size());
    constexpr int kCount = sizeof kLayouts / sizeof kLayouts[0];
    std::vector<double> times[kCount];
    pass(entry, design, channels, source, in, out, kLayouts[0]); // warms caches and clocks up
    for (int r = 0; r < rounds; ++r)
        for (int l = 0; l < kCount; ++l)
            times[l].push_back(pass(entry, design, channels, source, in, out, kLayouts[l]));
    for (int l = 0; l < kCount; ++l) {
        std::sort(times[l].begin(), times[l].end());
        std::printf("%s\t%.5f\n", kLayouts[l].name, times[l][times[l].size() / 2]);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: ds_member_alone MEMBER FILE [rounds]\n");
        return 2;
    }
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto* mono = reinterpret_cast<DSProcessFunction*>(dlsym(library, "DSprocMono"));
    auto* stereo = reinterpret_cast<DSProcessFunction*>(dlsym(library, "DSSproc"));
    if (mono == nullptr || stereo == nullptr) {
        std::fprintf(stderr, "%s: not a member (no DSprocMono or DSSproc)\n", argv[1]);
        return 1;
    }
    FileSamples file;
    std::string error;
    if (!readFileSamples(argv[2], file, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (file.channels != 1 && file.channels != 2) {
        std::fprintf(stderr, "%s: one or two channels only\n", argv[2]);
        return 1;
    }

    DeessSettings settings;
    deess_default_settings(&settings, file.rate);
    DeessDesign design;
    char message[256];
    if (deess_design(&settings, &design, message, sizeof message) != DEESS_OK) {
        std::fprintf(stderr, "design: %s\n", message);
        return 1;
    }
    DSProcessFunction* entry = file.channels == 2 ? stereo : mono;
    if (file.shorts)
        run(entry, design, file.channels, file.s16, rounds);
    else
        run(entry, design, file.channels, file.f32, rounds);
    return 0;
}
