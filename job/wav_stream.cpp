// Little-endian throughout, byte by byte, so the bytes are the same on any host.
#include "wav_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace deess {
namespace {

// Only the low 16 bits of v are kept, which lets put32 pass its halves through here. The low half
// goes first, so 0x11223344 comes out as 44 33 22 11.
void put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

int bytesPerSample(WavSample sample) {
    switch (sample) {
    case WavSample::Int16:
        return 2;
    case WavSample::Int24:
        return 3;
    default:
        return 4;
    }
}

constexpr uint32_t kUnknownSize = 0xFFFFFFFF;

} // namespace

// For 48000 Hz, two channels and Int24, width is 3, blockAlign 6, the byte rate 288000 and the bit
// depth 24. Every field keeps its place whatever the format, and finish() relies on this to find
// the two sizes again.
std::string wavStreamHeader(int sampleRate, int channels, WavSample sample) {
    const uint32_t width = static_cast<uint32_t>(bytesPerSample(sample));
    const uint32_t blockAlign = width * static_cast<uint32_t>(channels);
    std::string h = "RIFF";
    put32(h, kUnknownSize);
    h += "WAVEfmt ";
    put32(h, 16);
    put16(h, sample == WavSample::Float32 ? 3 : 1); // IEEE float, or integer PCM
    put16(h, static_cast<uint32_t>(channels));
    put32(h, static_cast<uint32_t>(sampleRate));
    put32(h, static_cast<uint32_t>(sampleRate) * blockAlign);
    put16(h, blockAlign);
    put16(h, width * 8);
    h += "data";
    put32(h, kUnknownSize);
    return h;
}

WavStreamWriter::WavStreamWriter(int fd, int sampleRate, int channels, WavSample sample)
    : fd_(fd), channels_(channels), sample_(sample), header_(wavStreamHeader(sampleRate, channels, sample)) {}

bool WavStreamWriter::put(const char* bytes, size_t size) {
    // The header goes out with the first samples, so a run that fails before any audio writes nothing.
    if (!headerWritten_) {
        // Set before the nested put, which would otherwise find the flag still clear and call
        // itself without end.
        headerWritten_ = true;
        if (!put(header_.data(), header_.size())) return false;
    }
    while (size > 0) {
        const ssize_t n = ::write(fd_, bytes, size);
        // A signal that interrupts the write before any byte has gone out is no failure: the same
        // bytes are tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A return of 0 sets no errno, so EIO stands in for it. The value is saved before the
            // string building below can change errno.
            const int why = n < 0 ? errno : EIO;
            error_ =
                why == EPIPE ? "closed by its reader" : std::string("cannot write: ") + std::strerror(why);
            return false;
        }
        // A pipe may take only part of the buffer, so the loop goes on from the first byte not yet
        // written.
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool WavStreamWriter::data(const char* bytes, size_t size) {
    // Counted only once the whole block is out. The header goes through put alone and so never
    // enters dataBytes_, which finish() turns into the data size.
    if (!put(bytes, size)) return false;
    dataBytes_ += size;
    return true;
}

bool WavStreamWriter::finish(long long headerOffset) {
    // An empty put is enough to send the header, since its own write loop has nothing to do.
    if (!headerWritten_ && !put(nullptr, 0)) return false;
    if (headerOffset < 0) return true;
    const bool odd = (dataBytes_ & 1) != 0;
    if (odd && !data("", 1)) return false;
    // The pad byte counts in the RIFF size but not in the data size. 4 is "WAVE", 24 the fmt chunk
    // with its 8-byte head, 8 the data chunk's head. Three data bytes give data = 3 and riff = 40,
    // in a file of 48 bytes.
    const unsigned long long data = dataBytes_ - (odd ? 1 : 0), riff = 4 + 24 + 8 + data + (odd ? 1 : 0);
    if (riff > 0xFFFFFFFFull) return true; // too long for RIFF's sizes: left unknown, as in a pipe
    std::string riffSize, dataSize;
    put32(riffSize, static_cast<uint32_t>(riff));
    put32(dataSize, static_cast<uint32_t>(data));
    // The RIFF size sits 4 bytes into the header and the data size in its last 4 bytes, from 40.
    // pwrite leaves the descriptor's own position at the end of the audio.
    if (pwrite(fd_, riffSize.data(), 4, headerOffset + 4) != 4 ||
        pwrite(fd_, dataSize.data(), 4, headerOffset + 40) != 4) {
        error_ = std::string("cannot write: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool WavStreamWriter::write(const int16_t* samples, int frames) {
    const size_t count = static_cast<size_t>(frames) * channels_;
    bytes_.resize(count * 2);
    for (size_t i = 0; i < count; ++i) {
        const uint16_t v = static_cast<uint16_t>(samples[i]);
        bytes_[2 * i] = static_cast<char>(v & 0xFF);
        bytes_[2 * i + 1] = static_cast<char>(v >> 8);
    }
    return data(bytes_.data(), bytes_.size());
}

bool WavStreamWriter::write(const int32_t* samples, int frames) {
    const size_t count = static_cast<size_t>(frames) * channels_;
    // Int24 starts the inner loop at b = 1: 0x12345678 goes out as 56 34 12 and the low byte 78 is
    // dropped. Int32 starts at 0 and keeps all four.
    const int width = bytesPerSample(sample_);
    bytes_.resize(count * width);
    char* out = bytes_.data();
    for (size_t i = 0; i < count; ++i) {
        const uint32_t v = static_cast<uint32_t>(samples[i]);
        // A 24-bit sample is the top three bytes of the left-justified word.
        for (int b = 4 - width; b < 4; ++b)
            *out++ = static_cast<char>((v >> (8 * b)) & 0xFF);
    }
    return data(bytes_.data(), bytes_.size());
}

bool WavStreamWriter::write(const float* samples, int frames) {
    const size_t count = static_cast<size_t>(frames) * channels_;
    bytes_.resize(count * 4);
    for (size_t i = 0; i < count; ++i) {
        uint32_t v;
        // Copies the float's bits without converting its value: 1.0f is 0x3F800000 and goes out as
        // 00 00 80 3F.
        std::memcpy(&v, &samples[i], sizeof v);
        for (int b = 0; b < 4; ++b)
            bytes_[4 * i + b] = static_cast<char>((v >> (8 * b)) & 0xFF);
    }
    return data(bytes_.data(), bytes_.size());
}

} // namespace deess
