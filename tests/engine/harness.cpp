// Call layout, comparison and random generation for the engine tests. Test-only; pure host-side code.
#include "harness.h"
#include "fpu_control.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace enginetest {

// The digits are zero-padded to eight, so the text is ten characters and its terminator, which
// fits the buffer.
std::string hexWord(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

namespace {

std::string hex(uint32_t v) { return hexWord(v); }

// Samples from the lowest to the highest one touched: 5 frames at stride -3 span 4 * 3 + 1 = 13.
// Stride 0 and counts of one or less, negative ones included, still get one sample, so no region
// is empty.
int32_t regionSize(int32_t frames, int32_t stride) {
    if (frames <= 1 || stride == 0) return 1;
    return (frames - 1) * std::abs(stride) + 1;
}

// With a negative stride, frame 0 sits at the top of the region so that the last frame lands on
// its sample 0: 5 frames at stride -3 start at 12 and end at 12 - 4 * 3 = 0.
int32_t startFor(int32_t frames, int32_t stride) {
    return stride < 0 && frames > 1 ? (frames - 1) * -stride : 0;
}

// The second condition keeps the infinities out: they have the same full exponent but a zero
// mantissa.
bool isNanBits(uint32_t u) { return (u & 0x7F800000u) == 0x7F800000u && (u & 0x007FFFFFu) != 0; }

} // namespace

// Each channel gets a region of its own, with `gap` samples before each region and after the last.
// The gaps belong to the arena and are compared with it, so a write just outside a region shows up
// in compareArena.
SideLayout separateLayout(int32_t frames, bool twoChannels, int32_t stride0, int32_t stride1, int32_t gap) {
    SideLayout s;
    const int32_t strides[2] = {stride0, stride1};
    for (int c = 0; c < (twoChannels ? 2 : 1); ++c) {
        s.regionSamples.push_back(regionSize(frames, strides[c]));
        s.gapBefore.push_back(gap);
        s.channel[c] = {c, startFor(frames, strides[c]), strides[c]};
    }
    // The second placement must still name an existing region, since a one-channel layout has just
    // region 0.
    if (!twoChannels) s.channel[1] = s.channel[0];
    s.gapAfter = gap;
    return s;
}

// Both channels share one region, the second lying one sample above the first, hence the extra
// sample. 4 frames at stride 2 take 7 + 1 = 8 samples: channel 0 at 0, 2, 4, 6 and channel 1 at 1,
// 3, 5, 7. A stride of 1 or -1 would make the channels overlap.
SideLayout interleavedLayout(int32_t frames, int32_t stride) {
    SideLayout s;
    s.regionSamples.push_back(regionSize(frames, stride) + 1);
    s.gapBefore.push_back(1);
    s.gapAfter = 1;
    s.channel[0] = {0, startFor(frames, stride), stride};
    s.channel[1] = {0, startFor(frames, stride) + 1, stride};
    return s;
}

namespace {

struct Offsets {
    std::vector<int32_t> regionStart; // in samples
    int32_t total = 0;
};

// Lays the regions out one after another, each behind its gap. Two regions of 4 samples with gaps
// of 2 start at 2 and 8, and the total is 14. gapBefore needs one entry for each region.
Offsets offsetsOf(const SideLayout& side) {
    Offsets o;
    int32_t at = 0;
    for (size_t r = 0; r < side.regionSamples.size(); ++r) {
        at += side.gapBefore[r];
        o.regionStart.push_back(at);
        at += side.regionSamples[r];
    }
    o.total = at + side.gapAfter;
    return o;
}

// The result counts samples from the start of the arena, not bytes; callers multiply it by the
// sample size.
int32_t samplePosition(const SideLayout& side, const Offsets& o, int c, int32_t frame) {
    const Placement& p = side.channel[c];
    return o.regionStart[static_cast<size_t>(p.region)] + p.start + frame * p.stride;
}

} // namespace

CallMemory::CallMemory(const CallSetup& setup) : setup_(setup) {
    const int32_t size = setup.sampleSize();
    const int32_t frames = std::max(setup.frameCount, 0);
    const int channels = setup.twoChannels() ? 2 : 1;

    // Every byte gets the fill pattern, gaps and skipped samples included, so that whatever a call
    // writes there differs from a known background. Noise shorter than the arena repeats, and
    // empty noise leaves the plain fill.
    auto makeArena = [&](const SideLayout& side, std::vector<uint8_t>& arena) {
        const Offsets o = offsetsOf(side);
        arena.assign(static_cast<size_t>(o.total * size), setup.fill);
        for (size_t i = 0; i < arena.size() && !setup.fillNoise.empty(); ++i)
            arena[i] ^= setup.fillNoise[i % setup.fillNoise.size()];
    };
    makeArena(setup.in, inArena);
    const Offsets inOffsets = offsetsOf(setup.in);
    for (int c = 0; c < channels; ++c)
        for (int32_t i = 0; i < frames; ++i) {
            // The checked access throws if the setup holds fewer input samples than its frame
            // count.
            const uint32_t v = setup.input[c].at(static_cast<size_t>(i));
            const size_t at = static_cast<size_t>(samplePosition(setup.in, inOffsets, c, i) * size);
            std::memcpy(&inArena[at], &v, static_cast<size_t>(size)); // little-endian: the low half for int16
        }
    // For an in-place call outArena stays empty; run, output and outputMask then use the input
    // arena and the input layout.
    if (!setup.inPlace) makeArena(setup.out, outArena);
    // Taken after the inputs are written and before any run, so that a test can tell what a call
    // changed. setInput does not update this copy.
    inArenaBefore = inArena;
    outArenaBefore = outArena;

    params = setup.params;
    state = setup.state;
    table = setup.table;
    // This points into the object's own table at tableBase, and the call adds tableOffset to reach
    // entry 0. Resizing `table` afterwards would leave the pointer dangling.
    tablePointer = table.empty() ? nullptr : table.data() + setup.tableBase;
}

// `first` skips that many frames, which lets one setup be processed in consecutive blocks. It
// moves along the stride: from position 12 at stride -3, first = 2 gives position 6.
ChannelBuffer CallMemory::descriptor(const std::vector<uint8_t>& arena, const SideLayout& side, int c,
                                     int32_t first) const {
    const Offsets o = offsetsOf(side);
    ChannelBuffer b{};
    const int32_t position = samplePosition(side, o, c, 0) + first * side.channel[c].stride;
    b.data = const_cast<uint8_t*>(arena.data()) + position * setup_.sampleSize();
    b.stride = side.channel[c].stride;
    return b;
}

// The same flag selects the entry functions and is recorded in the result, so the two cannot
// disagree. The initialisers are positional and must follow the order of Processor's fields.
Processor referenceProcessor(bool bias, uint32_t modeBits) {
    Processor p{bias ? "reference model (bias)" : "reference model (no bias)",
                reference::entryFunction(EntryPoint::Mono, bias),
                reference::entryFunction(EntryPoint::Stereo, bias),
                bias,
                true,
                modeBits,
                0};
    return p;
}

// The old control word is saved before anything is written. A control of 0 means the caller's
// setting stays, and then neither the constructor nor the destructor writes the register.
X87Setting::X87Setting(uint16_t control) : saved_(readX87Control()), control_(control) {
    if (control_ != 0) writeX87Control(control_);
}

X87Setting::~X87Setting() {
    if (control_ != 0) writeX87Control(saved_);
}

// Gives the model the floating-point environment of the processor it is compared with: a reference
// keeps its own mode bits, a member hands over its scopeBits, and both run at the same x87
// setting.
Processor referenceFor(const Processor& p) {
    Processor model = referenceProcessor(p.bias, p.isReference ? p.modeBits : p.scopeBits);
    model.x87Control = p.x87Control;
    return model;
}

// Runs `count` frames from frame `first`. Descriptors are rebuilt on each run, while params, state
// and the arenas persist, so successive runs over adjacent blocks continue from the state the
// previous one left.
void CallMemory::run(DSProcessFunction* f, int32_t count, int32_t first, uint32_t modeBits,
                     uint16_t x87Control) {
    const bool two = setup_.twoChannels();
    const SideLayout& outSide = setup_.inPlace ? setup_.in : setup_.out;
    std::vector<uint8_t>& outMemory = setup_.inPlace ? inArena : outArena;
    for (int c = 0; c < 2; ++c) {
        if (c == 1 && !two) {
            // Never read on the one-channel paths: an address that faults and a stride that would show.
            in[1] = {nullptr, 77, 0x5A5A5A5A, 0, 0};
            out[1] = {nullptr, -91, 0x5A5A5A5A, 0, 0};
        } else {
            in[c] = descriptor(inArena, setup_.in, c, first);
            out[c] = descriptor(outMemory, outSide, c, first);
        }
        // Set after the branches, because both of them fill the whole descriptor and would wipe
        // these words out.
        in[c].reserved0 = setup_.reserved[0][c][0];
        in[c].reserved1 = setup_.reserved[0][c][1];
        out[c].reserved0 = setup_.reserved[1][c][0];
        out[c].reserved1 = setup_.reserved[1][c][1];
    }
    // Just the first input descriptor carries the real format. The other three can be given
    // different values, so a call that took its format from one of them would give itself away.
    in[0].format = setup_.format;
    in[1].format = setup_.otherFormats[0];
    out[0].format = setup_.otherFormats[1];
    out[1].format = setup_.otherFormats[2];
    // The frame-count result normally goes to its own field. An alias directs it into a record the
    // call also reads, so the result then depends on when the call writes the count relative to
    // those reads.
    int32_t* target = &framesProcessed;
    switch (alias) {
    case Alias::None:
        break;
    case Alias::InputFormat:
        target = &in[0].format;
        break;
    case Alias::InputStride:
        target = &in[0].stride;
        break;
    case Alias::Listen:
        target = &params.listen;
        break;
    case Alias::TableOffset:
        target = &params.tableOffset;
        break;
    }
    // This must follow the filling of the descriptors, which would overwrite it. The call then
    // sees aliasInitial in place of the aliased field's value, for instance as its input format.
    if (target != &framesProcessed) *target = aliasInitial;
    const uint32_t saved = readMxcsr();
    const X87Setting x87(x87Control);
    // The mode bits are added to the current ones, leaving the rest of MXCSR as the caller had it.
    // With modeBits 0 the register is not written at all, before or after the call.
    if (modeBits != 0) writeMxcsr(saved | modeBits);
    f(in, setup_.channelCount, count, out, setup_.unusedArgument, target, &params, &state, &tablePointer);
    if (modeBits != 0) writeMxcsr(saved);
    // Copies an aliased result back, so callers read framesProcessed whatever the alias was.
    framesProcessed = *target;
}

// Replaces one input sample between runs without rebuilding the arenas. The low bytes of `value`
// are stored, two of them for a 16-bit sample; c and i must lie within the layout.
void CallMemory::setInput(int c, int32_t i, uint32_t value) {
    const Offsets o = offsetsOf(setup_.in);
    const int32_t size = setup_.sampleSize();
    std::memcpy(&inArena[static_cast<size_t>(samplePosition(setup_.in, o, c, i) * size)], &value,
                static_cast<size_t>(size));
}

uint32_t CallMemory::output(int c, int32_t i) const {
    const SideLayout& side = setup_.inPlace ? setup_.in : setup_.out;
    const std::vector<uint8_t>& arena = setup_.inPlace ? inArena : outArena;
    const Offsets o = offsetsOf(side);
    // Starting from zero leaves the upper half clear for 16-bit samples: -1 reads as 0x0000FFFF,
    // not sign-extended.
    uint32_t v = 0;
    const int32_t size = setup_.sampleSize();
    std::memcpy(&v, &arena[static_cast<size_t>(samplePosition(side, o, c, i) * size)],
                static_cast<size_t>(size));
    return v;
}

// One flag for each byte of the arena that receives the output, true where an output sample lies.
// With an unknown format no byte is marked, and a frame count of zero or less marks none either.
std::vector<bool> CallMemory::outputMask() const {
    const SideLayout& side = setup_.inPlace ? setup_.in : setup_.out;
    const std::vector<uint8_t>& arena = setup_.inPlace ? inArena : outArena;
    std::vector<bool> mask(arena.size(), false);
    const Offsets o = offsetsOf(side);
    const int32_t size = setup_.sampleSize();
    const bool knownFormat = setup_.format == kSampleFormatInt16 || setup_.format == kSampleFormatFloat32;
    if (!knownFormat) return mask;
    for (int c = 0; c < (setup_.twoChannels() ? 2 : 1); ++c)
        for (int32_t i = 0; i < setup_.frameCount; ++i)
            for (int32_t b = 0; b < size; ++b)
                mask[static_cast<size_t>(samplePosition(side, o, c, i) * size + b)] = true;
    return mask;
}

namespace {

// Zero or subnormal, of either sign.
bool isTinyBits(uint32_t v) { return (v & 0x7F800000u) == 0; }

// Each relaxation needs both sides to be of the same kind, so a NaN never matches a number. The
// tiny one ignores the sign: 0x80000000 matches 0x00000001. Without it even +0 and -0 differ,
// since bits are compared.
bool equivalent(uint32_t e, uint32_t a, bool nanEquivalent, bool tinyEquivalent) {
    return e == a || (nanEquivalent && isNanBits(e) && isNanBits(a)) ||
           (tinyEquivalent && isTinyBits(e) && isTinyBits(a));
}

} // namespace

// Returns an empty string when the states agree, otherwise a description of the first difference.
// The unused words are compared as well, so a stray write to one of them is reported.
std::string compareState(const ProcessState& expected, const ProcessState& actual, bool nanEquivalent,
                         bool tinyEquivalent) {
    for (int k = 0; k < 23; ++k) {
        const uint32_t e = bitsOf(expected.words[k]), a = bitsOf(actual.words[k]);
        if (equivalent(e, a, nanEquivalent, tinyEquivalent)) continue;
        return "state word " + std::to_string(k) + ": expected " + hex(e) + " (" +
               std::to_string(expected.words[k]) + "), got " + hex(a) + " (" +
               std::to_string(actual.words[k]) + ")";
    }
    return {};
}

namespace {

std::string compareArena(const char* what, const std::vector<uint8_t>& e, const std::vector<uint8_t>& a,
                         int32_t size, bool nanEquivalent, bool tinyEquivalent) {
    if (e.size() != a.size()) return std::string(what) + " arena sizes differ";
    for (size_t i = 0; i + static_cast<size_t>(size) <= e.size(); i += static_cast<size_t>(size)) {
        uint32_t ev = 0, av = 0;
        std::memcpy(&ev, &e[i], static_cast<size_t>(size));
        std::memcpy(&av, &a[i], static_cast<size_t>(size));
        // The relaxations must stay limited to 4-byte samples. A 16-bit sample widened to 32 bits
        // has no exponent bits set, so with tinyEquivalent every pair of them would count as
        // equal.
        if (ev == av || (size == 4 && equivalent(ev, av, nanEquivalent, tinyEquivalent))) continue;
        return std::string(what) + " sample at byte " + std::to_string(i) + ": expected " + hex(ev) +
               ", got " + hex(av);
    }
    return {};
}

} // namespace

// Reports the first difference in the order output, input, state, frame count. Both calls should
// come from the same setup, because the expected one's sample size serves for both. Comparing the
// input arena also catches writes to the input of a call that is not in place.
std::string compareCalls(const CallMemory& expected, const CallMemory& actual, bool nanEquivalent,
                         bool tinyEquivalent) {
    const int32_t size = expected.setup().sampleSize();
    std::string m =
        compareArena("output", expected.outArena, actual.outArena, size, nanEquivalent, tinyEquivalent);
    // In place, the outputs lie in the input arena.
    if (m.empty())
        m = compareArena("input", expected.inArena, actual.inArena, size, nanEquivalent, tinyEquivalent);
    if (m.empty()) m = compareState(expected.state, actual.state, nanEquivalent, tinyEquivalent);
    if (m.empty() && expected.framesProcessed != actual.framesProcessed) m = "framesProcessed differs";
    return m;
}

// The output strides printed are those of setup.out even for an in-place call, which uses the
// input layout instead.
std::string describeCall(const CallSetup& s) {
    std::ostringstream o;
    o << (s.entry == EntryPoint::Mono ? "DSprocMono" : "DSSproc") << " channels=" << s.channelCount
      << " frames=" << s.frameCount << " format=" << s.format << " strides in=" << s.in.channel[0].stride
      << "," << s.in.channel[1].stride << " out=" << s.out.channel[0].stride << "," << s.out.channel[1].stride
      << (s.inPlace ? " in-place" : "") << " listen=" << s.params.listen << " scale=" << s.params.tableScale
      << " offset=" << s.params.tableOffset;
    return o.str();
}

// Uniform in the exponent, so each decade is equally likely: from 0.01 to 1, half the values fall
// below 0.1. Both bounds must be above zero.
double Random::logUniform(double lo, double hi) { return std::exp(uniform(std::log(lo), std::log(hi))); }

#ifdef _WIN32
namespace {
void protect(void* p, size_t size, DWORD access) {
    // VirtualProtect fails without a place to store the old protection, even when nobody needs it.
    DWORD before;
    if (!VirtualProtect(p, size, access, &before)) throw std::runtime_error("VirtualProtect failed");
}
} // namespace

// Allocates one page more on either side and opens just the inner ones, so an access running off
// either end faults at once. For one page that is three allocated and the middle one usable. The
// pages are committed here because VirtualProtect needs committed memory.
GuardedPages::GuardedPages(size_t pages) : size_(pages * kPage) {
    void* p = VirtualAlloc(nullptr, size_ + 2 * kPage, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
    if (p == nullptr) throw std::runtime_error("VirtualAlloc failed");
    base_ = static_cast<uint8_t*>(p);
    protect(begin(), size_, PAGE_READWRITE);
}

// MEM_RELEASE requires a size of 0 and the address VirtualAlloc returned, so base_ is passed and
// not begin().
GuardedPages::~GuardedPages() { VirtualFree(base_, 0, MEM_RELEASE); }

void GuardedPages::readOnly() { protect(begin(), size_, PAGE_READONLY); }

void GuardedPages::noAccess() { protect(begin(), size_, PAGE_NOACCESS); }
#else
// The same arrangement as on Windows: everything starts without access, then the inner pages are
// opened. mprotect needs a page-aligned address, so kPage must be a multiple of the system's page
// size.
GuardedPages::GuardedPages(size_t pages) : size_(pages * kPage) {
    void* p = mmap(nullptr, size_ + 2 * kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<uint8_t*>(p);
    if (mprotect(base_ + kPage, size_, PROT_READ | PROT_WRITE) != 0)
        throw std::runtime_error("mprotect failed");
}

GuardedPages::~GuardedPages() { munmap(base_, size_ + 2 * kPage); }

// The contents stay readable; a write from here on faults.
void GuardedPages::readOnly() {
    if (mprotect(begin(), size_, PROT_READ) != 0) throw std::runtime_error("mprotect failed");
}

void GuardedPages::noAccess() {
    if (mprotect(begin(), size_, PROT_NONE) != 0) throw std::runtime_error("mprotect failed");
}
#endif

// Words 21 and 22 are not set here because the two-channel stereo path uses them; randomCall and
// plainCall mark them for the other paths.
void fillUnusedWords(ProcessState& s) {
    s.words[16] = floatOf(kUnusedSentinel[0]);
    s.words[17] = floatOf(kUnusedSentinel[1]);
    s.words[19] = floatOf(kUnusedSentinel[2]);
    s.words[20] = floatOf(kUnusedSentinel[3]);
}

namespace {

// A level or smoother coefficient as a host makes it from a time constant, or one of the plain limits.
float followCoefficient(Random& r) {
    if (r.chance(0.1)) return 0.0f;
    if (r.chance(0.03)) return 1.0f;
    // One-pole decay per sample at 48 kHz: 0.02 ms gives about 0.353, 1 ms about 0.979 and 300 ms
    // about 0.99993.
    const double ms = r.logUniform(0.02, 300.0);
    return static_cast<float>(std::exp(-1000.0 / (ms * 48000.0)));
}

Biquad randomStableSection(Random& r) {
    // Poles inside the unit circle, zeros anywhere, a b0 kept away from zero.
    double a1, a2;
    if (r.chance(0.7)) {
        // A conjugate pair of poles at this radius and angle. Their product is the squared radius,
        // so a2 stays at or below 0.985 * 0.985 = 0.970.
        const double radius = r.uniform(0.0, 0.985), angle = r.uniform(0.0, std::numbers::pi);
        a1 = -2.0 * radius * std::cos(angle);
        a2 = radius * radius;
    } else {
        // Two real poles, multiplied out: 0.5 and -0.2 give a1 = -0.3 and a2 = -0.1.
        const double p1 = r.uniform(-0.97, 0.97), p2 = r.uniform(-0.97, 0.97);
        a1 = -(p1 + p2);
        a2 = p1 * p2;
    }
    double b0 = r.uniform(0.1, 2.0) * (r.chance(0.5) ? -1.0 : 1.0);
    return {b0, r.uniform(-2.0, 2.0), r.uniform(-1.5, 1.5), a1, a2};
}

Biquad designedSection(Random& r) {
    const double rates[] = {44100.0, 48000.0, 96000.0};
    const double rate = rates[r.integer(0, 2)];
    // The upper limit of 0.4 times the rate keeps the frequency below half the sampling rate,
    // where these designs stop being valid.
    const double f = r.logUniform(200.0, 0.4 * rate), q = r.logUniform(0.4, 6.0);
    switch (r.integer(0, 4)) {
    case 0:
        return bandPass(f, q, rate);
    case 1:
        return highPass(f, q, rate);
    case 2:
        return lowPass(f, q, rate);
    case 3:
        return peaking(f, q, r.uniform(-18.0, 18.0), rate);
    default:
        return r.chance(0.5) ? passThrough() : highPass(f, 0.7071, rate);
    }
}

// `kind`, `freq` and `amp` are fixed for a whole call and `phase` advances with the frame. Clicks
// and square noise ignore `amp`.
float randomSample(Random& r, int32_t format, const Regime& regime, int kind, double phase, double freq,
                   double amp) {
    double v;
    switch (kind) {
    case 0:
        v = r.uniform(-1.0, 1.0) * amp;
        break; // noise
    case 1:
        v = amp * std::sin(phase * freq);
        break; // sine
    case 2:
        // Three times the amplitude before the clamp: with amp 0.5 the peak would be 1.5, so the
        // wave is flat wherever the sine exceeds 2/3.
        v = std::clamp(3.0 * amp * std::sin(phase * freq), -1.0, 1.0);
        break; // clipped sine
    case 3:
        v = 0.0;
        break; // silence
    case 4:
        v = r.chance(0.02) ? (r.chance(0.5) ? 1.0 : -1.0) : 0.0;
        break; // clicks
    default:
        v = r.chance(0.5) ? 1.0 : -1.0;
        break; // full-scale square noise
    }
    if (format == kSampleFormatFloat32) {
        if (regime.extreme && r.chance(0.05)) {
            const float extremes[] = {3e38f, -3e38f, INFINITY, -INFINITY, NAN, 1e20f, -65504.0f};
            return extremes[r.integer(0, 6)];
        }
        // Some float samples go up to four times full scale, which 16-bit samples cannot
        // represent.
        return static_cast<float>(v * (r.chance(0.3) ? 4.0 : 1.0));
    }
    return static_cast<float>(v);
}

} // namespace

void randomFilter(Random& r, ProcessParams& p) {
    for (int k = 0; k < 4; ++k) {
        Biquad b = r.chance(0.65) ? designedSection(r) : randomStableSection(r);
        // Scale section 1 now and then, as a host's gain normalisation would.
        if (k == 0 && r.chance(0.3)) {
            // Scaling the three numerator coefficients together changes the gain alone; zeros and
            // poles stay put, so the section remains stable.
            const double g = r.logUniform(0.05, 20.0);
            b.b0 *= g;
            b.b1 *= g;
            b.b2 *= g;
        }
        p.detectFilter[k] = storeHalf(b);
    }
}

void randomParams(Random& r, ProcessParams& p, const Regime& regime) {
    randomFilter(r, p);
    // The chance is drawn in the extreme regime only, so the same seed gives different later
    // parameters in the two regimes.
    if (regime.extreme && r.chance(0.2)) p.detectFilter[r.integer(1, 3)].b0 = 0.0f; // divisions give inf/NaN
    p.envelopeFalling = followCoefficient(r);
    p.envelopeRising = followCoefficient(r);
    // 5% zero, 3% INT32_MAX, 3% negative, and the remaining 89% spread logarithmically from 1 to
    // 2^20.
    const double scaleChoice = r.uniform(0.0, 1.0);
    if (scaleChoice < 0.05)
        p.tableScale = 0;
    else if (scaleChoice < 0.08)
        p.tableScale = INT32_MAX;
    else if (scaleChoice < 0.11)
        p.tableScale = -r.integer(1, 100000);
    else
        p.tableScale = static_cast<int32_t>(r.logUniform(1.0, 1 << 20));
    p.tableOffset = r.chance(0.5) ? 0 : r.integer(-20, 300);
    p.smoother1Falling = followCoefficient(r);
    p.smoother1Rising = followCoefficient(r);
    p.smoother2Falling = followCoefficient(r);
    p.smoother2Rising = followCoefficient(r);
    if (r.chance(0.1))
        p.splitCoefficient = 0.0f;
    else {
        // First-order all-pass coefficient for a corner frequency at 48 kHz: 500 Hz gives about
        // -0.937, 12 kHz gives 0 and 16 kHz about 0.268. As t is positive, the magnitude stays
        // below 1, with either sign.
        const double t = std::tan(std::numbers::pi * r.logUniform(500.0, 16000.0) / 48000.0);
        p.splitCoefficient = static_cast<float>((t - 1.0) / (t + 1.0) * (r.chance(0.8) ? 1.0 : -1.0));
    }
    p.listen = 0;
    if (r.chance(0.25)) {
        // Varied nonzero words, since listening is not tied to the value 1. INT32_MIN has the bits
        // of -0.0f, so a test of this word as a float would take it for zero.
        const int32_t choices[] = {1, -1, 0x3F800000, INT32_MIN, 2};
        p.listen = choices[r.integer(0, 4)];
    }
}

// A cold state clears the histories, levels and meters, but words 12 to 14 stay random, so the
// gains still have somewhere to move from.
void randomState(Random& r, ProcessState& s) {
    const bool cold = r.chance(0.25);
    for (int k = 0; k < 10; ++k)
        s.words[k] = cold ? 0.0f : static_cast<float>(r.uniform(-0.8, 0.8));
    s.words[10] = cold ? 0.0f : static_cast<float>(r.logUniform(1e-6, 1.5));
    s.words[11] = cold ? 0.0f : static_cast<float>(r.logUniform(1e-6, 2.0));
    s.words[12] = static_cast<float>(r.uniform(0.0, 1.3));
    s.words[13] = static_cast<float>(r.uniform(0.0, 1.3));
    s.words[14] = static_cast<float>(r.uniform(0.0, 1.5));
    s.words[15] = cold ? 0.0f : static_cast<float>(r.uniform(-1.0, 1.0));
    s.words[18] = cold ? 0.0f : static_cast<float>(r.uniform(0.0, 1.2));
    s.words[21] = cold ? 0.0f : static_cast<float>(r.uniform(0.0, 1.2));
    s.words[22] = cold ? 0.0f : static_cast<float>(r.uniform(0.0, 1.2));
    fillUnusedWords(s);
}

// Needs tableOffset to be set already. Offset 300 puts entry 0 at 308 and the base at 8; offset
// -20 puts them at 8 and 28. The base thus stays inside the vector for negative offsets too.
void randomTable(Random& r, CallSetup& setup) {
    const int32_t offset = setup.params.tableOffset;
    const int32_t margin = 8;
    // The readable entries start at `first`; the table address lies `offset` entries before them.
    const int32_t first = margin + std::max(offset, 0);
    setup.table.assign(static_cast<size_t>(first + 1024 + margin), NAN);
    for (size_t i = 0; i < setup.table.size(); ++i)
        setup.table[i] = floatOf(0x7FC0BAD0u + static_cast<uint32_t>(i % 16));
    setup.tableBase = first - offset;
    const int shape = r.integer(0, 3);
    const double knee = r.uniform(0.0, 1024.0), depth = r.uniform(0.0, 1.0);
    for (int32_t i = 0; i < 1024; ++i) {
        double g;
        switch (shape) {
        case 0:
            // Flat up to the knee, then falling by depth * 4 / 1024 per entry down to 0. With knee
            // 512 and depth 1, entry 640 is 0.5 and entry 768 reaches 0.
            g = i < knee ? 1.0 : std::max(0.0, 1.0 - depth * (i - knee) / 1024.0 * 4.0);
            break;
        case 1:
            g = r.uniform(0.0, 1.2);
            break;
        case 2:
            g = 1.0;
            break;
        default:
            g = std::exp(-depth * 6.0 * i / 1024.0);
            break;
        }
        setup.table[static_cast<size_t>(first + i)] = static_cast<float>(g);
    }
}

// Needs format and frameCount to be set. Both channels share the kind, frequency and amplitude,
// shifted by 0.7 in phase, but each may fall silent on its own.
void randomInputs(Random& r, CallSetup& setup, const Regime& regime) {
    const int32_t frames = std::max(setup.frameCount, 0);
    const int kind = r.integer(0, 5);
    const double freq = r.logUniform(0.01, 2.5),
                 amp = r.chance(0.2) ? r.logUniform(1e-4, 1.0) : r.uniform(0.5, 1.0);
    for (int c = 0; c < 2; ++c) {
        setup.input[c].assign(static_cast<size_t>(frames), 0);
        const bool silent = r.chance(0.08);
        for (int32_t i = 0; i < frames; ++i) {
            const float v =
                silent ? 0.0f : randomSample(r, setup.format, regime, kind, i + c * 0.7, freq, amp);
            if (setup.format == kSampleFormatInt16) {
                // The clamp comes before the rounding because 1.0 would become 32768, one above
                // the 16-bit range; it gives 32767, while -1.0 gives -32768 exactly.
                const int32_t s =
                    static_cast<int32_t>(std::lround(std::clamp(v * 32768.0, -32768.0, 32767.0)));
                setup.input[c][static_cast<size_t>(i)] = sampleBits(static_cast<int16_t>(s));
            } else {
                setup.input[c][static_cast<size_t>(i)] = bitsOf(v);
            }
        }
    }
}

SideLayout randomLayout(Random& r, int32_t frames, bool twoChannels) {
    if (twoChannels && r.chance(0.3)) return interleavedLayout(frames, r.chance(0.8) ? 2 : -2);
    // Stride 1 is listed three times to make it more frequent. With stride 0 every frame uses the
    // same sample, so an output keeps one sample.
    const std::vector<int32_t> strides = {1, 1, 1, 2, 3, -1, -2, 0};
    return separateLayout(frames, twoChannels, r.pick(strides), r.pick(strides), r.integer(0, 3));
}

// The order of the steps matters: the layouts need the frame count, randomTable reads the offset
// drawn by randomParams, and randomInputs needs format and frame count.
CallSetup randomCall(Random& r, const Path& path, const Regime& regime, int32_t maxFrames) {
    CallSetup s;
    s.entry = path.entry;
    s.format = path.format;
    if (path.twoChannels) {
        const int32_t counts[] = {2, 2, 2, 0, 3, 5, -1, INT32_MIN};
        s.channelCount = counts[r.integer(0, 7)];
    } else {
        s.channelCount = 1;
    }
    s.frameCount = r.chance(0.02) ? r.integer(-3, 0) : r.integer(1, maxFrames);
    const int32_t frames = std::max(s.frameCount, 0);
    s.in = randomLayout(r, frames, path.twoChannels);
    s.inPlace = r.chance(0.2);
    s.out = randomLayout(r, frames, path.twoChannels);
    randomParams(r, s.params, regime);
    randomState(r, s.state);
    // This must follow randomState, which gives both words ordinary values.
    if (!path.twoChannels || path.entry == EntryPoint::Mono) {
        s.state.words[21] = floatOf(kUnusedSentinel[4]);
        s.state.words[22] = floatOf(kUnusedSentinel[5]);
    }
    randomTable(r, s);
    randomInputs(r, s, regime);
    s.unusedArgument = r.bits();
    for (auto& side : s.reserved)
        for (auto& channel : side)
            for (auto& word : channel)
                word = r.bits();
    const int32_t formats[] = {0, 1, 3, 2, -7};
    for (auto& f : s.otherFormats)
        f = formats[r.integer(0, 4)];
    s.fill = static_cast<uint8_t>(r.bits());
    // Seven shares no factor with sample sizes of 2 and 4 bytes, so the background does not repeat
    // from one sample to the next.
    s.fillNoise.resize(7);
    for (auto& b : s.fillNoise)
        b = static_cast<uint8_t>(r.bits());
    return s;
}

// Places the entries as randomTable does, NaN borders included, and sets tableOffset itself so
// that the offset and the base agree.
void setTableConstant(CallSetup& setup, float gain, int32_t offset) {
    setup.params.tableOffset = offset;
    const int32_t first = 8 + std::max(offset, 0);
    setup.table.assign(static_cast<size_t>(first + 1024 + 8), floatOf(0x7FC0BAD0u));
    for (int32_t i = 0; i < 1024; ++i)
        setup.table[static_cast<size_t>(first + i)] = gain;
    setup.tableBase = first - offset;
}

// A neutral starting point for tests to modify: pass-through filters and a constant table. Words
// 12 to 14 already hold the table's gain, so there is no settling and the first frame gets the
// full gain.
CallSetup plainCall(const Path& path, int32_t frames, float gain) {
    CallSetup s;
    s.entry = path.entry;
    s.channelCount = path.twoChannels ? 2 : 1;
    s.frameCount = frames;
    s.format = path.format;
    s.in = separateLayout(frames, path.twoChannels, 1, 1);
    s.out = separateLayout(frames, path.twoChannels, 1, 1);
    for (auto& f : s.params.detectFilter)
        f = storeHalf(passThrough());
    s.params.tableScale = 1024;
    setTableConstant(s, gain);
    s.state.words[12] = gain;
    s.state.words[13] = gain;
    s.state.words[14] = gain;
    fillUnusedWords(s.state);
    if (!path.twoChannels || path.entry == EntryPoint::Mono) {
        s.state.words[21] = floatOf(kUnusedSentinel[4]);
        s.state.words[22] = floatOf(kUnusedSentinel[5]);
    }
    for (auto& ch : s.input)
        ch.assign(static_cast<size_t>(std::max(frames, 0)), 0);
    s.otherFormats[0] = s.otherFormats[1] = s.otherFormats[2] = path.format;
    return s;
}

// Keeps the parameters, state and table of a random call but fixes the frame count and the layout.
// `frames` must be at least 1, as it is the upper bound of randomCall's own draw.
CallSetup contiguousCall(const Path& path, int32_t frames, uint32_t seed) {
    Random r(seed);
    CallSetup s = randomCall(r, path, Regime{}, frames);
    s.channelCount = path.twoChannels ? 2 : 1;
    s.frameCount = frames;
    s.in = separateLayout(frames, path.twoChannels, 1, 1);
    s.out = separateLayout(frames, path.twoChannels, 1, 1);
    s.inPlace = false;
    // Drawn again because randomCall may have picked a shorter call, whose inputs would be too few
    // for `frames`.
    randomInputs(r, s, Regime{});
    return s;
}

} // namespace enginetest
