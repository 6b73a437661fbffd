// The voice is harmonics of a slowly gliding 130 Hz pitch weighted by three vowel formants; each "s" is
// noise band-limited to 4.5-10 kHz. Every value comes from a fixed-seed generator, so the files are the
// same on every run.
#include "demo.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "atomic_file.h"
#include "report.h"

namespace deess {
namespace {

// Synthesises a mono test voice, runs it through the ordinary file job and measures what changed.
// runDemo writes the dry samples to disk, hands that path to runJob, then reads the processed file
// back and compares it with the samples still in memory. The burst flag that synthesise stores for
// each frame is what lets changeDb measure sibilants and vowels apart, so dry and wet must stay
// aligned frame for frame. A step that fails ends the run with status 1.
constexpr int kRate = 48000;
constexpr double kVowelSeconds = 0.45, kBurstSeconds = 0.2;
constexpr int kSyllables = 6;

// A second-order section from the audio-EQ cookbook (low-pass or high-pass, Q of 0.7071).
struct Biquad {
    double b0, b1, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    Biquad(double f, bool high) {
        // f has to lie below half of kRate. Dividing each coefficient by a0 lets the recurrence
        // run without a division per sample.
        const double w = 2.0 * M_PI * f / kRate, c = std::cos(w), alpha = std::sin(w) / (2.0 * 0.7071);
        const double a0 = 1.0 + alpha, k = high ? (1.0 + c) / 2.0 : (1.0 - c) / 2.0;
        b0 = k / a0, b1 = (high ? -2.0 : 2.0) * k / a0, b2 = k / a0, a1 = -2.0 * c / a0,
        a2 = (1.0 - alpha) / a0;
    }
    double operator()(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // The order matters: x2 and y2 take the previous values before x1 and y1 are overwritten.
        // The state carries from call to call, so each signal path needs its own instance.
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        return y;
    }
};

// Sums three resonance curves, each 1 at its centre and 0.5 one half width away. The tails
// overlap, so the total can pass 1: at 700 Hz it is about 1.10.
double formantWeight(double f) {
    const double formants[3][2] = {{700, 130}, {1220, 160}, {2600, 240}}; // centre Hz, half width Hz
    double w = 0.0;
    for (const auto& fm : formants)
        w += 1.0 / (1.0 + std::pow((f - fm[0]) / fm[1], 2.0));
    return w;
}

struct Voice {
    std::vector<int16_t> samples;
    std::vector<bool> burst; // per frame: inside a sibilant
};

Voice synthesise() {
    // With these constants a syllable is 31200 frames, 21600 of vowel and 9600 of burst. Six of
    // them and a closing vowel make 208800 frames, or 4.35 s, so the last burst also has a vowel
    // after it.
    const int syllable = static_cast<int>((kVowelSeconds + kBurstSeconds) * kRate);
    const int vowelFrames = static_cast<int>(kVowelSeconds * kRate);
    const int frames = syllable * kSyllables + vowelFrames;
    Voice v;
    v.samples.resize(frames);
    v.burst.resize(frames);
    std::mt19937 rng(20261224);
    Biquad hp1(4500, true), hp2(4500, true), lp1(10000, false), lp2(10000, false);
    double phase = 0.0;
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double f0 = 130.0 + 12.0 * std::sin(2.0 * M_PI * 0.7 * t);
        // The phase is accumulated rather than computed as f0 times t, so the gliding pitch stays
        // continuous. The harmonics use multiples of this one phase and keep in step with each
        // other.
        phase += 2.0 * M_PI * f0 / kRate;
        double vowel = 0.0;
        // The number of harmonics follows the pitch: at 130 Hz the last is the 30th, at 3900 Hz.
        // Stopping below 4 kHz keeps the vowel under the band of the hiss.
        for (int k = 1; k * f0 < 4000.0; ++k)
            vowel += formantWeight(k * f0) / k * std::sin(k * phase);
        // Scales the raw 32-bit output to -1 up to just under 1. The C++ standard fixes the
        // sequence of mt19937 but not the results of its distributions, so the arithmetic is done
        // here.
        const double noise = static_cast<double>(rng()) / 4294967296.0 * 2.0 - 1.0;
        // Filtered on every frame, vowels included, so the filters have already settled when a
        // burst begins. Running each section twice doubles the slope.
        const double hiss = lp2(lp1(hp2(hp1(noise))));
        const int at = i % syllable;
        const bool inBurst = at >= vowelFrames && i < syllable * kSyllables;
        // 5 ms fades at every edge, so that no click reaches the detector.
        const double edge = 0.005 * kRate;
        // The edge is 240 frames: a burst starts at gain 0, reaches 0.5 after 120 frames and 1
        // after 240, then falls the same way towards its end.
        const double fade = inBurst ? std::min(1.0, std::min(at - vowelFrames, syllable - at) / edge)
                                    : std::min(1.0, std::min(at, std::max(vowelFrames - at, 0)) / edge);
        const double x = inBurst ? 0.9 * hiss * fade : 0.12 * vowel * fade;
        // The clamp keeps the rounded value between -32767 and 32766, so the cast to 16 bits
        // cannot overflow.
        v.samples[i] = static_cast<int16_t>(std::lround(std::clamp(x, -1.0, 32767.0 / 32768.0) * 32767.0));
        v.burst[i] = inBurst;
    }
    return v;
}

bool writeWav(const std::string& path, const std::vector<int16_t>& samples, std::string& error) {
    AtomicFile file(path);
    if (file.fd() < 0) {
        error = file.error();
        return false;
    }
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // SF_FALSE leaves the descriptor open after sf_close, since file still needs it for the
    // commit.
    SNDFILE* f = sf_open_fd(file.fd(), SFM_WRITE, &info, SF_FALSE);
    if (!f) {
        error = sf_strerror(nullptr);
        return false;
    }
    const bool ok = sf_writef_short(f, samples.data(), static_cast<sf_count_t>(samples.size())) ==
                    static_cast<sf_count_t>(samples.size());
    // sf_close comes first in the test so that it runs even after a short write. It also has to
    // precede the commit, because libsndfile completes the WAV header on closing.
    if (sf_close(f) != 0 || !ok) {
        error = "cannot write";
        return false;
    }
    if (!file.commit(true)) {
        error = file.error();
        return false;
    }
    return true;
}

// Energy change from dry to wet over the frames of one kind, leaving out 30 ms after every edge
// (the detector's release and the fades).
double changeDb(const Voice& dry, const std::vector<int16_t>& wet, bool burst) {
    // 1440 frames, which leaves 8160 of the 9600 in a burst to be measured.
    const int guard = static_cast<int>(0.03 * kRate);
    double before = 0, after = 0;
    int sinceEdge = 0;
    for (size_t i = 0; i < dry.samples.size(); ++i) {
        sinceEdge = i > 0 && dry.burst[i] != dry.burst[i - 1] ? 0 : sinceEdge + 1;
        if (dry.burst[i] != burst || sinceEdge < guard) continue;
        before += static_cast<double>(dry.samples[i]) * dry.samples[i];
        after += static_cast<double>(wet[i]) * wet[i];
    }
    // The small constant avoids a division by zero and the logarithm of zero; if both sums are 0
    // the change is 0 dB.
    return 10.0 * std::log10((after + 1e-9) / (before + 1e-9));
}

} // namespace

int runDemo(const JobOptions& options, const Member& member, const std::string& directory) {
    const Voice dry = synthesise();
    const std::string dryPath = directory + "/dry.wav", wetPath = directory + "/deessed.wav";
    const std::string plotPath = directory + "/deessed.svg";
    std::string error;
    if (!writeWav(dryPath, dry.samples, error)) {
        std::fprintf(stderr, "deess: %s: %s\n", dryPath.c_str(), error.c_str());
        return 1;
    }
    // The demo owns its folder: its files are replaced on every run.
    JobOptions demoOptions = options;
    demoOptions.force = true;
    Progress progress;
    const JobResult result = runJob(demoOptions, member, {dryPath, wetPath, plotPath, ""}, progress);
    if (!result.ok) {
        std::fprintf(stderr, "deess: %s\n", result.error.c_str());
        return 1;
    }

    SF_INFO info{};
    SNDFILE* f = sf_open(wetPath.c_str(), SFM_READ, &info);
    // Sized from the dry voice, so an output with fewer frames counts as a failed read and
    // changeDb can index both alike.
    std::vector<int16_t> wet(dry.samples.size());
    const bool read = f && sf_readf_short(f, wet.data(), static_cast<sf_count_t>(wet.size())) ==
                               static_cast<sf_count_t>(wet.size());
    if (f) sf_close(f);
    if (!read) {
        std::fprintf(stderr, "deess: %s: cannot be read back\n", wetPath.c_str());
        return 1;
    }
    std::fputs(summaryText(result.figures, member.name).c_str(), stdout);
    const double bursts = changeDb(dry, wet, true), vowel = changeDb(dry, wet, false);
    std::printf("built-in voice: %d sibilant bursts, %.2f s\n", kSyllables,
                static_cast<double>(dry.samples.size()) / kRate);
    std::printf("  %-18s %+.1f dB\n", "sibilant bursts", bursts);
    std::printf("  %-18s %+.1f dB\n", "vowel", vowel);
    // Both changes are signed: bursts at -8.0 dB and a vowel at -0.5 dB give 7.5 dB.
    std::printf("  %-18s %.1f dB less sibilance against the vowel\n", "result", vowel - bursts);
    std::printf("  %-18s %s, %s, %s\n", "written", dryPath.c_str(), wetPath.c_str(), plotPath.c_str());
    return 0;
}

} // namespace deess
