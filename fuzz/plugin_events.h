// An event stream for the plugin core, read from bytes: an instance (channels, rate), then events as a
// host sends them (control changes with any value, blocks of 0 to 8192 frames of any samples, designs run
// off the audio thread, activate and deactivate, meter reads), and what a host may rely on after each:
// output finite and within the engine's bounds wherever it is the processed signal, the dry input bit for
// bit once bypassed (as the stream layer holds it), finite everywhere, meters within their ranges. The fuzz
// target plays it on one thread; the thread sanitizer's test replays the same streams with a design thread, a
// host worker and a meter reader.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "deess_plugin.h"
#include "settings_case.h"

namespace fuzzcase {

namespace zp = zd::plugin;

// A control value: inside the control's range, at or beyond its ends, or raw bits (NaN, infinities).
inline float controlValue(Cursor& in, uint32_t id) {
    const zp::ControlDescriptor& d = zp::controlDescriptor(id);
    const uint8_t tag = in.byte();
    switch (tag % 4) {
    case 0:
        return d.minimum + (d.maximum - d.minimum) * static_cast<float>(in.u16()) / 65535.0f;
    case 1:
        return in.raw<float>();
    case 2: {
        const float inf = INFINITY;
        const float values[] = {d.minimum,
                                d.maximum,
                                d.defaultValue,
                                std::nextafter(d.minimum, -inf),
                                std::nextafter(d.maximum, inf),
                                NAN,
                                inf,
                                -inf,
                                0.0f,
                                -0.0f,
                                0.5f,
                                1e30f,
                                -1e30f};
        return values[in.byte() % (sizeof values / sizeof values[0])];
    }
    default:
        // Whole numbers around the range: the choices and switches, and one beyond either end.
        return std::floor(d.minimum) - 1.0f + static_cast<float>(in.byte() % 5);
    }
}

// The samples of one block and channel: silence, a sine, scaled bytes, raw words, or one value all
// along (full scale, beyond it, NaN, an infinity, a subnormal).
inline void fillSamples(Cursor& in, float* out, uint32_t frames, double rate) {
    const uint8_t kind = in.byte();
    const float scale = std::ldexp(1.0f, static_cast<int>(kind >> 3) - 16);
    switch ((kind & 7) % 5) {
    case 0:
        std::memset(out, 0, frames * sizeof(float));
        break;
    case 1: {
        const double step = 2.0 * 3.14159265358979323846 * (1000.0 + 100.0 * in.byte()) / rate;
        for (uint32_t i = 0; i < frames; ++i)
            out[i] = scale * static_cast<float>(std::sin(step * i));
        break;
    }
    case 2:
        for (uint32_t i = 0; i < frames; ++i)
            out[i] = scale * static_cast<float>(static_cast<int8_t>(in.byte()));
        break;
    case 3:
        for (uint32_t i = 0; i < frames; ++i)
            out[i] = in.raw<float>();
        break;
    default: {
        const float values[] = {1.0f, -1.0f, 4.0f, NAN, INFINITY, -INFINITY, 1e-40f, 3.4e38f};
        const float v = values[in.byte() % (sizeof values / sizeof values[0])];
        for (uint32_t i = 0; i < frames; ++i)
            out[i] = v;
        break;
    }
    }
}

inline uint32_t blockFrames(Cursor& in) {
    const uint8_t b = in.byte();
    switch (b % 4) {
    case 0:
        return b / 4; // 0 to 63
    case 1:
        return 64u * (1u + b / 4 % 8); // whole settle blocks
    case 2:
        return 1u + in.u16() % 1024;
    default:
        return 8192;
    }
}

enum EventKind : uint8_t {
    kSetControl = 0,
    kProcess = 1,
    kDesign = 2,
    kActivate = 3,
    kDeactivate = 4,
    kReadMeters = 5,
    kEventKinds = 6
};

// What a host does off the audio thread when the event stream says a design may run: the fuzz target
// runs it there and then; the thread test leaves it to its threads.
struct Host {
    virtual ~Host() = default;
    virtual void design(zp::Core& core) { core.runPendingDesign(); }
};

class EventPlayer {
public:
    // The instance from the stream's first bytes: one or two channels, a rate from the settings' rate slot.
    static std::unique_ptr<zp::Core> makeCore(Cursor& in) {
        const int channels = in.byte() % 2 + 1;
        const double rate = decodeRate(in);
        return std::make_unique<zp::Core>(channels, rate);
    }

    EventPlayer(zp::Core& core, Host& host) : core_(core), host_(host) {
        for (int c = 0; c < 2; ++c) {
            in_[c].resize(8192);
            out_[c].resize(8192);
        }
        enabled_ = true;
        fadeFrames_ = static_cast<uint64_t>(zp::kBypassFadeSeconds * core.rate()) + 2;
    }

    // Plays events until the stream ends (at most `limit` of them); "" or what went wrong.
    std::string play(Cursor& in, int limit = 256) {
        core_.activate();
        settled_ = fadeFrames_;
        for (int n = 0; n < limit && !in.empty(); ++n) {
            const std::string problem = step(in);
            if (!problem.empty()) return problem;
        }
        return readMeters();
    }

    // Frames processed so far.
    uint64_t played() const { return played_; }

private:
    std::string step(Cursor& in) {
        switch (in.byte() % kEventKinds) {
        case kSetControl: {
            const uint32_t id = in.byte() % (zp::kControlCount + 2);
            core_.setControl(id, controlValue(in, id));
            return "";
        }
        case kProcess:
            return process(in);
        case kDesign:
            host_.design(core_);
            return "";
        case kActivate:
            core_.activate();
            // A new stream starts at the bypass state the control asks for, without a fade.
            settled_ = fadeFrames_;
            enabled_ = on(zp::kEnabled);
            return "";
        case kDeactivate:
            core_.deactivate();
            return "";
        default:
            return readMeters();
        }
    }

    bool on(uint32_t id) const { return zp::clampControl(id, core_.control(id), 1.0f) >= 0.5f; }

    std::string process(Cursor& in) {
        const uint32_t frames = blockFrames(in);
        const int channels = core_.channels();
        const bool inPlace = in.byte() & 1;
        for (int c = 0; c < channels; ++c)
            fillSamples(in, in_[c].data(), frames, core_.rate());
        const std::vector<float> dry[2] = {in_[0], in_[1]};
        const float* inputs[2] = {in_[0].data(), in_[1].data()};
        float* outputs[2] = {inPlace ? in_[0].data() : out_[0].data(),
                             inPlace ? in_[1].data() : out_[1].data()};
        // process() reads the bypass control once per call; a change starts a fade that ends some
        // milliseconds later.
        const bool enabled = on(zp::kEnabled);
        if (enabled != enabled_) settled_ = 0;
        enabled_ = enabled;
        core_.process(inputs, outputs, frames);
        const bool settled = settled_ >= fadeFrames_, dryInRange = allInRange(dry, channels, frames);
        for (int c = 0; c < channels; ++c)
            for (uint32_t i = 0; i < frames; ++i) {
                const float v = outputs[c][i];
                if (settled && !enabled) {
                    // The dry input as the stream layer holds it: NaN and infinities 0, the rest bounded.
                    const float held = deess::heldSample(dry[c][i]);
                    if (std::memcmp(&v, &held, sizeof v) != 0) return "bypassed, the output is not the input";
                } else if (!(std::fabs(v) <= deess::kSampleBound)) {
                    return sampleProblem(v, c, i, frames);
                }
                if (!(settled && !enabled) && (settled || dryInRange)) {
                    // The processed signal (the engine passes what lies below 1.0 and holds the rest), or
                    // a fade between it and a dry signal within full scale.
                    const bool within =
                        settled ? v >= -1.0f && v < 1.0f : v >= -1.0f - 1e-6f && v <= 1.0f + 1e-6f;
                    if (!within) return sampleProblem(v, c, i, frames);
                }
            }
        settled_ += frames;
        played_ += frames;
        return readMeters();
    }

    static bool allInRange(const std::vector<float>* dry, int channels, uint32_t frames) {
        for (int c = 0; c < channels; ++c)
            for (uint32_t i = 0; i < frames; ++i)
                if (!(std::fabs(dry[c][i]) <= 1.0f)) return false;
        return true;
    }

    std::string sampleProblem(float v, int c, uint32_t i, uint32_t frames) const {
        char text[160];
        std::snprintf(text, sizeof text,
                      "output %.9g at channel %d, frame %u of %u, outside the engine's bounds",
                      static_cast<double>(v), c, i, frames);
        return text;
    }

    std::string readMeters() const {
        const float reduction = core_.meter(zp::kReductionMeter), detector = core_.meter(zp::kDetectorMeter),
                    ceiling = core_.meter(zp::kCeilingMeter);
        if (!(reduction >= zp::kReductionFloor && reduction <= 0.0f))
            return "the reduction meter leaves its range";
        if (!(detector >= zp::kDetectorFloor && detector <= zp::kDetectorCeiling))
            return "the detector meter leaves its range";
        const float top = static_cast<float>(deess_setting_info(DEESS_SETTING_RANGE)->maximum);
        if (!(ceiling >= 0.0f && ceiling <= top)) return "the ceiling meter leaves its range";
        return "";
    }

    zp::Core& core_;
    Host& host_;
    std::vector<float> in_[2], out_[2];
    bool enabled_ = true;
    uint64_t fadeFrames_ = 0, settled_ = 0, played_ = 0;
};

} // namespace fuzzcase
