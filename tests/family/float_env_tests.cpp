// The floating-point environment around and during calls of every member: MXCSR and the x87 control word as
// the caller set them, the flush-to-zero and denormals-are-zero scope where the member's row has it, and
// conversions that truncate whatever rounding the caller chose. Keeps every exception masked throughout.
#include <doctest/doctest.h>

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "family_cases.h"

namespace family {
namespace {

std::string hex(uint32_t v) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%04X", v);
    return s;
}

std::string entryName(bool stereoEntry) { return stereoEntry ? " DSSproc" : " DSprocMono"; }

uint32_t controlBits(uint32_t mxcsr) { return mxcsr & ~kMxcsrFlags; }

// Settings a caller may run with: every x87 precision with every x87 rounding mode, each beside a different
// MXCSR rounding mode, some with FTZ (and DAZ where the processor has it) already set. Every exception
// stays masked.
std::vector<FloatEnv> callerEnvs() {
    const uint16_t precisions[] = {kX87Precision24, kX87Precision53, kX87Precision64};
    const uint16_t x87Rounding[] = {0, kX87RoundDown, kX87RoundUp, kX87RoundZero};
    const uint32_t sseRounding[] = {0, kMxcsrRoundDown, kMxcsrRoundUp, kMxcsrRoundZero};
    const bool daz = cpuHasDaz();
    std::vector<FloatEnv> v;
    int i = 0;
    for (uint16_t pc : precisions)
        for (uint16_t rc : x87Rounding) {
            uint32_t mxcsr = kMxcsrPowerUp | sseRounding[(i + i / 4) % 4];
            if (i % 4 == 3) mxcsr |= kMxcsrFtz | (daz ? kMxcsrDaz : 0);
            v.push_back({mxcsr, uint16_t(pc | rc | kX87Masks)});
            ++i;
        }
    v.insert(v.begin(), FloatEnv{}); // the usual Linux thread first
    return v;
}

// What MXCSR holds during a call: the caller's value, plus the bits the member's scope sets.
uint32_t expectedDuringCall(const Member& m, uint32_t caller) {
    uint32_t v = caller;
    if (m.hasScope()) v |= kMxcsrFtz;
    if (m.scopeHasDaz() && cpuHasDaz()) v |= kMxcsrDaz;
    return v;
}

// Looking inside a call: a page the call must touch, made inaccessible.
// The first access faults; the handler takes MXCSR and the x87 control word from the interrupted context,
// makes the page accessible and returns, so the call then runs to its end undisturbed.
struct TrapPage {
    char* begin = nullptr;
    size_t size = 0;
    volatile sig_atomic_t hits = 0;
    volatile uint32_t mxcsr = 0;
    volatile uint32_t x87 = 0;
    volatile sig_atomic_t fxsrContext = 0;
};
TrapPage* gTrap = nullptr;

void onFault(int, siginfo_t* info, void* context) {
    TrapPage* trap = gTrap;
    const char* at = static_cast<const char*>(info->si_addr);
    if (trap == nullptr || at < trap->begin || at >= trap->begin + trap->size) {
        signal(SIGSEGV, SIG_DFL); // not ours: the fault repeats and ends the run as usual
        return;
    }
    const auto* uc = static_cast<const ucontext_t*>(context);
    const auto* fp = reinterpret_cast<const struct _fpstate*>(uc->uc_mcontext.fpregs);
#if defined(__x86_64__)
    // The 64-bit signal context always holds the FXSAVE image.
    trap->x87 = fp->cwd;
    trap->fxsrContext = 1;
#else
    trap->x87 = fp->cw & 0xFFFF;
    trap->fxsrContext = fp->magic == X86_FXSR_MAGIC;
#endif
    trap->mxcsr = fp->mxcsr;
    trap->hits = trap->hits + 1;
    mprotect(trap->begin, trap->size, PROT_READ | PROT_WRITE);
}

// One page (or more) holding a gain table of ones and, behind it, a frame-count variable.
class Trap {
public:
    Trap() {
        const size_t pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        page_.size = (sizeof(float) * (kMaxGainIndex + 2) + pageSize - 1) / pageSize * pageSize;
        void* p = mmap(nullptr, page_.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        REQUIRE(p != MAP_FAILED);
        page_.begin = static_cast<char*>(p);
        for (int i = 0; i <= kMaxGainIndex; ++i) table()[i] = 1.0f;
        struct sigaction sa = {};
        sa.sa_sigaction = onFault;
        sa.sa_flags = SA_SIGINFO;
        sigemptyset(&sa.sa_mask);
        gTrap = &page_;
        REQUIRE(sigaction(SIGSEGV, &sa, &previous_) == 0);
    }
    ~Trap() {
        sigaction(SIGSEGV, &previous_, nullptr);
        gTrap = nullptr;
        munmap(page_.begin, page_.size);
    }
    float* table() { return reinterpret_cast<float*>(page_.begin); }
    int32_t* frameCount() { return reinterpret_cast<int32_t*>(page_.begin + sizeof(float) * (kMaxGainIndex + 1)); }
    void arm() {
        page_.hits = 0;
        mprotect(page_.begin, page_.size, PROT_NONE);
    }
    const TrapPage& seen() const { return page_; }

private:
    TrapPage page_;
    struct sigaction previous_;
};

// One 16-bit frame on one channel. With `trapCount` the frame count is written into the trapped page, so
// the first fault is that store; otherwise it is the first gain-table read.
void oneFrame(const Member& m, bool stereoEntry, Trap& trap, bool trapCount, const FloatEnv& env) {
    const ProcessParams params = host::processParams(host::Settings{});
    ProcessState state = host::freshState();
    int16_t in[1] = {1000}, out[1] = {0};
    const ChannelBuffer inputs[2] = {{in, 1, kSampleFormatInt16, 0, 0}, {in, 1, kSampleFormatInt16, 0, 0}};
    const ChannelBuffer outputs[2] = {{out, 1, kSampleFormatInt16, 0, 0}, {out, 1, kSampleFormatInt16, 0, 0}};
    int32_t ownCount = 0;
    int32_t* count = trapCount ? trap.frameCount() : &ownCount;
    const float* table = trap.table();
    DSProcessFunction* f = m.entry(stereoEntry);
    trap.arm();
    underEnv(env, [&] { f(inputs, 1, 1, outputs, 0, count, &params, &state, &table); });
    REQUIRE(*count == 1);
}

} // namespace

TEST_SUITE("float_env") {

TEST_CASE("this processor's denormals-are-zero support, from its own FXSAVE image") {
    const uint32_t mask = mxcsrMask(fxsave());
    MESSAGE("MXCSR_MASK " << hex(mask) << ": DAZ " << std::string(cpuHasDaz() ? "supported" : "not supported"));
    CHECK(mask != 0); // every SSE2 processor reports its mask
}

TEST_CASE("during a call MXCSR holds the caller's setting plus exactly the member's scope bits") {
    // Seen at the frame-count store, the call's first write (the scope must already be open), and at the
    // first gain-table read, in the middle of the first frame.
    Trap trap;
    for (const auto& m : members())
        for (bool stereoEntry : {false, true})
            for (bool atCount : {true, false})
                for (const FloatEnv& env : callerEnvs()) {
                    oneFrame(*m, stereoEntry, trap, atCount, env);
                    const TrapPage& seen = trap.seen();
                    INFO(m->name() << entryName(stereoEntry)
                                   << std::string(atCount ? " at the frame count" : " at the table") << ", caller MXCSR "
                                   << hex(env.mxcsr) << " x87 " << hex(env.x87) << ": inside MXCSR " << hex(seen.mxcsr)
                                   << " x87 " << hex(seen.x87));
                    REQUIRE(seen.hits == 1);
                    REQUIRE(seen.fxsrContext);
                    // Rounding control and exception masks stay the caller's; FTZ and DAZ as the row says.
                    CHECK(controlBits(seen.mxcsr) == controlBits(expectedDuringCall(*m, env.mxcsr)));
                    CHECK(seen.x87 == env.x87);
                }
}

TEST_CASE("after a call: control bits are the caller's; status flags restored exactly only by the scope") {
    CaseMaker maker(77);
    for (const Path& path : allPaths()) {
        Case c = maker.makeCase(path, 1);
        while (!c.loud) c = maker.makeCase(path, 1); // silence need not raise a flag
        for (const auto& m : members())
            for (const FloatEnv& env : callerEnvs()) {
                for (uint32_t flags : {0u, kMxcsrFlags}) {
                    const FloatEnv before{(env.mxcsr & ~kMxcsrFlags) | flags, env.x87};
                    ProcessState st = c.state;
                    const BlockResult r = runBlock(*m, path, c.blocks.front(), c.params, st, c.table.data(), before);
                    const FloatEnv& after = r.envAfter;
                    INFO(m->name() << " " << path.name() << ": MXCSR " << hex(before.mxcsr) << " -> "
                                   << hex(after.mxcsr) << ", x87 " << hex(before.x87) << " -> " << hex(after.x87));
                    CHECK(after.x87 == before.x87);
                    CHECK(r.x87InUse == 0); // the x87 register stack is empty on return
                    CHECK(controlBits(after.mxcsr) == controlBits(before.mxcsr));
                    if (m->hasScope()) {
                        CHECK(after.mxcsr == before.mxcsr);
                    } else {
                        // Sticky flags stay; the block's inexact arithmetic raises the precision flag.
                        CHECK((after.mxcsr & flags) == flags);
                        CHECK((after.mxcsr & kMxcsrPrecisionFlag) != 0);
                    }
                }
            }
    }
}

TEST_CASE("calls that process nothing still leave MXCSR and the x87 control word as they were") {
    CaseMaker maker(78);
    struct Call {
        int32_t format;
        int32_t frames;
    };
    const Call calls[] = {{0, 64}, {2, 64}, {4, 64}, {kSampleFormatInt16, 0}, {kSampleFormatFloat32, 0},
                          {kSampleFormatInt16, -5}, {kSampleFormatFloat32, -1}};
    const Case c = maker.makeCase({false, 2, true, false}, 1);
    for (const auto& m : members())
        for (bool stereoEntry : {false, true})
            for (int channels : {1, 2})
                for (const Call& call : calls)
                    for (const FloatEnv& env : callerEnvs()) {
                        int16_t samples[2][64] = {};
                        ChannelBuffer io[2] = {{samples[0], 1, call.format, 0, 0}, {samples[1], 1, call.format, 0, 0}};
                        ProcessState st = c.state;
                        int32_t processed = 12345;
                        const float* table = c.table.data();
                        DSProcessFunction* f = m->entry(stereoEntry);
                        const FloatEnv after = underEnv(env, [&] {
                            f(io, channels, call.frames, io, 0, &processed, &c.params, &st, &table);
                        });
                        INFO(m->name() << entryName(stereoEntry) << " " << channels << "ch format "
                                       << call.format << " frames " << call.frames << ": MXCSR " << hex(env.mxcsr)
                                       << " -> " << hex(after.mxcsr));
                        CHECK(processed == call.frames);
                        CHECK(after.x87 == env.x87);
                        CHECK(controlBits(after.mxcsr) == controlBits(env.mxcsr));
                        if (m->hasScope()) CHECK(after.mxcsr == env.mxcsr);
                    }
}

// One frame of two float channels with every gain 1 and a detection filter of gain 2^100 whose level the
// envelope takes at once: the output is the dry sample and the envelope the detection sample times 2^100,
// both computed exactly as long as no operation reads or makes a subnormal.
struct TinyFrame {
    ProcessParams params{};
    std::vector<float> table = std::vector<float>(kMaxGainIndex + 1, 1.0f);
    ProcessState state{};
    TinyFrame() {
        params.detectFilter[0].b0 = std::ldexp(1.0f, 99);
        for (int k = 1; k < 4; ++k) params.detectFilter[k].b0 = 0.5f;
        params.tableScale = 1;
        params.splitCoefficient = 0.5f;
        state.mono.smoother1 = state.mono.smoother2 = state.mono.minGain = 1.0f;
    }
    BlockResult run(const Member& m, bool stereoEntry, float l, float r, const FloatEnv& env) {
        Block b;
        b.ch[0] = {l};
        b.ch[1] = {r};
        return runBlock(m, {stereoEntry, 2, false, false}, b, params, state, table.data(), env);
    }
};

std::vector<FloatEnv> x87Settings(const Member& m) {
    if (!m.x87Double()) return {FloatEnv{}};
    return {{kMxcsrPowerUp, kX87Precision53 | kX87Masks}, {kMxcsrPowerUp, kX87Default}};
}

TEST_CASE("flush-to-zero shows in subnormal results, only in the members with the scope") {
    // Channel 0 = 2^-127, channel 1 = 0: the detection sample, their halved sum, is subnormal; so is the
    // mono sample and DSSproc's halved output of channel 0.
    const float l = std::ldexp(1.0f, -127);
    for (const auto& m : members())
        for (const FloatEnv& env : x87Settings(*m))
            for (bool stereoEntry : {false, true}) {
                const BlockResult r = TinyFrame().run(*m, stereoEntry, l, 0.0f, env);
                INFO(m->name() << entryName(stereoEntry) << ", x87 " << hex(env.x87) << ": out "
                               << fromBits(r.out[0][0]) << ", envelope " << r.state.mono.envelope);
                // Flushed, the detection sample is 0 and the level is what the four sections' bias gives.
                const float flushedLevel = m->bias() ? static_cast<float>(3.0 * double(kDenormalBias)) : 0.0f;
                CHECK(r.state.mono.envelope == (m->hasScope() ? flushedLevel : std::ldexp(1.0f, -28)));
                const float out0 = stereoEntry ? l : std::ldexp(1.0f, -128);
                CHECK(r.out[0][0] == (m->hasScope() ? 0u : bits(out0)));
                CHECK(r.out[1][0] == (stereoEntry ? 0u : r.out[0][0]));
            }
}

TEST_CASE("denormals-are-zero shows in a subnormal operand, only in the members whose probe found it") {
    // The channels are summed in single precision: 2^-110 + 2^-127 keeps the subnormal's bit unless DAZ
    // reads it as zero. Halved, the detection sample is normal either way, and so are the envelope and
    // DSprocMono's output.
    const float l = std::ldexp(1.0f, -127), r = std::ldexp(1.0f, -110);
    for (const auto& m : members())
        for (const FloatEnv& env : x87Settings(*m))
            for (bool stereoEntry : {false, true}) {
                const BlockResult out = TinyFrame().run(*m, stereoEntry, l, r, env);
                const bool daz = m->scopeHasDaz() && cpuHasDaz();
                INFO(m->name() << entryName(stereoEntry) << ", x87 " << hex(env.x87) << ": out "
                               << fromBits(out.out[0][0]) << ", envelope " << out.state.mono.envelope);
                const float lost = daz ? 0.0f : 1.0f;
                CHECK(out.state.mono.envelope == std::ldexp(1.0f, -11) + lost * std::ldexp(1.0f, -28));
                if (!stereoEntry) {
                    CHECK(out.out[0][0] == bits(std::ldexp(1.0f, -111) + lost * std::ldexp(1.0f, -128)));
                    CHECK(out.out[1][0] == out.out[0][0]);
                } else {
                    CHECK(out.out[1][0] == bits(r)); // the normal channel passes unchanged
                }
            }
}

TEST_CASE("conversions to integer truncate under every rounding mode the caller sets") {
    // A detection filter of gain 0.75 in listen mode: the 16-bit output of sample s is 0.75 s truncated,
    // and with a table scale of 1024 the level selects entry (3|s| + 64) / 128. Samples are chosen so that
    // both values stay at least 1/16 from an integer, far beyond what any rounding mode moves them.
    ProcessParams params{};
    params.detectFilter[0].b0 = 0.375f;
    for (int k = 1; k < 4; ++k) params.detectFilter[k].b0 = 0.5f;
    params.tableScale = 1024;
    params.splitCoefficient = 0.5f;
    params.listen = 1;
    std::vector<float> table(kMaxGainIndex + 1);
    for (int i = 0; i <= kMaxGainIndex; ++i) table[i] = 1.0f - static_cast<float>(i) / 4096.0f;
    std::vector<int> samples;
    for (int s = 1; s <= 32767; s += 331) {
        if (s % 4 == 0 || (3 * s + 64) % 128 < 8 || (3 * s + 64) % 128 > 120) continue;
        samples.push_back(s);
        samples.push_back(-s);
    }
    REQUIRE(samples.size() > 40);
    const std::pair<uint32_t, uint16_t> modes[] = {{0, 0},
                                                   {kMxcsrRoundDown, kX87RoundDown},
                                                   {kMxcsrRoundUp, kX87RoundUp},
                                                   {kMxcsrRoundZero, kX87RoundZero}};
    for (const auto& m : members())
        for (const auto& [mxcsrMode, x87Mode] : modes)
            for (uint16_t precision : {kX87Precision53, kX87Precision64}) {
                const FloatEnv env{kMxcsrPowerUp | mxcsrMode, uint16_t(precision | x87Mode | kX87Masks)};
                for (bool stereoEntry : {false, true})
                    for (int channels : {1, 2})
                        for (int s : samples) {
                            ProcessState st = host::freshState();
                            Block b;
                            b.ch[0] = {float(s)};
                            if (channels == 2) b.ch[1] = {float(s)};
                            const BlockResult r =
                                runBlock(*m, {stereoEntry, channels, true, true}, b, params, st, table.data(), env);
                            const int16_t want = static_cast<int16_t>(3 * s / 4); // C division truncates
                            const int entry = (3 * std::abs(s) + 64) / 128;
                            INFO(m->name() << entryName(stereoEntry) << " " << channels
                                           << "ch, MXCSR " << hex(env.mxcsr) << " x87 " << hex(env.x87)
                                           << ", sample " << s);
                            for (int ch = 0; ch < channels; ++ch) REQUIRE(int16_t(r.out[ch][0]) == want);
                            REQUIRE(st.mono.smoother1 == table[entry]);
                        }
            }
}

} // TEST_SUITE
} // namespace family
