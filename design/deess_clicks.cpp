// Clicks kept out of the detector: a straight-line prediction of the detector's input finds the outliers
// of a few samples, and two models of the engine's detector, one on the filtered input and one held still
// through the clicks, give the threshold shift of each settle block. No globals, no allocation; same bits
// on 32- and 64-bit.
#include "deess_clicks.h"

#include <cmath>
#include <cstring>

#include "design_filters.h"

namespace {

// An outlier: a residual this many times the background's RMS (18 dB). Fricative noise, whose residual
// is about Gaussian, comes near it once in many hours; a click of a tenth of full scale over a voice at
// -12 dBFS exceeds it by far.
constexpr double kOutlierRatio = 8.0;
// The background follows the residual's mean square: it falls over kBackgroundFallMs, long enough to
// hold through a pitch period, and rises within kBackgroundRiseMs, so that right after an onset the new
// sound's own peaks are no outliers.
constexpr double kBackgroundFallMs = 5.0, kBackgroundRiseMs = 0.5;
// Below this mean square (about -100 dBFS of residual) the background counts as silence: an outlier must
// stand above it, so that dither is never taken for clicks.
constexpr double kSilentPower = 1e-10;
// A block is shifted only when the copy's envelope is below the input's by more than this (0.1 dB): a
// click's decay far under the voice changes nothing worth a shifted block.
constexpr double kLeastShift = 0.98855309465693884;

using deess::Cascade;
using deess::Detector;
using deess::engineIndex;

int32_t samplesOf(double ms, double sampleRate, int32_t least) {
    const int32_t n = static_cast<int32_t>(ms / 1000.0 * sampleRate);
    return n < least ? least : n;
}

struct Models {
    Cascade cascade;
    Detector real, clean;
    Models(const DeessDesign& d, const DeessClicks& c)
        : cascade(d.params), real{d.params.envelopeRising, d.params.envelopeFalling},
          clean{d.params.envelopeRising, d.params.envelopeFalling} {
        std::memcpy(cascade.h, c.filter, sizeof cascade.h);
        real.envelope = c.realEnvelope;
        clean.envelope = c.cleanEnvelope;
    }
    void store(DeessClicks& c) const {
        std::memcpy(c.filter, cascade.h, sizeof cascade.h);
        c.realEnvelope = real.envelope;
        c.cleanEnvelope = clean.envelope;
    }
};

struct Limits {
    double rise, fall; // the background follower's coefficients
    int32_t longest;   // samples of the longest click
    int32_t ring;      // samples the held detector holds after one
};

// One frame. While a run is pending or a click's ringing lasts, the held detector only decays; a run
// that outlasts the longest click was an onset, whose level the held detector takes at once.
void follow(DeessClicks& c, Models& m, double x, const Limits& limits) {
    const double residual = x - (2.0 * c.history[1] - c.history[0]);
    const double power = residual * residual;
    const double floor = c.background > kSilentPower ? c.background : kSilentPower;
    const bool outlier = power > kOutlierRatio * kOutlierRatio * floor;
    c.history[0] = c.history[1];
    c.history[1] = x;

    const double detection = m.cascade.step(x);
    const double e = m.real.step(detection);
    if (e > c.realPeak) c.realPeak = e;
    if (outlier && c.run == 0) {
        c.runPower = 0.0;
        c.runPeak = 0.0;
    }
    bool held = c.hold > 0;
    if (outlier || c.run > 0) {
        ++c.run;
        c.quiet = outlier ? 0 : c.quiet + 1;
        c.runPower += power;
        if (e > c.runPeak) c.runPeak = e;
        held = true;
        if (c.run > limits.longest) {
            // An onset: the held detector knows its level, and so does the background.
            m.clean.envelope = m.real.envelope;
            if (c.runPeak > c.cleanPeak) c.cleanPeak = c.runPeak;
            const double level = c.runPower / c.run;
            if (level > c.background) c.background = level;
            c.run = 0;
            c.hold = 0;
            return;
        }
        if (c.quiet >= DEESS_CLICK_QUIET) {
            c.run = 0; // a click, over; its filter still rings
            c.hold = limits.ring;
        }
    } else {
        c.background += (power - c.background) * (power > c.background ? limits.rise : limits.fall);
        if (c.hold > 0) --c.hold;
    }
    const double f = m.clean.step(held ? 0.0 : detection);
    if (f > c.cleanPeak) c.cleanPeak = f;
}

template <typename Sample, typename Read>
void measure(const DeessDesign* design, DeessClicks* clicks, const Sample* first, const Sample* second,
             ptrdiff_t stride, int32_t count, Read read) {
    // Switched off, it costs nothing; switched on again, it starts from the state it was left in.
    if (count <= 0 || design->clickGuard == 0) return;
    Models m(*design, *clicks);
    const double sampleRate = design->sampleRate;
    const Limits limits{1.0 - deess::pm::exp(-1000.0 / (kBackgroundRiseMs * sampleRate)),
                        1.0 - deess::pm::exp(-1000.0 / (kBackgroundFallMs * sampleRate)),
                        samplesOf(DEESS_CLICK_LONGEST_MS, sampleRate, 2),
                        samplesOf(DEESS_CLICK_RING_MS, sampleRate, 8)};
    for (int32_t i = 0; i < count; ++i) {
        double x = read(first[i * stride]);
        if (second != nullptr) x = (x + read(second[i * stride])) * 0.5;
        // A non-finite input must not poison the models for the rest of the stream.
        if (!(std::fabs(x) <= 1e30)) x = 0.0;
        follow(*clicks, m, x, limits);
    }
    m.store(*clicks);
}

} // namespace

extern "C" {

void deess_clicks_init(DeessClicks* clicks) {
    std::memset(clicks, 0, sizeof *clicks);
    clicks->shift = 1.0;
}

void deess_clicks_measure(const DeessDesign* design, DeessClicks* clicks, const float* first,
                          const float* second, ptrdiff_t stride, int32_t count) {
    measure(design, clicks, first, second, stride, count, [](float v) { return static_cast<double>(v); });
}

void deess_clicks_measure_int16(const DeessDesign* design, DeessClicks* clicks, const int16_t* first,
                                const int16_t* second, ptrdiff_t stride, int32_t count) {
    measure(design, clicks, first, second, stride, count, [](int16_t v) { return v / 32768.0; });
}

void deess_clicks_close(DeessClicks* clicks, double* real, double* clean) {
    // A run still in progress may yet be an onset: only a click that is over shifts a block.
    *real = clicks->realPeak;
    *clean = clicks->run > 0 && clicks->runPeak > clicks->cleanPeak ? clicks->runPeak : clicks->cleanPeak;
    // The next block's peaks start from the envelopes it inherits.
    clicks->realPeak = clicks->realEnvelope;
    clicks->cleanPeak = clicks->cleanEnvelope;
}

void deess_clicks_decide(const DeessDesign* design, DeessClicks* clicks, double real, double clean,
                         ProcessParams* params) {
    double shift = 1.0;
    // Only where the input's envelope would reduce at all, so that a click below the knee changes nothing.
    if (design->clickGuard != 0 && real > 0.0 &&
        design->table[engineIndex(real, params->tableScale)] != 1.0f && clean < real * kLeastShift)
        shift = clean / real;
    clicks->shift = shift;
    deess_clicks_apply(clicks, params);
}

void deess_clicks_follow(const DeessDesign* design, DeessClicks* clicks, ProcessParams* params) {
    double real = 0.0, clean = 0.0;
    deess_clicks_close(clicks, &real, &clean);
    deess_clicks_decide(design, clicks, real, clean, params);
}

void deess_clicks_apply(const DeessClicks* clicks, ProcessParams* params) {
    if (!(clicks->shift < 1.0)) return;
    const double shrunk = std::floor(params->tableScale * clicks->shift + 0.5);
    params->tableScale = shrunk < 1.0 ? 1 : static_cast<int32_t>(shrunk);
}

} // extern "C"
