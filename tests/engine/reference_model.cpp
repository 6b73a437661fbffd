// Plain model of the de-esser chain (the test oracle). Each frame is written out as one straight sequence
// of double operations; single() marks every place where a value becomes single precision.
// Built with -msse2 -mfpmath=sse -ffp-contract=off so that double means double; never fast-math.
#include "reference_model.h"

#include <bit>
#include <cmath>
#include <cstring>

#if !defined(__SSE2_MATH__)
#error "the reference model needs -msse2 -mfpmath=sse so that its doubles and floats are true IEEE types"
#endif

namespace reference {

namespace {

// The doubles nearest to 3.0517578e-05 and 1.5258789e-05 (a hair below 1/32768 and 1/65536).
constexpr double kInt16Scale = std::bit_cast<double>(0x3EFFFFFFFDCD0CD0ull);
constexpr double kInt16PairScale = std::bit_cast<double>(0x3EEFFFFFFDCD0CD0ull);
constexpr float kBiasSingle = std::bit_cast<float>(0x0DA24260u);
constexpr double kBiasDouble = std::bit_cast<double>(0x39B4484C00000000ull);
constexpr float kCeiling = std::bit_cast<float>(0x3F7FFFEFu);

static_assert(static_cast<double>(kBiasSingle) == kBiasDouble);
static_assert(std::bit_cast<uint32_t>(kDenormalBias) == 0x0DA24260u);
static_assert(std::bit_cast<uint32_t>(kOutputCeiling) == 0x3F7FFFEFu);

// State word indices.
enum : int {
    kEnvelope = 10,
    kEnvelopePeak = 11,
    kSmoother1 = 12,
    kSmoother2 = 13,
    kMinGain = 14,
    kAllpass0 = 15,
    kMonoOutputPeak = 18,
    kAllpass1 = 18,
    kOutputPeak0 = 21,
    kOutputPeak1 = 22,
};

struct Coefficients {
    double s1b0, s1b1, s1b2, s1a1, s1a2; // section 1, carrying the fold factor
    double b1[3], b2[3], a1[3], a2[3];   // sections 2 to 4, feed-forward divided by their own b0
    double envelopeRising, envelopeFalling, tableScale;
    const float* table;
    int64_t tableOffset;
    double smoother1Rising, smoother1Falling, smoother2Rising, smoother2Falling;
    double split;
    bool listen;
};

double twice(float stored) { return 2.0 * static_cast<double>(stored); }

Coefficients prepare(const ProcessParams* params, const float* const* gainTableRef) {
    const ProcessParams p = *params;
    const FilterSection* f = p.detectFilter;
    Coefficients c{};
    const double fold = ((twice(f[1].b0) * 2.0) * twice(f[2].b0)) * twice(f[3].b0);
    c.s1b0 = fold * twice(f[0].b0);
    c.s1b1 = fold * twice(f[0].b1);
    c.s1b2 = fold * twice(f[0].b2);
    c.s1a1 = twice(f[0].a1);
    c.s1a2 = twice(f[0].a2);
    for (int k = 0; k < 3; ++k) {
        c.b1[k] = twice(f[k + 1].b1) / twice(f[k + 1].b0);
        c.b2[k] = twice(f[k + 1].b2) / twice(f[k + 1].b0);
        c.a1[k] = twice(f[k + 1].a1);
        c.a2[k] = twice(f[k + 1].a2);
    }
    c.envelopeRising = p.envelopeRising;
    c.envelopeFalling = p.envelopeFalling;
    c.tableScale = static_cast<double>(p.tableScale);
    // The offset is kept apart from the address, so that no pointer is formed outside the host's table.
    c.table = *gainTableRef;
    c.tableOffset = p.tableOffset;
    c.smoother1Rising = p.smoother1Rising;
    c.smoother1Falling = p.smoother1Falling;
    c.smoother2Rising = p.smoother2Rising;
    c.smoother2Falling = p.smoother2Falling;
    c.split = p.splitCoefficient;
    c.listen = p.listen != 0;
    return c;
}

struct Detection {
    float d;
    double g;
};

// Filter, level detector, table lookup and smoothers for one frame, working on the state words in place.
Detection computeGain(const Coefficients& c, Section1Order order, bool bias, float* w, float x) {
    const double h0o = w[0], h0n = w[1];
    double y = c.s1b2 * h0o;
    if (bias) y = y + kBiasDouble;
    if (order == Section1Order::SampleFirst) {
        y = y + c.s1b0 * static_cast<double>(x);
        y = y + c.s1b1 * h0n;
    } else {
        y = y + c.s1b1 * h0n;
        y = y + c.s1b0 * static_cast<double>(x);
    }
    y = y - c.s1a2 * static_cast<double>(w[2]);
    y = y - c.s1a1 * static_cast<double>(w[3]);
    double out[4];
    out[0] = y;
    for (int k = 1; k < 4; ++k) {
        const double inOlder = w[2 * k], inNewer = w[2 * k + 1];
        const double outOlder = w[2 * k + 2], outNewer = w[2 * k + 3];
        double t = c.b1[k - 1] * inNewer;
        if (bias) t = t + kBiasDouble;
        t = t + static_cast<double>(single(c.b2[k - 1] * inOlder));
        t = t + out[k - 1];
        t = t - c.a2[k - 1] * outOlder;
        t = t - c.a1[k - 1] * outNewer;
        out[k] = t;
    }
    // Every section above read the pairs as they stood at the start of the frame.
    w[0] = w[1];
    w[1] = x;
    for (int k = 0; k < 4; ++k) {
        w[2 * k + 2] = w[2 * k + 3];
        w[2 * k + 3] = single(out[k]);
    }
    const float d = single(0.5 * out[3]);

    double r = std::fabs(static_cast<double>(d));
    if (bias) r = r + kBiasDouble;
    const double envelope = w[kEnvelope];
    const double we = r > envelope ? c.envelopeRising : c.envelopeFalling;
    const double e = r + (envelope - r) * we;
    w[kEnvelope] = single(e);
    if (!(w[kEnvelopePeak] > w[kEnvelope])) w[kEnvelopePeak] = w[kEnvelope];

    int32_t index = truncateToInt32(std::fabs(e) * c.tableScale + 0.5);
    if (index > kMaxGainIndex - 1) index = kMaxGainIndex;
    if (index < 0) index = 0;
    const double target = c.table[c.tableOffset + index];

    const double m1 = w[kSmoother1], m2 = w[kSmoother2];
    const double w1 = target > m1 ? c.smoother1Rising : c.smoother1Falling;
    const double w2 = target > m2 ? c.smoother2Rising : c.smoother2Falling;
    const double n1 = target + (m1 - target) * w1;
    const double n2 = target + (m2 - target) * w2;
    w[kSmoother1] = single(n1);
    w[kSmoother2] = single(n2);
    const double g = n1 < n2 ? n1 : n2;
    const float gs = single(g);
    if (gs < w[kMinGain]) w[kMinGain] = gs;
    return {d, g};
}

// The all-pass band split with the gain on the upper band; `memory` is this channel's state word.
float splitGain(const Coefficients& c, bool bias, float x, double g, float& memory) {
    const double previous = memory;
    const double xd = x;
    float v = single(xd - c.split * previous);
    if (bias) v = v + kBiasSingle; // a single-precision addition
    memory = v;
    const double a = static_cast<double>(v) * c.split + previous;
    const float sum = single((xd + a) + g * (xd - a));
    return sum * 0.5f;
}

float listenValue(bool bias, float d) { return bias ? d + kBiasSingle : d; }

float meterAndClip(float o, float& peak) {
    const float magnitude = std::fabs(o);
    if (!(peak > magnitude)) peak = magnitude;
    if (o >= 1.0f) return kCeiling;
    if (-1.0f > o) return -1.0f;
    return o;
}

// Sample i of a channel; the byte address is formed only for samples the caller addresses.
template <typename T> T readSample(const ChannelBuffer& b, int32_t i) {
    T v;
    const auto* p = static_cast<const unsigned char*>(b.data) + static_cast<intptr_t>(i) *
                                                                    static_cast<intptr_t>(b.stride) *
                                                                    static_cast<intptr_t>(sizeof(T));
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T> void writeSample(const ChannelBuffer& b, int32_t i, T v) {
    auto* p = static_cast<unsigned char*>(b.data) +
              static_cast<intptr_t>(i) * static_cast<intptr_t>(b.stride) * static_cast<intptr_t>(sizeof(T));
    std::memcpy(p, &v, sizeof v);
}

float readValue(const ChannelBuffer& b, int32_t i, int32_t format) {
    if (format == kSampleFormatInt16) return fromInt16(readSample<int16_t>(b, i));
    return readSample<float>(b, i);
}

void writeValue(const ChannelBuffer& b, int32_t i, int32_t format, float o) {
    if (format == kSampleFormatInt16)
        writeSample<int16_t>(b, i, toInt16(o));
    else
        writeSample<float>(b, i, o);
}

// The mono signal of a frame on the two-channel paths of DSprocMono.
float summedSample(const ChannelBuffer* in, int32_t i, int32_t format) {
    if (format == kSampleFormatInt16) {
        const int32_t sum = int32_t{readSample<int16_t>(in[0], i)} + int32_t{readSample<int16_t>(in[1], i)};
        return single(static_cast<double>(sum) * kInt16PairScale);
    }
    const float sum = readSample<float>(in[0], i) + readSample<float>(in[1], i);
    return sum * 0.5f;
}

template <EntryPoint kEntry, bool kBias>
void boundEntry(const ChannelBuffer* inputs, int32_t channelCount, int32_t frameCount,
                const ChannelBuffer* outputs, uint32_t unused, int32_t* framesProcessed,
                const ProcessParams* params, ProcessState* state, const float* const* gainTableRef) {
    process(kEntry, kBias, inputs, channelCount, frameCount, outputs, unused, framesProcessed, params, state,
            gainTableRef);
}

} // namespace

float single(double v) { return static_cast<float>(v); }

int32_t truncateToInt32(double v) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(v);
}

float fromInt16(int16_t sample) { return single(static_cast<double>(sample) * kInt16Scale); }

int16_t toInt16(float o) {
    const uint32_t bits = static_cast<uint32_t>(truncateToInt32(static_cast<double>(o) * 32768.0));
    return static_cast<int16_t>(static_cast<uint16_t>(bits & 0xFFFFu));
}

Section1Order section1Order(EntryPoint entry, bool twoChannels, int32_t format) {
    if (entry == EntryPoint::Mono)
        return twoChannels ? Section1Order::PreviousFirst : Section1Order::SampleFirst;
    return format == kSampleFormatFloat32 ? Section1Order::PreviousFirst : Section1Order::SampleFirst;
}

void process(EntryPoint entry, bool bias, const ChannelBuffer* inputs, int32_t channelCount,
             int32_t frameCount, const ChannelBuffer* outputs, uint32_t, int32_t* framesProcessed,
             const ProcessParams* params, ProcessState* state, const float* const* gainTableRef) {
    *framesProcessed = frameCount;
    const Coefficients c = prepare(params, gainTableRef);
    const int32_t format = inputs[0].format;
    if (format != kSampleFormatInt16 && format != kSampleFormatFloat32) return;
    const bool two = channelCount != 1;
    if (frameCount <= 0) return;
    const Section1Order order = section1Order(entry, two, format);
    float* w = state->words;

    for (int32_t i = 0; i < frameCount; ++i) {
        if (!two) {
            const float x = readValue(inputs[0], i, format);
            const Detection r = computeGain(c, order, bias, w, x);
            const float o = c.listen ? listenValue(bias, r.d) : splitGain(c, bias, x, r.g, w[kAllpass0]);
            writeValue(outputs[0], i, format, meterAndClip(o, w[kMonoOutputPeak]));
        } else if (entry == EntryPoint::Mono) {
            const float x = summedSample(inputs, i, format);
            const Detection r = computeGain(c, order, bias, w, x);
            const float o = c.listen ? listenValue(bias, r.d) : splitGain(c, bias, x, r.g, w[kAllpass0]);
            const float clipped = meterAndClip(o, w[kMonoOutputPeak]);
            writeValue(outputs[0], i, format, clipped);
            writeValue(outputs[1], i, format, clipped);
        } else {
            const float xl = readValue(inputs[0], i, format);
            const float xr = readValue(inputs[1], i, format);
            const float sum = xl + xr;
            const Detection r = computeGain(c, order, bias, w, sum * 0.5f);
            float ol, or_;
            if (c.listen) {
                ol = or_ = listenValue(bias, r.d);
            } else {
                ol = splitGain(c, bias, xl, r.g, w[kAllpass0]);
                or_ = splitGain(c, bias, xr, r.g, w[kAllpass1]);
            }
            const float cl = meterAndClip(ol, w[kOutputPeak0]);
            const float cr = meterAndClip(or_, w[kOutputPeak1]);
            writeValue(outputs[0], i, format, cl);
            writeValue(outputs[1], i, format, cr);
        }
    }
}

DSProcessFunction* entryFunction(EntryPoint entry, bool bias) {
    if (entry == EntryPoint::Mono)
        return bias ? &boundEntry<EntryPoint::Mono, true> : &boundEntry<EntryPoint::Mono, false>;
    return bias ? &boundEntry<EntryPoint::Stereo, true> : &boundEntry<EntryPoint::Stereo, false>;
}

} // namespace reference
