// The engine alone on a file's samples, for the whole-tool benchmark: the file is read into memory first,
// then only the engine runs over it, as deess drives it (Stream: calls ending at every 64 frames, meters
// read and state settled there), in deess's block size. Prints the best of a few passes, in seconds.
// A benchmark, not a test. Usage: deess_engine_alone FILE MEMBER.so [passes]
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "member.h"
#include "pcm.h"
#include "stream.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: deess_engine_alone FILE MEMBER.so [passes]\n");
        return 2;
    }
    const std::string member = argv[2];
    const int passes = argc > 3 ? std::atoi(argv[3]) : 3;
    deess::Member m;
    std::string reason;
    if (!deess::loadMember(member, m, reason)) {
        std::fprintf(stderr, "%s: %s\n", member.c_str(), reason.c_str());
        return 1;
    }
    SF_INFO info{};
    SNDFILE* f = sf_open(argv[1], SFM_READ, &info);
    if (!f) {
        std::fprintf(stderr, "%s: %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    const int sub = info.format & SF_FORMAT_SUBMASK;
    const bool shorts = sub == SF_FORMAT_PCM_16 || sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_U8;
    const size_t samples = static_cast<size_t>(info.frames) * info.channels;
    std::vector<int16_t> s16(shorts ? samples : 0), work16;
    std::vector<float> f32(shorts ? 0 : samples), work32;
    if (shorts)
        sf_readf_short(f, s16.data(), info.frames);
    else
        sf_readf_float(f, f32.data(), info.frames);
    sf_close(f);

    DeessSettings settings;
    deess_default_settings(&settings, info.samplerate);
    DeessDesign design;
    deess_design(&settings, &design, nullptr, 0);
    constexpr int kBlock = 64 * DEESS_SETTLE_FRAMES; // deess's block
    double best = 1e30;
    for (int pass = 0; pass < passes; ++pass) {
        work16 = s16;
        work32 = f32;
        deess::Stream stream(m.engine(), info.channels, info.samplerate,
                             {&design, DEESS_STEREO_LINKED, false});
        const auto start = std::chrono::steady_clock::now();
        for (sf_count_t at = 0; at < info.frames; at += kBlock) {
            const int n = static_cast<int>(std::min<sf_count_t>(kBlock, info.frames - at));
            if (shorts)
                stream.process(work16.data() + at * info.channels, n);
            else
                stream.process(work32.data() + at * info.channels, n);
        }
        best =
            std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("%.4f\n", best);
    return 0;
}
