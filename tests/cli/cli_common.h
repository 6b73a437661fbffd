// Helpers of the command-line tests: files written and read with libsndfile, the program started as a
// process, and the engine reached only through a dlopen'ed member.
#pragma once

#include <dirent.h>
#include <dlfcn.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "deess_design.h"
#include "deess_settings.h"

namespace cli {

// ---- files and processes -------------------------------------------------------------------------------

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// A fresh directory per test, under the build tree (or CLI_WORK_DIR, so that two runs can go side by side).
inline std::string freshDir(const std::string& name) {
    const char* work = std::getenv("CLI_WORK_DIR");
    const std::string dir = std::string(work && *work ? work : CLI_WORK_DIR) + "/" + name;
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
    return dir;
}

// Every entry of a directory (temporaries included) with its bytes.
inline std::map<std::string, std::string> listing(const std::string& dir) {
    std::map<std::string, std::string> entries;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") entries[name] = readBytes(dir + "/" + name);
        }
        closedir(d);
    }
    return entries;
}

struct Run {
    int status = -1; // exit status; -1 when the program died of a signal
    int signal = 0;  // the signal it died of
    std::string out, err;
};

// The program under test: the built one, or the one named by DEESS_EXE (the sanitized build).
inline const char* program() {
    const char* exe = std::getenv("DEESS_EXE");
    return exe && *exe ? exe : DEESS_EXE;
}

inline Run deess(const std::vector<std::string>& args, const std::string& dir) {
    std::string command = "'" + std::string(program()) + "'";
    for (const std::string& a : args)
        command += " '" + a + "'";
    const std::string out = dir + "/../stdout.txt", err = dir + "/../stderr.txt";
    command += " >'" + out + "' 2>'" + err + "'";
    const int raw = std::system(command.c_str());
    Run r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = readBytes(out);
    r.err = readBytes(err);
    return r;
}

// ---- audio files -----------------------------------------------------------------------------------------

// Samples as the engine sees them (floats at full scale 1) and as the file holds them (left-justified ints).
struct Audio {
    int rate = 48000;
    int channels = 1;
    int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    std::vector<int32_t> ints; // PCM: the file's integers, right-justified (16-bit: -32768..32767)
    std::vector<float> floats; // float files
    bool isFloat() const { return (format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT; }
    int bits() const {
        switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_16:
            return 16;
        case SF_FORMAT_PCM_24:
            return 24;
        case SF_FORMAT_PCM_32:
            return 32;
        default:
            return 0;
        }
    }
    size_t frames() const { return (isFloat() ? floats.size() : ints.size()) / channels; }
};

inline void writeAudio(const std::string& path, const Audio& a) {
    SF_INFO info{};
    info.samplerate = a.rate;
    info.channels = a.channels;
    info.format = a.format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    REQUIRE_MESSAGE(f, sf_strerror(nullptr));
    if (a.isFloat()) {
        sf_writef_float(f, a.floats.data(), static_cast<sf_count_t>(a.frames()));
    } else {
        std::vector<int32_t> left(a.ints.size());
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = static_cast<int32_t>(uint32_t(a.ints[i]) << (32 - a.bits()));
        sf_writef_int(f, left.data(), static_cast<sf_count_t>(a.frames()));
    }
    // Without a frame libsndfile writes no FLAC header at all unless asked to.
    if (a.frames() == 0 && (a.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC)
        sf_command(f, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    sf_close(f);
}

inline Audio readAudio(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    REQUIRE_MESSAGE(f, path << ": " << sf_strerror(nullptr));
    Audio a;
    a.rate = info.samplerate;
    a.channels = info.channels;
    a.format = info.format;
    // Read to the end, whatever the header says: a file cut short holds fewer frames than it promises,
    // and an empty FLAC gives its length as unknown.
    const sf_count_t block = 65536;
    for (sf_count_t n = 1; n > 0;) {
        if (a.isFloat()) {
            const size_t at = a.floats.size();
            a.floats.resize(at + block * a.channels);
            n = std::max<sf_count_t>(0, sf_readf_float(f, a.floats.data() + at, block));
            a.floats.resize(at + n * a.channels);
        } else {
            const size_t at = a.ints.size();
            a.ints.resize(at + block * a.channels);
            n = std::max<sf_count_t>(0, sf_readf_int(f, a.ints.data() + at, block));
            a.ints.resize(at + n * a.channels);
        }
    }
    if (!a.isFloat() && a.bits() > 0)
        for (int32_t& v : a.ints)
            v >>= 32 - a.bits();
    sf_close(f);
    return a;
}

// A voice-like test signal: a 150 Hz vowel throughout, and sibilant bursts (tones between 5 and 8 kHz with
// noise) where burst(t) is true. Peak about level; the bursts are louder in the detection band.
inline std::vector<double> voice(int rate, size_t frames, double level,
                                 const std::function<bool(double)>& burst, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::vector<double> x(frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        double v = 0;
        for (int k = 1; k <= 6; ++k)
            v += std::sin(2 * M_PI * 150.0 * k * t) / (2.0 * k);
        double s = 0;
        if (burst(t)) {
            s = 0.5 * std::sin(2 * M_PI * 5500 * t) + 0.6 * std::sin(2 * M_PI * 6300 * t + 1) +
                0.4 * std::sin(2 * M_PI * 7700 * t + 2) +
                0.3 * (static_cast<double>(rng()) / 4294967296.0 - 0.5);
        }
        x[i] = level * (0.5 * v + s) / 1.6;
    }
    return x;
}

inline Audio makeAudio(int format, int channels, const std::vector<double>& left,
                       const std::vector<double>& right, int rate = 48000) {
    Audio a;
    a.rate = rate;
    a.channels = channels;
    a.format = format;
    const double scale = a.isFloat() ? 1.0 : std::ldexp(1.0, a.bits() - 1);
    for (size_t i = 0; i < left.size(); ++i) {
        for (int c = 0; c < channels; ++c) {
            const double v = c == 0 ? left[i] : right[i];
            if (a.isFloat())
                a.floats.push_back(static_cast<float>(v));
            else
                a.ints.push_back(static_cast<int32_t>(std::lround(std::clamp(v * scale, -scale, scale - 1))));
        }
    }
    return a;
}

inline const auto always = [](double) { return true; };
inline const auto never = [](double) { return false; };

// ---- the engine, called directly ------------------------------------------------------------------------

struct Engine {
    void* handle = dlopen(MEMBER_A, RTLD_NOW | RTLD_LOCAL);
    DSProcessFunction* mono = reinterpret_cast<DSProcessFunction*>(dlsym(handle, "DSprocMono"));
    DSProcessFunction* stereo = reinterpret_cast<DSProcessFunction*>(dlsym(handle, "DSSproc"));
};
inline const Engine& engine() {
    static const Engine e;
    REQUIRE_MESSAGE((e.mono && e.stereo), MEMBER_A " does not export both entry points");
    return e;
}

// How the test runs two channels and what it outputs.
struct Way {
    int stereo = DEESS_STEREO_LINKED;
    bool delta = false;
};

// What a host following the library's stream rule produces: one call per 64-frame stretch from the
// stream's start, the state settled after each. Unlinked: each channel alone through DSprocMono with a
// state of its own. Delta: the input minus that, held to the format's range.
template <typename Sample>
inline void processStream(std::vector<Sample>& samples, int channels, Way way, const DeessDesign& design,
                          int32_t format) {
    const std::vector<Sample> dry = samples;
    const bool unlinked = channels == 2 && way.stereo == DEESS_STEREO_UNLINKED;
    for (int pass = 0; pass < (unlinked ? 2 : 1); ++pass) {
        ProcessState state;
        deess_init_state(&state);
        const float* table = design.table;
        const int frames = static_cast<int>(samples.size() / channels);
        for (int at = 0; at < frames; at += DEESS_SETTLE_FRAMES) {
            const int n = std::min<int>(DEESS_SETTLE_FRAMES, frames - at);
            Sample* p = samples.data() + static_cast<size_t>(at) * channels + pass;
            ChannelBuffer io[2] = {{p, channels, format, 0, 0}, {p + 1, channels, format, 0, 0}};
            int32_t done = 0;
            const bool linked = channels == 2 && way.stereo == DEESS_STEREO_LINKED;
            (linked ? engine().stereo : engine().mono)(io, unlinked ? 1 : channels, n, io, 0, &done,
                                                       &design.params, &state, &table);
            if (n == DEESS_SETTLE_FRAMES) deess_settle_state(&design, &state);
        }
    }
    if (!way.delta) return;
    for (size_t i = 0; i < samples.size(); ++i) {
        if constexpr (sizeof(Sample) == 2)
            samples[i] = static_cast<Sample>(std::clamp(int(dry[i]) - int(samples[i]), -32768, 32767));
        else
            samples[i] = std::clamp(dry[i] - samples[i], -1.0f, kOutputCeiling);
    }
}

inline DeessDesign designFor(int rate, const std::function<void(DeessSettings&)>& tweak) {
    DeessSettings s;
    deess_default_settings(&s, rate);
    tweak(s);
    DeessDesign d;
    char message[256];
    REQUIRE_MESSAGE(deess_design(&s, &d, message, sizeof message) == DEESS_OK, message);
    return d;
}

// The expected output file: 16-bit through the engine's 16-bit path; wider integers as k / 2^(bits-1)
// through the float path and back rounded to nearest and clamped; floats as they are.
inline Audio expected(const Audio& in, Way way, const DeessDesign& design) {
    Audio out = in;
    if (in.isFloat()) {
        processStream(out.floats, in.channels, way, design, kSampleFormatFloat32);
    } else if (in.bits() == 16) {
        std::vector<int16_t> s(in.ints.begin(), in.ints.end());
        processStream(s, in.channels, way, design, kSampleFormatInt16);
        out.ints.assign(s.begin(), s.end());
    } else {
        const double scale = std::ldexp(1.0, in.bits() - 1);
        std::vector<float> f(in.ints.size());
        for (size_t i = 0; i < f.size(); ++i)
            f[i] = static_cast<float>(in.ints[i] / scale);
        processStream(f, in.channels, way, design, kSampleFormatFloat32);
        for (size_t i = 0; i < f.size(); ++i)
            out.ints[i] = static_cast<int32_t>(std::clamp(std::nearbyint(f[i] * scale), -scale, scale - 1));
    }
    return out;
}

inline size_t firstDifference(const Audio& a, const Audio& b) {
    const size_t n = std::min(a.ints.size() + a.floats.size(), b.ints.size() + b.floats.size());
    for (size_t i = 0; i < n; ++i) {
        const bool same =
            a.isFloat() ? std::memcmp(&a.floats[i], &b.floats[i], 4) == 0 : a.ints[i] == b.ints[i];
        if (!same) return i;
    }
    return a.ints.size() + a.floats.size() == b.ints.size() + b.floats.size() ? SIZE_MAX : n;
}

} // namespace cli
