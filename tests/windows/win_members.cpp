// Loads the ten Windows members as a host does (LoadLibrary, GetProcAddress by name and by ordinal), feeds
// them the same blocks, parameters, states and tables, and compares each within its result class.
// Changes the x87 control word and MXCSR only around a single call, and restores both after it.
// Usage: win_members <dist dir> <group>
#include <windows.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DSRecords.h"
#include "host_design.h"
#include "failures.h"
#include "fpu_control.h"

namespace {

enum class Profile { Sse2, X87Sse, X87 };
enum class Scope { None, Ftz, FtzDaz };

struct Row {
    const char* release;
    const char* name;
    Profile profile;
    bool bias;
    Scope scope;
    bool held; // intermediates held at x87 working precision until stored
};

constexpr Row kRows[] = {
    {"later", "_ZD_GENERIC", Profile::Sse2, true, Scope::None, false},
    {"later", "_ZD_GENERIC_MULTI_CORE", Profile::Sse2, false, Scope::None, false},
    {"later", "_ZD_PENTIUM4", Profile::Sse2, true, Scope::FtzDaz, false},
    {"later", "_ZD_ATHLON", Profile::Sse2, true, Scope::None, false},
    {"later", "_ZD_ATHLON4", Profile::Sse2, true, Scope::Ftz, false},
    {"earlier", "_ZD_GENERIC", Profile::X87, true, Scope::None, true},
    {"earlier", "_ZD_GENERIC_MULTI_CORE", Profile::Sse2, false, Scope::None, false},
    {"earlier", "_ZD_PENTIUM4", Profile::Sse2, true, Scope::FtzDaz, false},
    {"earlier", "_ZD_ATHLON", Profile::X87, true, Scope::None, true},
    {"earlier", "_ZD_ATHLON4", Profile::X87Sse, true, Scope::Ftz, false},
};

bool isLater(const Row& r) { return std::strcmp(r.release, "later") == 0; }

// GetProcAddress's result as the entry point it is.
DSProcessFunction* entryPoint(HMODULE module, const char* name) {
    return reinterpret_cast<DSProcessFunction*>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

struct Member {
    const Row* row;
    std::string label;
    std::string path;
    HMODULE module = nullptr;
    DSProcessFunction* mono = nullptr;
    DSProcessFunction* stereo = nullptr;
};

// Unloads and loads a member again, as a host that releases and reopens it.
void reload(Member& m) {
    if (!FreeLibrary(m.module)) fail("%s: FreeLibrary failed", m.label.c_str());
    m.module = LoadLibraryA(m.path.c_str());
    if (m.module == nullptr) {
        fail("%s: loading again failed", m.label.c_str());
        std::exit(1);
    }
    m.mono = entryPoint(m.module, "DSprocMono");
    m.stereo = entryPoint(m.module, "DSSproc");
}

// All x87 exceptions masked, rounding to nearest; precision control 53 bits (a Windows thread's usual
// setting) or 64 bits (a Linux thread's).
constexpr uint16_t kX87Double = 0x027F;
constexpr uint16_t kX87Extended = 0x037F;

// MXCSR: power-up value (all exceptions masked, round to nearest, FTZ and DAZ clear) and its fields.
constexpr uint32_t kMxcsrPowerUp = 0x1F80;
constexpr uint32_t kMxcsrFlags = 0x003F;
constexpr uint32_t kMxcsrPrecisionFlag = 0x0020;
constexpr uint32_t kMxcsrUnderflowFlag = 0x0010;
constexpr uint32_t kMxcsrDaz = 0x0040;
constexpr uint32_t kMxcsrFtz = 0x8000;
constexpr uint32_t kMxcsrTowardZero = 0x6000;

// DAZ support as the processor reports it in the FXSAVE image; a zero mask means the default 0xFFBF.
bool processorHasDaz() {
    alignas(16) unsigned char area[512] = {};
    __asm__ volatile("fxsave %0" : "+m"(area));
    uint32_t mask;
    std::memcpy(&mask, area + 28, 4);
    if (mask == 0) mask = 0xFFBF;
    return (mask & kMxcsrDaz) != 0;
}

struct FpEnv {
    uint16_t x87;
    uint32_t mxcsr;
};

enum class Entry { Mono, Stereo };

struct Case {
    std::string label;
    Entry entry = Entry::Mono;
    int32_t channelCount = 1;
    int32_t format = kSampleFormatFloat32;
    int32_t frames = 0;
    int32_t inStride[2] = {1, 1};
    int32_t outStride[2] = {1, 1};
    ProcessParams params{};
    ProcessState state{};
    std::vector<float> table;
    std::vector<unsigned char> input[2]; // raw samples, (frames - 1) * |stride| + 1 of them
};

struct Result {
    std::vector<unsigned char> output[2];
    uint32_t state[23];
    int32_t done;
    FpEnv after;
};

int sampleSize(int32_t format) { return format == kSampleFormatInt16 ? 2 : 4; }
size_t span(int32_t frames, int32_t stride) {
    return frames <= 0 ? 1 : static_cast<size_t>(frames - 1) * static_cast<size_t>(std::abs(stride)) + 1;
}

// Guard samples around every output buffer; the engine must leave them as they are.
constexpr int kGuard = 3;
constexpr unsigned char kGuardByte = 0xA5;

__attribute__((noinline)) void callWith(const FpEnv& env, DSProcessFunction* fn, const ChannelBuffer* in,
                                        int32_t channels, int32_t frames, const ChannelBuffer* out,
                                        int32_t* done, const ProcessParams* params, ProcessState* state,
                                        const float* const* table, FpEnv& after) {
    const uint16_t savedX87 = readX87Control();
    const uint32_t savedMxcsr = readMxcsr();
    writeX87Control(env.x87);
    writeMxcsr(env.mxcsr);
    fn(in, channels, frames, out, 0xDEADBEEFu, done, params, state, table);
    after.mxcsr = readMxcsr();
    after.x87 = readX87Control();
    writeMxcsr(savedMxcsr);
    writeX87Control(savedX87);
}

Result run(const Member& m, const Case& c, const FpEnv& env) {
    const int size = sampleSize(c.format);
    std::vector<unsigned char> in[2] = {c.input[0], c.input[1]};
    Result r;
    ChannelBuffer inDesc[2], outDesc[2];
    for (int k = 0; k < 2; ++k) {
        const size_t n = span(c.frames, c.inStride[k]);
        if (in[k].size() < n * size) in[k].resize(n * size, 0);
        const size_t inStart = c.inStride[k] < 0 ? (n - 1) * size : 0;
        inDesc[k] = {in[k].data() + inStart, c.inStride[k], k == 0 ? c.format : 99, 0x11111111u, 0x22222222u};

        const size_t o = span(c.frames, c.outStride[k]);
        r.output[k].assign((o + 2 * kGuard) * size, kGuardByte);
        const size_t outStart = (kGuard + (c.outStride[k] < 0 ? o - 1 : 0)) * size;
        outDesc[k] = {r.output[k].data() + outStart, c.outStride[k], 77, 0x33333333u, 0x44444444u};
    }
    ProcessState state = c.state;
    const float* table = c.table.data();
    r.done = -12345;
    callWith(env, c.entry == Entry::Mono ? m.mono : m.stereo, inDesc, c.channelCount, c.frames, outDesc,
             &r.done, &c.params, &state, &table, r.after);
    std::memcpy(r.state, &state, sizeof state);
    for (int k = 0; k < 2; ++k)
        if (in[k] != c.input[k] && in[k].size() == c.input[k].size())
            fail("%s: %s changed its input", m.label.c_str(), c.label.c_str());
    return r;
}

// A small generator of our own, so that every build draws the same cases.
struct Random {
    uint64_t s;
    explicit Random(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<uint32_t>(s >> 16);
    }
    double uniform(double lo, double hi) { return lo + (hi - lo) * (next() / 4294967296.0); }
    int integer(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<uint32_t>(hi - lo + 1)); }
    bool coin() { return (next() & 1) != 0; }
};

void putSample(std::vector<unsigned char>& buf, size_t index, int32_t format, double v) {
    if (format == kSampleFormatInt16) {
        const double s = std::fmax(-32768.0, std::fmin(32767.0, std::round(v * 32768.0)));
        const int16_t x = static_cast<int16_t>(s);
        std::memcpy(buf.data() + index * 2, &x, 2);
    } else {
        const float x = static_cast<float>(v);
        std::memcpy(buf.data() + index * 4, &x, 4);
    }
}

// Loud signals: every sample at least 1/400 of full scale, in bursts of changing level, some beyond full
// scale. Sums then stay far from zero, where the bias can change nothing.
void fillLoud(Random& rng, Case& c) {
    const int size = sampleSize(c.format);
    for (int k = 0; k < 2; ++k) {
        const size_t n = span(c.frames, c.inStride[k]);
        c.input[k].assign(n * size, 0);
        double level = 0.5;
        for (size_t i = 0; i < n; ++i) {
            if (i % 64 == 0) level = rng.uniform(0.05, 1.0) * (rng.integer(0, 9) == 0 ? 1.4 : 1.0);
            const double magnitude = level * rng.uniform(0.05, 1.0);
            putSample(c.input[k], i, c.format, rng.coin() ? magnitude : -magnitude);
        }
    }
}

host::Settings randomSettings(Random& rng) {
    host::Settings s;
    const double rates[] = {44100.0, 48000.0, 96000.0};
    s.sampleRate = rates[rng.integer(0, 2)];
    s.detectLow = rng.uniform(2000.0, 8000.0);
    s.detectHigh = rng.uniform(s.detectLow * 1.2, std::fmin(s.sampleRate * 0.45, 18000.0));
    s.splitFrequency = rng.uniform(1500.0, 7000.0);
    s.thresholdDb = rng.uniform(-50.0, -6.0);
    s.ratio = rng.uniform(1.5, 12.0);
    s.attackMs = rng.uniform(0.05, 3.0);
    s.releaseMs = rng.uniform(10.0, 200.0);
    s.fastAttackMs = rng.uniform(0.0, 1.0);
    s.fastReleaseMs = rng.uniform(5.0, 60.0);
    s.slowAttackMs = rng.uniform(0.5, 10.0);
    s.slowReleaseMs = rng.uniform(40.0, 300.0);
    return s;
}

// A state block as a host might carry from earlier blocks, with noise in the words the engine never reads.
ProcessState randomState(Random& rng) {
    ProcessState st{};
    for (int i = 0; i < 10; ++i)
        st.mono.filterHistory[i] = static_cast<float>(rng.uniform(-0.3, 0.3));
    st.mono.envelope = static_cast<float>(rng.uniform(0.0, 0.4));
    st.mono.envelopePeak = static_cast<float>(rng.uniform(0.0, 0.5));
    st.mono.smoother1 = static_cast<float>(rng.uniform(0.2, 1.0));
    st.mono.smoother2 = static_cast<float>(rng.uniform(0.2, 1.0));
    st.mono.minGain = static_cast<float>(rng.uniform(0.2, 1.0));
    st.words[15] = static_cast<float>(rng.uniform(-0.3, 0.3));
    st.words[18] = static_cast<float>(rng.uniform(-0.3, 0.3));
    st.words[21] = static_cast<float>(rng.uniform(0.0, 0.9));
    st.words[22] = static_cast<float>(rng.uniform(0.0, 0.9));
    for (int i : {16, 17, 19, 20})
        st.words[i] = std::bit_cast<float>(rng.next() | 0x7F800001u); // NaNs
    return st;
}

// The table the host designs, placed at a random offset among entries the engine must never read.
void randomTable(Random& rng, Case& c, const host::Settings& s) {
    const std::vector<float> gains = host::gainTable(s);
    const int offset = rng.integer(0, 40);
    c.table.assign(offset + gains.size() + rng.integer(0, 8), 1.0e6f);
    for (size_t i = 0; i < gains.size(); ++i)
        c.table[offset + i] = gains[i];
    if (rng.integer(0, 3) == 0) // now and then a table with no shape at all
        for (size_t i = 0; i < gains.size(); ++i)
            c.table[offset + i] = static_cast<float>(rng.uniform(0.0, 1.2));
    c.params.tableOffset = offset;
}

const char* entryName(Entry e) { return e == Entry::Mono ? "DSprocMono" : "DSSproc"; }
const char* formatName(int32_t f) { return f == kSampleFormatInt16 ? "int16" : "float"; }

std::string describe(const Case& c, int index) {
    char text[160];
    std::snprintf(text, sizeof text, "case %d (%s, %d ch, %s, %s, %d frames)", index, entryName(c.entry),
                  c.channelCount, formatName(c.format), c.params.listen ? "listen" : "normal", c.frames);
    return text;
}

// Every path (entry point, one or two channels, format, listen) with several random blocks each.
std::vector<Case> loudCases(uint64_t seed, int perPath) {
    Random rng(seed);
    std::vector<Case> cases;
    for (Entry entry : {Entry::Mono, Entry::Stereo})
        for (int channels : {1, 2})
            for (int32_t format : {kSampleFormatInt16, kSampleFormatFloat32})
                for (int listen : {0, 1})
                    for (int n = 0; n < perPath; ++n) {
                        Case c;
                        c.entry = entry;
                        c.channelCount = channels == 1 ? 1 : (n % 3 == 2 ? 0 : 2);
                        c.format = format;
                        c.frames = rng.integer(1, 700);
                        const int32_t strides[] = {1, 2, -1, 3};
                        for (int k = 0; k < 2; ++k) {
                            c.inStride[k] = strides[rng.integer(0, 3)];
                            c.outStride[k] = strides[rng.integer(0, 3)];
                        }
                        const host::Settings s = randomSettings(rng);
                        c.params = host::processParams(s);
                        c.params.listen = listen == 0 ? 0 : (n % 2 == 0 ? 1 : std::bit_cast<int32_t>(1.0f));
                        randomTable(rng, c, s);
                        c.state = n == 0 ? host::freshState() : randomState(rng);
                        fillLoud(rng, c);
                        c.label = describe(c, static_cast<int>(cases.size()));
                        cases.push_back(std::move(c));
                    }
    return cases;
}

// Params that pass the detection signal through the four sections unchanged (section 1 gains 2 and
// sections 2 to 4 gain 1, the halving undoes the 2) and a table and smoothers that fix the gain.
ProcessParams passThroughParams() {
    ProcessParams p{};
    for (FilterSection& f : p.detectFilter)
        f.b0 = 0.5f;
    p.tableScale = 2048;
    p.splitCoefficient = 0.0f;
    return p;
}

// Quiet signals into state at rest: float samples near the smallest normal floats, 16-bit samples of a step
// or two, so that the memories decay through the subnormal range.
std::vector<Case> quietCases(uint64_t seed, int perPath) {
    std::vector<Case> cases = loudCases(seed, perPath);
    for (Case& c : cases) {
        c.state = host::freshState();
        for (std::vector<unsigned char>& in : c.input)
            if (c.format == kSampleFormatFloat32)
                for (size_t i = 0; i + 4 <= in.size(); i += 4) {
                    float v;
                    std::memcpy(&v, in.data() + i, 4);
                    v *= 0x1p-120f;
                    std::memcpy(in.data() + i, &v, 4);
                }
            else
                for (size_t i = 0; i + 2 <= in.size(); i += 2) {
                    int16_t v;
                    std::memcpy(&v, in.data() + i, 2);
                    v = static_cast<int16_t>(v / 16384);
                    std::memcpy(in.data() + i, &v, 2);
                }
        c.label = "quiet " + c.label;
    }
    return cases;
}

// Every compared value of a result: the output samples (guards included) and the 23 state words.
struct Value {
    const char* what;
    int channel; // output channel, or -1 for a state word
    int index;
    bool isFloat;
    uint32_t bits; // float bits, or the 16-bit sample
};

std::vector<Value> values(const Result& r, int32_t format) {
    std::vector<Value> v;
    const int size = sampleSize(format);
    for (int k = 0; k < 2; ++k)
        for (size_t i = 0; i + size <= r.output[k].size(); i += size) {
            uint32_t bits = 0;
            std::memcpy(&bits, r.output[k].data() + i, size);
            v.push_back(
                {k == 0 ? "output 0" : "output 1", k, static_cast<int>(i / size) - kGuard, size == 4, bits});
        }
    for (int i = 0; i < 23; ++i)
        v.push_back({"state word", -1, i, true, r.state[i]});
    return v;
}

float asFloat(uint32_t bits) { return std::bit_cast<float>(bits); }
int asInt16(uint32_t bits) { return static_cast<int16_t>(static_cast<uint16_t>(bits)); }

bool sameShape(const Result& a, const Result& b) {
    return a.output[0].size() == b.output[0].size() && a.output[1].size() == b.output[1].size();
}

// Bit for bit: every output sample, the guards, all 23 state words and the reported frame count.
bool expectIdentical(const Member& m, const Member& ref, const Case& c, const Result& got,
                     const Result& want) {
    if (got.done != want.done || !sameShape(got, want)) {
        fail("%s vs %s, %s: frame count or buffer shape differs", m.label.c_str(), ref.label.c_str(),
             c.label.c_str());
        return false;
    }
    const std::vector<Value> g = values(got, c.format), w = values(want, c.format);
    int differing = 0;
    const Value* first = nullptr;
    const Value* firstWant = nullptr;
    for (size_t i = 0; i < g.size(); ++i)
        if (g[i].bits != w[i].bits && differing++ == 0) first = &g[i], firstWant = &w[i];
    if (differing == 0) return true;
    if (first->isFloat)
        fail("%s vs %s, %s: %d values differ, first %s %d: %.9g (0x%08X) vs %.9g (0x%08X)", m.label.c_str(),
             ref.label.c_str(), c.label.c_str(), differing, first->what, first->index, asFloat(first->bits),
             static_cast<unsigned>(first->bits), asFloat(firstWant->bits),
             static_cast<unsigned>(firstWant->bits));
    else
        fail("%s vs %s, %s: %d values differ, first %s %d: %d vs %d", m.label.c_str(), ref.label.c_str(),
             c.label.c_str(), differing, first->what, first->index, asInt16(first->bits),
             asInt16(firstWant->bits));
    return false;
}

struct Family {
    std::vector<Member> members;
    const Member& get(const char* release, const char* name) const {
        for (const Member& m : members)
            if (std::strcmp(m.row->release, release) == 0 && std::strcmp(m.row->name, name) == 0) return m;
        std::printf("no member %s/%s\n", release, name);
        std::exit(2);
    }
    const Member& reference() const { return get("later", "_ZD_GENERIC"); }
};

bool loadFamily(const std::string& dist, Family& family) {
    for (const Row& row : kRows) {
        Member m;
        m.row = &row;
        m.label = std::string(row.release) + "/" + row.name;
        m.path = dist + "/windows-" + row.release + "/" + row.name + ".dll";
        m.module = LoadLibraryA(m.path.c_str());
        if (m.module == nullptr) {
            fail("%s: LoadLibrary failed (error %lu)", m.path.c_str(), GetLastError());
            return false;
        }
        m.mono = entryPoint(m.module, "DSprocMono");
        m.stereo = entryPoint(m.module, "DSSproc");
        if (m.mono == nullptr || m.stereo == nullptr) {
            fail("%s: DSprocMono or DSSproc not found by name", m.label.c_str());
            return false;
        }
        family.members.push_back(m);
    }
    return true;
}

const FpEnv kWindowsThread = {kX87Double, kMxcsrPowerUp};
const FpEnv kLinuxThread = {kX87Extended, kMxcsrPowerUp};

// Ordinals by release, names and ordinals resolving to the same code, nothing beyond the table; a library
// freed and loaded again computes as before.
void groupLoading(Family& family) {
    const std::vector<Case> cases = loudCases(11, 1);
    for (Member& m : family.members) {
        const bool later = isLater(*m.row);
        const WORD stereoOrdinal = later ? 62 : 1, monoOrdinal = later ? 63 : 2;
        const FARPROC byStereoOrdinal = GetProcAddress(m.module, MAKEINTRESOURCEA(stereoOrdinal));
        const FARPROC byMonoOrdinal = GetProcAddress(m.module, MAKEINTRESOURCEA(monoOrdinal));
        if (reinterpret_cast<void*>(byStereoOrdinal) != reinterpret_cast<void*>(m.stereo))
            fail("%s: ordinal %u is not DSSproc", m.label.c_str(), stereoOrdinal);
        if (reinterpret_cast<void*>(byMonoOrdinal) != reinterpret_cast<void*>(m.mono))
            fail("%s: ordinal %u is not DSprocMono", m.label.c_str(), monoOrdinal);
        for (WORD ordinal = 1; ordinal < monoOrdinal; ++ordinal)
            if (ordinal != stereoOrdinal && GetProcAddress(m.module, MAKEINTRESOURCEA(ordinal)) == nullptr)
                fail("%s: nothing at ordinal %u", m.label.c_str(), ordinal);
        if (GetProcAddress(m.module, MAKEINTRESOURCEA(monoOrdinal + 1)) != nullptr)
            fail("%s: an export beyond ordinal %u", m.label.c_str(), monoOrdinal);

        std::vector<Result> before;
        for (const Case& c : cases)
            before.push_back(run(m, c, kWindowsThread));
        reload(m);
        for (size_t i = 0; i < cases.size(); ++i)
            expectIdentical(m, m, cases[i], run(m, cases[i], kWindowsThread), before[i]);
    }
    std::printf("loading: %zu members by name and ordinal, freed and loaded again\n", family.members.size());
}

// A host that releases and opens a member again and again: every cycle gives the results of the first.
void groupReloadCycles(Family& family) {
    const std::vector<Case> cases = loudCases(7, 1);
    constexpr int kCycles = 200;
    for (Member& m : family.members) {
        std::vector<Result> first;
        for (const Case& c : cases)
            first.push_back(run(m, c, kWindowsThread));
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            reload(m);
            const size_t i = static_cast<size_t>(cycle) % cases.size();
            expectIdentical(m, m, cases[i], run(m, cases[i], kWindowsThread), first[i]);
        }
    }
    std::printf("reload_cycles: %zu members freed and loaded %d times each\n", family.members.size(), kCycles);
}

// The members with the bias, held-precision ones aside, give the same results bit for bit; the x87 one
// at the 53-bit precision setting.
void groupAgreement(const Family& family) {
    const std::vector<Case> cases = loudCases(1, 6);
    const Member& ref = family.reference();
    int compared = 0;
    for (const Case& c : cases) {
        const Result want = run(ref, c, kWindowsThread);
        for (const Member& m : family.members) {
            if (&m == &ref || !m.row->bias || m.row->held) continue;
            expectIdentical(m, ref, c, run(m, c, kWindowsThread), want);
            ++compared;
        }
    }
    std::printf("agreement: %d runs on %zu cases compared bit for bit with %s\n", compared, cases.size(),
                ref.label.c_str());

    // Where subnormals arise, members alike in arithmetic, bias and scope still agree bit for bit.
    const std::vector<Case> quiet = quietCases(7, 3);
    const Member& generic = family.get("later", "_ZD_GENERIC");
    const Member& athlon = family.get("later", "_ZD_ATHLON");
    const Member& pentium4 = family.get("later", "_ZD_PENTIUM4");
    const Member& pentium4Earlier = family.get("earlier", "_ZD_PENTIUM4");
    for (const Case& c : quiet) {
        expectIdentical(athlon, generic, c, run(athlon, c, kWindowsThread), run(generic, c, kWindowsThread));
        expectIdentical(pentium4Earlier, pentium4, c, run(pentium4Earlier, c, kWindowsThread),
                        run(pentium4, c, kWindowsThread));
    }
    std::printf("agreement: %zu quiet cases alike in the pairs of equal arithmetic, bias and scope\n",
                quiet.size());
}

// Where a result differs: for floats the highest differing bit of the pattern (0 is the last bit of the
// significand), for 16-bit samples the size of the step.
struct DifferenceCount {
    int values = 0;
    int differing = 0;
    int byBit[32] = {};
    int int16Steps = 0;
    int largestStep = 0;
    void add(const Value& got, const Value& want) {
        ++values;
        if (got.bits == want.bits) return;
        ++differing;
        if (got.isFloat) {
            ++byBit[31 - std::countl_zero(got.bits ^ want.bits)];
        } else {
            ++int16Steps;
            largestStep = std::max(largestStep, std::abs(asInt16(got.bits) - asInt16(want.bits)));
        }
    }
    void print(const char* who) const {
        std::printf("%s: %d of %d values differ", who, differing, values);
        for (int b = 0; b < 32; ++b)
            if (byBit[b]) std::printf(", %d in bit %d", byBit[b], b);
        if (int16Steps) std::printf(", %d 16-bit samples by up to %d step(s)", int16Steps, largestStep);
        std::printf("\n");
    }
};

// The earlier release's x87-only members skip the single-precision roundings inside a sample, and an x87
// member at the 64-bit setting may round an intermediate differently. Either moves a value by at most half
// a single-precision step; the detection filter's feedback then carries such a step along, amplified by
// the filter's noise gain (2^-18 of the signal's scale is the largest difference seen with the bands a host
// designs). Values fed from that chain get 2^-16 of their scale, all others 2^-20 (eight steps at the
// scale), 16-bit samples one step.
struct Tolerance {
    double relative;
    const char* why;
};

constexpr Tolerance kOneRounding = {0x1p-20, "one rounding"};
constexpr Tolerance kDetectionChain = {0x1p-16, "detection chain"};

const Tolerance& toleranceFor(const Case& c, const Value& v) {
    const bool detectionChain = v.channel < 0 ? (v.index >= 2 && v.index <= 11) : c.params.listen != 0;
    return detectionChain ? kDetectionChain : kOneRounding;
}

// The magnitude a difference is measured against: the output channel's peak, the largest section memory
// for the detection filter, the value itself for the other state words.
double scaleFor(const Result& want, int32_t format, const Value& v) {
    if (v.channel >= 0) {
        double peak = 0;
        for (const Value& w : values(want, format))
            if (w.channel == v.channel && w.index >= 0) peak = std::fmax(peak, std::fabs(asFloat(w.bits)));
        return peak;
    }
    if (v.index >= 2 && v.index <= 9) {
        double largest = 0;
        for (int i = 2; i <= 9; ++i)
            largest = std::fmax(largest, std::fabs(asFloat(want.state[i])));
        return largest;
    }
    return std::fabs(asFloat(v.bits));
}

// Runs m (in env) and the reference (at the 53-bit setting) on every case; every difference must lie within
// its tolerance. Counts the differences and returns the largest as a fraction of its tolerance.
DifferenceCount compareWithinTolerance(const Member& m, const Member& ref, const std::vector<Case>& cases,
                                       const FpEnv& env, double& worst) {
    DifferenceCount count;
    worst = 0;
    for (const Case& c : cases) {
        const Result want = run(ref, c, kWindowsThread);
        const Result got = run(m, c, env);
        if (!sameShape(got, want) || got.done != want.done) {
            fail("%s, %s: frame count or buffer shape differs", m.label.c_str(), c.label.c_str());
            continue;
        }
        const std::vector<Value> g = values(got, c.format), w = values(want, c.format);
        for (size_t i = 0; i < g.size(); ++i) {
            count.add(g[i], w[i]);
            if (g[i].bits == w[i].bits) continue;
            if (!g[i].isFloat) {
                if (std::abs(asInt16(g[i].bits) - asInt16(w[i].bits)) > 1)
                    fail("%s, %s: %s %d is %d, not within one step of %d", m.label.c_str(), c.label.c_str(),
                         g[i].what, g[i].index, asInt16(g[i].bits), asInt16(w[i].bits));
                continue;
            }
            const Tolerance& t = toleranceFor(c, g[i]);
            const double scale = scaleFor(want, c.format, w[i]);
            const double ratio =
                std::fabs(double(asFloat(g[i].bits)) - asFloat(w[i].bits)) / (scale * t.relative);
            worst = std::fmax(worst, ratio);
            if (!(ratio <= 1.0))
                fail("%s, %s: %s %d is %.9g, not within %g of %.9g (%s, scale %g)", m.label.c_str(),
                     c.label.c_str(), g[i].what, g[i].index, asFloat(g[i].bits), t.relative * scale,
                     asFloat(w[i].bits), t.why, scale);
        }
    }
    return count;
}

// The x87-with-SSE member at the 64-bit precision setting: more bits in the intermediates can change a
// last bit now and then. Reported; a difference beyond the tolerance, or in more than 1% of the values,
// fails.
void groupX87Precision(const Family& family) {
    const std::vector<Case> cases = loudCases(2, 6);
    const Member& ref = family.reference();
    for (const Member& m : family.members) {
        if (m.row->profile != Profile::X87Sse) continue;
        double worst;
        const DifferenceCount count = compareWithinTolerance(m, ref, cases, kLinuxThread, worst);
        count.print((m.label + " at 64-bit precision vs " + ref.label + " at 53-bit").c_str());
        if (count.differing * 100 > count.values)
            fail("%s: more than 1%% of the results differ", m.label.c_str());
    }

    // The setting is the caller's: a first-section sum of 1 + 2^-24 + 2^-61 keeps its last term only with
    // 64 bits, and that decides the tie of the rounding to single precision (even, or up).
    Case c;
    c.frames = 1;
    c.params = passThroughParams();
    c.params.listen = 1;
    c.params.detectFilter[0].b2 = 0x1p-26f;
    c.params.detectFilter[0].a2 = -0x1p-31f;
    c.table.assign(1024, 1.0f);
    c.state = host::freshState();
    c.state.words[0] = 1.0f;
    c.state.words[2] = 0x1p-31f;
    const float x = 0.5f;
    c.input[0].resize(4);
    std::memcpy(c.input[0].data(), &x, 4);
    for (Entry entry : {Entry::Mono, Entry::Stereo}) {
        c.entry = entry;
        c.label = std::string("a tie at 53 bits, ") + entryName(entry);
        for (const Member& m : family.members)
            for (const FpEnv& env : {kWindowsThread, kLinuxThread}) {
                const bool extended = m.row->profile != Profile::Sse2 && env.x87 == kX87Extended;
                const Result r = run(m, c, env);
                uint32_t out;
                std::memcpy(&out, r.output[0].data() + kGuard * 4, 4);
                const float wantOut = extended ? 0.5f + 0x1p-24f : 0.5f;
                const float wantSection = extended ? 1.0f + 0x1p-23f : 1.0f;
                if (out != std::bit_cast<uint32_t>(wantOut) ||
                    r.state[3] != std::bit_cast<uint32_t>(wantSection))
                    fail("%s, %s, %s-bit precision: output %.9g and first section %.9g, expected %.9g and "
                         "%.9g",
                         m.label.c_str(), c.label.c_str(), env.x87 == kX87Double ? "53" : "64", asFloat(out),
                         asFloat(r.state[3]), wantOut, wantSection);
            }
    }
    std::printf("x87 precision: the caller's setting decides a rounding tie in every x87 member\n");
}

// A float output whose working value is 1 - 2^-26 rounds to 1.0 in single precision: the members that
// round before the clip see 1.0 and write kOutputCeiling; the held-precision ones see a value below 1.0,
// do not clip, and write the rounded 1.0.
std::vector<Case> justBelowOneCases() {
    std::vector<Case> cases;
    const float x = 1.0f - 0x1p-24f;
    for (Entry entry : {Entry::Mono, Entry::Stereo})
        for (int channels : {1, 2})
            for (bool listen : {true, false}) {
                Case c;
                c.entry = entry;
                c.channelCount = channels;
                c.frames = 1;
                c.params = passThroughParams();
                c.state = ProcessState{};
                if (listen) {
                    // d = x + (3 * 2^-20 * 2^-5) / 2 = 1 - 2^-26, from the first section's feedback term.
                    c.params.listen = 1;
                    c.params.detectFilter[0].a1 = -3.0f * 0x1p-21f;
                    c.state.words[3] = 0x1p-5f;
                    c.table.assign(1024, 1.0f);
                } else {
                    // g = 1/2, s = 0 and an all-pass memory of 1 + 2^-23 give ((x + a) + g(x - a)) / 2 =
                    // (2 - 2^-25) / 2.
                    c.table.assign(1024, 0.5f);
                    c.state.mono.smoother1 = c.state.mono.smoother2 = 0.5f;
                    c.state.words[15] = c.state.words[18] = 1.0f + 0x1p-23f;
                }
                for (int k = 0; k < 2; ++k) {
                    c.input[k].resize(4);
                    std::memcpy(c.input[k].data(), &x, 4);
                }
                char text[96];
                std::snprintf(text, sizeof text, "just below 1.0 (%s, %d ch, %s)", entryName(entry), channels,
                              listen ? "listen" : "normal");
                c.label = text;
                cases.push_back(std::move(c));
            }
    return cases;
}

// The held-precision members: within tolerance of the others at both precision settings, identical to
// each other, and 1.0 where the others write kOutputCeiling.
void groupHeldPrecision(const Family& family) {
    const std::vector<Case> cases = loudCases(3, 6);
    const Member& ref = family.reference();
    const Member* first = nullptr;
    for (const Member& m : family.members) {
        if (!m.row->held) continue;
        for (const FpEnv& env : {kWindowsThread, kLinuxThread}) {
            double worst;
            const DifferenceCount count = compareWithinTolerance(m, ref, cases, env, worst);
            count.print((m.label + (env.x87 == kX87Double ? " at 53-bit" : " at 64-bit") + " precision vs " +
                         ref.label)
                            .c_str());
            std::printf("  largest difference: %.3g of its tolerance\n", worst);
        }
        // Same profile, other tuning: the two held-precision members agree with each other exactly.
        if (first == nullptr)
            first = &m;
        else
            for (const Case& c : cases)
                expectIdentical(m, *first, c, run(m, c, kWindowsThread), run(*first, c, kWindowsThread));
    }

    const uint32_t ceiling = std::bit_cast<uint32_t>(kOutputCeiling), one = std::bit_cast<uint32_t>(1.0f);
    for (const Case& c : justBelowOneCases())
        for (const Member& m : family.members)
            for (const FpEnv& env : {kWindowsThread, kLinuxThread}) {
                const Result r = run(m, c, env);
                const uint32_t want = m.row->held ? one : ceiling;
                for (int k = 0; k < c.channelCount; ++k) {
                    uint32_t got;
                    std::memcpy(&got, r.output[k].data() + kGuard * 4, 4);
                    if (got != want)
                        fail("%s, %s, precision %s: output %d is 0x%08X, not 0x%08X", m.label.c_str(),
                             c.label.c_str(), env.x87 == kX87Double ? "53" : "64", k,
                             static_cast<unsigned>(got), static_cast<unsigned>(want));
                }
            }
    std::printf("just below 1.0: 1.0 from the held-precision members, kOutputCeiling from the others\n");
}

// Without the bias the results are the same wherever sums stay away from zero, and the two bias-free
// members agree with each other everywhere.
void groupBiasFree(const Family& family) {
    const std::vector<Case> cases = loudCases(4, 6);
    const Member& ref = family.reference();
    const Member& later = family.get("later", "_ZD_GENERIC_MULTI_CORE");
    const Member& earlier = family.get("earlier", "_ZD_GENERIC_MULTI_CORE");
    for (const Case& c : cases) {
        const Result want = run(ref, c, kWindowsThread);
        expectIdentical(later, ref, c, run(later, c, kWindowsThread), want);
        expectIdentical(earlier, ref, c, run(earlier, c, kWindowsThread), want);
    }
    std::printf("bias-free: %zu loud cases bit for bit with %s\n", cases.size(), ref.label.c_str());

    // Close to zero the bias-free members differ from the others, never from each other.
    const std::vector<Case> quiet = quietCases(8, 3);
    for (const Case& c : quiet)
        expectIdentical(earlier, later, c, run(earlier, c, kWindowsThread), run(later, c, kWindowsThread));
    std::printf("bias-free: %zu quiet cases bit for bit between the two releases\n", quiet.size());
}

// Silence into a zeroed state, block after block: without the bias every memory, meter and sample stays
// exactly 0; with it the recursive values settle at normal floats of the order of the bias and stay.
void groupSilence(const Family& family) {
    constexpr int kBlocks = 24, kFrames = 256, kSettled = 8;
    const host::Settings settings;
    for (const Member& m : family.members) {
        int paths = 0;
        for (Entry entry : {Entry::Mono, Entry::Stereo})
            for (int channels : {1, 2})
                for (int32_t format : {kSampleFormatInt16, kSampleFormatFloat32})
                    for (int listen : {0, 1}) {
                        Case c;
                        c.entry = entry;
                        c.channelCount = channels;
                        c.format = format;
                        c.frames = kFrames;
                        c.params = host::processParams(settings);
                        c.params.listen = listen;
                        c.table = host::gainTable(settings);
                        c.state = ProcessState{};
                        for (int k = 0; k < 2; ++k)
                            c.input[k].assign(kFrames * sampleSize(format), 0);
                        c.label = describe(c, paths++);
                        const bool stereoLayout = entry == Entry::Stereo && channels == 2;
                        // The words that a silent input leaves tiny: section memories, level and its peak,
                        // and the all-pass memories where they run.
                        std::vector<int> tiny = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
                        if (!listen) tiny.push_back(15);
                        if (!listen && stereoLayout) tiny.push_back(18);
                        float smallest = 1, largest = 0;
                        for (int b = 0; b < kBlocks; ++b) {
                            const Result r = run(m, c, kWindowsThread);
                            std::memcpy(&c.state, r.state, sizeof r.state);
                            if (b < kSettled) continue;
                            for (int i : tiny) {
                                const float v = c.state.words[i];
                                if (!m.row->bias) {
                                    if (v != 0.0f)
                                        fail("%s, %s, block %d: state word %d is %g, not 0", m.label.c_str(),
                                             c.label.c_str(), b, i, v);
                                } else if (!(std::fabs(v) >= 1e-34f && std::fabs(v) <= 1e-26f)) {
                                    fail("%s, %s, block %d: state word %d is %g, not settled near the bias",
                                         m.label.c_str(), c.label.c_str(), b, i, v);
                                } else {
                                    smallest = std::fmin(smallest, std::fabs(v));
                                    largest = std::fmax(largest, std::fabs(v));
                                }
                            }
                            for (int i : {0, 1})
                                if (c.state.words[i] != 0.0f)
                                    fail("%s, %s: the input history is not 0", m.label.c_str(),
                                         c.label.c_str());
                            for (const Value& v : values(r, format)) {
                                if (v.channel < 0 || v.channel >= channels || v.index < 0 ||
                                    v.index >= kFrames)
                                    continue;
                                const float o = v.isFloat ? asFloat(v.bits) : 0.0f;
                                const bool ok = !v.isFloat     ? asInt16(v.bits) == 0
                                                : !m.row->bias ? o == 0.0f
                                                : listen ? std::fabs(o) >= 1e-34f && std::fabs(o) <= 1e-26f
                                                         : std::fabs(o) <= 1e-26f;
                                if (!ok) {
                                    fail("%s, %s, block %d: output %d sample %d is %g", m.label.c_str(),
                                         c.label.c_str(), b, v.channel, v.index,
                                         v.isFloat ? o : asInt16(v.bits));
                                    break;
                                }
                            }
                        }
                        if (m.row->bias && paths == 1)
                            std::printf("%s: silent memories settle between %g and %g\n", m.label.c_str(),
                                        smallest, largest);
                    }
    }
    std::printf("silence: %d blocks of %d frames on every path of every member\n", kBlocks, kFrames);
}

// MXCSR around a call: the caller's control bits come back in every member; its status flags too in the
// members with the mode scope, while the others leave the flags their arithmetic raised. The x87-only
// members never touch MXCSR, and no member changes the x87 control word.
void groupMxcsr(const Family& family) {
    const bool daz = processorHasDaz();
    std::vector<Case> cases = loudCases(5, 1);
    const uint32_t callers[] = {kMxcsrPowerUp, kMxcsrPowerUp | kMxcsrTowardZero, kMxcsrPowerUp | kMxcsrFtz,
                                kMxcsrPowerUp | kMxcsrFtz | (daz ? kMxcsrDaz : 0),
                                kMxcsrPowerUp | 0x0001 /* invalid-operation flag already set */};
    const uint16_t x87Words[] = {kX87Double, kX87Extended, 0x0A7F /* round up */, 0x0F7F /* truncate */};
    for (const Member& m : family.members) {
        const bool scope = m.row->scope != Scope::None;
        for (const Case& c : cases)
            for (uint32_t caller : callers)
                for (uint16_t x87 : x87Words) {
                    const Result r = run(m, c, {x87, caller});
                    const uint32_t after = r.after.mxcsr;
                    if ((after & ~kMxcsrFlags) != (caller & ~kMxcsrFlags))
                        fail("%s, %s: MXCSR control 0x%04X after, caller's 0x%04X", m.label.c_str(),
                             c.label.c_str(), static_cast<unsigned>(after), static_cast<unsigned>(caller));
                    if ((scope || m.row->profile == Profile::X87) && after != caller)
                        fail("%s, %s: MXCSR 0x%04X after, not the caller's 0x%04X", m.label.c_str(),
                             c.label.c_str(), static_cast<unsigned>(after), static_cast<unsigned>(caller));
                    if (!scope && m.row->profile != Profile::X87 && !(after & kMxcsrPrecisionFlag))
                        fail("%s, %s: the precision flag raised in the call is gone", m.label.c_str(),
                             c.label.c_str());
                    if (r.after.x87 != x87)
                        fail("%s, %s: x87 control word 0x%04X after, caller's 0x%04X", m.label.c_str(),
                             c.label.c_str(), r.after.x87, x87);
                }
    }

    // Quiet signals decay through the subnormal range and raise the underflow flag: gone after the call
    // in the scope members, still set in the other members that use SSE.
    const std::vector<Case> quiet = quietCases(9, 1);
    for (const Member& m : family.members) {
        uint32_t raised = 0;
        for (const Case& c : quiet) {
            const uint32_t after = run(m, c, kWindowsThread).after.mxcsr;
            raised |= after & kMxcsrFlags;
            if ((m.row->scope != Scope::None || m.row->profile == Profile::X87) && after != kMxcsrPowerUp)
                fail("%s, %s: MXCSR 0x%04X after, not the caller's 0x%04X", m.label.c_str(), c.label.c_str(),
                     static_cast<unsigned>(after), static_cast<unsigned>(kMxcsrPowerUp));
        }
        if (m.row->scope == Scope::None && m.row->profile != Profile::X87 && !(raised & kMxcsrUnderflowFlag))
            fail("%s: no quiet case left the underflow flag set", m.label.c_str());
    }

    // The caller's rounding control holds inside the scope: with rounding toward zero the SSE2 members
    // with the bias still agree with one another, and not with their results at rounding to nearest.
    const Member& ref = family.reference();
    const FpEnv towardZero = {kX87Double, kMxcsrPowerUp | kMxcsrTowardZero};
    cases = loudCases(6, 2);
    int changed = 0;
    for (const Case& c : cases) {
        const Result want = run(ref, c, towardZero);
        if (std::memcmp(want.state, run(ref, c, kWindowsThread).state, sizeof want.state) != 0) ++changed;
        for (const Member& m : family.members)
            if (&m != &ref && m.row->bias && m.row->profile == Profile::Sse2)
                expectIdentical(m, ref, c, run(m, c, towardZero), want);
    }
    if (changed == 0) fail("rounding toward zero changed no result: the test cannot tell the modes apart");
    std::printf("mxcsr: caller's control restored by all, flags by the scope members; rounding toward zero "
                "changed %d of %zu results alike in all SSE2 members with the bias\n",
                changed, cases.size());
}

// Subnormals. Flush-to-zero: (1.5 * 2^-126 + -2^-126) / 2 = 2^-128 as the detection sample of two float
// channels, which is then stored as the input history. Denormals-are-zero: a subnormal input sample
// 2^-128 times a first-section gain 2^42 gives a normal 2^-86, or only the bias where the input reads as 0.
Case flushCase(Entry entry) {
    Case c;
    c.entry = entry;
    c.channelCount = 2;
    c.frames = 1;
    c.params = host::processParams(host::Settings{});
    c.table = host::gainTable(host::Settings{});
    c.state = host::freshState();
    const float l = 1.5f * 0x1p-126f, r = -0x1p-126f;
    c.input[0].resize(4);
    c.input[1].resize(4);
    std::memcpy(c.input[0].data(), &l, 4);
    std::memcpy(c.input[1].data(), &r, 4);
    c.label = std::string("subnormal detection sample, ") + entryName(entry);
    return c;
}

Case denormalInputCase(Entry entry) {
    Case c;
    c.entry = entry;
    c.channelCount = 1;
    c.frames = 1;
    c.params = passThroughParams();
    c.params.detectFilter[0].b0 = 0x1p40f;
    c.table.assign(1024, 1.0f);
    c.state = host::freshState();
    const float x = 0x1p-128f;
    c.input[0].resize(4);
    std::memcpy(c.input[0].data(), &x, 4);
    c.label = std::string("subnormal input sample, ") + entryName(entry);
    return c;
}

void expectSubnormalEffects(const Family& family, const char* when, bool dazSupported) {
    const uint32_t subnormal = std::bit_cast<uint32_t>(0x1p-128f);
    for (const Member& m : family.members) {
        const bool ftz = m.row->scope != Scope::None;
        const bool daz = m.row->scope == Scope::FtzDaz && dazSupported;
        for (Entry entry : {Entry::Mono, Entry::Stereo}) {
            const Case f = flushCase(entry);
            const uint32_t history = run(m, f, kWindowsThread).state[1];
            if (history != (ftz ? 0u : subnormal))
                fail("%s, %s%s: input history 0x%08X, expected %s", m.label.c_str(), f.label.c_str(), when,
                     static_cast<unsigned>(history), ftz ? "0 (flushed)" : "2^-128");
            const Case d = denormalInputCase(entry);
            const float section1 = asFloat(run(m, d, kWindowsThread).state[3]);
            const bool readAsZero = section1 < 1e-28f;
            if (readAsZero != daz)
                fail("%s, %s%s: first section gives %g, expected the input %s", m.label.c_str(),
                     d.label.c_str(), when, section1, daz ? "read as 0" : "kept");
            if (daz && std::bit_cast<uint32_t>(section1) != std::bit_cast<uint32_t>(kDenormalBias))
                fail("%s, %s%s: first section gives %g, not the bias", m.label.c_str(), d.label.c_str(), when,
                     section1);
        }
    }
}

void groupSubnormals(Family& family) {
    const bool daz = processorHasDaz();
    std::printf("processor %s denormals-are-zero (MXCSR_MASK bit 6)\n", daz ? "supports" : "lacks");
    expectSubnormalEffects(family, "", daz);

    // Caller's own FTZ and DAZ hold in every member's SSE arithmetic; x87 arithmetic ignores them.
    const FpEnv callerFlushes = {kX87Double, kMxcsrPowerUp | kMxcsrFtz | (daz ? kMxcsrDaz : 0)};
    for (const Member& m : family.members) {
        const bool sse = m.row->profile != Profile::X87;
        const uint32_t history = run(m, flushCase(Entry::Stereo), callerFlushes).state[1];
        if ((history == 0) != sse)
            fail("%s: with the caller's FTZ the input history is 0x%08X", m.label.c_str(),
                 static_cast<unsigned>(history));
        const float section1 = asFloat(run(m, denormalInputCase(Entry::Mono), callerFlushes).state[3]);
        if (daz && (section1 < 1e-28f) != (m.row->profile == Profile::Sse2))
            fail("%s: with the caller's DAZ the first section gives %g", m.label.c_str(), section1);
    }

    // A library loaded again probes again: its constructors ran at the second process attach.
    for (Member& m : family.members) {
        reload(m);
    }
    expectSubnormalEffects(family, ", loaded again", daz);
    std::printf("subnormals: flush-to-zero only in the scope members, denormals-are-zero only in %s\n",
                daz ? "_ZD_PENTIUM4" : "none (unsupported)");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::printf("usage: win_members <dist dir> <group>\n");
        return 2;
    }
    Family family;
    if (!loadFamily(argv[1], family)) return 1;
    const std::string group = argv[2];
    struct {
        const char* name;
        void (*run)(Family&);
    } const groups[] = {
        {"loading", groupLoading},
        {"agreement", [](Family& f) { groupAgreement(f); }},
        {"x87_precision", [](Family& f) { groupX87Precision(f); }},
        {"held_precision", [](Family& f) { groupHeldPrecision(f); }},
        {"bias_free", [](Family& f) { groupBiasFree(f); }},
        {"silence", [](Family& f) { groupSilence(f); }},
        {"mxcsr", [](Family& f) { groupMxcsr(f); }},
        {"subnormals", groupSubnormals},
        {"reload_cycles", groupReloadCycles},
    };
    bool found = false;
    for (const auto& g : groups)
        if (group == g.name) {
            g.run(family);
            found = true;
        }
    if (!found) {
        std::printf("unknown group %s\n", group.c_str());
        return 2;
    }
    if (GFailures) std::printf("%d failure(s)\n", GFailures);
    return GFailures == 0 ? 0 : 1;
}
