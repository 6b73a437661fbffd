// A whole sound file read into memory for the benchmarks that run the engine over it: 16-bit (and 8-bit)
// PCM as 16-bit samples, the engine's 16-bit path, everything else as floats; interleaved.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

struct FileSamples {
    int rate = 0, channels = 0;
    int64_t frames = 0;
    bool shorts = false; // the samples are in s16, else in f32
    std::vector<int16_t> s16;
    std::vector<float> f32;
};

// False with the reason where the file cannot be read. asFloat reads 16-bit files as floats too.
inline bool readFileSamples(const char* path, FileSamples& out, std::string& error, bool asFloat = false) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path, SFM_READ, &info);
    if (f == nullptr) {
        error = std::string(path) + ": " + sf_strerror(nullptr);
        return false;
    }
    const int sub = info.format & SF_FORMAT_SUBMASK;
    out.rate = info.samplerate;
    out.channels = info.channels;
    out.frames = info.frames;
    out.shorts = !asFloat && (sub == SF_FORMAT_PCM_16 || sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_U8);
    const size_t samples = static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels);
    if (out.shorts) {
        out.s16.resize(samples);
        sf_readf_short(f, out.s16.data(), info.frames);
    } else {
        out.f32.resize(samples);
        sf_readf_float(f, out.f32.data(), info.frames);
    }
    sf_close(f);
    return true;
}
