// libFuzzer target: the stream layer driven by an event stream: blocks of 0 to 8192 frames, 16-bit or
// float, interleaved or one buffer per channel, in place or not, of any samples (NaN, infinities, values
// far beyond full scale); new paths (any settings the design library accepts, at the stream's rate) with
// or without a fade, also during one; restarts, finishes and partial stretches. Float output is finite and
// within the engine's bounds, the stretches handed over add up to the frames processed and carry meters
// in their ranges, and the count of samples that were not numbers is exact. The engine is compiled in
// with the x86-64 member's configuration.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "settings_case.h"
#include "stream.h"

namespace {

[[noreturn]] void broken(const std::string& what) {
    std::fprintf(stderr, "stream fuzz: %s\n", what.c_str());
    std::abort();
}

constexpr int kLongest = 8192;

struct Tally {
    long long frames = 0; // handed over in stretches since the stream's start
    std::string problem;
};

void onStretch(void* context, const deess::Stretch& s) {
    Tally& t = *static_cast<Tally*>(context);
    if (!(s.frames >= 1 && s.frames <= DEESS_SETTLE_FRAMES)) t.problem = "a stretch of no or too many frames";
    for (int d = 0; d < 2; ++d) {
        if (!(s.minGain[d] > 0.0f && s.minGain[d] <= 1.0f)) t.problem = "a stretch's gain outside (0, 1]";
        if (!(s.envelopePeak[d] >= 0.0f && std::isfinite(s.envelopePeak[d])))
            t.problem = "a stretch's envelope is negative or not finite";
        if (!(s.outputPeak[d] >= 0.0f && std::isfinite(s.outputPeak[d])))
            t.problem = "a stretch's output peak";
    }
    if (!std::isfinite(s.thresholdDb)) t.problem = "a stretch's threshold is not finite";
    t.frames += s.frames;
}

// Samples as the plugin target fills them, then, for 16-bit blocks, their words.
void fill(fuzzcase::Cursor& in, float* out, int frames, double rate) {
    const uint8_t kind = in.byte();
    const float scale = std::ldexp(1.0f, static_cast<int>(kind >> 3) - 16);
    for (int i = 0; i < frames; ++i) {
        switch ((kind & 7) % 5) {
        case 0:
            out[i] = 0.0f;
            break;
        case 1:
            out[i] = scale * static_cast<float>(std::sin(2.0 * 3.14159265358979323846 * 5000.0 * i / rate));
            break;
        case 2:
            out[i] = scale * static_cast<float>(static_cast<int8_t>(in.byte()));
            break;
        case 3:
            out[i] = in.raw<float>();
            break;
        default: {
            const float values[] = {1.0f, -1.0f, NAN, INFINITY, -INFINITY, 3.4e38f, 1e25f, 1e-40f};
            out[i] = values[(kind >> 3) % (sizeof values / sizeof values[0])];
            break;
        }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzcase::Cursor in(data, size);
    const int channels = in.byte() % 2 + 1;
    static const double kRates[] = {44100.0, 48000.0, 96000.0, 8000.0, 192000.0, 22050.0};
    const double rate = kRates[in.byte() % (sizeof kRates / sizeof kRates[0])];

    // The designs a path may use; the one in use and the one faded from are never overwritten.
    DeessDesign designs[3];
    DeessSettings first;
    deess_default_settings(&first, rate);
    if (deess_design(&first, &designs[0], nullptr, 0) != DEESS_OK) broken("the defaults are refused");
    deess::StreamPath path{&designs[0], DEESS_STEREO_LINKED, false};
    const deess::Engine engine{DSprocMono, DSSproc};
    deess::Stream stream(engine, channels, rate, path);
    Tally tally;
    stream.onStretch(onStretch, &tally);
    const DeessDesign* fadingFrom = nullptr;

    std::vector<float> planar[2] = {std::vector<float>(kLongest), std::vector<float>(kLongest)};
    std::vector<float> output[2] = {std::vector<float>(kLongest), std::vector<float>(kLongest)};
    std::vector<float> interleaved(2 * kLongest);
    std::vector<int16_t> words(2 * kLongest);
    long long processed = 0, nonFinite = 0;

    for (int event = 0; event < 64 && !in.empty(); ++event) {
        const uint8_t what = in.byte();
        switch (what % 6) {
        case 0:
        case 1: {
            const uint8_t b = in.byte();
            const int frames = b % 4 == 0   ? b / 4
                               : b % 4 == 1 ? 64 * (1 + b / 4 % 8)
                               : b % 4 == 2 ? 1 + in.u16() % 1024
                                            : kLongest;
            for (int c = 0; c < channels; ++c)
                fill(in, planar[c].data(), frames, rate);
            const int layout = in.byte() % 4;
            // 16-bit samples are always numbers; float ones that are not are counted.
            for (int c = 0; c < channels && layout != 0; ++c)
                for (int i = 0; i < frames; ++i)
                    nonFinite += !std::isfinite(planar[c][i]);
            const float* check[2] = {nullptr, nullptr};
            ptrdiff_t stride = 1;
            if (layout == 0) {
                // 16-bit interleaved: the words of the samples held to full scale.
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < frames; ++i) {
                        const float v = planar[c][i];
                        words[i * channels + c] = static_cast<int16_t>(!(v == v)    ? 0
                                                                       : v >= 1.0f  ? 32767
                                                                       : v <= -1.0f ? -32768
                                                                                    : v * 32767.0f);
                    }
                stream.process(words.data(), frames);
            } else if (layout == 1) {
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < frames; ++i)
                        interleaved[i * channels + c] = planar[c][i];
                stream.process(interleaved.data(), frames);
                check[0] = interleaved.data();
                check[1] = interleaved.data() + 1;
                stride = channels;
            } else {
                const bool inPlace = layout == 2;
                const float* ins[2] = {planar[0].data(), planar[1].data()};
                float* outs[2] = {inPlace ? planar[0].data() : output[0].data(),
                                  inPlace ? planar[1].data() : output[1].data()};
                stream.process(ins, outs, frames);
                check[0] = outs[0];
                check[1] = outs[1];
            }
            processed += frames;
            if (check[0] != nullptr)
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < frames; ++i) {
                        const float v = check[c][i * stride];
                        if (!(v >= -1.0f && v < 1.0f)) {
                            char text[120];
                            std::snprintf(text, sizeof text, "output %.9g at channel %d, frame %d of %d",
                                          static_cast<double>(v), c, i, frames);
                            broken(text);
                        }
                    }
            if (stream.nonFiniteSamples() != nonFinite) broken("the count of samples that were not numbers");
            if (!stream.fading()) fadingFrom = nullptr;
            break;
        }
        case 2: {
            // A new path: settings decoded at the stream's rate, designed into a slot no path uses.
            DeessSettings s = fuzzcase::decodeSettings(in);
            s.sampleRate = rate;
            int slot = 0;
            while (&designs[slot] == stream.path().design || &designs[slot] == fadingFrom)
                ++slot;
            if (deess_design(&s, &designs[slot], nullptr, 0) != DEESS_OK) break;
            const bool fade = in.byte() & 1;
            if (fade) fadingFrom = stream.path().design;
            stream.setPath({&designs[slot], s.stereo, s.delta != 0}, fade);
            break;
        }
        case 3:
            stream.restart();
            if (stream.fading()) broken("a restart keeps a fade");
            fadingFrom = nullptr;
            tally.frames = 0;
            processed = 0;
            nonFinite = 0;
            if (stream.nonFiniteSamples() != 0) broken("a restart keeps the count of bad samples");
            break;
        case 4: {
            const deess::Stretch p = stream.partial();
            if (p.frames < 0 || tally.frames + p.frames != processed)
                broken("the stretches and the partial one do not add up to the frames processed");
            break;
        }
        default:
            stream.finish();
            if (tally.frames != processed)
                broken("after finish, the stretches do not add up to the frames processed");
            break;
        }
        if (!tally.problem.empty()) broken(tally.problem);
        if (!(stream.blockMinGain() > 0.0f && stream.blockMinGain() <= 1.0f)) broken("the block's gain");
        if (!(stream.blockEnvelopePeak() >= 0.0f && std::isfinite(stream.blockEnvelopePeak())))
            broken("the block's envelope");
        if (in.byte() & 1) stream.resetBlockMeters();
    }
    return 0;
}
