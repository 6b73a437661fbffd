// Writes the designs of a fixed grid of settings, byte for byte, to the file named on the command line.
// Built for 32-bit and for 64-bit x86; the two files must be identical.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "deess_clicks.h"
#include "deess_design.h"

namespace {

// A fixed linear congruential sequence, so that both builds walk the same settings.
uint32_t gSeed = 12345u;
uint32_t nextIndex(uint32_t count) {
    gSeed = gSeed * 1664525u + 1013904223u;
    return (gSeed >> 8) % count;
}

template <typename T, size_t N> T pick(const T (&values)[N]) {
    return values[nextIndex(static_cast<uint32_t>(N))];
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) return 1;
    const double rates[] = {8000.0,  11025.0, 16000.0, 22050.0,  32000.0, 44100.0,
                            48000.0, 88200.0, 96000.0, 176400.0, 192000.0};
    const double frequencies[] = {1000.0, 2400.0, 3150.0, 4500.0, 6000.0, 7300.0, 9000.0, 12000.0};
    const double bandwidths[] = {0.0, 0.3, 1.0, 1.7, 3.0};
    const double qs[] = {0.5, 0.707, 2.0, 8.0};
    const double thresholds[] = {-80.0, -60.0, -42.5, -30.0, -12.0, -6.0, 0.0};
    const double ratios[] = {1.0, 1.3, 2.0, 4.0, 10.0, 100.0};
    const double ranges[] = {0.0, 3.0, 12.0, 24.0, 40.0};
    const double knees[] = {0.0, 3.0, 6.0, 24.0};
    const double attacks[] = {0.0, 0.2, 1.0, 7.5, 50.0, 500.0};
    const double releases[] = {0.0, 5.0, 60.0, 250.0, 5000.0};
    const double splits[] = {0.0, 0.0, 200.0, 2500.0, 7000.0};
    const double relatives[] = {-40.0, -21.5, -6.0, 0.0, 20.0};
    long written = 0, refused = 0;
    for (int i = 0; i < 600; ++i) {
        DeessSettings s;
        deess_default_settings(&s, pick(rates));
        s.frequency = pick(frequencies);
        s.bandwidth = pick(bandwidths);
        s.q = pick(qs);
        s.detection = static_cast<int>(nextIndex(2));
        s.thresholdDb = pick(thresholds);
        s.ratio = pick(ratios);
        s.rangeDb = pick(ranges);
        s.kneeDb = pick(knees);
        s.attackMs = pick(attacks);
        s.releaseMs = pick(releases);
        s.mode = static_cast<int>(nextIndex(2));
        s.splitFrequency = pick(splits);
        s.listen = static_cast<int>(nextIndex(2));
        s.relative = static_cast<int>(nextIndex(2));
        s.relativeDb = pick(relatives);
        DeessDesign d;
        char message[200];
        if (deess_design(&s, &d, message, sizeof message) != DEESS_OK) {
            // The refusals must agree too.
            std::fwrite(message, 1, std::strlen(message) + 1, out);
            ++refused;
            continue;
        }
        std::fwrite(&d, sizeof d, 1, out);
        // The meters' conversions as a host shows them.
        const double meters[] = {deess_heard_reduction_db(&d, 0.25), deess_heard_reduction_db(&d, 0.9),
                                 deess_detector_level_db(&d, 0.01), deess_detector_level_db(&d, 0.77)};
        std::fwrite(meters, sizeof meters, 1, out);
        // A relative threshold followed over a loud block, a quiet one and a silent one.
        DeessVoice voice;
        deess_voice_init(&voice);
        ProcessParams p = d.params;
        const float levels[] = {0.7f, 0.003f, 0.0f};
        for (const float level : levels) {
            const float block[DEESS_SETTLE_FRAMES] = {level, -level, level};
            deess_voice_measure(&voice, block, 1, DEESS_SETTLE_FRAMES);
            deess_voice_follow(&d, &voice, &p);
            const double threshold = deess_threshold_db(&d, &p);
            std::fwrite(&p.tableScale, sizeof p.tableScale, 1, out);
            std::fwrite(&voice.power, sizeof voice.power, 1, out);
            std::fwrite(&threshold, sizeof threshold, 1, out);
        }
        // The click guard over a triangle wave with a click in its second block (no libm call, so that
        // both builds measure the same input): its shift and tableScale.
        DeessClicks clicks;
        deess_clicks_init(&clicks);
        for (int b = 0; b < 3; ++b) {
            float block[DEESS_SETTLE_FRAMES];
            for (int i = 0; i < DEESS_SETTLE_FRAMES; ++i)
                block[i] = static_cast<float>(0.01 * ((b * DEESS_SETTLE_FRAMES + i) % 50 - 25));
            if (b == 1) block[20] += 0.3f;
            deess_clicks_measure(&d, &clicks, block, nullptr, 1, DEESS_SETTLE_FRAMES);
            ProcessParams q = d.params;
            deess_clicks_follow(&d, &clicks, &q);
            std::fwrite(&clicks.shift, sizeof clicks.shift, 1, out);
            std::fwrite(&q.tableScale, sizeof q.tableScale, 1, out);
        }
        ++written;
    }
    std::fclose(out);
    std::printf("design_dump: %ld designs, %ld refusals\n", written, refused);
    return 0;
}
