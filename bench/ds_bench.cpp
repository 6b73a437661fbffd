// Times every member of the family on every processing path as a host drives it (each library loaded by
// path, the entry points resolved by name), beside a kernel of the chain's longest loop-carried step in the
// same run, and prints the figures as markdown. A benchmark, not a test: it never judges a figure.
// With --digest it prints a hash of every output bit and state word instead, for comparing two builds.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cpuid.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "DSRecords.h"
#include "deess_design.h"
#include "fpu_control.h"

namespace {

// Stream::call hands out whole blocks without splitting them at the end of the signal, so a block
// size that does not divide this count would read and write past the buffers.
constexpr int kSignalFrames = 8192; // one pass over the test signal; every block size divides it
// Four passes over the signal, and a multiple of every block size, so run() processes exactly this
// many frames and nsPerFrame may divide by it.
constexpr int kRunFrames = 32768;   // frames in one timed run
// The position of each size matters: benchmark() maps 64, 256 and 4096 to indices 0, 1 and 2 by
// hand, and its loops count to a literal 3.
constexpr int kBlockSizes[] = {64, 256, 4096};
// Must stay equal to kBlockSizes[1], because printRatioTable divides the cells of this size by
// kernelAt[1].
constexpr int kSummaryBlock = 256;
constexpr double kRate = 48000.0;

struct Path {
    const char* name;
    bool linkedEntry; // DSSproc rather than DSprocMono
    int channels;
    int format;
};

// Cells refer to these rows by index, and the digest prints its hashes in this order, so
// reordering rows moves the hashes within each output line.
constexpr Path kPaths[] = {
    {"`DSprocMono` one channel, 16-bit", false, 1, kSampleFormatInt16},
    {"`DSprocMono` two summed, 16-bit", false, 2, kSampleFormatInt16},
    {"`DSprocMono` one channel, float", false, 1, kSampleFormatFloat32},
    {"`DSSproc` one channel, float", true, 1, kSampleFormatFloat32},
    {"`DSSproc` linked, 16-bit", true, 2, kSampleFormatInt16},
    {"`DSSproc` linked, float", true, 2, kSampleFormatFloat32},
};
constexpr int kPathCount = sizeof(kPaths) / sizeof(kPaths[0]);

// The two function pointers stay valid for the rest of the process because the library they come
// from is never unloaded.
struct Member {
    std::string label;
    DSProcessFunction* mono = nullptr;
    DSProcessFunction* linked = nullptr;
};

#if defined(_WIN32)
void* openLibrary(const char* path) { return reinterpret_cast<void*>(LoadLibraryA(path)); }
void* findSymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
constexpr const char* kLoader = "LoadLibrary, mingw build under wine";
#else
// RTLD_NOW makes an unresolved symbol fail here rather than inside a timed call; RTLD_LOCAL keeps
// the identically named entry points of several members out of the global symbol scope.
void* openLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void* findSymbol(void* library, const char* name) { return dlsym(library, name); }
constexpr const char* kLoader = "dlopen, native";
#endif

// "dist/linux/_ZD_LINUX_A.so" is A; "dist/windows-later/_ZD_GENERIC.dll" is "later GENERIC".
std::string memberLabel(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    std::string stem = path.substr(slash == std::string::npos ? 0 : slash + 1);
    // Cuts at the first dot of the file name, so "_ZD_LINUX_A.so.1" would still be labelled A.
    stem = stem.substr(0, stem.find('.'));
    if (stem.rfind("_ZD_LINUX_", 0) == 0) return stem.substr(10);
    if (stem.rfind("_ZD_", 0) == 0) stem = stem.substr(4);
    // A bare file name has no directory to take a release from, so the shortened stem stands
    // alone.
    if (slash == std::string::npos) return stem;
    const std::string dir = path.substr(0, slash);
    const size_t dirSlash = dir.find_last_of("/\\");
    std::string release = dir.substr(dirSlash == std::string::npos ? 0 : dirSlash + 1);
    // The hyphen is part of the prefix: "windows-later" becomes "later", while a plain "windows"
    // directory is kept and gives "windows GENERIC".
    if (release.rfind("windows-", 0) == 0) release = release.substr(8);
    return release + " " + stem;
}

// Returns false after printing the reason, and main then stops with status 1. The library handle
// is deliberately not kept in the member, so nothing can close it while its entry points are in
// use.
bool loadMember(const char* path, Member& m) {
    void* library = openLibrary(path);
    if (library == nullptr) {
        std::fprintf(stderr, "ds_bench: %s: cannot load\n", path);
        return false;
    }
    m.label = memberLabel(path);
    m.mono = reinterpret_cast<DSProcessFunction*>(findSymbol(library, "DSprocMono"));
    m.linked = reinterpret_cast<DSProcessFunction*>(findSymbol(library, "DSSproc"));
    if (m.mono == nullptr || m.linked == nullptr) {
        std::fprintf(stderr, "ds_bench: %s: DSprocMono or DSSproc missing\n", path);
        return false;
    }
    return true;
}

// Speech-like test signal: a voiced tone with a slow envelope, and bursts of high-passed noise that the
// detector reacts to. Deterministic, so that every run and every build sees the same samples.
struct Signal {
    std::vector<float> f[2];
    std::vector<int16_t> s[2];
};

// The noise seed runs on from the first channel into the second, so the channels carry different
// noise. A loudness of 0 yields silence, although products with a negative factor leave -0.0 in
// the float samples.
Signal makeSignal(int frames, double loudness) {
    Signal sig;
    uint32_t seed = 0x12345678u;
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // Reading the 32 bits as signed and dividing by 2^31 gives a value from -1 up to, but not
        // including, 1. The unsigned step above wraps modulo 2^32 by definition.
        return static_cast<double>(static_cast<int32_t>(seed)) / 2147483648.0;
    };
    for (int ch = 0; ch < 2; ++ch) {
        sig.f[ch].resize(frames);
        sig.s[ch].resize(frames);
        double previousNoise = 0.0;
        for (int i = 0; i < frames; ++i) {
            const double t = i / kRate;
            // The envelope factor moves between 0 and 0.5 three times a second. Adding ch shifts
            // the second channel's 180 Hz tone by one radian, so linked paths do not get two
            // identical tones.
            const double voice =
                0.25 * (1.0 + std::sin(2.0 * M_PI * 3.0 * t)) *
                (std::sin(2.0 * M_PI * 180.0 * t + ch) + 0.5 * std::sin(2.0 * M_PI * 540.0 * t));
            const double n = noise();
            // The difference of successive noise values removes the low frequencies. The integer
            // division opens the loud gate in every third stretch of 1500 frames: frames 1500 to
            // 2999 and 6000 to 7499 of an 8192-frame signal.
            const double hiss = ((i / 1500) % 3 == 1 ? 0.6 : 0.02) * (n - previousNoise);
            previousNoise = n;
            const double v = loudness * (voice + hiss);
            sig.f[ch][i] = static_cast<float>(v);
            // The 16-bit copy saturates where the float copy keeps its overshoot: a value of 1.0
            // scales to 32768 and is stored as 32767. Without the clamp the narrowing cast would
            // wrap loud samples to the opposite sign.
            sig.s[ch][i] = static_cast<int16_t>(std::clamp(std::lround(v * 32768.0), -32768l, 32767l));
        }
    }
    return sig;
}

struct Setup {
    ProcessParams params[2]; // listen off, on
    std::vector<float> table;
    // The entry points receive the address of this pointer, so the Setup must outlive every stream
    // built on it. A copied Setup would still point into the table of the one it was copied from;
    // a move keeps the vector's storage and so the pointer.
    const float* tableRef;
};

// The design library's defaults, as a host starts.
Setup makeSetup() {
    Setup s;
    DeessSettings settings;
    deess_default_settings(&settings, 48000.0);
    DeessDesign design;
    for (int listen = 0; listen < 2; ++listen) {
        settings.listen = listen;
        if (deess_design(&settings, &design, nullptr, 0) != DEESS_OK) std::abort();
        s.params[listen] = design.params;
    }
    // design holds the result of the last call, the one with listen on, and that table serves both
    // parameter sets.
    s.table.assign(design.table, design.table + DEESS_TABLE_SIZE);
    s.tableRef = s.table.data();
    return s;
}

ProcessState freshState() {
    ProcessState st;
    deess_init_state(&st);
    return st;
}

// Drives one path of one member through consecutive blocks, as a host's processing thread does.
struct Stream {
    // These pointers are borrowed: the member, path, parameters, table pointer and signal must
    // outlive the stream. None of them points into the stream itself, so it can be moved into a
    // vector.
    const Member* member = nullptr;
    const Path* path = nullptr;
    const ProcessParams* params = nullptr;
    const float* const* tableRef = nullptr;
    const Signal* input = nullptr;
    int block = 0;
    // Carried from call to call and not reset when offset wraps, so the repeated signal reaches
    // the member as one continuous stream.
    ProcessState state = freshState();
    int offset = 0;
    std::vector<float> outF[2];
    std::vector<int16_t> outS[2];

    // Gives benchmark() an empty placeholder for kernel cells; call() must not be used on it, as
    // its pointers are null.
    Stream() = default;
    Stream(const Member& m, const Path& p, const ProcessParams& pp, const float* const* t, const Signal* in,
           int b)
        : member(&m), path(&p), params(&pp), tableRef(t), input(in), block(b) {
        for (int ch = 0; ch < 2; ++ch) {
            outF[ch].assign(kSignalFrames, 0.0f);
            outS[ch].assign(kSignalFrames, 0);
        }
    }

    // One call of `frames` frames starting at `offset` in the signal (wrapping at its end).
    void call(int frames) {
        // Both entries are filled even for a one-channel path; the channel count passed to the
        // entry point says how many count. The sum of offset and frames must not exceed
        // kSignalFrames, since the wrap happens after the call and not within it.
        ChannelBuffer in[2], out[2];
        for (int ch = 0; ch < 2; ++ch) {
            const bool f = path->format == kSampleFormatFloat32;
            in[ch] = {f ? static_cast<void*>(const_cast<float*>(&input->f[ch][offset]))
                        : static_cast<void*>(const_cast<int16_t*>(&input->s[ch][offset])),
                      1, path->format, 0, 0};
            out[ch] = {f ? static_cast<void*>(&outF[ch][offset]) : static_cast<void*>(&outS[ch][offset]), 1,
                       path->format, 0, 0};
        }
        int32_t processed = 0;
        DSProcessFunction* entry = path->linkedEntry ? member->linked : member->mono;
        entry(in, path->channels, frames, out, 0, &processed, params, &state, tableRef);
        // With 64-frame blocks the last call starts at 8128 and brings offset to 8192, which wraps
        // to 0.
        offset = (offset + frames) % kSignalFrames;
    }

    void run(int frames) {
        for (int done = 0; done < frames; done += block)
            call(block);
    }
};

// The chain's longest loop-carried step, alone: widen the stored single, subtract, multiply, add, round to
// single, once a frame, called per block as a member is.
__attribute__((noinline)) void limitKernel(const float* x, float* y, int frames, float* memory, double w) {
    // Held in a local for the loop, because a store through y could alias *memory and oblige the
    // compiler to reload it each frame.
    float m = *memory;
    for (int i = 0; i < frames; ++i) {
        const double t = x[i];
        // Each result needs the previous m, so the frames cannot overlap and the time reflects
        // latency rather than throughput. With w at 0.99, a memory of 0 and an input of 1 give
        // 0.01.
        const double r = t + (static_cast<double>(m) - t) * w;
        m = static_cast<float>(r);
        y[i] = m;
    }
    *memory = m;
}

// The kernel's counterpart of Stream, with the same run() stepping, so both carry a call and an
// offset update per block. It reads the first float channel only.
struct KernelStream {
    const Signal* input;
    int block;
    float memory = 0.0f;
    int offset = 0;
    std::vector<float> out = std::vector<float>(kSignalFrames);

    void run(int frames) {
        for (int done = 0; done < frames; done += block) {
            limitKernel(&input->f[0][offset], &out[offset], block, &memory, 0.99);
            offset = (offset + block) % kSignalFrames;
        }
    }
};

using Clock = std::chrono::steady_clock;

// Divides by kRunFrames whatever the callable did, so the callable must process exactly that many
// frames.
template <typename F> double nsPerFrame(F&& run) {
    const auto t0 = Clock::now();
    run();
    const auto t1 = Clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / kRunFrames;
}

struct Figures {
    double median = 0, spread = 0; // spread: interquartile range over the median
};

// Takes the samples by value because it sorts them. They must not be empty, which the minimum of
// three repeats in main ensures. For 1.0, 1.1 and 1.2 the quartiles fall at 1.05 and 1.15, so the
// spread is 0.1 / 1.1, about 9%.
Figures summarize(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    auto at = [&v](double q) {
        // A fractional position is interpolated between its neighbours: 21 samples put the
        // quartiles exactly on indices 5 and 15, while 4 samples put the lower one at 0.75,
        // between the first two.
        const double pos = q * (v.size() - 1);
        const size_t lo = static_cast<size_t>(pos);
        const size_t hi = std::min(lo + 1, v.size() - 1);
        return v[lo] + (v[hi] - v[lo]) * (pos - lo);
    };
    Figures f;
    f.median = at(0.5);
    f.spread = (at(0.75) - at(0.25)) / f.median;
    return f;
}

std::string processorName() {
    unsigned regs[12] = {};
    unsigned a, b, c, d;
    // Leaf 0x80000000 reports the highest extended leaf; the brand string needs the three leaves
    // from 0x80000002 to 0x80000004, each giving 16 bytes in four registers.
    if (__get_cpuid(0x80000000u, &a, &b, &c, &d) == 0 || a < 0x80000004u) return "unknown processor";
    for (unsigned leaf = 0; leaf < 3; ++leaf)
        __get_cpuid(0x80000002u + leaf, &regs[leaf * 4], &regs[leaf * 4 + 1], &regs[leaf * 4 + 2],
                    &regs[leaf * 4 + 3]);
    // One byte more than the 48 copied, so the name is terminated even when the processor fills
    // all of them.
    char name[49] = {};
    std::memcpy(name, regs, 48);
    std::string s = name;
    // For an all-blank name the search returns npos, and the erase then empties the string.
    s.erase(0, s.find_first_not_of(' '));
    return s;
}

// A cell of the grid: one member, path, listen setting and block size, or the kernel at a block size.
struct Cell {
    int member; // -1: the limit kernel
    int path, listen, block;
    bool silence;
    std::vector<double> samples;
    Figures figures;
};

// Each table position must match exactly one cell, or the row would lose or gain a column. Silence
// cells exist only with listen off, so silence must be combined with listen 0.
void printRatioTable(const char* title, const std::vector<Member>& members, const std::vector<Cell>& cells,
                     const double* kernelAt, int listen, bool silence) {
    std::printf("\n### %s\n\n| path |", title);
    for (const Member& m : members)
        std::printf(" %s |", m.label.c_str());
    std::printf("\n|---|");
    for (size_t i = 0; i < members.size(); ++i)
        std::printf("---|");
    std::printf("\n");
    for (int p = 0; p < kPathCount; ++p) {
        std::printf("| %s |", kPaths[p].name);
        for (size_t m = 0; m < members.size(); ++m)
            for (const Cell& c : cells)
                if (c.member == static_cast<int>(m) && c.path == p && c.listen == listen &&
                    c.block == kSummaryBlock && c.silence == silence)
                    std::printf(" %.1fx |", c.figures.median / kernelAt[1]);
        std::printf("\n");
    }
}

int benchmark(const std::vector<Member>& members, int repeats) {
    const Setup setup = makeSetup();
    const Signal signal = makeSignal(kSignalFrames, 1.0);
    const Signal quiet = makeSignal(kSignalFrames, 0.0);

    // The three kernel cells come first, in the order of kBlockSizes; the kernelAt loop further
    // down reads them by that position.
    std::vector<Cell> cells;
    for (int b = 0; b < 3; ++b)
        cells.push_back({-1, 0, 0, kBlockSizes[b], false, {}, {}});
    // Members form the innermost loop, so the cells being compared with each other are timed one
    // right after another.
    for (int p = 0; p < kPathCount; ++p)
        for (int l = 0; l < 2; ++l)
            for (int b = 0; b < 3; ++b)
                for (size_t m = 0; m < members.size(); ++m)
                    cells.push_back({static_cast<int>(m), p, l, kBlockSizes[b], false, {}, {}});
    for (int p = 0; p < kPathCount; ++p)
        for (size_t m = 0; m < members.size(); ++m)
            cells.push_back({static_cast<int>(m), p, 0, kSummaryBlock, true, {}, {}});

    // streams and afterSignal run parallel to cells, which is why kernel cells push placeholders
    // into both. kernels is packed instead, and is walked with its own counter in cell order.
    std::vector<Stream> streams;
    std::vector<ProcessState> afterSignal;
    std::vector<KernelStream> kernels;
    for (const Cell& c : cells) {
        if (c.member < 0) {
            kernels.push_back({&signal, c.block});
            streams.emplace_back();
            afterSignal.emplace_back();
            continue;
        }
        Stream s(members[c.member], kPaths[c.path], setup.params[c.listen], &setup.tableRef, &signal,
                 c.block);
        // Warm: caches, branch predictors, and a state that has seen the signal.
        s.run(kRunFrames);
        afterSignal.push_back(s.state);
        // The input is switched only after warming up and saving the state, so the timed silence
        // follows the real signal.
        if (c.silence) s.input = &quiet;
        streams.push_back(std::move(s));
    }
    for (KernelStream& k : kernels)
        k.run(kRunFrames);

    // Every repeat visits every cell once, so all members share whatever the machine is doing meanwhile.
    for (int r = 0; r < repeats; ++r) {
        size_t k = 0;
        for (size_t i = 0; i < cells.size(); ++i) {
            if (cells[i].member < 0) {
                KernelStream& ks = kernels[k++];
                cells[i].samples.push_back(nsPerFrame([&] { ks.run(kRunFrames); }));
                continue;
            }
            // A run covers whole passes, so offset is back at 0 here. Ordinary cells carry their
            // state on from the previous repeat; the restore for silence happens before the clock
            // starts.
            Stream& s = streams[i];
            // The silence case always starts from the state the signal left.
            if (cells[i].silence) s.state = afterSignal[i];
            cells[i].samples.push_back(nsPerFrame([&] { s.run(kRunFrames); }));
        }
    }
    for (Cell& c : cells)
        c.figures = summarize(c.samples);

    double kernelAt[3];
    for (int b = 0; b < 3; ++b)
        kernelAt[b] = cells[b].figures.median;

    std::printf("## %s, %s\n\n", processorName().c_str(), kLoader);
    std::printf("Caller's x87 control word 0x%04x, MXCSR 0x%04x; %d repeats of %d frames per figure, members "
                "interleaved; spread is the interquartile range over the median.\n\n",
                readX87Control(), readMxcsr(), repeats, kRunFrames);
    std::printf(
        "Limit kernel (widen a stored single, subtract, multiply, add, round to single, loop-carried):");
    for (int b = 0; b < 3; ++b)
        std::printf(" %.2f ns a frame at %d-frame blocks (spread %.1f%%)%s", kernelAt[b], kBlockSizes[b],
                    100.0 * cells[b].figures.spread, b < 2 ? ";" : ".\n");

    printRatioTable("Ratio to the limit kernel, 256-frame blocks, listen off", members, cells, kernelAt, 0,
                    false);
    printRatioTable("Ratio to the limit kernel, 256-frame blocks, listen on", members, cells, kernelAt, 1,
                    false);
    printRatioTable("Ratio to the limit kernel, 256-frame blocks of silence just after a signal", members,
                    cells, kernelAt, 0, true);

    std::printf("\n### Every figure\n\n| member | path | listen | block | ns/frame | spread | frames/s | "
                "real-time factor at 48 kHz | ratio to kernel |\n|---|---|---|---|---|---|---|---|---|\n");
    for (const Cell& c : cells) {
        if (c.member < 0) continue;
        // Unlike the summary tables, each row is divided by the kernel at its own block size, so a
        // 64-frame row is compared with the kernel called every 64 frames.
        const int b = c.block == 64 ? 0 : c.block == 256 ? 1 : 2;
        const double ns = c.figures.median;
        // At 10 ns a frame this prints 1e+08 frames per second and a real-time factor of 2083,
        // that is 1e8 / 48000.
        std::printf("| %s | %s%s | %s | %d | %.2f | %.1f%% | %.3g | %.0f | %.2f |\n",
                    members[c.member].label.c_str(), kPaths[c.path].name, c.silence ? ", silence" : "",
                    c.listen ? "on" : "off", c.block, ns, 100.0 * c.figures.spread, 1e9 / ns,
                    1e9 / ns / kRate, ns / kernelAt[b]);
    }
    return 0;
}

// FNV-1a over raw bytes.
struct Digest {
    // Depends on byte order and position but not on how the bytes are split between calls to add.
    // The multiplication wraps modulo 2^64.
    uint64_t h = 0xcbf29ce484222325ull;
    void add(const void* p, size_t n) {
        const unsigned char* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i)
            h = (h ^ b[i]) * 0x100000001b3ull;
    }
};

// Every path in both listen settings, in blocks of irregular length: a signal, a loud one that clips,
// then silence long enough for the state to decay; every output sample and the state after every call.
// Each path twice: out of place on planar buffers, and in place on one interleaved buffer (stride 2 for
// two channels), as the tool and the Python module call it, whose blocks the overlap check schedules.
uint64_t digestPath(const Member& m, const Path& path, const ProcessParams& params,
                    const float* const* tableRef, const Signal* signals, int signalCount, bool inPlace,
                    uint16_t control) {
    // The caller's control word is put back after every call, so hashing and block scheduling run
    // under it and only the entry point sees the requested one.
    const uint16_t saved = readX87Control();
    // Built with no input and a block of 0, so run() must not be used on it: its loop would never
    // advance. Input and offset are set before each call() below.
    Stream s(m, path, params, tableRef, nullptr, 0);
    const int channels = path.channels;
    const bool f = path.format == kSampleFormatFloat32;
    std::vector<float> ioF(inPlace && f ? static_cast<size_t>(channels) * kSignalFrames : 0);
    std::vector<int16_t> ioS(inPlace && !f ? static_cast<size_t>(channels) * kSignalFrames : 0);
    Digest d;
    // Restarted for every path and member, so all of them see the same sequence of block lengths
    // and their hashes can be compared.
    uint32_t seed = 99;
    for (int k = 0; k < signalCount; ++k) {
        const Signal& sig = signals[k];
        s.input = &sig;
        // The last signal is played 12 times, 98304 frames or about two seconds at 48 kHz. The
        // state is never reset between signals or passes.
        for (int pass = 0; pass < (k == signalCount - 1 ? 12 : 1); ++pass) {
            // In-place processing overwrites its input, so the interleaved buffer is refilled
            // before each pass. Out of place, the inPlace condition ends the loop at once.
            for (int i = 0; i < kSignalFrames && inPlace; ++i)
                for (int ch = 0; ch < channels; ++ch) {
                    // Frame 3 of channel 1 in a two-channel buffer lands at index 7.
                    const size_t at = static_cast<size_t>(i) * channels + ch;
                    if (f)
                        ioF[at] = sig.f[ch][i];
                    else
                        ioS[at] = sig.s[ch][i];
                }
            for (int start = 0; start < kSignalFrames;) {
                seed = seed * 1664525u + 1013904223u;
                // The top ten bits give a length from 1 to 1024, cut to what remains of the pass,
                // so a block never crosses the end of the buffers.
                const int n = std::min<int>(1 + (seed >> 22), kSignalFrames - start);
                writeX87Control(control);
                if (inPlace) {
                    ChannelBuffer io[2];
                    for (int ch = 0; ch < 2; ++ch) {
                        // On a one-channel path the second entry points at the same sample as the
                        // first, which keeps it inside the buffer: start + 1 could lie past the
                        // end for a one-frame block at the last position.
                        const size_t at = static_cast<size_t>(start) * channels + (ch < channels ? ch : 0);
                        io[ch] = {f ? static_cast<void*>(&ioF[at]) : static_cast<void*>(&ioS[at]), channels,
                                  path.format, 0, 0};
                    }
                    int32_t processed = 0;
                    DSProcessFunction* entry = path.linkedEntry ? m.linked : m.mono;
                    entry(io, channels, n, io, 0, &processed, &params, &s.state, tableRef);
                } else {
                    s.offset = start;
                    s.call(n);
                }
                writeX87Control(saved);
                if (inPlace) {
                    const size_t at = static_cast<size_t>(start) * channels;
                    const size_t count = static_cast<size_t>(n) * channels;
                    if (f)
                        d.add(&ioF[at], count * sizeof(float));
                    else
                        d.add(&ioS[at], count * sizeof(int16_t));
                } else {
                    // Both channels and both formats are hashed whatever the path uses; buffers
                    // the calls leave untouched contribute their initial zeros.
                    for (int ch = 0; ch < 2; ++ch) {
                        d.add(&s.outF[ch][start], n * sizeof(float));
                        d.add(&s.outS[ch][start], n * sizeof(int16_t));
                    }
                }
                // Hashed as raw bytes after every block, so a changed state layout alters the hash
                // even where the audio is the same.
                d.add(&s.state, sizeof s.state);
                start += n;
            }
        }
    }
    return d.h;
}

int digest(const std::vector<Member>& members) {
    const Setup setup = makeSetup();
    // Silence must stay last, because digestPath repeats the final signal to let the state decay.
    const Signal signals[] = {makeSignal(kSignalFrames, 1.0), makeSignal(kSignalFrames, 4.0),
                              makeSignal(kSignalFrames, 0.0)};
    for (const uint16_t control : {kX87Control53, kX87Control64})
        for (const bool inPlace : {false, true})
            for (const Member& m : members) {
                std::printf("%s x87 %s%s:", m.label.c_str(), control == kX87Control53 ? "53" : "64",
                            inPlace ? " in place" : "");
                // Twelve hashes a line: six paths, each with listen off and then on.
                for (int p = 0; p < kPathCount; ++p)
                    for (int l = 0; l < 2; ++l)
                        std::printf(" %016" PRIx64, digestPath(m, kPaths[p], setup.params[l], &setup.tableRef,
                                                               signals, 3, inPlace, control));
                std::printf("\n");
            }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    int repeats = 21;
    bool digestMode = false;
    std::vector<Member> members;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--digest") == 0)
            digestMode = true;
        else if (std::strcmp(argv[i], "--repeats") == 0 && i + 1 < argc)
            repeats = std::max(3, std::atoi(argv[++i]));
        else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: ds_bench [--repeats N] [--digest] member-file...\n");
            return 2;
        } else {
            Member m;
            // Members are loaded as they are met, so their order on the command line becomes the
            // column order of the tables.
            if (!loadMember(argv[i], m)) return 1;
            members.push_back(m);
        }
    }
    if (members.empty()) {
        std::fprintf(stderr, "usage: ds_bench [--repeats N] [--digest] member-file...\n");
        return 2;
    }
    return digestMode ? digest(members) : benchmark(members, repeats);
}
