// The sibilant frequency from an analysis pass: sibilant frames' energy per sixth-octave band, and the
// centre of that distribution. No globals, no allocation; every transcendental function from
// portable_math.h, so that 32- and 64-bit builds find the same frequency.
#include "deess_frequency.h"

#include <cmath>
#include <cstring>

#include "design_filters.h"
#include "portable_math.h"

namespace {

namespace pm = deess::pm;

// Band centres a sixth of an octave apart; each band two band-pass sections of the Q of that spacing.
constexpr double kBandsPerOctave = 6.0;
constexpr double kHighestHz = 12000.0, kHighestShare = 0.45;
// Within the default's limits, as the frequency setting accepts.
constexpr double kLowestFound = 1000.0, kHighestDefaultShare = 0.3;
// Level steps of the sibilant frames' sums, dB from the top (a frame of full-scale samples).
constexpr double kTopDb = 31.0;

void store(double to[5], const deess::Biquad& b) {
    to[0] = b.b0;
    to[1] = b.b1;
    to[2] = b.b2;
    to[3] = b.a1;
    to[4] = b.a2;
}

double section(const double c[5], double s[4], double x) {
    const double y = c[0] * x + c[1] * s[0] + c[2] * s[1] - c[3] * s[2] - c[4] * s[3];
    s[1] = s[0];
    s[0] = x;
    s[3] = s[2];
    s[2] = y;
    return y;
}

void closeFrame(DeessFrequencyFinder& f) {
    const double total = f.frameTotal;
    if (total > f.loudest) f.loudest = total;
    if (total > 0.0 && f.frameHigh > 0.5 * total) {
        int level = static_cast<int>(kTopDb - 10.0 * pm::log10(total));
        level = level < 0 ? 0 : level >= DEESS_FIND_LEVELS ? DEESS_FIND_LEVELS - 1 : level;
        for (int b = 0; b < f.bands; ++b)
            f.sibilant[level][b] += f.frameBand[b];
        f.frames += 1.0;
    }
    f.frameTotal = f.frameHigh = 0.0;
    std::memset(f.frameBand, 0, sizeof f.frameBand);
    f.position = 0;
}

void add(DeessFrequencyFinder& f, double x) {
    // A non-finite input must not poison the pass.
    if (!(std::fabs(x) <= 1e30)) x = 0.0;
    f.frameTotal += x * x;
    const double high = section(f.highFilter[1], f.highState[1], section(f.highFilter[0], f.highState[0], x));
    f.frameHigh += high * high;
    for (int b = 0; b < f.bands; ++b) {
        const double y =
            section(f.bandFilter[b][1], f.bandState[b][1], section(f.bandFilter[b][0], f.bandState[b][0], x));
        f.frameBand[b] += y * y;
    }
    if (++f.position == DEESS_FIND_FRAME) closeFrame(f);
}

template <typename Sample, typename Read>
void measure(DeessFrequencyFinder* f, const Sample* first, const Sample* second, ptrdiff_t stride,
             int32_t count, Read read) {
    for (int32_t i = 0; i < count; ++i) {
        double x = read(first[i * stride]);
        if (second != nullptr) x = (x + read(second[i * stride])) * 0.5;
        add(*f, x);
    }
}

} // namespace

extern "C" {

void deess_frequency_init(DeessFrequencyFinder* finder, double sampleRate) {
    DeessFrequencyFinder& f = *finder;
    std::memset(&f, 0, sizeof f);
    f.sampleRate = sampleRate;
    const double top = sampleRate * kHighestShare < kHighestHz ? sampleRate * kHighestShare : kHighestHz;
    const double step = pm::exp(pm::kLn2 / kBandsPerOctave);
    const double q =
        1.0 / (pm::exp(pm::kLn2 / (2.0 * kBandsPerOctave)) - pm::exp(-pm::kLn2 / (2.0 * kBandsPerOctave)));
    double centre = DEESS_FIND_LOWEST_HZ;
    for (int b = 0; b < DEESS_FIND_BANDS && centre <= top; ++b, centre *= step) {
        f.centre[b] = centre;
        const deess::Biquad bp = deess::cookbookBandPass(centre, q, sampleRate);
        store(f.bandFilter[b][0], bp);
        store(f.bandFilter[b][1], bp);
        f.bands = b + 1;
    }
    // Fourth-order Butterworth: Q 0.5412 and 1.3066.
    store(f.highFilter[0], deess::cookbookHighPass(DEESS_FIND_LOWEST_HZ, 0.54119610014619698440, sampleRate));
    store(f.highFilter[1], deess::cookbookHighPass(DEESS_FIND_LOWEST_HZ, 1.30656296487637652786, sampleRate));
}

void deess_frequency_measure(DeessFrequencyFinder* finder, const float* first, const float* second,
                             ptrdiff_t stride, int32_t count) {
    measure(finder, first, second, stride, count, [](float v) { return static_cast<double>(v); });
}

void deess_frequency_measure_int16(DeessFrequencyFinder* finder, const int16_t* first, const int16_t* second,
                                   ptrdiff_t stride, int32_t count) {
    measure(finder, first, second, stride, count, [](int16_t v) { return v / 32768.0; });
}

double deess_frequency_found(const DeessFrequencyFinder* finder, double fallback) {
    const DeessFrequencyFinder& f = *finder;
    if (!(f.loudest > 0.0) || f.bands < 2) return fallback;
    // The frames within the span of the loudest, by their level step.
    int last = static_cast<int>(kTopDb - 10.0 * pm::log10(f.loudest) + DEESS_FIND_SPAN_DB);
    last = last < 0 ? 0 : last >= DEESS_FIND_LEVELS ? DEESS_FIND_LEVELS - 1 : last;
    double band[DEESS_FIND_BANDS] = {};
    double total = 0.0;
    for (int level = 0; level <= last; ++level)
        for (int b = 0; b < f.bands; ++b) {
            band[b] += f.sibilant[level][b];
            total += f.sibilant[level][b];
        }
    if (!(total > 0.0)) return fallback;
    // Where the cumulative share passes DEESS_FIND_SHARE, between band centres on a logarithmic scale.
    double below = 0.0, found = f.centre[f.bands - 1];
    for (int b = 0; b < f.bands; ++b) {
        const double next = below + band[b] / total;
        if (next >= DEESS_FIND_SHARE) {
            const double t = band[b] > 0.0 ? (DEESS_FIND_SHARE - below) / (band[b] / total) : 0.0;
            found = f.centre[b] * pm::exp(pm::kLn2 / kBandsPerOctave * (t - 0.5));
            break;
        }
        below = next;
    }
    const double highest = f.sampleRate * kHighestDefaultShare;
    if (found > highest) found = highest;
    if (found < kLowestFound) found = kLowestFound;
    return std::floor(found + 0.5);
}

} // extern "C"
