// Plain model of the de-esser chain (the test oracle). Each frame is written out as one straight sequence
// of double operations; within() marks every rounding to single precision inside a frame's arithmetic,
// stored() every rounding of a value that is stored. Never fast-math.
// Built with -msse2 -mfpmath=sse -ffp-contract=off so that double means double. With
// REFERENCE_HELD_PRECISION=1 and x87 arithmetic it models the members that hold precision instead: the
// same formulas in long double, at the caller's x87 precision setting, with the roundings inside a frame off.
#include "reference_model.h"

#include <bit>
#include <cmath>
#include <cstring>

#ifndef REFERENCE_HELD_PRECISION
#define REFERENCE_HELD_PRECISION 0
#endif
#if REFERENCE_HELD_PRECISION && defined(__SSE_MATH__)
#error "the held-precision model runs on the x87 unit: build it with -mfpmath=387"
#elif !REFERENCE_HELD_PRECISION && !defined(__SSE2_MATH__)
#error "the reference model needs -msse2 -mfpmath=sse so that its doubles and floats are true IEEE types"
#endif

namespace reference {

namespace {

#if REFERENCE_HELD_PRECISION
using Wide = long double;  // an x87 register, at the precision the control word selects
using Value = long double; // what the rounding members round inside a frame
#else
using Wide = double;
using Value = float;
#endif

// Through memory: on the x87 unit a cast alone may leave the extra bits in the register.
float stored(Wide v) {
    float f = static_cast<float>(v);
    __asm__("" : "+m"(f));
    return f;
}

#if REFERENCE_HELD_PRECISION
Value within(Wide v) { return v; }
#else
Value within(Wide v) { return stored(v); }
#endif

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
    Wide s1b0, s1b1, s1b2, s1a1, s1a2; // section 1, carrying the fold factor
    Wide b1[3], b2[3], a1[3], a2[3];   // sections 2 to 4, feed-forward divided by their own b0
    Wide envelopeRising, envelopeFalling, tableScale;
    const float* table;
    int64_t tableOffset;
    Wide smoother1Rising, smoother1Falling, smoother2Rising, smoother2Falling;
    Wide split;
    bool listen;
};

Wide twice(float word) { return 2.0 * static_cast<Wide>(word); }

// Toward zero; NaN and values outside the int32 range give INT32_MIN.
int32_t truncateWide(Wide v) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(v);
}

Coefficients prepare(const ProcessParams* params, const float* const* gainTableRef) {
    const ProcessParams p = *params;
    const FilterSection* f = p.detectFilter;
    Coefficients c{};
    const Wide fold = ((twice(f[1].b0) * 2.0) * twice(f[2].b0)) * twice(f[3].b0);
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
    c.tableScale = static_cast<Wide>(p.tableScale);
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
    Value d;
    Wide g;
};

// Filter, level detector, table lookup and smoothers for one frame, working on the state words in place.
Detection computeGain(const Coefficients& c, Section1Order order, bool bias, float* w, Value x) {
    const Wide h0o = w[0], h0n = w[1];
    Wide y = c.s1b2 * h0o;
    if (bias) y = y + kBiasDouble;
    if (order == Section1Order::SampleFirst) {
        y = y + c.s1b0 * static_cast<Wide>(x);
        y = y + c.s1b1 * h0n;
    } else {
        y = y + c.s1b1 * h0n;
        y = y + c.s1b0 * static_cast<Wide>(x);
    }
    y = y - c.s1a2 * static_cast<Wide>(w[2]);
    y = y - c.s1a1 * static_cast<Wide>(w[3]);
    Wide out[4];
    out[0] = y;
    for (int k = 1; k < 4; ++k) {
        const Wide inOlder = w[2 * k], inNewer = w[2 * k + 1];
        const Wide outOlder = w[2 * k + 2], outNewer = w[2 * k + 3];
        Wide t = c.b1[k - 1] * inNewer;
        if (bias) t = t + kBiasDouble;
        t = t + static_cast<Wide>(within(c.b2[k - 1] * inOlder));
        t = t + out[k - 1];
        t = t - c.a2[k - 1] * outOlder;
        t = t - c.a1[k - 1] * outNewer;
        out[k] = t;
    }
    // Every section above read the pairs as they stood at the start of the frame.
    w[0] = w[1];
    w[1] = stored(x);
    for (int k = 0; k < 4; ++k) {
        w[2 * k + 2] = w[2 * k + 3];
        w[2 * k + 3] = stored(out[k]);
    }
    const Value d = within(0.5 * out[3]);

    Wide r = std::fabs(static_cast<Wide>(d));
    if (bias) r = r + kBiasDouble;
    const Wide envelope = w[kEnvelope];
    const Wide we = r > envelope ? c.envelopeRising : c.envelopeFalling;
    const Wide e = r + (envelope - r) * we;
    w[kEnvelope] = stored(e);
    if (!(w[kEnvelopePeak] > w[kEnvelope])) w[kEnvelopePeak] = w[kEnvelope];

    int32_t index = truncateWide(std::fabs(e) * c.tableScale + 0.5);
    if (index > kMaxGainIndex - 1) index = kMaxGainIndex;
    if (index < 0) index = 0;
    const Wide target = c.table[c.tableOffset + index];

    const Wide m1 = w[kSmoother1], m2 = w[kSmoother2];
    const Wide w1 = target > m1 ? c.smoother1Rising : c.smoother1Falling;
    const Wide w2 = target > m2 ? c.smoother2Rising : c.smoother2Falling;
    const Wide n1 = target + (m1 - target) * w1;
    const Wide n2 = target + (m2 - target) * w2;
    w[kSmoother1] = stored(n1);
    w[kSmoother2] = stored(n2);
    const Wide g = n1 < n2 ? n1 : n2;
    const float gs = stored(g);
    if (gs < w[kMinGain]) w[kMinGain] = gs;
    return {d, g};
}

// The all-pass band split with the gain on the upper band; `memory` is this channel's state word.
Value splitGain(const Coefficients& c, bool bias, Value x, Wide g, float& memory) {
    const Wide previous = memory;
    const Wide xd = x;
    Value v = within(xd - c.split * previous);
    if (bias) v = v + Value(kBiasSingle); // a single-precision addition where the members round
    memory = stored(v);
    const Wide a = static_cast<Wide>(v) * c.split + previous;
    const Value sum = within((xd + a) + g * (xd - a));
    return sum * Value(0.5f);
}

Value listenValue(bool bias, Value d) { return bias ? d + Value(kBiasSingle) : d; }

// The clip compares the value as computed; a held value just below 1.0 passes and is stored as 1.0.
Value meterAndClip(Value o, float& peak) {
    const Value magnitude = std::fabs(o);
    if (!(peak > magnitude)) peak = stored(magnitude);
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

Value readValue(const ChannelBuffer& b, int32_t i, int32_t format) {
    if (format == kSampleFormatInt16)
        return within(static_cast<Wide>(readSample<int16_t>(b, i)) * kInt16Scale);
    return readSample<float>(b, i);
}

void writeValue(const ChannelBuffer& b, int32_t i, int32_t format, Value o) {
    if (format == kSampleFormatInt16) {
        const uint32_t bits = static_cast<uint32_t>(truncateWide(static_cast<Wide>(o) * 32768.0));
        writeSample<int16_t>(b, i, static_cast<int16_t>(static_cast<uint16_t>(bits & 0xFFFFu)));
    } else {
        writeSample<float>(b, i, stored(o));
    }
}

// The mono signal of a frame on the two-channel paths of DSprocMono.
Value summedSample(const ChannelBuffer* in, int32_t i, int32_t format) {
    if (format == kSampleFormatInt16) {
        const int32_t sum = int32_t{readSample<int16_t>(in[0], i)} + int32_t{readSample<int16_t>(in[1], i)};
        return within(static_cast<Wide>(sum) * kInt16PairScale);
    }
    const Value sum = Value(readSample<float>(in[0], i)) + Value(readSample<float>(in[1], i));
    return sum * Value(0.5f);
}

template <EntryPoint kEntry, bool kBias>
void boundEntry(const ChannelBuffer* inputs, int32_t channelCount, int32_t frameCount,
                const ChannelBuffer* outputs, uint32_t unused, int32_t* framesProcessed,
                const ProcessParams* params, ProcessState* state, const float* const* gainTableRef) {
    process(kEntry, kBias, inputs, channelCount, frameCount, outputs, unused, framesProcessed, params, state,
            gainTableRef);
}

} // namespace

float single(double v) { return stored(v); }

int32_t truncateToInt32(double v) { return truncateWide(v); }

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
            const Value x = readValue(inputs[0], i, format);
            const Detection r = computeGain(c, order, bias, w, x);
            const Value o = c.listen ? listenValue(bias, r.d) : splitGain(c, bias, x, r.g, w[kAllpass0]);
            writeValue(outputs[0], i, format, meterAndClip(o, w[kMonoOutputPeak]));
        } else if (entry == EntryPoint::Mono) {
            const Value x = summedSample(inputs, i, format);
            const Detection r = computeGain(c, order, bias, w, x);
            const Value o = c.listen ? listenValue(bias, r.d) : splitGain(c, bias, x, r.g, w[kAllpass0]);
            const Value clipped = meterAndClip(o, w[kMonoOutputPeak]);
            writeValue(outputs[0], i, format, clipped);
            writeValue(outputs[1], i, format, clipped);
        } else {
            const Value xl = readValue(inputs[0], i, format);
            const Value xr = readValue(inputs[1], i, format);
            const Value sum = xl + xr;
            const Detection r = computeGain(c, order, bias, w, sum * Value(0.5f));
            Value ol, or_;
            if (c.listen) {
                ol = or_ = listenValue(bias, r.d);
            } else {
                ol = splitGain(c, bias, xl, r.g, w[kAllpass0]);
                or_ = splitGain(c, bias, xr, r.g, w[kAllpass1]);
            }
            const Value cl = meterAndClip(ol, w[kOutputPeak0]);
            const Value cr = meterAndClip(or_, w[kOutputPeak1]);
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
