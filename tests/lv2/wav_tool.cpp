// Float WAV files for the plugin tests, through libsndfile.
//   wav_tool write FILE CHANNELS RATE FRAMES [SILENCE]
//                                              the test signal as 32-bit float WAV, after SILENCE frames
//   wav_tool compare A B [TOLERANCE]           same rate, channels, frames and sample bits (or samples
//                                              within TOLERANCE of each other), or exit 1
//   wav_tool contains RECORDING B TOLERANCE    B appears in RECORDING (which a live host wrote, with
//                                              silence before and after) sample for sample, each within
//                                              TOLERANCE, or exit 1
//   wav_tool spoil IN BAD ZEROS                IN with NaN and infinities at a few samples as BAD, and
//                                              with zeros at the same samples as ZEROS
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "test_signal.h"

namespace {

// Returns 0 on success and 1 on failure, which main passes on as the exit status. The file holds
// frames + silence frames in total, so the signal itself is never shortened by the leading
// silence.
int writeFile(const char* path, int channels, int rate, long frames, long silence) {
    const lv2test::Signal s = lv2test::testSignal(channels, rate, static_cast<size_t>(frames), 21);
    // Zero-filled at full length, so the leading silence is simply the part the loop below leaves
    // untouched.
    std::vector<float> interleaved(static_cast<size_t>(frames + silence) * channels, 0.0f);
    // The signal is indexed by channel first, while libsndfile wants the channels of a frame side
    // by side. With 2 channels and 10 frames of silence, frame 3 of channel 1 lands at (10 + 3) *
    // 2 + 1 = 27.
    for (long i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            interleaved[(silence + i) * channels + c] = s[c][i];
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path, SFM_WRITE, &info);
    if (f == nullptr) {
        // With no handle to ask, a null argument makes libsndfile report the error of the failed
        // open.
        std::fprintf(stderr, "wav_tool: %s: %s\n", path, sf_strerror(nullptr));
        return 1;
    }
    const bool ok = sf_writef_float(f, interleaved.data(), frames + silence) == frames + silence;
    sf_close(f);
    return ok ? 0 : 1;
}

bool readFile(const char* path, SF_INFO& info, std::vector<float>& samples) {
    // libsndfile expects the format field to be zero when opening for reading; the open then fills
    // in the rest.
    info = {};
    SNDFILE* f = sf_open(path, SFM_READ, &info);
    if (f == nullptr) {
        std::fprintf(stderr, "wav_tool: %s: %s\n", path, sf_strerror(nullptr));
        return false;
    }
    samples.resize(static_cast<size_t>(info.frames) * info.channels);
    // The readf call counts frames, not single samples, so the buffer above needs frames *
    // channels floats.
    const bool ok = sf_readf_float(f, samples.data(), info.frames) == info.frames;
    sf_close(f);
    // libsndfile converts other encodings to float without complaint, which would make a bit
    // comparison meaningless. Only the sample encoding is checked here, not the container.
    if ((info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT) {
        std::fprintf(stderr, "wav_tool: %s: not 32-bit float samples\n", path);
        return false;
    }
    return ok;
}

bool writeSamples(const char* path, const SF_INFO& like, const std::vector<float>& samples) {
    SF_INFO info = like;
    SNDFILE* f = sf_open(path, SFM_WRITE, &info);
    if (f == nullptr) {
        std::fprintf(stderr, "wav_tool: %s: %s\n", path, sf_strerror(nullptr));
        return false;
    }
    const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / info.channels;
    const bool ok = sf_writef_float(f, samples.data(), frames) == frames;
    sf_close(f);
    return ok;
}

int spoilFile(const char* in, const char* bad, const char* zeros) {
    SF_INFO info;
    std::vector<float> samples;
    if (!readFile(in, info, samples)) return 1;
    std::vector<float> spoilt = samples;
    const float values[] = {NAN, INFINITY, -INFINITY, NAN};
    // The first sample, and others spread over the file and its channels.
    for (size_t k = 0; k < 4; ++k) {
        const size_t at = k == 0 ? 0 : (samples.size() * k / 4) | k % 2;
        if (at >= samples.size()) continue;
        spoilt[at] = values[k];
        samples[at] = 0.0f;
    }
    return writeSamples(bad, info, spoilt) && writeSamples(zeros, info, samples) ? 0 : 1;
}

int compareFiles(const char* a, const char* b, double tolerance) {
    SF_INFO ia, ib;
    std::vector<float> sa, sb;
    if (!readFile(a, ia, sa) || !readFile(b, ib, sb)) return 1;
    if (ia.samplerate != ib.samplerate || ia.channels != ib.channels || ia.frames != ib.frames) {
        std::printf("%s and %s differ in rate, channels or length\n", a, b);
        return 1;
    }
    long differing = 0;
    double largest = 0.0;
    for (size_t i = 0; i < sa.size(); ++i) {
        const double d = std::fabs(static_cast<double>(sa[i]) - sb[i]);
        if (d > largest) largest = d;
        // Without a positive tolerance the bits decide: 0.0 and -0.0 differ, and two NaNs with the
        // same bits match. With one, the negated test makes a NaN difference count as differing,
        // where d > tolerance would let it through.
        const bool differs =
            tolerance > 0.0 ? !(d <= tolerance) : std::memcmp(&sa[i], &sb[i], sizeof(float)) != 0;
        // The increment runs for each differing sample, but its old value is 0 just once, so one
        // position is printed and all are counted.
        if (differs && differing++ == 0)
            std::printf("first difference at frame %zu channel %zu: %.9g and %.9g\n", i / ia.channels,
                        i % ia.channels, sa[i], sb[i]);
    }
    if (tolerance > 0.0)
        std::printf("%ld frames x %d channels, %ld samples differ by more than %g (largest difference %g)\n",
                    static_cast<long>(ia.frames), ia.channels, differing, tolerance, largest);
    else
        std::printf("%ld frames x %d channels, %ld samples differ\n", static_cast<long>(ia.frames),
                    ia.channels, differing);
    return differing == 0 ? 0 : 1;
}

// The first frame with a sample other than zero, or the length.
size_t firstSound(const std::vector<float>& s, int channels) {
    // Any channel can end the silence: in stereo, index 7 gives frame 3. The division rounds down
    // to the whole frame, which keeps the channels aligned for the caller.
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] != 0.0f) return i / channels;
    return s.size() / channels;
}

int containsFile(const char* recording, const char* b, double tolerance) {
    SF_INFO ir, ib;
    std::vector<float> sr, sb;
    if (!readFile(recording, ir, sr) || !readFile(b, ib, sb)) return 1;
    if (ir.samplerate != ib.samplerate || ir.channels != ib.channels) {
        std::printf("%s and %s differ in rate or channels\n", recording, b);
        return 1;
    }
    // Silence in gives silence out, so the first sound of each marks the same frame.
    const size_t r0 = firstSound(sr, ir.channels), b0 = firstSound(sb, ib.channels);
    // B's own leading silence is left out of the match, but its trailing silence is not. If B has
    // 100 frames and starts sounding at frame 3, 97 frames are compared.
    const size_t frames = static_cast<size_t>(ib.frames) - b0;
    // An entirely silent B is refused, as it would match with nothing compared. A silent recording
    // fails too, since r0 is then its length and at least one frame is still needed.
    if (b0 == static_cast<size_t>(ib.frames) || r0 + frames > static_cast<size_t>(ir.frames)) {
        std::printf("%s does not hold all of %s\n", recording, b);
        return 1;
    }
    double largest = 0.0;
    for (size_t i = 0; i < frames * ib.channels; ++i)
        largest = std::max(largest, std::fabs(double(sr[r0 * ir.channels + i]) - sb[b0 * ib.channels + i]));
    std::printf("%zu frames from frame %zu: largest difference %.3g\n", frames, r0, largest);
    return largest <= tolerance ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if ((argc == 6 || argc == 7) && std::strcmp(argv[1], "write") == 0)
        return writeFile(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atol(argv[5]),
                         argc == 7 ? std::atol(argv[6]) : 0);
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "compare") == 0)
        return compareFiles(argv[2], argv[3], argc == 5 ? std::atof(argv[4]) : 0.0);
    if (argc == 5 && std::strcmp(argv[1], "spoil") == 0) return spoilFile(argv[2], argv[3], argv[4]);
    if (argc == 5 && std::strcmp(argv[1], "contains") == 0)
        return containsFile(argv[2], argv[3], std::atof(argv[4]));
    std::fprintf(stderr,
                 "usage: %s write FILE CHANNELS RATE FRAMES [SILENCE] | compare A B [TOLERANCE] | spoil IN "
                 "BAD ZEROS | contains "
                 "RECORDING B "
                 "TOLERANCE\n",
                 argv[0]);
    return 2;
}
