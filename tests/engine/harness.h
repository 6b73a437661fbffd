// Test harness for the engine: lays out one call's memory the way a host would (descriptors, strided and
// interleaved channels, sentinel-filled gaps), runs it through any processor, and compares bit patterns.
// Test-only code; it never calls into a member except through the two exported entry points.
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "DSRecords.h"
#include "reference_model.h"
#include "test_design.h"

namespace enginetest {

using reference::EntryPoint;

// A processor under test: a member's two entry points, or the reference model's.
struct Processor {
    std::string name;
    DSProcessFunction* mono;
    DSProcessFunction* stereo;
    bool bias;
    bool isReference;
    // MXCSR bits set around each call of a model, matching the flush-to-zero scope of the member it judges.
    uint32_t modeBits = 0;
    // A member's own scope as its build declares it (the member sets it itself; the harness never does).
    uint32_t scopeBits = 0;
    // The x87 control word each call runs under, a member's and its model's alike; 0 keeps the test's own.
    uint16_t x87Control = 0;
    // Results in the subnormal range may differ from the model's: the member's scope flushes only the
    // operations it runs on the SSE unit (its doubles run on the x87 unit, which FTZ does not govern), the
    // model's all of them. FTZ changes a result only where a subnormal value arises.
    bool subnormalsMayDiffer = false;
    bool x87Double = false;     // its double-precision arithmetic runs on the x87 unit
    bool heldPrecision = false; // it rounds to single precision only where a value is stored
    DSProcessFunction* entry(EntryPoint e) const { return e == EntryPoint::Mono ? mono : stereo; }
};

// Sets the x87 control word a processor runs under for as long as it lives (0 leaves it alone).
class X87Setting {
public:
    explicit X87Setting(uint16_t control);
    ~X87Setting();
    X87Setting(const X87Setting&) = delete;
    X87Setting& operator=(const X87Setting&) = delete;

private:
    uint16_t saved_, control_;
};

// Defined by each test executable's main: what it tests, and the reference model matching it.
const std::vector<Processor>& processorsUnderTest();
// The model for a processor under test: its bias, and for a member with a flush-to-zero scope that scope.
Processor referenceFor(const Processor& p);
Processor referenceProcessor(bool bias, uint32_t modeBits = 0);

// The eight processing paths of the two entry points.
struct Path {
    EntryPoint entry;
    bool twoChannels;
    int32_t format;
    const char* name;
};
inline constexpr Path kPaths[8] = {
    {EntryPoint::Mono, false, kSampleFormatInt16, "DSprocMono 1ch int16"},
    {EntryPoint::Mono, false, kSampleFormatFloat32, "DSprocMono 1ch float"},
    {EntryPoint::Mono, true, kSampleFormatInt16, "DSprocMono 2ch int16"},
    {EntryPoint::Mono, true, kSampleFormatFloat32, "DSprocMono 2ch float"},
    {EntryPoint::Stereo, false, kSampleFormatInt16, "DSSproc 1ch int16"},
    {EntryPoint::Stereo, false, kSampleFormatFloat32, "DSSproc 1ch float"},
    {EntryPoint::Stereo, true, kSampleFormatInt16, "DSSproc linked int16"},
    {EntryPoint::Stereo, true, kSampleFormatFloat32, "DSSproc linked float"},
};

inline std::ostream& operator<<(std::ostream& o, const Path& p) { return o << p.name; }

inline uint32_t bitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
inline float floatOf(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
std::string hexWord(uint32_t v);
inline uint32_t sampleBits(int16_t s) { return static_cast<uint16_t>(s); }

// Where one channel's samples lie: a region of the side's arena, the sample of frame 0 within it, stride.
struct Placement {
    int32_t region = 0;
    int32_t start = 0;
    int32_t stride = 1;
};

// The buffers of one side (inputs or outputs): regions of samples, laid end to end with gaps between.
struct SideLayout {
    std::vector<int32_t> regionSamples; // size of each region
    std::vector<int32_t> gapBefore;     // gap samples before each region
    int32_t gapAfter = 0;
    Placement channel[2];
};

// One contiguous channel per region with the given strides, or both channels interleaved in one region.
SideLayout separateLayout(int32_t frames, bool twoChannels, int32_t stride0, int32_t stride1,
                          int32_t gap = 2);
SideLayout interleavedLayout(int32_t frames, int32_t stride); // stride +-2: channel 1 one sample after 0

// Everything one call is made from, as plain values.
struct CallSetup {
    EntryPoint entry = EntryPoint::Mono;
    int32_t channelCount = 1;
    int32_t frameCount = 0;
    int32_t format = kSampleFormatInt16;
    SideLayout in, out;
    bool inPlace = false;           // outputs are the input descriptors' samples
    std::vector<uint32_t> input[2]; // frame values per channel: float bits, or int16 in the low half
    ProcessParams params{};
    ProcessState state{};
    std::vector<float> table;            // the host's table storage
    int32_t tableBase = 0;               // the table address is &table[tableBase]
    uint32_t unusedArgument = 0;         // fifth argument
    uint32_t reserved[2][2][2] = {};     // [side][channel][word]
    int32_t otherFormats[3] = {0, 0, 0}; // format words of input 1 and outputs 0 and 1
    uint8_t fill = 0xA5;                 // gap bytes
    std::vector<uint8_t> fillNoise;      // optional per-byte gap pattern (xor with fill)

    bool twoChannels() const { return channelCount != 1; }
    int32_t sampleSize() const { return format == kSampleFormatInt16 ? 2 : 4; }
};

// The memory of one call, laid out from a CallSetup; pointers stay valid for the object's lifetime.
class CallMemory {
public:
    explicit CallMemory(const CallSetup& setup);
    CallMemory(const CallMemory&) = delete;
    CallMemory& operator=(const CallMemory&) = delete;

    // Runs frames [first, first + count) as one call; first > 0 continues a block in a second call.
    void run(DSProcessFunction* f, int32_t count, int32_t first = 0, uint32_t modeBits = 0,
             uint16_t x87Control = 0);
    void run(const Processor& p) { run(p, setup_.frameCount, 0); }
    void run(const Processor& p, int32_t count, int32_t first) {
        run(p.entry(setup_.entry), count, first, p.modeBits, p.x87Control);
    }

    const CallSetup& setup() const { return setup_; }
    std::vector<uint8_t> inArena, outArena;
    std::vector<uint8_t> inArenaBefore, outArenaBefore;
    ChannelBuffer in[2]{}, out[2]{};
    ProcessParams params{};
    ProcessState state{};
    std::vector<float> table;
    const float* tablePointer = nullptr;
    int32_t framesProcessed = INT32_MIN + 12345;

    // Points framesProcessed at a word the call reads, which holds aliasInitial until the call stores the
    // frame count there: the call must see the frame count, as it stores it before reading anything else.
    enum class Alias { None, InputFormat, InputStride, Listen, TableOffset };
    Alias alias = Alias::None;
    int32_t aliasInitial = 0;

    // Replaces input sample i of channel c (float bits, or int16 in the low half).
    void setInput(int c, int32_t i, uint32_t value);
    // Output sample of channel c at frame i (float bits, or int16 in the low half).
    uint32_t output(int c, int32_t i) const;
    // Byte offsets in the output arena that some output sample addresses.
    std::vector<bool> outputMask() const;

private:
    ChannelBuffer descriptor(const std::vector<uint8_t>& arena, const SideLayout& side, int c,
                             int32_t first) const;
    CallSetup setup_;
};

// Equality of two finished calls: every arena byte and every state word. With nanEquivalent, two NaNs of
// different payload count as equal (the payload of a computed NaN is no part of the interface); with
// tinyEquivalent, two float values that are each zero or subnormal.
std::string compareCalls(const CallMemory& expected, const CallMemory& actual, bool nanEquivalent = false,
                         bool tinyEquivalent = false);
std::string compareState(const ProcessState& expected, const ProcessState& actual, bool nanEquivalent = false,
                         bool tinyEquivalent = false);
std::string describeCall(const CallSetup& setup);

// Deterministic random source with the helpers the generators need.
class Random {
public:
    explicit Random(uint32_t seed) : engine_(seed) {}
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(engine_); }
    int32_t integer(int32_t lo, int32_t hi) {
        return std::uniform_int_distribution<int32_t>(lo, hi)(engine_);
    }
    bool chance(double p) { return uniform(0.0, 1.0) < p; }
    double logUniform(double lo, double hi);
    uint32_t bits() { return static_cast<uint32_t>(engine_()); }
    template <typename T> const T& pick(const std::vector<T>& v) {
        return v[static_cast<size_t>(integer(0, static_cast<int32_t>(v.size()) - 1))];
    }

private:
    std::mt19937 engine_;
};

// Filter design: the design library's cookbook sections, through the one place the tests take them.
using testdesign::bandPass;
using testdesign::Biquad;
using testdesign::highPass;
using testdesign::lowPass;
using testdesign::passThrough;
using testdesign::peaking;
using testdesign::storeHalf;

// Sensible random contents for the records of a call.
struct Regime {
    bool extreme = false; // huge and non-finite float samples, zero b0 (compare NaNs as equivalent)
};
void randomFilter(Random& r, ProcessParams& p);
void randomParams(Random& r, ProcessParams& p, const Regime& regime);
void randomState(Random& r, ProcessState& s);
void randomTable(Random& r, CallSetup& setup); // readable range surrounded by NaN sentinels
void randomInputs(Random& r, CallSetup& setup, const Regime& regime);
SideLayout randomLayout(Random& r, int32_t frames, bool twoChannels);
CallSetup randomCall(Random& r, const Path& path, const Regime& regime, int32_t maxFrames);
// A random ordinary call of exactly this many frames on separate contiguous buffers.
CallSetup contiguousCall(const Path& path, int32_t frames, uint32_t seed);

// A neutral call: pass-through detection filter, table all `gain`, smoothers at `gain` with coefficient 0,
// unit strides, sentinels in the unused state words.
CallSetup plainCall(const Path& path, int32_t frames, float gain = 1.0f);
void setTableConstant(CallSetup& setup, float gain, int32_t offset = 0);

// Pages of memory between two inaccessible pages: a read or write just outside faults at once.
class GuardedPages {
public:
    explicit GuardedPages(size_t pages = 1);
    ~GuardedPages();
    GuardedPages(const GuardedPages&) = delete;
    GuardedPages& operator=(const GuardedPages&) = delete;
    uint8_t* begin() const { return base_ + kPage; }
    uint8_t* end() const { return base_ + kPage + size_; }
    void readOnly(); // the usable pages become read-only
    void noAccess(); // the usable pages become inaccessible
    static constexpr size_t kPage = 4096;

private:
    uint8_t* base_;
    size_t size_;
};

// Sentinel bit patterns for words the engine must not touch.
inline constexpr uint32_t kUnusedSentinel[6] = {0x7FC0DEAD, 0xFFBADF00, 0x7F80BEEF,
                                                0x00000001, 0x80000000, 0x12345678};
void fillUnusedWords(ProcessState& s);

} // namespace enginetest
