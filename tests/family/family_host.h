// The family seen from a host: every member of this program's platform loaded by path, its build row, calls
// made under a floating-point environment the test chooses, and the buffers and records of one block.
// Never links against a member and never resolves anything but DSprocMono and DSSproc.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "DSRecords.h"
#include "family_members.h"
#include "fpu_control.h"
#include "member_loader.h"

namespace family {

// The floating-point environment of the calling thread.
inline constexpr uint32_t kMxcsrPowerUp = 0x1F80; // all exceptions masked, round to nearest
inline constexpr uint32_t kMxcsrFlags = 0x003F;   // IE DE ZE OE UE PE: sticky status
inline constexpr uint32_t kMxcsrPrecisionFlag = 0x0020;
inline constexpr uint32_t kMxcsrDaz = members::kMxcsrDaz;
inline constexpr uint32_t kMxcsrFtz = members::kMxcsrFtz;
inline constexpr uint32_t kMxcsrRoundDown = 0x2000, kMxcsrRoundUp = 0x4000, kMxcsrRoundZero = 0x6000;

// A Linux thread's x87 setting: 64-bit precision, round to nearest, all masked.
inline constexpr uint16_t kX87Default = kX87Control64;
inline constexpr uint16_t kX87Precision24 = 0x0000, kX87Precision53 = 0x0200, kX87Precision64 = 0x0300;
inline constexpr uint16_t kX87RoundDown = 0x0400, kX87RoundUp = 0x0800, kX87RoundZero = 0x0C00;
inline constexpr uint16_t kX87Masks = 0x007F; // exception masks and the reserved bit 6

// The processor's own answer, found independently of the engine's probe.
inline bool cpuHasDaz() { return processorHasDaz(); }
// The abridged x87 tag byte: 0 when no x87 register is in use, as the calling convention requires on return.
inline unsigned x87RegistersInUse() { return fxsave().bytes[4]; }

struct FloatEnv {
    uint32_t mxcsr = kMxcsrPowerUp;
    uint16_t x87 = kX87Default;
};

// Runs `call` with the caller's environment `env` and returns the environment it left behind; the test's
// own environment is restored afterwards. Nothing but the call runs between the two switches.
template <typename Call> FloatEnv underEnv(const FloatEnv& env, Call&& call) {
    const FloatEnv saved{readMxcsr(), readX87Control()};
    writeX87Control(env.x87);
    writeMxcsr(env.mxcsr);
    call();
    const FloatEnv after{readMxcsr(), readX87Control()};
    writeMxcsr(saved.mxcsr);
    writeX87Control(saved.x87);
    return after;
}

// A member of this program's platform, loaded from its row's file below the dist folder.
class Member {
public:
    explicit Member(const members::Row& row) : row_(row), loaded_(members::memberPath(ZD_DIST_DIR, row)) {}
    // The same, from a file named by path (a program handed a member to run).
    Member(const members::Row& row, const std::string& path) : row_(row), loaded_(path) {}

    const members::Row& row() const { return row_; }
    std::string name() const { return row_.key; }
    DSProcessFunction* entry(bool stereoEntry) const { return loaded_.entry(stereoEntry); }
    bool x87Double() const { return members::x87Double(row_); }
    bool hasScope() const { return members::hasScope(row_); }
    bool scopeHasDaz() const { return members::is(row_.scope, "ftz_daz"); }
    bool bias() const { return row_.bias != 0; }

private:
    const members::Row& row_;
    members::LoadedMember loaded_;
};

// All members of this platform, loaded once for the whole run.
inline const std::vector<std::unique_ptr<Member>>& members() {
    static const std::vector<std::unique_ptr<Member>> all = [] {
        std::vector<std::unique_ptr<Member>> v;
        for (const members::Row* row : members::ownRows())
            v.push_back(std::make_unique<Member>(*row));
        return v;
    }();
    return all;
}

// The member every other is compared with: the first SSE2 member with the bias and the full scope.
inline const Member& referenceMember() {
    for (const auto& m : members())
        if (!m->x87Double() && m->bias() && m->scopeHasDaz() && !m->row().heldPrecision) return *m;
    throw std::runtime_error("no SSE2 member with bias and scope to compare with");
}

// A path through the engine: which entry point, how many channels, which sample format, listen or not.
struct Path {
    bool stereoEntry; // DSSproc, else DSprocMono
    int channels;     // 1 or 2
    bool int16;       // kSampleFormatInt16, else kSampleFormatFloat32
    bool listen;

    std::string name() const {
        return std::string(stereoEntry ? "DSSproc" : "DSprocMono") + (channels == 1 ? " 1ch" : " 2ch") +
               (int16 ? " int16" : " float") + (listen ? " listen" : "");
    }
    // Two channels through DSSproc use the stereo layout of the state block.
    bool stereoLayout() const { return stereoEntry && channels == 2; }
};

inline std::vector<Path> allPaths() {
    std::vector<Path> v;
    for (bool stereoEntry : {false, true})
        for (int channels : {1, 2})
            for (bool int16 : {true, false})
                for (bool listen : {false, true})
                    v.push_back({stereoEntry, channels, int16, listen});
    return v;
}

// Input samples of one block, per channel, as float values; int16 blocks hold integral values.
struct Block {
    std::vector<float> ch[2];
    bool interleaved = false; // both channels in one buffer at stride 2, else separate buffers
    int frames() const { return static_cast<int>(ch[0].size()); }
};

// What a call leaves: the output buffer words (sample patterns, gaps included), the state block, and the
// floating-point environment and x87 register use right after the call.
struct BlockResult {
    std::vector<uint32_t> out[2]; // float bit patterns, or int16 values zero-extended
    ProcessState state;
    FloatEnv envAfter;
    unsigned x87InUse = 0;
};

inline constexpr uint16_t kUntouched16 = 0xA5A5;
inline constexpr uint32_t kUntouched32 = 0x7FA5A5A5; // a NaN pattern no engine produces

// Runs one block through `m` (anything with the two entry points) on `path`, state carried in and out.
// `env` is the caller's environment.
template <typename M>
BlockResult runBlock(const M& m, const Path& path, const Block& block, const ProcessParams& params,
                     ProcessState& state, const float* table, const FloatEnv& env) {
    const int n = block.frames();
    const int stride = block.interleaved ? 2 : 1;
    const int bufferLength = block.interleaved ? 2 * n : n;
    std::vector<int16_t> in16[2], out16[2];
    std::vector<float> inF[2], outF[2];
    ChannelBuffer inputs[2] = {}, outputs[2] = {};
    const int format = path.int16 ? kSampleFormatInt16 : kSampleFormatFloat32;
    // One buffer per channel, or channel 1 inside channel 0's buffer when interleaved.
    const int buffers = block.interleaved ? 1 : 2;
    for (int b = 0; b < buffers; ++b) {
        in16[b].assign(bufferLength, 0);
        inF[b].assign(bufferLength, 0.0f);
        out16[b].assign(bufferLength, static_cast<int16_t>(kUntouched16));
        outF[b].assign(bufferLength, std::bit_cast<float>(kUntouched32));
    }
    for (int c = 0; c < 2; ++c) {
        const int b = block.interleaved ? 0 : c;
        const int first = block.interleaved ? c : 0;
        for (int i = 0; i < n; ++i) {
            const float v = block.ch[c].empty() ? 0.0f : block.ch[c][i];
            inF[b][first + i * stride] = v;
            in16[b][first + i * stride] = static_cast<int16_t>(v);
        }
        void* inData = path.int16 ? static_cast<void*>(in16[b].data() + first) : inF[b].data() + first;
        void* outData = path.int16 ? static_cast<void*>(out16[b].data() + first) : outF[b].data() + first;
        inputs[c] = {inData, stride, format, 0, 0};
        outputs[c] = {outData, stride, format, 0, 0};
    }
    ProcessParams p = params;
    p.listen = path.listen ? (p.listen != 0 ? p.listen : 1) : 0;
    int32_t framesProcessed = -12345;
    const float* tableRef = table;
    DSProcessFunction* f = m.entry(path.stereoEntry);
    BlockResult r;
    r.envAfter = underEnv(env, [&] {
        f(inputs, path.channels, n, outputs, 0xDEADBEEF, &framesProcessed, &p, &state, &tableRef);
        r.x87InUse = x87RegistersInUse();
    });
    if (framesProcessed != n) throw std::runtime_error("a member reported the wrong frame count");

    for (int b = 0; b < buffers; ++b) {
        r.out[b].resize(bufferLength);
        for (int i = 0; i < bufferLength; ++i)
            r.out[b][i] =
                path.int16 ? static_cast<uint16_t>(out16[b][i]) : std::bit_cast<uint32_t>(outF[b][i]);
    }
    r.state = state;
    return r;
}

inline uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }
inline float fromBits(uint32_t v) { return std::bit_cast<float>(v); }

} // namespace family
