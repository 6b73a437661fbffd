// A small host: loads one member of the family by path, de-esses a generated voice-like signal with
// sibilant bursts through both entry points, and prints the meters and how much the sibilance fell.
// Usage: deess_demo <member.so>
#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "host_design.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int kFrames = 48000;
// Does not divide kFrames: 187 whole blocks cover 47872 frames and a last one of 128 remains, so
// the short-block path is run too.
constexpr int kBlock = 256;

// A 140 Hz vowel with harmonics, and a burst of 5-10 kHz noise (an "s") in every other quarter second.
std::vector<float> voiceWithSibilance() {
    std::vector<float> out(kFrames);
    // The fixed seed repeats the same noise on every run with a given standard library, so results
    // of different members can be compared.
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 1.0);
    const host::Biquad hp = host::highPass(5000.0, 0.7071, kRate), lp = host::lowPass(10000.0, 0.7071, kRate);
    // Histories of the two filters, starting at rest: h and g hold the last two inputs and outputs
    // of the high-pass, l and m those of the low-pass.
    double h1 = 0, h2 = 0, g1 = 0, g2 = 0, l1 = 0, l2 = 0, m1 = 0, m2 = 0;
    for (int i = 0; i < kFrames; ++i) {
        const double t = i / kRate;
        double vowel = 0.0;
        // The highest harmonic is 8 * 140 = 1120 Hz, well under the 5000 Hz corner, so the vowel
        // adds little to what sibilanceDb() measures.
        for (int k = 1; k <= 8; ++k) vowel += std::sin(2.0 * M_PI * 140.0 * k * t) / (k * 5.0);
        const double n = noise(rng);
        const double y = hp.b0 * n + hp.b1 * h1 + hp.b2 * h2 - hp.a1 * g1 - hp.a2 * g2;
        // The older value moves back before the newer one replaces it; the other order would lose
        // a sample of history.
        h2 = h1, h1 = n, g2 = g1, g1 = y;
        const double z = lp.b0 * y + lp.b1 * l1 + lp.b2 * l2 - lp.a1 * m1 - lp.a2 * m2;
        l2 = l1, l1 = y, m2 = m1, m1 = z;
        // Quarters are 12000 frames long, so the bursts fill frames 12000 to 23999 and 36000 to
        // 47999.
        const bool burst = (i / (kFrames / 4)) % 2 == 1;
        out[i] = static_cast<float>(0.35 * vowel + (burst ? 0.25 * z : 0.0));
    }
    return out;
}

// Level above the split frequency, in dB: what the de-esser is meant to lower.
double sibilanceDb(const std::vector<float>& x) {
    const host::Biquad hp = host::highPass(5000.0, 0.7071, kRate);
    double h1 = 0, h2 = 0, g1 = 0, g2 = 0, sum = 0;
    for (float v : x) {
        const double y = hp.b0 * v + hp.b1 * h1 + hp.b2 * h2 - hp.a1 * g1 - hp.a2 * g2;
        h2 = h1, h1 = v, g2 = g1, g1 = y;
        sum += y * y;
    }
    // Mean power over the whole signal, pauses between bursts included. The small term keeps the
    // logarithm finite for silence, which reads -300 dB; x must not be empty.
    return 10.0 * std::log10(sum / x.size() + 1e-30);
}

// Frames left for the block starting at frame at: 256 at first, 128 at 47872.
int32_t blockAt(int at) { return at + kBlock <= kFrames ? kBlock : kFrames - at; }

// For amplitudes, hence the factor 20 where the power above takes 10. Zero reads as -600 dB.
double db(double v) { return 20.0 * std::log10(v > 0 ? v : 1e-30); }

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <member.so>\n", argv[0]);
        return 2;
    }
    // RTLD_NOW resolves the library's function references here, so a missing one fails the load
    // instead of a later call in mid-signal.
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "deess_demo: cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    auto* mono = reinterpret_cast<DSProcessFunction*>(dlsym(lib, "DSprocMono"));
    auto* stereo = reinterpret_cast<DSProcessFunction*>(dlsym(lib, "DSSproc"));
    if (!mono || !stereo) {
        std::fprintf(stderr, "deess_demo: %s does not export DSprocMono and DSSproc\n", argv[1]);
        return 1;
    }

    // The default sample rate must equal kRate, since the filter and smoothing coefficients are
    // computed from it.
    const host::Settings settings;
    const ProcessParams params = host::processParams(settings);
    const std::vector<float> table = host::gainTable(settings);
    // The entry points take the address of this pointer, so it and the table must outlive both
    // loops.
    const float* tableAddress = table.data();
    const std::vector<float> dry = voiceWithSibilance();

    // Mono, 16-bit, in place.
    std::vector<int16_t> pcm(kFrames);
    // There is no clamp, so the signal has to stay within -1 to 1 to fit 16 bits.
    for (int i = 0; i < kFrames; ++i) pcm[i] = static_cast<int16_t>(std::lround(dry[i] * 32767.0f));
    // One state serves all the blocks; a new one per block would restart the filters and gains at
    // each boundary.
    ProcessState monoState = host::freshState();
    for (int at = 0; at < kFrames; at += kBlock) {
        ChannelBuffer buffer{&pcm[at], 1, kSampleFormatInt16, 0, 0};
        int32_t done = 0;
        mono(&buffer, 1, blockAt(at), &buffer, 0, &done, &params, &monoState, &tableAddress);
    }
    std::vector<float> wetMono(kFrames);
    // Dividing by 32768 after scaling by 32767 shifts the level by less than 0.001 dB, which is
    // lost in the two decimals printed.
    for (int i = 0; i < kFrames; ++i) wetMono[i] = pcm[i] / 32768.0f;

    // Linked stereo, float, interleaved: the right channel is the left at half level.
    std::vector<float> inter(2 * kFrames);
    for (int i = 0; i < kFrames; ++i) inter[2 * i] = dry[i], inter[2 * i + 1] = 0.5f * dry[i];
    ProcessState stereoState = host::freshState();
    // freshState() sets its non-zero start values through the mono layout; the stereo peaks are
    // cleared here under their own names, before the first block can raise them.
    stereoState.stereo.outputPeak0 = stereoState.stereo.outputPeak1 = 0.0f;
    for (int at = 0; at < kFrames; at += kBlock) {
        // Both buffers walk the same array with a stride of 2, one sample apart: the block at
        // frame 256 starts at inter[512] for the left and inter[513] for the right.
        ChannelBuffer io[2] = {{&inter[2 * at], 2, kSampleFormatFloat32, 0, 0},
                               {&inter[2 * at + 1], 2, kSampleFormatFloat32, 0, 0}};
        int32_t done = 0;
        stereo(io, 2, blockAt(at), io, 0, &done, &params, &stereoState, &tableAddress);
    }
    std::vector<float> wetLeft(kFrames);
    // The left channel went in equal to dry, so its sibilance compares directly with the dry row.
    for (int i = 0; i < kFrames; ++i) wetLeft[i] = inter[2 * i];

    std::printf("member           %s\n", argv[1]);
    std::printf("signal           %d frames at %.0f Hz, blocks of %d\n", kFrames, kRate, kBlock);
    std::printf("%-16s %12s %12s %12s %12s\n", "path", "env peak dB", "min gain dB", "out peak", "sibilance dB");
    std::printf("%-16s %12s %12s %12s %12.2f\n", "dry", "", "", "", sibilanceDb(dry));
    // Nothing here resets the meters between blocks, so they are read once, after the last one.
    std::printf("%-16s %12.2f %12.2f %12.4f %12.2f\n", "mono 16-bit", db(monoState.mono.envelopePeak),
                db(monoState.mono.minGain), monoState.mono.outputPeak, sibilanceDb(wetMono));
    std::printf("%-16s %12.2f %12.2f %12.4f %12.2f\n", "stereo float L", db(stereoState.stereo.envelopePeak),
                db(stereoState.stereo.minGain), stereoState.stereo.outputPeak0, sibilanceDb(wetLeft));
    std::printf("%-16s %12s %12s %12.4f\n", "stereo float R", "", "", stereoState.stereo.outputPeak1);
    // Unloading makes mono and stereo dangle, so it comes after their last call.
    dlclose(lib);
    return 0;
}
