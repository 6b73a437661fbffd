// What the tests' own CLAP and VST3 hosts share: 32-bit float WAV files, the command line of their run
// command (a block schedule with parameter values before given blocks), the reference output the
// plugins must give, and the watch on the audio thread.
//
// The reference is the plugin core driven directly by the landing rule, written out here apart from the
// core's own bookkeeping: a design change the host delivers with the block starting at frame n is in use
// from Core::landingPoint(n) (from frame 0 for the first block of an offline render), and the bypass
// from the block that carries it. The core under it designs inline and puts each design in use at the
// start of the call that follows a change (Landing::WhenDesigned), and the reference cuts its calls at
// the host's blocks, at every settle point and at every landing point, so that the engine runs on the
// same stretches as in the plugin.
//
// The watch (Linux) counts, on the thread that calls process() and only while it does: calls of the
// C allocator, mutex locks, semaphore posts (the one wake of the design thread a request may make) and
// system calls, and the designs a plugin built with the design probe makes. The host runs process() on a
// thread of its own, under a seccomp filter that lets the futex calls through (a post's wake; a contended
// lock is counted as a lock) and traps every other system call, counting it and failing it; the plugin's
// design thread, started before, is not under the filter. The program must export its allocator, lock and
// post functions (-rdynamic) so that a plugin it loads calls them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "deess_plugin.h"

namespace host {

inline const char* gProgram = "host";

[[noreturn]] inline void fail(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "%s: %s%s%s\n", gProgram, what, detail.empty() ? "" : ": ", detail.c_str());
    std::exit(1);
}

// ---- 32-bit float WAV files, as libsndfile writes and reads them -------------------------------------

struct Audio {
    int channels = 0;
    uint32_t rate = 0;
    std::vector<std::vector<float>> samples; // [channel][frame]
    size_t frames() const { return samples.empty() ? 0 : samples[0].size(); }
};

inline uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
inline uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline Audio readWav(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) fail("cannot open", path);
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(&bytes[8], "WAVE", 4) != 0)
        fail("not a WAV file", path);
    Audio a;
    int format = 0, bits = 0;
    size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const uint32_t size = le32(&bytes[pos + 4]);
        const unsigned char* body = &bytes[pos + 8];
        if (pos + 8 + size > bytes.size()) fail("truncated chunk", path);
        if (std::memcmp(&bytes[pos], "fmt ", 4) == 0 && size >= 16) {
            format = le16(body);
            a.channels = le16(body + 2);
            a.rate = le32(body + 4);
            bits = le16(body + 14);
            if (format == 0xFFFE && size >= 40) format = le16(body + 24); // WAVE_FORMAT_EXTENSIBLE
        } else if (std::memcmp(&bytes[pos], "data", 4) == 0) {
            if (format != 3 || bits != 32 || a.channels < 1) fail("not 32-bit float samples", path);
            const size_t frames = size / (4 * static_cast<size_t>(a.channels));
            a.samples.assign(a.channels, std::vector<float>(frames));
            for (size_t i = 0; i < frames; ++i)
                for (int c = 0; c < a.channels; ++c)
                    std::memcpy(&a.samples[c][i], body + 4 * (i * a.channels + c), 4);
            return a;
        }
        pos += 8 + size + (size & 1);
    }
    fail("no data chunk", path);
}

inline void put32(std::vector<unsigned char>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
inline void put16(std::vector<unsigned char>& b, uint16_t v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}

inline void writeWav(const char* path, const Audio& a) {
    const uint32_t data = static_cast<uint32_t>(a.frames() * a.channels * 4);
    std::vector<unsigned char> b;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    put32(b, 4 + 8 + 16 + 8 + 4 + 8 + data);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(b, 16);
    put16(b, 3); // IEEE float
    put16(b, static_cast<uint16_t>(a.channels));
    put32(b, a.rate);
    put32(b, a.rate * 4 * a.channels);
    put16(b, static_cast<uint16_t>(4 * a.channels));
    put16(b, 32);
    b.insert(b.end(), {'f', 'a', 'c', 't'});
    put32(b, 4);
    put32(b, static_cast<uint32_t>(a.frames()));
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(b, data);
    for (size_t i = 0; i < a.frames(); ++i)
        for (int c = 0; c < a.channels; ++c) {
            unsigned char s[4];
            std::memcpy(s, &a.samples[c][i], 4);
            b.insert(b.end(), s, s + 4);
        }
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0)
        fail("cannot write", path);
}

// ---- the run command's schedule ----------------------------------------------------------------------

struct ParamEvent {
    size_t block;
    std::string symbol;
    double value; // as the host sends it (CLAP: plain; VST3: normalised from the plain value)
    float seen;   // the value the plugin takes from it
    uint32_t id;  // the format's parameter id
};

struct RunOptions {
    std::vector<const char*> files; // the plugin, the input, the output
    std::vector<size_t> pattern = {64};
    std::vector<std::pair<size_t, std::string>>
        settings; // block (SIZE_MAX: before activation), "symbol=value"
    bool compare = false, count = false, offline = false, gestures = false;
    const char* loadState = nullptr; // a saved state, loaded before the values and activation
    const char* saveState = nullptr; // where the state goes after the last block
};

// Parses the options every run command takes; false on bad usage.
inline bool parseRunOptions(int argc, char** argv, RunOptions& o) {
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--blocks" && i + 1 < argc) {
            o.pattern.clear();
            for (const char* p = argv[++i]; *p != '\0';) {
                char* end = nullptr;
                const unsigned long n = std::strtoul(p, &end, 10);
                if (end == p || n == 0) return false;
                o.pattern.push_back(n);
                p = *end == ',' ? end + 1 : end;
            }
        } else if (a == "--set" && i + 1 < argc) {
            o.settings.emplace_back(SIZE_MAX, argv[++i]);
        } else if (a == "--at" && i + 2 < argc) {
            o.settings.emplace_back(std::strtoul(argv[i + 1], nullptr, 10), argv[i + 2]);
            i += 2;
        } else if (a == "--reference") {
            o.compare = true;
        } else if (a == "--count" || a == "--count-allocations") {
            o.count = true;
        } else if (a == "--offline") {
            o.offline = true;
        } else if (a == "--gestures") {
            o.gestures = true;
        } else if (a == "--load-state" && i + 1 < argc) {
            o.loadState = argv[++i];
        } else if (a == "--save-state" && i + 1 < argc) {
            o.saveState = argv[++i];
        } else if (a.rfind("--", 0) != 0) {
            o.files.push_back(argv[i]);
        } else {
            return false;
        }
    }
    return o.files.size() == 3;
}

// In the order a host sends them: the values before activation, then block by block.
inline void sortSchedule(std::vector<ParamEvent>& events) {
    const auto key = [](const ParamEvent& e) { return e.block == SIZE_MAX ? 0 : e.block + 1; };
    std::stable_sort(events.begin(), events.end(),
                     [&](const ParamEvent& a, const ParamEvent& b) { return key(a) < key(b); });
}

// The core's control of a parameter symbol; the framework's bypass is the core's "enabled", inverted.
inline uint32_t coreControl(const std::string& symbol) {
    if (symbol == "dpf_bypass") return zd::plugin::kEnabled;
    for (uint32_t id = 0; id < zd::plugin::kControlCount; ++id)
        if (symbol == zd::plugin::controlDescriptor(id).symbol) return id;
    fail("the core has no control", symbol);
}
inline float coreValue(const std::string& symbol, float seen) {
    return symbol == "dpf_bypass" ? (seen > 0.5f ? 0.0f : 1.0f) : seen;
}

// ---- the reference -----------------------------------------------------------------------------------

class InlineRunner final : public zd::plugin::DesignRunner {
public:
    zd::plugin::Core* target = nullptr;
    bool requestDesign() noexcept override {
        target->runPendingDesign();
        return true;
    }
};

inline Audio reference(const Audio& in, const std::vector<size_t>& blockStarts,
                       const std::vector<ParamEvent>& events, bool offline) {
    using namespace zd::plugin;
    Core core(in.channels, in.rate);
    if (!core.ok()) fail("the core does not start at this rate");
    InlineRunner runner;
    runner.target = &core;
    core.useRunner(&runner);
    float host[kControlCount]; // the values the plugin has been given
    for (uint32_t id = 0; id < kControlCount; ++id)
        host[id] = core.control(id);
    size_t next = 0;
    for (; next < events.size() && events[next].block == SIZE_MAX; ++next)
        host[coreControl(events[next].symbol)] = coreValue(events[next].symbol, events[next].seen);
    for (uint32_t id = 0; id < kControlCount; ++id)
        core.setControl(id, host[id]);
    core.activate();

    // The design values each block hands over, and where they land.
    struct Landing {
        uint64_t at;
        float values[kControlCount];
    };
    std::vector<Landing> landings;
    std::vector<std::vector<std::pair<uint32_t, float>>> bypass(blockStarts.size());
    for (size_t b = 0; b < blockStarts.size(); ++b) {
        bool changed = false;
        for (; next < events.size() && events[next].block == b; ++next) {
            const uint32_t id = coreControl(events[next].symbol);
            host[id] = coreValue(events[next].symbol, events[next].seen);
            if (id == kEnabled)
                bypass[b].emplace_back(id, host[id]);
            else
                changed = true;
        }
        if (!changed) continue;
        Landing l;
        l.at = b == 0 && offline ? 0 : Core::landingPoint(blockStarts[b], in.rate);
        std::memcpy(l.values, host, sizeof l.values);
        landings.push_back(l);
    }

    Audio out = in;
    const size_t frames = in.frames();
    size_t landing = 0;
    for (size_t b = 0; b < blockStarts.size(); ++b) {
        for (const auto& [id, value] : bypass[b])
            core.setControl(id, value);
        const size_t end = b + 1 < blockStarts.size() ? blockStarts[b + 1] : frames;
        for (size_t pos = blockStarts[b]; pos < end;) {
            // The newest design values due here.
            bool due = false;
            while (landing < landings.size() && landings[landing].at <= pos) {
                for (uint32_t id = 0; id < kControlCount; ++id)
                    if (id != kEnabled) core.setControl(id, landings[landing].values[id]);
                ++landing;
                due = true;
            }
            // Offline, the first block's values hold from the first frame: the stream starts with them.
            if (due && pos == 0) core.activate();
            bool moves = false; // the due values give another design than the one in use
            for (uint32_t id = 0; due && id < kControlCount; ++id)
                moves = moves || (id != kEnabled && core.control(id) != core.designValues()[id]);
            size_t stop = std::min(end, (pos / DEESS_SETTLE_FRAMES + 1) * DEESS_SETTLE_FRAMES);
            if (landing < landings.size()) stop = std::min<size_t>(stop, landings[landing].at);
            const float* ip[2] = {};
            float* op[2] = {};
            for (int c = 0; c < in.channels; ++c) {
                ip[c] = in.samples[c].data() + pos;
                op[c] = out.samples[c].data() + pos;
            }
            core.process(ip, op, static_cast<uint32_t>(stop - pos));
            // The rule lands a design on its point; a design due while the previous one still fades in
            // would land later in the plugin, and the schedules here keep changes further apart.
            if (moves && pos > 0 && core.landedAt() != pos)
                fail("reference: two design changes within one crossfade; space the schedule's changes");
            pos = stop;
        }
    }
    return out;
}

inline void compareWithReference(const Audio& out, const Audio& expected) {
    for (int c = 0; c < out.channels; ++c)
        for (size_t i = 0; i < out.frames(); ++i)
            if (std::memcmp(&expected.samples[c][i], &out.samples[c][i], 4) != 0) {
                char where[120];
                std::snprintf(where, sizeof where, "channel %d frame %zu: %.9g, the reference gives %.9g", c,
                              i, out.samples[c][i], expected.samples[c][i]);
                fail("the plugin's output differs from the reference", where);
            }
    std::printf("equal to the reference, bit for bit\n");
}

// ---- the watch on the audio thread -------------------------------------------------------------------

struct Counts {
    long allocations = 0, locks = 0, wakes = 0, syscalls = 0;
    long designs = 0; // by a plugin built with the design probe; 0 from any other
    int firstSyscall = -1;
};

// Linux: starts watching the calling thread (install() once on it first); Windows: does nothing.
void installWatch();
void watch(bool on);
Counts counts();

// The counts of a run, printed; fails where process() did more than audio work. `requests` bounds the
// wakes (one per change at most). A real-time first block designs nothing (`firstDesigns`: the designs
// counted after it); later blocks may, once the host is seen to render faster than real time.
inline void checkCounts(long requests, bool offline, long firstDesigns) {
    const Counts c = counts();
    std::printf("on the audio thread: %ld allocator calls, %ld locks, %ld wakes for %ld changes, %ld system "
                "calls, %ld designs (%ld in the first block)\n",
                c.allocations, c.locks, c.wakes, requests, c.syscalls, c.designs, firstDesigns);
    if (c.allocations != 0) fail("process() called the allocator");
    if (c.locks != 0) fail("process() took a lock");
    if (c.wakes > requests) fail("process() woke the design thread more often than it was asked to design");
    if (c.syscalls != 0) fail("process() made a system call, the first", std::to_string(c.firstSyscall));
    if (firstDesigns != 0 && !offline) fail("the first real-time process() designed");
}

} // namespace host
