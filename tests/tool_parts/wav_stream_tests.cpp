// The pipe's WAV header byte for byte, and what libsndfile reads back from a stream the writer made.
#include <doctest/doctest.h>
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wav_stream.h"

TEST_CASE("the stream header says both sizes are unknown") {
    // 48 kHz stereo 24-bit: block align 6, 288000 bytes a second.
    const unsigned char expected[44] = {'R', 'I', 'F',  'F',  0xFF, 0xFF, 0xFF, 0xFF, 'W',  'A',  'V',
                                        'E', 'f', 'm',  't',  ' ',  16,   0,    0,    0,    1,    0,
                                        2,   0,   0x80, 0xBB, 0,    0,    0x00, 0x65, 0x04, 0,    6,
                                        0,   24,  0,    'd',  'a',  't',  'a',  0xFF, 0xFF, 0xFF, 0xFF};
    const std::string h = deess::wavStreamHeader(48000, 2, deess::WavSample::Int24);
    // The size must match before the memcmp, which would otherwise read past a shorter header. In
    // the expected bytes, numbers are little-endian: 48000 is 0xBB80, stored as 80 BB, and 288000
    // is 0x00046500, stored as 00 65 04 00.
    REQUIRE(h.size() == sizeof expected);
    CHECK(std::memcmp(h.data(), expected, sizeof expected) == 0);
    // Float samples carry the IEEE float tag, 3.
    const std::string f = deess::wavStreamHeader(44100, 1, deess::WavSample::Float32);
    // Byte 20 is the low byte of the format tag and byte 34 that of the bits per sample.
    CHECK(f[20] == 3);
    CHECK(f[34] == 32);
}

TEST_CASE("libsndfile reads every sample kind back from the stream, to its end") {
    const int frames = 1000, channels = 2;
    std::vector<int16_t> shorts(frames * channels);
    std::vector<int32_t> ints(frames * channels);
    std::vector<float> floats(frames * channels);
    for (int i = 0; i < frames * channels; ++i) {
        // The ramp starts at -30000 and passes the 16-bit maximum at i = 1697, where 32789 wraps
        // to -32747, so both signs and large jumps occur.
        shorts[i] = static_cast<int16_t>(i * 37 - 30000);
        // The product is taken in unsigned arithmetic because it overflows, which would be
        // undefined for signed integers. It also fills the low byte, so the 24-bit case has
        // something to lose.
        ints[i] = static_cast<int32_t>(static_cast<uint32_t>(i) * 2654435761u);
        // Values run from -100/128 to 100/128; dividing by a power of two is exact, which allows
        // the bitwise comparison below.
        floats[i] = static_cast<float>(i % 201 - 100) / 128.0f;
    }
    struct Case {
        deess::WavSample sample;
        int subformat;
    };
    const Case cases[] = {{deess::WavSample::Int16, SF_FORMAT_PCM_16},
                          {deess::WavSample::Int24, SF_FORMAT_PCM_24},
                          {deess::WavSample::Int32, SF_FORMAT_PCM_32},
                          {deess::WavSample::Float32, SF_FORMAT_FLOAT}};
    for (const Case& c : cases) {
        CAPTURE(c.subformat);
        // mkstemp overwrites the template, so each case needs a fresh copy.
        char path[] = "/tmp/deess-stream-XXXXXX";
        const int fd = mkstemp(path);
        REQUIRE(fd >= 0);
        deess::WavStreamWriter w(fd, 48000, channels, c.sample);
        // In two pieces, as blocks arrive.
        for (int half = 0; half < 2; ++half) {
            // An index in samples, not frames: 0 for the first half, 1 * 1000 / 2 * 2 = 1000 for
            // the second. The write calls below take a frame count, 500 each time.
            const int at = half * frames / 2 * channels;
            // The pointer type selects the overload; 24-bit and 32-bit output both start from the
            // same 32-bit integers.
            const bool ok = c.sample == deess::WavSample::Int16     ? w.write(shorts.data() + at, frames / 2)
                            : c.sample == deess::WavSample::Float32 ? w.write(floats.data() + at, frames / 2)
                                                                    : w.write(ints.data() + at, frames / 2);
            REQUIRE(ok);
        }
        REQUIRE(w.finish());
        close(fd);

        SF_INFO info{};
        SNDFILE* f = sf_open(path, SFM_READ, &info);
        REQUIRE(f);
        CHECK(info.samplerate == 48000);
        CHECK(info.channels == channels);
        CHECK((info.format & SF_FORMAT_SUBMASK) == c.subformat);
        CHECK(info.frames == frames);
        if (c.sample == deess::WavSample::Int16) {
            std::vector<int16_t> back(frames * channels);
            CHECK(sf_readf_short(f, back.data(), frames) == frames);
            CHECK(back == shorts);
        } else if (c.sample == deess::WavSample::Float32) {
            std::vector<float> back(frames * channels);
            CHECK(sf_readf_float(f, back.data(), frames) == frames);
            // Compares bits, so even a changed sign of zero would show.
            CHECK(std::memcmp(back.data(), floats.data(), back.size() * sizeof(float)) == 0);
        } else {
            std::vector<int32_t> back(frames * channels), expected = ints;
            CHECK(sf_readf_int(f, back.data(), frames) == frames);
            // libsndfile returns 24-bit samples in the upper bits of an int with the low byte
            // zero. The writer is expected to cut the low byte off without rounding: 0x9E3779B1
            // comes back as 0x9E377900.
            if (c.sample == deess::WavSample::Int24)
                for (int32_t& v : expected)
                    v = static_cast<int32_t>(static_cast<uint32_t>(v) & 0xFFFFFF00u);
            CHECK(back == expected);
        }
        sf_close(f);
        unlink(path);
    }
}

TEST_CASE("a stream without frames is still a header") {
    char path[] = "/tmp/deess-stream-XXXXXX";
    const int fd = mkstemp(path);
    deess::WavStreamWriter w(fd, 8000, 1, deess::WavSample::Int16);
    // With no write call before it, finish itself has to make sure that the header goes out.
    REQUIRE(w.finish());
    // Seeking to the end returns the file size, which must be the header's 44 bytes and nothing
    // more.
    CHECK(lseek(fd, 0, SEEK_END) == 44);
    close(fd);
    unlink(path);
}
