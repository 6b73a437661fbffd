// Reading and writing through libsndfile. Integer PCM wider than 16 bits is converted here, not by
// libsndfile, whose reading and writing scale factors differ (1/0x80000000 against 0x7FFFFFFF) and so do
// not give back the same integer; k / 2^31 is exact in single precision for every 24-bit sample k.
#include "job.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "atomic_file.h"
#include "report.h"

namespace deess {
namespace {

constexpr int kBlockFrames = 64 * DEESS_SETTLE_FRAMES; // whole stretches, so clip counts stay per stretch

enum class SamplePath { Int16, Int32, Float };

SamplePath pathFor(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
        return SamplePath::Int16;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
        return SamplePath::Int32;
    default:
        return SamplePath::Float;
    }
}

std::string describeFormat(const SF_INFO& info) {
    SF_FORMAT_INFO major{}, sub{};
    major.format = info.format & SF_FORMAT_TYPEMASK;
    sub.format = info.format & SF_FORMAT_SUBMASK;
    std::string text = sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 ? major.name : "?";
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &sub, sizeof sub) == 0) text += std::string(", ") + sub.name;
    return text;
}

// Left-justified 32-bit PCM as libsndfile hands it over, to the engine's float scale.
float toFloat(int32_t k) { return static_cast<float>(static_cast<double>(k) * 0x1p-31); }

// Back to left-justified PCM of the file's width: rounded to nearest, clamped to the integer range.
int32_t toInt(float v, int bits) {
    const double scale = bits == 24 ? 0x1p23 : 0x1p31;
    const double top = scale - 1.0;
    double x = std::nearbyint(static_cast<double>(v) * scale);
    if (!(x == x)) x = 0.0;
    x = std::clamp(x, -scale, top);
    const long long k = static_cast<long long>(x);
    return static_cast<int32_t>(bits == 24 ? k * 256 : k);
}

struct SndfileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

std::string stripped(const char* text) {
    std::string s = text ? text : "";
    // A failed system call reaches us as "System error : <strerror>"; the reason alone reads better.
    const std::string system = "System error : ";
    if (s.rfind(system, 0) == 0) s.erase(0, system.size());
    while (!s.empty() && (s.back() == '\n' || s.back() == '.'))
        s.pop_back();
    return s;
}

void computeFigures(const Stream& stream, const DeessDesign& design, const DeessSettings& settings,
                    Figures& f) {
    const std::vector<Stretch>& stretches = stream.stretches();
    f.thresholdDb = settings.thresholdDb;
    f.frequency = settings.frequency;
    f.rangeDb = settings.rangeDb;
    f.splitFrequency = design.splitFrequency;
    f.stretchSeconds = static_cast<double>(DEESS_SETTLE_FRAMES) / settings.sampleRate;
    float envelopePeak = 0.0f, minGain = 1.0f, outPeak[2] = {0.0f, 0.0f};
    double reducingFrames = 0, reductionSum = 0, allFrames = 0;
    f.levelDb.reserve(stretches.size());
    f.reductionDb.reserve(stretches.size());
    for (const Stretch& s : stretches) {
        envelopePeak = std::max(envelopePeak, s.envelopePeak);
        minGain = std::min(minGain, s.minGain);
        for (int c = 0; c < 2; ++c)
            outPeak[c] = std::max(outPeak[c], s.outputPeak[c]);
        const double heard = deess_heard_reduction_db(&design, s.minGain);
        f.levelDb.push_back(deess_detector_level_db(&design, s.envelopePeak));
        f.reductionDb.push_back(heard);
        allFrames += s.frames;
        if (-heard >= kReducingDb) {
            reducingFrames += s.frames;
            reductionSum += -heard * s.frames;
        }
    }
    f.detectorPeakDb = deess_detector_level_db(&design, envelopePeak);
    f.largestReductionDb = -deess_heard_reduction_db(&design, minGain);
    if (f.largestReductionDb == 0.0) f.largestReductionDb = 0.0; // no "-0" in the summary
    f.averageReductionDb = reducingFrames > 0 ? reductionSum / reducingFrames : 0.0;
    f.reducingShare = allFrames > 0 ? reducingFrames / allFrames : 0.0;
    for (int c = 0; c < stream.channels(); ++c) {
        f.outputPeakDb[c] =
            outPeak[c] > 0.0f ? 20.0 * std::log10(static_cast<double>(outPeak[c])) : -HUGE_VAL;
        f.clipped[c] = stream.clipped(c);
    }
}

// Bytes per frame of the uncompressed sample formats, or 0 where frames and bytes are not proportional.
long long frameBytes(const SF_INFO& info) {
    switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return info.channels;
    case SF_FORMAT_PCM_16:
        return 2LL * info.channels;
    case SF_FORMAT_PCM_24:
        return 3LL * info.channels;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 4LL * info.channels;
    case SF_FORMAT_DOUBLE:
        return 8LL * info.channels;
    default:
        return 0;
    }
}

// The frames a file's header promises where the file ends before them, or -1. libsndfile reads such a
// file as far as it goes and only notes the shortfall in its log, where the sample-data chunk's length
// from the header is followed by "(should be N)". The lengths a writer into a pipe puts there (0 and all
// ones) mean "unknown", not a promise.
long long promisedFrames(SNDFILE* file, const SF_INFO& info) {
    std::vector<char> log(16384);
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    const std::string text(log.data());
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        const bool wav = line.compare(first, 4, "data") == 0, aiff = line.compare(first, 4, "SSND") == 0;
        if ((!wav && !aiff) || line.find("(should be") == std::string::npos) continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const long long bytes = std::strtoll(line.c_str() + colon + 1, nullptr, 0);
        if (bytes <= 0 || bytes >= 0xFFFFFFFFLL) return -1;
        const long long perFrame = frameBytes(info);
        // An AIFF sound-data chunk starts with two words (offset and block size) before the samples.
        const long long samples = aiff ? bytes - 8 : bytes;
        return perFrame > 0 ? samples / perFrame : -1;
    }
    return -1;
}

} // namespace

DeessSettings makeSettings(const Overrides& o, double sampleRate) {
    DeessSettings s;
    deess_default_settings(&s, sampleRate);
    if (o.preset) deess_apply_preset(&s, o.preset);
    if (o.frequency) s.frequency = *o.frequency;
    if (o.bandwidth) s.bandwidth = *o.bandwidth;
    if (o.q) {
        s.q = *o.q;
        s.bandwidth = 0.0;
    }
    if (o.detection) s.detection = *o.detection;
    if (o.threshold) s.thresholdDb = *o.threshold;
    if (o.ratio) s.ratio = *o.ratio;
    if (o.range) s.rangeDb = *o.range;
    if (o.knee) s.kneeDb = *o.knee;
    if (o.attack) s.attackMs = *o.attack;
    if (o.release) s.releaseMs = *o.release;
    if (o.mode) s.mode = *o.mode;
    if (o.split) s.splitFrequency = *o.split;
    if (o.listen) s.listen = 1;
    return s;
}

std::string asOption(const Overrides& o, const std::string& message) {
    static const char* const settings[] = {"frequency", "bandwidth", "q",         "threshold",
                                           "ratio",     "range",     "knee",      "attack",
                                           "release",   "split",     "detection", "mode"};
    const size_t colon = message.find(':');
    if (colon == std::string::npos) return message;
    const std::string name = message.substr(0, colon);
    for (const char* setting : settings) {
        if (name != setting) continue;
        const auto typed = o.typed.find(name);
        return (typed != o.typed.end() ? typed->second : "--" + name) + message.substr(colon);
    }
    return message;
}

long long audioMicros(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return -1;
    sf_close(f);
    if (info.frames == SF_COUNT_MAX || info.samplerate <= 0) return -1;
    return static_cast<long long>(static_cast<double>(info.frames) * 1e6 / info.samplerate);
}

JobResult runJob(const JobOptions& options, const Member& member, const JobPlan& plan, Progress& progress) {
    JobResult result;
    result.plan = plan;
    const std::string& input = plan.input;
    const std::string& output = plan.output;
    auto fail = [&](const std::string& file, const std::string& reason) {
        result.error = file + ": " + reason;
        return result;
    };

    struct stat in {};
    if (stat(input.c_str(), &in) != 0) return fail(input, std::strerror(errno));
    if (S_ISDIR(in.st_mode)) return fail(input, "is a directory");
    if (access(input.c_str(), R_OK) != 0) return fail(input, std::strerror(errno));
    struct stat out {};
    if (!output.empty() && stat(output.c_str(), &out) == 0) {
        if (out.st_dev == in.st_dev && out.st_ino == in.st_ino)
            return fail(input, "the output " + output + " is the input itself");
        if (!options.force) return fail(output, "exists (use --force to replace it)");
        if (S_ISDIR(out.st_mode)) return fail(output, "is a directory");
    }

    SF_INFO info{};
    SndfilePtr source(sf_open(input.c_str(), SFM_READ, &info));
    if (!source) return fail(input, "not a readable audio file (" + stripped(sf_strerror(nullptr)) + ")");
    const long long promised = promisedFrames(source.get(), info);
    if (info.channels < 1 || info.channels > 2)
        return fail(input,
                    std::to_string(info.channels) + " channels: only mono and stereo files are supported");

    const DeessSettings settings = makeSettings(options.overrides, info.samplerate);
    DeessDesign design;
    char message[256];
    if (deess_design(&settings, &design, message, sizeof message) != DEESS_OK)
        return fail(input, asOption(options.overrides, message));

    // Every file this input writes exists (unnamed, or hidden) before the first sample is processed, so
    // that a folder that cannot take it fails the file at once, not after the audio.
    std::optional<AtomicFile> target, picture;
    SndfilePtr sink;
    if (!output.empty()) {
        target.emplace(output);
        if (target->fd() < 0) return fail(output, target->error());
        SF_INFO outInfo{};
        outInfo.samplerate = info.samplerate;
        outInfo.channels = info.channels;
        outInfo.format = info.format;
        sink.reset(sf_open_fd(target->fd(), SFM_WRITE, &outInfo, SF_FALSE));
        if (!sink)
            return fail(output, "cannot be written as " + describeFormat(info) + " (" +
                                    stripped(sf_strerror(nullptr)) + ")");
        // The float formats' peak chunk carries the time of writing: without it, the same input gives the
        // same bytes.
        sf_command(sink.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    }
    if (!plan.plot.empty()) {
        picture.emplace(plan.plot);
        if (picture->fd() < 0) return fail(plan.plot, picture->error());
    }

    const SamplePath path = pathFor(info.format);
    const int bits = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24 ? 24 : 32;
    const int channels = info.channels;
    Stream stream(member, design, channels, options.summed);
    std::vector<int16_t> shorts(path == SamplePath::Int16 ? kBlockFrames * channels : 0);
    std::vector<int32_t> ints(path == SamplePath::Int32 ? kBlockFrames * channels : 0);
    std::vector<float> floats(path != SamplePath::Int16 ? kBlockFrames * channels : 0);
    long long framesRead = 0, reportedMicros = 0;
    for (;;) {
        sf_count_t n = 0, written = 0;
        if (path == SamplePath::Int16) {
            n = sf_readf_short(source.get(), shorts.data(), kBlockFrames);
            if (n <= 0) break;
            stream.process(shorts.data(), static_cast<int>(n));
            if (sink) written = sf_writef_short(sink.get(), shorts.data(), n);
        } else if (path == SamplePath::Int32) {
            n = sf_readf_int(source.get(), ints.data(), kBlockFrames);
            if (n <= 0) break;
            for (sf_count_t i = 0; i < n * channels; ++i)
                floats[i] = toFloat(ints[i]);
            stream.process(floats.data(), static_cast<int>(n));
            if (sink) {
                for (sf_count_t i = 0; i < n * channels; ++i)
                    ints[i] = toInt(floats[i], bits);
                written = sf_writef_int(sink.get(), ints.data(), n);
            }
        } else {
            n = sf_readf_float(source.get(), floats.data(), kBlockFrames);
            if (n <= 0) break;
            stream.process(floats.data(), static_cast<int>(n));
            if (sink) written = sf_writef_float(sink.get(), floats.data(), n);
        }
        if (sink && written != n) return fail(output, "cannot write: " + stripped(sf_strerror(sink.get())));
        framesRead += n;
        const long long micros =
            static_cast<long long>(static_cast<double>(framesRead) * 1e6 / info.samplerate);
        progress.doneMicros += micros - reportedMicros;
        reportedMicros = micros;
    }
    // A file that ends early (a recorder that crashed, a copy cut short) is processed as far as it goes,
    // as other audio tools do; one that is damaged where the header says it is whole is refused.
    long long expected = promised;
    if (expected < 0 && info.frames != SF_COUNT_MAX && framesRead < info.frames) expected = info.frames;
    const bool truncated = expected > framesRead;
    const bool damaged = sf_error(source.get()) != SF_ERR_NO_ERROR;
    const std::string why = damaged ? " (" + stripped(sf_strerror(source.get())) + ")" : "";
    if (damaged && !truncated) return fail(input, "corrupt" + why);
    if (truncated)
        result.warning = input + ": truncated: " + std::to_string(framesRead) + " of " +
                         std::to_string(expected) + " frames present" + why + "; processed those";
    stream.finish();
    // Without a frame libsndfile leaves a FLAC output without even its header, and a float AIFF with a
    // header written for a peak chunk and rewritten shorter without one, its stale bytes read as frames.
    // An empty input deserves an empty but valid output: ask for the header now, and keep the peak chunk.
    if (sink && framesRead == 0) {
        if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC)
            sf_command(sink.get(), SFC_UPDATE_HEADER_NOW, nullptr, 0);
        else
            sf_command(sink.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_TRUE);
    }
    if (sink && sf_close(sink.release()) != 0) return fail(output, "cannot write");
    if (target && !target->commit(options.force)) return fail(output, target->error());

    Figures& f = result.figures;
    f.input = input;
    f.output = output;
    f.format = describeFormat(info);
    f.sampleRate = info.samplerate;
    f.channels = channels;
    f.frames = framesRead;
    f.framesExpected = truncated ? expected : -1;
    f.listen = settings.listen != 0;
    computeFigures(stream, design, settings, f);
    if (picture) {
        const std::string error = writeTextFile(*picture, plotSvg(f), options.force);
        if (!error.empty()) return fail(plan.plot, error);
    }
    result.ok = true;
    return result;
}

} // namespace deess
