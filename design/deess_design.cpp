// The design library: user settings to the engine's parameter block and gain table.
// Pure functions over the caller's records: no globals, no allocation, no I/O. Every transcendental
// function comes from portable_math.h so that 32- and 64-bit builds give the same bits.
#include "deess_design.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "deess_settings.h"
#include "design_filters.h"
#include "portable_math.h"

namespace {

namespace pm = deess::pm;

// The user settings' limits and defaults are in the settings table (deess_settings.cpp); the rate is the
// stream's, not a setting.
constexpr double kMinRate = 8000.0, kMaxRate = 192000.0;
// No band edge or split below this (the split's own lower limit in the table).
constexpr double kLowestEdge = 20.0;
// The detection filter's highest cutoff (a band's upper edge, a high-pass detector's frequency) and a
// given split stay at most this share of Nyquist: closer, the detector's poles crowd z = -1 and
// single-precision coefficients round one onto the unit circle (within about a hertz of Nyquist at
// 48 kHz), where content near Nyquist would grow without bound in the detector; and the split's all-pass
// coefficient rounds to 1, its pole on the unit circle too.
constexpr double kHighestEdgeShare = 0.99;
// The default frequency and presets keep the detection band clear of Nyquist at low rates.
constexpr double kHighestDefaultShare = 0.3;
// Where that moves the default frequency below kLowRateFrequency, the sibilants left below Nyquist share
// the band with the vowels' upper formants, and a split derived from the frequency (a factor 3 to 5
// below it) would reduce those formants whenever a sibilant passes. The default split is then fixed at
// kLowRateSplit, above the formants that carry most of a vowel (measured on recorded and synthetic
// voices at 8 to 12 kHz: vowel energy from 300 Hz to 2.5 kHz cut by at most 0.6 dB against 2.5 dB with
// the derived split, the sibilants' 2.5 kHz to Nyquist still reduced by a median 5.7 dB at 8 kHz).
constexpr double kLowRateFrequency = 4000.0, kLowRateSplit = 2200.0;
// One minus 1/e: the share of a change a one-pole follower has made after one time constant.
constexpr double kTimeConstantShare = 0.63212055882855767840;

// A first-order split passes a share h of the power at the sibilant frequency to the upper band the gain
// scales, so a gain g is heard there as (1 - h) + h g^2 and no gain can be heard as more than
// 10 log10(1 / (1 - h)). The derived split lies a factor k below the sibilant frequency in the prewarped
// domain (h = k^2 / (1 + k^2)): a factor 3 (90 %) while that lets the range be heard with a gain at most
// kSplitMarginDb deeper than the range, lower for a deeper range, but never below a factor
// kLowestSplitFactor, beyond which the reduced band reaches so far down into the voice that it colours it.
constexpr double kDerivedSplitFactor = 3.0, kLowestSplitFactor = 5.0, kSplitMarginDb = 6.0;
// The deepest applied gain the table holds: deep enough that wide mode hears the largest range in full.
constexpr double kDeepestGainDb = -60.0;
// Wide mode: s = -1 would make (x - a) / 2 the whole signal but turns the all-pass memory into an
// integrator that grows without bound. A split this low keeps the memory a leaky integrator (bounded
// gain about fs / (2 pi f) for content at f) while the gain scales everything above a few hertz.
constexpr double kWideSplit = 10.0;

// The level detector holds a sine's peaks and decays between them over this many periods of the
// sibilant frequency: the decay over half a period is 1/64 of the level (0.14 dB).
constexpr double kDetectorPeriods = 32.0;

// The table's top: never above this detection level (dBFS). Its index is linear in amplitude, so one
// step at index i is 20 log10((i + 1/2) / (i - 1/2)), about 8.7 / i dB of level, and an entry, taken at
// the middle of its step, is off by up to half of that times the curve's slope there. The span from the
// knee's start to the top is the largest that keeps that error under kIndexErrorDb at the steepest point
// of the curve (what a 30 dB span gives a hard knee at the highest ratio), and never more than
// kLargestSpanDb: beyond that a soft knee's curve, measured through the engine, strays more than 0.25 dB
// from the design even where its entries are fine.
constexpr double kTableCeilingDb = 6.0, kIndexErrorDb = 0.134, kLargestSpanDb = 42.0;
// 20 / ln 10: dB per neper, where (u / W) 10^(-u / 20) peaks.
constexpr double kDbPerNeper = 8.68588963806503655302;

// Reference steps for the time calibration: from 20 dB below the threshold to 12 dB above it and back.
constexpr double kStepBelowDb = -20.0, kStepAboveDb = 12.0;

void writeMessage(char* message, size_t size, const char* format, ...) {
    if (message == nullptr || size == 0) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, size, format, args);
    va_end(args);
}

double nyquist(const DeessSettings& s) { return s.sampleRate / 2.0; }

// Band edges of the detection band. Bandwidth in octaves centred (geometrically) on the frequency;
// with a Q, the edges f_lo * f_hi = f^2 and f_hi - f_lo = f / Q.
void bandEdges(const DeessSettings& s, double& low, double& high) {
    if (s.bandwidth > 0.0) {
        const double half = pm::exp(s.bandwidth * 0.5 * pm::kLn2); // 2^(bandwidth / 2)
        low = s.frequency / half;
        high = s.frequency * half;
    } else {
        const double h = 1.0 / (2.0 * s.q);
        high = s.frequency * (std::sqrt(1.0 + h * h) + h);
        low = s.frequency * s.frequency / high;
    }
}

double highestDefaultFrequency(double sampleRate) { return sampleRate * kHighestDefaultShare; }

using deess::Cascade;
using deess::cookbookHighPass;
using deess::cookbookLowPass;
using deess::Detector;
using deess::engineIndex;
using deess::halfSection;

// Butterworth pole pairs: Q = 1 / (2 cos((2k - 1) pi / (2n))) for order n.
constexpr double kButterworth4[2] = {0.54119610014619698440, 1.30656296487637652786};
constexpr double kButterworth8[4] = {0.50979557910415916894, 0.60134488693504528054, 0.89997622313641570464,
                                     2.56291544774150617882};

void designDetector(const DeessSettings& s, ProcessParams& p) {
    if (s.detection == DEESS_DETECT_HIGHPASS) {
        for (int i = 0; i < 4; ++i)
            p.detectFilter[i] = halfSection(cookbookHighPass(s.frequency, kButterworth8[i], s.sampleRate));
        return;
    }
    double low = 0.0, high = 0.0;
    bandEdges(s, low, high);
    // Fourth-order Butterworth high-pass at the lower edge, then fourth-order low-pass at the upper edge.
    p.detectFilter[0] = halfSection(cookbookHighPass(low, kButterworth4[0], s.sampleRate));
    p.detectFilter[1] = halfSection(cookbookHighPass(low, kButterworth4[1], s.sampleRate));
    p.detectFilter[2] = halfSection(cookbookLowPass(high, kButterworth4[0], s.sampleRate));
    p.detectFilter[3] = halfSection(cookbookLowPass(high, kButterworth4[1], s.sampleRate));
}

// |H(e^jw)| of the stored cascade at a frequency, from the doubled single-precision words the engine
// uses. e^-jw from t = tan(w / 2): cos w = (1 - t^2) / (1 + t^2), sin w = 2t / (1 + t^2).
double cascadeMagnitude(const ProcessParams& p, double frequency, double sampleRate) {
    const double t = pm::warp(frequency, sampleRate), d = 1.0 + t * t;
    const double c1 = (1.0 - t * t) / d, s1 = 2.0 * t / d;
    const double c2 = c1 * c1 - s1 * s1, s2 = 2.0 * c1 * s1;
    double magnitude = 1.0;
    for (const FilterSection& f : p.detectFilter) {
        const double b0 = 2.0 * f.b0, b1 = 2.0 * f.b1, b2 = 2.0 * f.b2, a1 = 2.0 * f.a1, a2 = 2.0 * f.a2;
        // z^-1 = c1 - j s1, z^-2 = c2 - j s2
        const double nr = b0 + b1 * c1 + b2 * c2, ni = -(b1 * s1 + b2 * s2);
        const double dr = 1.0 + a1 * c1 + a2 * c2, di = -(a1 * s1 + a2 * s2);
        magnitude *= std::sqrt((nr * nr + ni * ni) / (dr * dr + di * di));
    }
    return magnitude;
}

// One-pole follower coefficient for a time constant: w = exp(-1 / (tau fs)) reaches 1 - 1/e of a step
// after tau (the standard one-pole time constant).
float followerCoefficient(double seconds, double sampleRate) {
    if (!(seconds > 0.0)) return 0.0f;
    return static_cast<float>(pm::exp(-1.0 / (seconds * sampleRate)));
}

// A sine at the sibilant frequency by rotation, so that the simulations below use no libm call. The
// start phase is a share of one sample's phase step.
struct SineGenerator {
    double c = 1.0, s = 0.0, x = 0.0, y = 1.0; // (x, y) = (sin, cos) of the phase
    SineGenerator(double frequency, double sampleRate, double startShare = 0.0) {
        const double t = pm::warp(frequency, sampleRate), d = 1.0 + t * t;
        c = (1.0 - t * t) / d;
        s = 2.0 * t / d;
        if (startShare > 0.0) {
            const double u = pm::warp(frequency * startShare, sampleRate), e = 1.0 + u * u;
            x = 2.0 * u / e;
            y = (1.0 - u * u) / e;
        }
    }
    double next() {
        const double value = x;
        const double nx = x * c + y * s, ny = y * c - x * s;
        x = nx;
        y = ny;
        return value;
    }
};

// Steady envelope per unit amplitude of a sine at the detector input. The smoothers fall quickly and
// rise slowly, so the applied gain follows the envelope's peaks rather than its mean: the factor is the
// largest envelope once settled. Few samples per period make the sampled peaks depend on the phase, so
// it is averaged over start phases spread across one sample.
double detectorSineFactor(double frequency, double sampleRate, float rising, float falling,
                          double holdSeconds) {
    const int settle = static_cast<int>(holdSeconds * sampleRate * 12.0) + 64;
    const int measure =
        static_cast<int>(holdSeconds * sampleRate * 4.0) + static_cast<int>(sampleRate / frequency) + 16;
    double sum = 0.0;
    for (int phase = 0; phase < 4; ++phase) {
        SineGenerator sine(frequency, sampleRate, phase / 4.0);
        Detector det{rising, falling};
        for (int n = 0; n < settle; ++n)
            det.step(sine.next());
        double peak = 0.0;
        for (int n = 0; n < measure; ++n) {
            const double e = det.step(sine.next());
            if (e > peak) peak = e;
        }
        sum += peak;
    }
    return sum / 4.0;
}

// The designed static curve: gain in dB (0 or negative) for a level in dBFS. A soft knee of width W
// joins unity to the slope 1/ratio quadratically (Giannoulis, Massberg and Reiss, "Digital dynamic range
// compressor design", JAES 2012); the reduction never exceeds the range.
double curveGainDb(const DeessSettings& s, double levelDb) {
    const double over = levelDb - s.thresholdDb, slope = 1.0 / s.ratio - 1.0;
    double gain = 0.0;
    if (2.0 * over <= -s.kneeDb)
        gain = 0.0;
    else if (2.0 * over < s.kneeDb)
        gain = slope * (over + s.kneeDb / 2.0) * (over + s.kneeDb / 2.0) / (2.0 * s.kneeDb);
    else
        gain = slope * over;
    return gain < -s.rangeDb ? -s.rangeDb : gain;
}

// The level (dBFS) at which the curve reaches the range, or a large value when it never does.
double rangeReachedDb(const DeessSettings& s) {
    if (s.ratio <= 1.0 || s.rangeDb <= 0.0) return 1e9;
    const double over = s.rangeDb / (1.0 - 1.0 / s.ratio);
    // In the knee the reduction is smaller than on the slope; beyond it the slope applies.
    const double knee = s.kneeDb / 2.0;
    return s.thresholdDb + (over > knee ? over : knee);
}

// The span the table may cover above the knee's start for a ratio and knee. With u the level above the
// knee's start, the curve's slope is (1 - 1/ratio) min(u / W, 1) and the index there i0 10^(u / 20), so
// the error peaks at u = min(W, 20 / ln 10), or at u = 0 for a hard knee.
double allowedSpanDb(const DeessSettings& s) {
    const double slope = 1.0 - 1.0 / s.ratio;
    const double u = s.kneeDb < kDbPerNeper ? s.kneeDb : kDbPerNeper;
    const double shape = s.kneeDb > 0.0 ? u / s.kneeDb * pm::fromDb(-u) : 1.0;
    const double lowestIndex = kDbPerNeper / 2.0 * slope * shape / kIndexErrorDb;
    const double top = static_cast<double>(kMaxGainIndex);
    if (!(lowestIndex * pm::fromDb(kLargestSpanDb) > top)) return kLargestSpanDb;
    return pm::toDb(top / lowestIndex);
}

// The highest level the table can stand for with these settings, whatever the range.
double highestTableDb(const DeessSettings& s) {
    const double spanTop = s.thresholdDb - s.kneeDb / 2.0 + allowedSpanDb(s);
    return spanTop < kTableCeilingDb ? spanTop : kTableCeilingDb;
}

// The largest reduction the static curve reaches at the table's top, the range aside.
double curveCeilingDb(const DeessSettings& s) {
    DeessSettings unlimited = s;
    unlimited.rangeDb = 1e9;
    return -curveGainDb(unlimited, highestTableDb(s));
}

// The factor below the sibilant frequency (prewarped) that the derived split lies at for a range: where
// the range is heard with a gain kSplitMarginDb deeper than itself, within [kDerivedSplitFactor,
// kLowestSplitFactor].
double derivedSplitFactor(double rangeDb) {
    const double heard = pm::fromDb(-2.0 * rangeDb), applied = pm::fromDb(-2.0 * (rangeDb + kSplitMarginDb));
    const double low = (heard - applied) / (1.0 - applied); // the share 1 - h that may stay unreduced
    const double k = low < 1.0 ? std::sqrt((1.0 - low) / low) : 0.0;
    return k < kDerivedSplitFactor ? kDerivedSplitFactor : k > kLowestSplitFactor ? kLowestSplitFactor : k;
}

// The most a gain can be heard as (dB, positive) with a share h of the power in the reduced band.
double splitCeilingDb(double h) {
    return -10.0 * pm::log10((1.0 - h) + h * pm::fromDb(2.0 * kDeepestGainDb));
}

// The applied gain heard at the sibilant frequency as gainDb (0 or negative): g^2 = (10^(gainDb/10) - (1 -
// h)) / h, never deeper than kDeepestGainDb.
float heardInverse(double gainDb, double h) {
    if (gainDb >= 0.0) return 1.0f;
    const double deepest = pm::fromDb(kDeepestGainDb);
    const double g2 = (pm::fromDb(2.0 * gainDb) - (1.0 - h)) / h;
    return static_cast<float>(g2 > deepest * deepest ? std::sqrt(g2) : deepest);
}

// The entries hold the applied gain that is heard at the sibilant frequency as the designed curve, so
// that with the split's share h the static curve, the range included, is what reaches the ear there.
void designTable(const DeessSettings& s, double detectorScale, DeessDesign& d) {
    double topDb = rangeReachedDb(s) + 1.0;
    const double highest = highestTableDb(s);
    if (topDb > highest) topDb = highest;
    // Index 1023 stands for the top level: scale = 1023 / (top envelope), at least 1.
    const double scale = static_cast<double>(kMaxGainIndex) / (pm::fromDb(topDb) * detectorScale);
    const double rounded = std::floor(scale + 0.5);
    d.params.tableScale = rounded < 1.0            ? 1
                          : rounded > 2147483647.0 ? 2147483647
                                                   : static_cast<int32_t>(rounded);
    d.params.tableOffset = 0;
    d.table[0] = 1.0f;
    for (int i = 1; i <= kMaxGainIndex; ++i) {
        // Entry i serves envelopes from (i - 1/2) / scale to (i + 1/2) / scale; it takes the curve's value at
        // the middle, so that the step error is at most half a step either way.
        const double level = static_cast<double>(i) / d.params.tableScale / detectorScale;
        d.table[i] = heardInverse(curveGainDb(s, pm::toDb(level)), d.heardFraction);
    }
}

// The frequency whose prewarped value is t: f = fs / pi * atan(t), the atan by bisection on the portable
// tan (the value is only reported).
double unwarp(double t, double sampleRate) {
    double lo = 0.0, hi = sampleRate / 2.0;
    for (int i = 0; i < 80; ++i) {
        const double mid = (lo + hi) / 2.0;
        (pm::warp(mid, sampleRate) < t ? lo : hi) = mid;
    }
    return (lo + hi) / 2.0;
}

double designSplit(const DeessSettings& s, ProcessParams& p) {
    double t = 0.0, used = 0.0;
    if (s.mode == DEESS_MODE_WIDE) {
        t = pm::warp(kWideSplit, s.sampleRate);
    } else if (s.splitFrequency > 0.0) {
        t = pm::warp(s.splitFrequency, s.sampleRate);
        used = s.splitFrequency;
    } else {
        t = pm::warp(s.frequency, s.sampleRate) / derivedSplitFactor(s.rangeDb);
        used = unwarp(t, s.sampleRate);
    }
    // First-order all-pass (s + z^-1) / (1 + s z^-1) from the bilinear transform: s = (t - 1) / (t + 1)
    // with t = tan(pi fc / fs); (x - a) / 2 is then the first-order high-pass at fc.
    p.splitCoefficient = static_cast<float>((t - 1.0) / (t + 1.0));
    return used;
}

// Power share of the upper band at frequency f for the stored split coefficient: the upper band is
// (1 - s)/2 (1 - z^-1) / (1 + s z^-1), |.|^2 = T^2 / (T^2 + t^2) with T = tan(pi f / fs), t = (1 + s)/(1 -
// s).
double upperBandShare(double splitCoefficient, double frequency, double sampleRate) {
    const double t = (1.0 + splitCoefficient) / (1.0 - splitCoefficient);
    const double big = pm::warp(frequency, sampleRate);
    return big * big / (big * big + t * t);
}

// The largest range these settings deliver, and what sets it: the split's share (split mode) or how far the
// static curve gets within the table (the span, or full scale).
struct RangeCeiling {
    double db;      // the smaller of the two below
    double splitDb; // the most a gain can be heard as through the split (split mode)
    double curveDb; // the most the curve reduces at the table's top
    double split;   // Hz, the split that gives splitDb (0 in wide mode)
};

RangeCeiling rangeCeiling(const DeessSettings& s) {
    RangeCeiling c;
    DeessSettings deepest = s;
    deepest.rangeDb = deess_setting_info(DEESS_SETTING_RANGE)->maximum;
    ProcessParams p;
    c.split = designSplit(deepest, p);
    c.splitDb = splitCeilingDb(upperBandShare(p.splitCoefficient, s.frequency, s.sampleRate));
    c.curveDb = curveCeilingDb(s);
    c.db = c.splitDb < c.curveDb ? c.splitDb : c.curveDb;
    return c;
}

// The split below which a range can be heard in full: 1 - h at most 10^(-range/10) less what the deepest
// gain leaves, so k = sqrt(h / (1 - h)) below the sibilant frequency.
double splitForRange(const DeessSettings& s, double rangeDb) {
    const double deepest = pm::fromDb(2.0 * kDeepestGainDb);
    const double low = (pm::fromDb(-2.0 * rangeDb) - deepest) / (1.0 - deepest);
    return unwarp(pm::warp(s.frequency, s.sampleRate) / std::sqrt((1.0 - low) / low), s.sampleRate);
}

// The ceiling of settings already validated: 0 with a ratio of 1 (nothing is reduced), never above the
// range's own limit.
double ceilingOf(const DeessSettings& s) {
    if (!(s.ratio > 1.0)) return 0.0;
    const double ceiling = rangeCeiling(s).db, top = deess_setting_info(DEESS_SETTING_RANGE)->maximum;
    return ceiling < top ? ceiling : top;
}

// A value as the note shows it, rounded down to 0.1 dB so that a range of that value is itself
// within the ceiling and silences the note.
double shownDb(double db) { return std::floor(db * 10.0) / 10.0; }

// What the curve's ceiling asks of the other settings: the first ratio (of the usual steps up to the
// ratio's limit), the first whole-dB knee and the highest threshold (in whole dB) that deliver the range,
// each changed alone. A way that cannot deliver it is left out; with none, the most any ratio and knee
// reach (and the result is false).
bool curveWays(const DeessSettings& s, char* ways, size_t size) {
    const double steepest = deess_setting_info(DEESS_SETTING_RATIO)->maximum;
    const double widest = deess_setting_info(DEESS_SETTING_KNEE)->maximum;
    const double lowest = deess_setting_info(DEESS_SETTING_THRESHOLD)->minimum;
    const double ratios[] = {2.0, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0, 15.0, 20.0, 30.0, 50.0, steepest};
    auto reaches = [&](const DeessSettings& t) { return ceilingOf(t) >= s.rangeDb; };
    // Each way found is appended; the joints are set once the count is known.
    char found[3][64];
    int count = 0;
    char way[64];
    auto add = [&] { std::snprintf(found[count++], sizeof found[0], "%s", way); };
    DeessSettings t = s;
    for (const double ratio : ratios) {
        if (ratio <= s.ratio) continue;
        t.ratio = ratio;
        if (reaches(t)) {
            std::snprintf(way, sizeof way, "ratio %g", ratio);
            add();
            break;
        }
    }
    t = s;
    for (double threshold = std::ceil(s.thresholdDb) - 1.0; threshold >= lowest; threshold -= 1.0) {
        t.thresholdDb = threshold;
        if (reaches(t)) {
            std::snprintf(way, sizeof way, "a threshold of %g dBFS or lower", threshold);
            add();
            break;
        }
    }
    t = s;
    for (double knee = 0.0; knee <= widest; knee += 1.0) {
        if (knee == s.kneeDb) continue;
        t.kneeDb = knee;
        if (reaches(t)) {
            std::snprintf(way, sizeof way, "a %g dB knee", knee);
            add();
            break;
        }
    }
    if (count > 0) {
        size_t used = 0;
        for (int i = 0; i < count && used < size; ++i) {
            const char* joint = i == 0 ? "" : i == count - 1 ? " or " : ", ";
            const int n = std::snprintf(ways + used, size - used, "%s%s", joint, found[i]);
            if (n > 0) used += static_cast<size_t>(n);
        }
        return true;
    }
    double best = 0.0, bestRatio = s.ratio, bestKnee = s.kneeDb;
    const double tried[2] = {s.ratio, steepest};
    for (const double ratio : tried) {
        t = s;
        t.ratio = ratio;
        for (double knee = 0.0; knee <= widest; knee += 1.0) {
            t.kneeDb = knee;
            const double reach = ceilingOf(t);
            if (reach > best) best = reach, bestRatio = ratio, bestKnee = knee;
        }
    }
    std::snprintf(ways, size, "ratio %g and a %g dB knee would raise it to %.1f dB", bestRatio, bestKnee,
                  shownDb(best));
    return false;
}

// The note a host shows when the range asked is beyond the ceiling: the ceiling, what sets it, what
// would deliver the range, and that a range within the ceiling silences the note. A range is a bound:
// the design applies the ceiling and the note only says so.
int rangeNote(const DeessSettings& s, char* message, size_t size) {
    writeMessage(message, size, "");
    if (!(s.ratio > 1.0) || !(s.rangeDb > 0.0)) return 0;
    const RangeCeiling c = rangeCeiling(s);
    const double ceiling = ceilingOf(s);
    if (s.rangeDb <= ceiling) return 0;
    const double shown = shownDb(ceiling);
    char why[200] = "", ways[200] = "";
    if (c.splitDb < c.curveDb) {
        std::snprintf(why, sizeof why, "the %.1f dB a gain is heard as at %g Hz with the split at %.0f Hz",
                      ceiling, s.frequency, c.split);
        // The curve's own ceiling holds in either mode and with any split.
        const double top = deess_setting_info(DEESS_SETTING_RANGE)->maximum;
        const double curve = c.curveDb < top ? c.curveDb : top;
        if (curve >= s.rangeDb)
            std::snprintf(ways, sizeof ways, "wide mode or a split below %.0f Hz would deliver %g dB",
                          splitForRange(s, s.rangeDb), s.rangeDb);
        else
            std::snprintf(ways, sizeof ways, "wide mode or a split below %.0f Hz would raise it to %.1f dB",
                          splitForRange(s, curve), shownDb(curve));
    } else {
        if (highestTableDb(s) >= kTableCeilingDb)
            std::snprintf(why, sizeof why,
                          "the %.1f dB ratio %g reaches by %+g dBFS above a threshold of %g dBFS", ceiling,
                          s.ratio, kTableCeilingDb, s.thresholdDb);
        else
            std::snprintf(why, sizeof why,
                          "the %.1f dB ratio %g reaches within the gain table's %.0f dB above the knee",
                          ceiling, s.ratio, allowedSpanDb(s));
        if (curveWays(s, ways, sizeof ways)) {
            const size_t n = std::strlen(ways);
            std::snprintf(ways + n, sizeof ways - n, " would deliver %g dB", s.rangeDb);
        }
    }
    writeMessage(message, size,
                 "range: %g dB is beyond %s, so %.1f dB is in force (%s; a range of %.1f dB or less silences "
                 "this note)",
                 s.rangeDb, why, ceiling, ways, shown);
    return 1;
}

// The chain from the detection filter to the applied gain, as the engine runs it for one smoother
// (both smoothers get the same coefficients, so their minimum is either of them).
struct Chain {
    Cascade cascade;
    Detector detector;
    SineGenerator sine;
    const DeessDesign* design;
    double tableGain(double amplitude) {
        const double e = detector.step(cascade.step(amplitude * sine.next()));
        return static_cast<double>(design->table[engineIndex(e, design->params.tableScale)]);
    }
};

// A level step: the chain's state at the step, the table gains before and long after it, and how many
// frames to follow exactly before the smoother is continued in closed form.
struct Step {
    Chain atStep;
    double amplitude;
    int length;
    double startGain, finalGain;
};

// The first frame after the step (counted from 1) at which the gain in dB has made kTimeConstantShare of
// its change. Beyond the simulated frames the table gain is taken as settled and the one-pole toward it is
// solved in closed form: m_k = g + (m - g) w^k.
double stepCrossing(const Step& step, float falling, float rising) {
    const double startDb = pm::toDb(step.startGain), endDb = pm::toDb(step.finalGain);
    const double target = pm::fromDb(startDb + kTimeConstantShare * (endDb - startDb));
    const bool down = step.finalGain < step.startGain;
    Chain chain = step.atStep;
    float m = static_cast<float>(step.startGain);
    for (int n = 0; n < step.length; ++n) {
        const double g = chain.tableGain(step.amplitude);
        const double w = g > m ? rising : falling;
        const double next = g + (m - g) * w;
        m = static_cast<float>(next);
        if (down ? next <= target : next >= target) return n + 1;
    }
    const double w = down ? falling : rising;
    const double ratio = (target - step.finalGain) / (m - step.finalGain);
    if (!(w > 0.0) || !(ratio > 0.0 && ratio < 1.0)) return step.length + 1;
    return step.length + std::ceil(pm::log(ratio) / pm::log(w));
}

// The smoother coefficient whose whole-chain crossing matches the requested time, by bisection on the
// logarithm of the time constant (the crossing grows with it). A time shorter than the detection filter
// and detector alone allow gets coefficient 0.
float fitCoefficient(const Step& step, double seconds, double sampleRate, float other, bool attack) {
    const double wanted = seconds * sampleRate;
    auto crossing = [&](float w) {
        return attack ? stepCrossing(step, w, other) : stepCrossing(step, other, w);
    };
    if (crossing(0.0f) >= wanted) return 0.0f;
    double lo = pm::log(0.01), hi = pm::log(wanted * 4.0 + 2.0);
    for (int i = 0; i < 24; ++i) {
        const double mid = (lo + hi) / 2.0;
        (crossing(static_cast<float>(pm::exp(-1.0 / pm::exp(mid)))) < wanted ? lo : hi) = mid;
    }
    return static_cast<float>(pm::exp(-1.0 / pm::exp((lo + hi) / 2.0)));
}

// The mean table gain over the last quarter of a steady stretch.
double settledGain(Chain& chain, double amplitude, int length) {
    double sum = 0.0;
    const int tail = length / 4;
    for (int n = 0; n < length; ++n) {
        const double g = chain.tableGain(amplitude);
        if (n >= length - tail) sum += g;
    }
    return sum / tail;
}

void designTimes(const DeessSettings& s, double hold, DeessDesign& d) {
    ProcessParams& p = d.params;
    const double fs = s.sampleRate;
    const double low = pm::fromDb(s.thresholdDb + kStepBelowDb),
                 high = pm::fromDb(s.thresholdDb + kStepAboveDb);
    const float plainAttack = followerCoefficient(s.attackMs / 1000.0, fs);
    const float plainRelease = followerCoefficient(s.releaseMs / 1000.0, fs);
    // Long enough for the detection filter to settle and the detector to fall from the high level to
    // below the knee; the smoother is continued in closed form after that.
    const int length = static_cast<int>((4.0 * hold + 0.03) * fs) + 256;

    Chain chain{Cascade(p), Detector{p.envelopeRising, p.envelopeFalling}, SineGenerator(s.frequency, fs),
                &d};
    const double lowGain = settledGain(chain, low, length);
    Step attack{chain, high, length, lowGain, 0.0};
    const double highGain = settledGain(chain, high, length);
    attack.finalGain = highGain;
    Step release{chain, low, length, highGain, lowGain};

    if (!(highGain < lowGain)) {
        // Nothing to reduce at the reference step (a range of 0 or a ratio of 1): plain time constants.
        p.smoother1Falling = p.smoother2Falling = plainAttack;
        p.smoother1Rising = p.smoother2Rising = plainRelease;
        return;
    }
    // While the gain falls the table gain seldom rises above the smoother, and the other way round, so
    // each coefficient is fitted with the other at its plain value, release first.
    const float rising = fitCoefficient(release, s.releaseMs / 1000.0, fs, plainAttack, false);
    const float falling = fitCoefficient(attack, s.attackMs / 1000.0, fs, rising, true);
    p.smoother1Falling = p.smoother2Falling = falling;
    p.smoother1Rising = p.smoother2Rising = rising;
}

// A table row's default, stored as the row's field type without the side effects of deess_setting_set().
void storeDefault(DeessSettings& s, const DeessSettingInfo& r) {
    char* at = reinterpret_cast<char*>(&s) + r.offset;
    if (r.fieldType == DEESS_FIELD_INT) {
        const int v = static_cast<int>(r.defaultValue);
        std::memcpy(at, &v, sizeof v);
    } else {
        std::memcpy(at, &r.defaultValue, sizeof r.defaultValue);
    }
}

// One row's limits: a number within its range (0 allowed where it stands for something else) and below
// Nyquist where the row says so; a choice among its choices. Switches take any value (not 0 is on).
DeessStatus checkRow(const DeessSettings& s, int id, char* message, size_t size) {
    const DeessSettingInfo& r = *deess_setting_info(id);
    const double v = deess_setting_get(&s, id);
    if (r.kind == DEESS_KIND_CHOICE) {
        const int n = deess_setting_choice_count(id);
        if (v >= 0.0 && v < n) return DEESS_OK;
        if (n == 2) {
            writeMessage(message, size, "%s: %d is neither %s (0) nor %s (1)", r.name, static_cast<int>(v),
                         r.choices[0], r.choices[1]);
        } else {
            char list[160] = "";
            for (int i = 0; i < n; ++i) {
                const size_t used = std::strlen(list);
                std::snprintf(list + used, sizeof list - used, "%s%s (%d)", i == 0 ? "" : ", ", r.choices[i],
                              i);
            }
            writeMessage(message, size, "%s: %d is none of %s", r.name, static_cast<int>(v), list);
        }
        return DEESS_BAD_SETTING;
    }
    if (r.kind != DEESS_KIND_NUMBER) return DEESS_OK;
    const char* space = r.unit[0] != '\0' ? " " : "";
    if (!std::isfinite(v)) {
        writeMessage(message, size, "%s: %g is not a finite number", r.name, v);
        return DEESS_BAD_SETTING;
    }
    const bool zero = (r.flags & DEESS_SETTING_ZERO_SPECIAL) != 0;
    if (zero && v == 0.0) return DEESS_OK;
    if (zero && v < 0.0) {
        writeMessage(message, size, "%s: %g%s%s is below 0%s%s", r.name, v, space, r.unit, space, r.unit);
        return DEESS_BAD_SETTING;
    }
    if (v < r.minimum) {
        if (zero)
            writeMessage(message, size, "%s: %g%s%s is below %g%s%s (0: %s)", r.name, v, space, r.unit,
                         r.minimum, space, r.unit, r.zeroMeaning);
        else
            writeMessage(message, size, "%s: %g%s%s is below %g%s%s", r.name, v, space, r.unit, r.minimum,
                         space, r.unit);
        return DEESS_BAD_SETTING;
    }
    if (v > r.maximum) {
        writeMessage(message, size, "%s: %g%s%s is above %g%s%s", r.name, v, space, r.unit, r.maximum, space,
                     r.unit);
        return DEESS_BAD_SETTING;
    }
    const double ny = nyquist(s);
    if ((r.flags & DEESS_SETTING_BELOW_NYQUIST) && v >= ny) {
        writeMessage(message, size, "%s: %g%s%s is at or above Nyquist (%g Hz at %g Hz)", r.name, v, space,
                     r.unit, ny, s.sampleRate);
        return DEESS_BAD_SETTING;
    }
    return DEESS_OK;
}

} // namespace

extern "C" {

void deess_default_settings(DeessSettings* settings, double sampleRate) {
    DeessSettings s;
    std::memset(&s, 0, sizeof s);
    s.sampleRate = sampleRate;
    for (int id = 0; id < deess_setting_count(); ++id)
        storeDefault(s, *deess_setting_info(id));
    const double highest = highestDefaultFrequency(sampleRate);
    if (s.frequency > highest) s.frequency = highest;
    if (s.frequency < kLowRateFrequency && s.splitFrequency == 0.0) s.splitFrequency = kLowRateSplit;
    *settings = s;
}

namespace {
struct Preset {
    const char* name;
    int detection;
    double frequency, thresholdDb, ratio, rangeDb, kneeDb, attackMs, releaseMs, splitFrequency;
};
// Tuned on recorded letters and syllables of 14 languages and 8 synthetic voices (support/voice_set.py),
// each voice peaking at -3 dBFS, and checked on 10 voices kept aside. As the defaults, each reads the
// sibilants above a high-pass edge, so the upper formants of bright vowels do not set the reduction off,
// and releases quickly, so the reduction does not spill into the vowel after an "s" (a band-pass detector
// and releases of 50 to 120 ms cut the upper band of a third to a half of the vowel frames by more than
// 1 dB).
// Speech: a lower edge that takes in the sibilants of most voices (their power centres at 5 to 6 kHz)
// and a shorter release than the defaults: more reduction, and fewer vowel frames touched.
// Vocals: a higher edge and a softer, slower curve, so that sung sustained notes are not pumped.
// Gentle: a low ratio, wide knee and little range: a few dB off the loudest sibilants only.
// Low sibilants: voices whose sibilants centre near 4 to 5 kHz, which the default edge misses; the split
// stays at 2.5 kHz so the voice below it keeps its level, which holds the range to what that split lets
// be heard at the frequency.
constexpr Preset kPresets[] = {
    {"speech", DEESS_DETECT_HIGHPASS, 6000.0, -30.0, 10.0, 12.0, 3.0, 1.0, 12.0, 0.0},
    {"vocals", DEESS_DETECT_HIGHPASS, 7000.0, -31.0, 10.0, 10.0, 6.0, 0.5, 30.0, 0.0},
    {"gentle", DEESS_DETECT_HIGHPASS, 6500.0, -28.0, 3.0, 6.0, 9.0, 1.0, 20.0, 0.0},
    {"low-sibilants", DEESS_DETECT_HIGHPASS, 4500.0, -24.0, 10.0, 6.0, 3.0, 1.0, 12.0, 2500.0},
};
constexpr const char* kPresetNames[] = {"speech", "vocals", "gentle", "low-sibilants", nullptr};
} // namespace

int deess_apply_preset(DeessSettings* settings, const char* name) {
    if (settings == nullptr || name == nullptr) return -1;
    for (const Preset& p : kPresets) {
        if (std::strcmp(p.name, name) != 0) continue;
        const double highest = highestDefaultFrequency(settings->sampleRate);
        settings->frequency = p.frequency < highest ? p.frequency : highest;
        settings->bandwidth = deess_setting_info(DEESS_SETTING_BANDWIDTH)->defaultValue;
        settings->q = 0.0;
        settings->detection = p.detection;
        settings->thresholdDb = p.thresholdDb;
        settings->ratio = p.ratio;
        settings->rangeDb = p.rangeDb;
        settings->kneeDb = p.kneeDb;
        settings->attackMs = p.attackMs;
        settings->releaseMs = p.releaseMs;
        // Where the rate moves the frequency, the preset's split gives way to the rate's default split.
        DeessSettings rate;
        deess_default_settings(&rate, settings->sampleRate);
        settings->splitFrequency =
            settings->frequency == p.frequency ? p.splitFrequency : rate.splitFrequency;
        return 0;
    }
    return -1;
}

const char* const* deess_preset_names(void) { return kPresetNames; }

DeessStatus deess_validate(const DeessSettings* settings, char* message, size_t size) {
    if (settings == nullptr) {
        writeMessage(message, size, "settings: none given");
        return DEESS_BAD_SETTING;
    }
    const DeessSettings& s = *settings;
    if (!std::isfinite(s.sampleRate)) {
        writeMessage(message, size, "sample rate: %g is not a finite number", s.sampleRate);
        return DEESS_BAD_SETTING;
    }
    if (s.sampleRate < kMinRate || s.sampleRate > kMaxRate) {
        writeMessage(message, size, "sample rate: %g Hz is %s %g Hz", s.sampleRate,
                     s.sampleRate < kMinRate ? "below" : "above",
                     s.sampleRate < kMinRate ? kMinRate : kMaxRate);
        return DEESS_BAD_SETTING;
    }
    for (int id = 0; id < deess_setting_count(); ++id)
        if (checkRow(s, id, message, size) != DEESS_OK) return DEESS_BAD_SETTING;
    const double ny = nyquist(s);
    if (s.detection == DEESS_DETECT_BANDPASS) {
        const double lowestQ = deess_setting_info(DEESS_SETTING_Q)->minimum;
        if (s.bandwidth == 0.0 && s.q < lowestQ) {
            writeMessage(message, size, "q: %g is below %g (set a bandwidth or a q)", s.q, lowestQ);
            return DEESS_BAD_SETTING;
        }
        double low = 0.0, high = 0.0;
        bandEdges(s, low, high);
        const char* which = s.bandwidth > 0.0 ? "bandwidth" : "q";
        if (high >= ny) {
            writeMessage(message, size, "%s: the band's upper edge %.0f Hz is at or above Nyquist (%g Hz)",
                         which, high, ny);
            return DEESS_BAD_SETTING;
        }
        if (high > kHighestEdgeShare * ny) {
            writeMessage(
                message, size,
                "%s: the band's upper edge %.0f Hz is too close to Nyquist (at most %.0f Hz at %g Hz)", which,
                high, std::floor(kHighestEdgeShare * ny), s.sampleRate);
            return DEESS_BAD_SETTING;
        }
        if (low < kLowestEdge) {
            writeMessage(message, size, "%s: the band's lower edge %.1f Hz is below %g Hz", which, low,
                         kLowestEdge);
            return DEESS_BAD_SETTING;
        }
    }
    if (s.detection == DEESS_DETECT_HIGHPASS && s.frequency > kHighestEdgeShare * ny) {
        writeMessage(
            message, size,
            "frequency: %g Hz is too close to Nyquist for the high-pass detector (at most %.0f Hz at "
            "%g Hz)",
            s.frequency, std::floor(kHighestEdgeShare * ny), s.sampleRate);
        return DEESS_BAD_SETTING;
    }
    if (s.splitFrequency > kHighestEdgeShare * ny) {
        writeMessage(message, size, "split: %g Hz is too close to Nyquist (at most %.0f Hz at %g Hz)",
                     s.splitFrequency, std::floor(kHighestEdgeShare * ny), s.sampleRate);
        return DEESS_BAD_SETTING;
    }
    if (s.listen != 0 && s.delta != 0) {
        writeMessage(message, size, "delta: not together with listen (each replaces the output)");
        return DEESS_BAD_SETTING;
    }
    writeMessage(message, size, "");
    return DEESS_OK;
}

DeessStatus deess_design(const DeessSettings* settings, DeessDesign* design, char* message, size_t size) {
    const DeessStatus status = deess_validate(settings, message, size);
    if (status != DEESS_OK || design == nullptr) return status;
    // A range beyond what the other settings deliver is applied as their ceiling (deess_range_note()
    // says so): a range is a bound on the reduction, and one that cannot be reached asks for nothing.
    DeessSettings s = *settings;
    const double ceiling = ceilingOf(s);
    if (s.rangeDb > ceiling) s.rangeDb = ceiling;
    DeessDesign d;
    std::memset(&d, 0, sizeof d);
    d.rangeCeilingDb = ceiling;
    d.rangeInForceDb = s.rangeDb;
    ProcessParams& p = d.params;

    designDetector(s, p);
    // The detector rises at once to each peak and decays over kDetectorPeriods periods, but never more
    // slowly than a third of the release, so that a short release is not held up by the detector.
    double hold = kDetectorPeriods / s.frequency;
    const double releaseLimit = s.releaseMs / 1000.0 / 3.0, shortest = 4.0 / s.frequency;
    if (hold > releaseLimit) hold = releaseLimit > shortest ? releaseLimit : shortest;
    p.envelopeRising = 0.0f;
    p.envelopeFalling = followerCoefficient(hold, s.sampleRate);

    const double filterGain = cascadeMagnitude(p, s.frequency, s.sampleRate);
    d.detectorScale =
        filterGain * detectorSineFactor(s.frequency, s.sampleRate, p.envelopeRising, p.envelopeFalling, hold);
    d.splitFrequency = designSplit(s, p);
    d.heardFraction = upperBandShare(p.splitCoefficient, s.frequency, s.sampleRate);
    designTable(s, d.detectorScale, d);
    p.listen = s.listen != 0 ? 1 : 0;
    designTimes(s, hold, d);
    d.thresholdDb = s.thresholdDb;
    d.sampleRate = s.sampleRate;
    d.clickGuard = s.detectClicks != 0 ? 0 : 1;
    const double block = static_cast<double>(DEESS_SETTLE_FRAMES) / s.sampleRate;
    d.voiceFalling = pm::exp(-block / (static_cast<double>(DEESS_VOICE_FALL_MS) / 1000.0));
    // The voice level is that of a sine of the same power (amplitude^2 = 2 x mean square); the threshold
    // leaves its floor once that level plus relativeDb passes it.
    if (s.relative != 0) d.voiceFloorPower = pm::fromDb(2.0 * (s.thresholdDb - s.relativeDb)) / 2.0;
    *design = d;
    return DEESS_OK;
}

double deess_range_ceiling_db(const DeessSettings* settings) {
    if (settings == nullptr) return NAN;
    DeessSettings s = *settings;
    s.rangeDb = 0.0;
    if (deess_validate(&s, nullptr, 0) != DEESS_OK) return NAN;
    return ceilingOf(s);
}

int deess_range_note(const DeessSettings* settings, char* message, size_t size) {
    writeMessage(message, size, "");
    if (settings == nullptr || deess_validate(settings, nullptr, 0) != DEESS_OK) return 0;
    return rangeNote(*settings, message, size);
}

void deess_init_state(ProcessState* state) {
    std::memset(state, 0, sizeof *state);
    state->mono.smoother1 = 1.0f;
    state->mono.smoother2 = 1.0f;
    state->mono.minGain = 1.0f;
}

// A smoother heading for unity moves by (1 - m) (1 - w) per frame; once that is under half an ulp of m it
// rounds back to m and stays there for good. Snap it only when it is stalled so and the table gain at
// the current envelope is exactly 1, so a reduction in progress is never touched.
void deess_settle_state(const DeessDesign* design, ProcessState* state) {
    deess_settle_state_params(design, &design->params, state);
}

void deess_settle_state_params(const DeessDesign* design, const ProcessParams* params, ProcessState* state) {
    const int index = engineIndex(state->mono.envelope, params->tableScale);
    if (design->table[index] != 1.0f) return;
    float* smoothers[2] = {&state->mono.smoother1, &state->mono.smoother2};
    const float rising[2] = {params->smoother1Rising, params->smoother2Rising};
    for (int k = 0; k < 2; ++k) {
        const float m = *smoothers[k];
        if (!(m < 1.0f)) continue;
        const float next = static_cast<float>(1.0 + (static_cast<double>(m) - 1.0) * rising[k]);
        if (next == m) *smoothers[k] = 1.0f;
    }
}

void deess_voice_init(DeessVoice* voice) {
    voice->power = 0.0;
    voice->blockSum = 0.0;
    voice->blockSize = 0.0;
}

void deess_voice_measure(DeessVoice* voice, const float* samples, ptrdiff_t stride, int32_t count) {
    double sum = voice->blockSum;
    for (int32_t i = 0; i < count; ++i) {
        const double x = samples[i * stride];
        sum += x * x;
    }
    voice->blockSum = sum;
    voice->blockSize += count;
}

void deess_voice_measure_int16(DeessVoice* voice, const int16_t* samples, ptrdiff_t stride, int32_t count) {
    double sum = voice->blockSum;
    for (int32_t i = 0; i < count; ++i) {
        const double x = samples[i * stride] / 32768.0;
        sum += x * x;
    }
    voice->blockSum = sum;
    voice->blockSize += count;
}

void deess_voice_follow(const DeessDesign* design, DeessVoice* voice, ProcessParams* params) {
    const double block = voice->blockSize > 0.0 ? voice->blockSum / voice->blockSize : 0.0;
    voice->blockSum = 0.0;
    voice->blockSize = 0.0;
    // A non-finite input must not poison the follower for the rest of the stream.
    if (!(block <= 1e30)) return;
    // Followed whatever the mode, so that a switch to a relative threshold finds the voice known.
    const double fallen = voice->power * design->voiceFalling;
    voice->power = block > fallen ? block : fallen;
    deess_voice_apply(design, voice, params);
}

void deess_voice_apply(const DeessDesign* design, const DeessVoice* voice, ProcessParams* params) {
    if (!(design->voiceFloorPower > 0.0)) return;
    // Raising the threshold by x dB is scaling the level the table sees by -x dB: the table stays as
    // designed and its index scale shrinks by the amplitude ratio of the floor to the threshold.
    int32_t scale = design->params.tableScale;
    if (voice->power > design->voiceFloorPower) {
        const double shrunk = std::floor(scale * std::sqrt(design->voiceFloorPower / voice->power) + 0.5);
        scale = shrunk < 1.0 ? 1 : static_cast<int32_t>(shrunk);
    }
    params->tableScale = scale;
}

double deess_threshold_db(const DeessDesign* design, const ProcessParams* params) {
    if (params->tableScale == design->params.tableScale) return design->thresholdDb;
    return design->thresholdDb +
           pm::toDb(static_cast<double>(design->params.tableScale) / params->tableScale);
}

double deess_heard_reduction_db(const DeessDesign* design, double gain) {
    const double h = design->heardFraction;
    return 10.0 * pm::log10((1.0 - h) + h * gain * gain);
}

double deess_detector_level_db(const DeessDesign* design, double envelope) {
    if (!(envelope > 0.0)) return -HUGE_VAL;
    return pm::toDb(envelope / design->detectorScale);
}

} // extern "C"
