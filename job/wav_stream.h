// WAV into a pipe, where the sizes cannot be filled in afterwards: the header says both the RIFF and the
// data chunk sizes are unknown (0xFFFFFFFF), the form ffmpeg writes into a pipe, and a reader takes the
// samples to the end of the stream. libsndfile refuses to write WAV to anything it cannot seek. Where the
// descriptor is a regular file after all (standard output sent to a file), the real sizes are written
// into the header at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace deess {

enum class WavSample { Int16, Int24, Int32, Float32 };

// The 44-byte header: RIFF, a plain fmt chunk (PCM, or IEEE float), and the data chunk's start.
std::string wavStreamHeader(int sampleRate, int channels, WavSample sample);

class WavStreamWriter {
public:
    WavStreamWriter(int fd, int sampleRate, int channels, WavSample sample);
    // Interleaved frames: 16-bit samples, left-justified 32-bit integers (24-bit keeps the top three
    // bytes), or floats, as the writer's sample kind wants.
    bool write(const int16_t* samples, int frames);
    bool write(const int32_t* samples, int frames);
    bool write(const float* samples, int frames);
    // A stream without a single frame still gets its header. With headerOffset >= 0 (the descriptor is a
    // regular file the header starts at, written without O_APPEND), the sizes are then filled in, and the
    // data padded to an even length as RIFF wants, where they fit in 32 bits.
    bool finish(long long headerOffset = -1);
    // Why the last write failed: "closed by its reader" (EPIPE) or "cannot write: <reason>".
    const std::string& error() const { return error_; }

private:
    bool put(const char* bytes, size_t size);
    bool data(const char* bytes, size_t size); // put, counted as sample data

    int fd_;
    int channels_;
    WavSample sample_;
    bool headerWritten_ = false;
    std::string header_;
    std::vector<char> bytes_;
    unsigned long long dataBytes_ = 0;
    std::string error_;
};

} // namespace deess
