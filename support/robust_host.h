// What the robustness tests share: a member opened by path as a host opens it, and one block of work
// on one of the four paths of an entry point, with buffers, parameters and table of its own.
// Nothing here knows the engine's arithmetic; results are compared between calls, never computed.
#pragma once

#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "DSRecords.h"
#include "test_design.h"

namespace robust {

struct Member {
    void* handle = nullptr;
    DSProcessFunction* mono = nullptr;
    DSProcessFunction* stereo = nullptr;

    explicit Member(const std::string& path) {
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return;
        mono = reinterpret_cast<DSProcessFunction*>(dlsym(handle, "DSprocMono"));
        stereo = reinterpret_cast<DSProcessFunction*>(dlsym(handle, "DSSproc"));
    }
    ~Member() {
        if (handle != nullptr) dlclose(handle);
    }
    Member(const Member&) = delete;
    Member& operator=(const Member&) = delete;
    bool loaded() const { return mono != nullptr && stereo != nullptr; }
    DSProcessFunction* entry(bool stereoEntry) const { return stereoEntry ? stereo : mono; }
};

// One path of an entry point: one or two channels, 16-bit or float.
struct Path {
    int32_t channels;
    int32_t format;
    const char* name;
};
inline constexpr Path kPaths[] = {
    {1, kSampleFormatInt16, "one channel, 16-bit"},
    {1, kSampleFormatFloat32, "one channel, float"},
    {2, kSampleFormatInt16, "two channels, 16-bit"},
    {2, kSampleFormatFloat32, "two channels, float"},
};

// A sibilant test signal: a low tone, a high tone in bursts and a little noise, loud enough that the
// gain moves and the high tone clips now and then.
inline double testSignal(uint32_t seed, int channel, int frame) {
    uint32_t noise = seed * 2654435761u + static_cast<uint32_t>(frame * 2 + channel) * 40503u;
    noise ^= noise >> 13;
    noise *= 0x5bd1e995u;
    noise ^= noise >> 15;
    const double t = frame / 48000.0;
    const double burst = ((frame + static_cast<int>(seed % 97)) / 300) % 2 == 0 ? 1.1 : 0.05;
    return 0.3 * std::sin(2 * M_PI * (220.0 + channel * 30.0) * t) +
           burst * std::sin(2 * M_PI * (7000.0 + seed % 1000) * t) + (noise % 2001 - 1000) * 1e-5;
}

// The parameters and table that every block of a test shares; a host may share them between instances.
struct Shared {
    ProcessParams params;
    std::vector<float> table;
    const float* tableAddress;

    explicit Shared(bool listen = false) {
        testdesign::Settings settings = testdesign::defaultSettings();
        settings.listen = listen;
        const testdesign::Design design = testdesign::design(settings);
        params = design.params;
        table.assign(design.table, design.table + DEESS_TABLE_SIZE);
        tableAddress = table.data();
    }
};

// One block of work: its own buffers, state and frame-count word. Two channels are interleaved (stride 2).
struct Block {
    Path path;
    int32_t frames;
    std::vector<int16_t> pcmIn, pcmOut;
    std::vector<float> floatIn, floatOut;
    ChannelBuffer in[2]{}, out[2]{};
    ProcessState state = testdesign::freshState();
    int32_t framesProcessed = -1;

    Block(const Path& p, int32_t frameCount, uint32_t seed) : path(p), frames(frameCount) {
        const int32_t stride = p.channels;
        const size_t samples = static_cast<size_t>(frameCount) * static_cast<size_t>(stride);
        pcmIn.assign(samples, 0);
        pcmOut.assign(samples, 0x5A5A);
        floatIn.assign(samples, 0.0f);
        floatOut.assign(samples, -7.0f);
        for (int32_t i = 0; i < frameCount; ++i)
            for (int c = 0; c < stride; ++c) {
                const double v = testSignal(seed, c, i);
                floatIn[static_cast<size_t>(i * stride + c)] = static_cast<float>(v);
                pcmIn[static_cast<size_t>(i * stride + c)] =
                    static_cast<int16_t>(std::fmax(-32768.0, std::fmin(32767.0, std::trunc(v * 32768.0))));
            }
        const bool pcm = p.format == kSampleFormatInt16;
        for (int c = 0; c < 2; ++c) {
            const int offset = c < stride ? c : 0;
            in[c] = {pcm ? static_cast<void*>(pcmIn.data() + offset) : floatIn.data() + offset, stride,
                     p.format, 0, 0};
            out[c] = {pcm ? static_cast<void*>(pcmOut.data() + offset) : floatOut.data() + offset, stride,
                      p.format, 0, 0};
        }
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    // The nine arguments of a call, as the words a caller pushes.
    void arguments(uint32_t words[9], const Shared& shared) const {
        const void* pointers[] = {in,
                                  nullptr,
                                  nullptr,
                                  out,
                                  nullptr,
                                  &framesProcessed,
                                  &shared.params,
                                  &state,
                                  &shared.tableAddress};
        for (int i = 0; i < 9; ++i)
            words[i] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointers[i]));
        words[1] = static_cast<uint32_t>(path.channels);
        words[2] = static_cast<uint32_t>(frames);
        words[4] = 0xDEADBEEFu;
    }
    void call(DSProcessFunction* f, const Shared& shared) {
        f(in, path.channels, frames, out, 0xDEADBEEFu, &framesProcessed, &shared.params, &state,
          &shared.tableAddress);
    }

    // Everything a call leaves behind, as bytes: output samples, state words, frame count.
    std::string result() const {
        std::string r;
        const bool pcm = path.format == kSampleFormatInt16;
        r.append(pcm ? reinterpret_cast<const char*>(pcmOut.data())
                     : reinterpret_cast<const char*>(floatOut.data()),
                 pcm ? pcmOut.size() * sizeof(int16_t) : floatOut.size() * sizeof(float));
        r.append(reinterpret_cast<const char*>(&state), sizeof state);
        r.append(reinterpret_cast<const char*>(&framesProcessed), sizeof framesProcessed);
        return r;
    }
};

} // namespace robust
