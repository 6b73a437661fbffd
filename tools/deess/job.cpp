// Reading and writing through libsndfile; integer PCM wider than 16 bits is converted by pcm.h, not by
// libsndfile.
#include "job.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "atomic_file.h"
#include "pcm.h"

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

struct SndfileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

std::string stripped(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '.'))
        s.pop_back();
    return s;
}

// The figures of one detector's meters, or with both (unlinked stereo) of the louder level and the deeper
// reduction in each stretch.
Figures::Detector detectorFigures(const std::vector<Stretch>& stretches, const DeessDesign& design, int from,
                                  int to) {
    DetectorSums sums;
    for (const Stretch& s : stretches)
        sums.add(s, design, from, to);
    return sums.figures(design);
}

void computeFigures(const Stream& stream, const DeessDesign& design, const DeessSettings& settings,
                    Figures& f) {
    const std::vector<Stretch>& stretches = stream.stretches();
    f.thresholdDb = settings.thresholdDb;
    f.frequency = settings.frequency;
    f.rangeDb = settings.rangeDb;
    f.splitFrequency = design.splitFrequency;
    f.stereo = settings.stereo;
    f.delta = settings.delta != 0;
    f.detectors = stream.detectors();
    f.stretchSeconds = static_cast<double>(DEESS_SETTLE_FRAMES) / settings.sampleRate;
    float outPeak[2] = {0.0f, 0.0f};
    f.levelDb.reserve(stretches.size());
    f.reductionDb.reserve(stretches.size());
    for (const Stretch& s : stretches) {
        for (int c = 0; c < 2; ++c)
            outPeak[c] = std::max(outPeak[c], s.outputPeak[c]);
        float envelope = s.envelopePeak[0], gain = s.minGain[0];
        if (f.detectors == 2) {
            envelope = std::max(envelope, s.envelopePeak[1]);
            gain = std::min(gain, s.minGain[1]);
        }
        f.levelDb.push_back(deess_detector_level_db(&design, envelope));
        f.reductionDb.push_back(deess_heard_reduction_db(&design, gain));
    }
    const Figures::Detector all = detectorFigures(stretches, design, 0, f.detectors);
    f.detectorPeakDb = all.detectorPeakDb;
    f.largestReductionDb = all.largestReductionDb;
    f.averageReductionDb = all.averageReductionDb;
    f.reducingShare = all.reducingShare;
    for (int d = 0; d < f.detectors; ++d)
        f.perDetector[d] = f.detectors == 2 ? detectorFigures(stretches, design, d, d + 1) : all;
    for (int c = 0; c < stream.channels(); ++c) {
        f.outputPeakDb[c] =
            outPeak[c] > 0.0f ? 20.0 * std::log10(static_cast<double>(outPeak[c])) : -HUGE_VAL;
        f.clipped[c] = stream.clipped(c);
    }
}

// libsndfile reads a file cut short as far as it goes and only notes the shortfall in its log, where the
// sample-data chunk's length from the header is followed by "(should be N)".
bool cutShort(SNDFILE* file) {
    std::vector<char> log(16384);
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    std::string text(log.data());
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        const size_t first = line.find_first_not_of(' ');
        const bool dataChunk = first != std::string::npos &&
                               (line.compare(first, 4, "data") == 0 || line.compare(first, 4, "SSND") == 0);
        if (dataChunk && line.find("(should be") != std::string::npos) return true;
        at = end + 1;
    }
    return false;
}

} // namespace

// The options apply in the table's order, so that a Q given anywhere on the line replaces the bandwidth.
void DetectorSums::add(const Stretch& s, const DeessDesign& design, int from, int to) {
    float envelope = 0.0f, gain = 1.0f;
    for (int d = from; d < to; ++d) {
        envelope = std::max(envelope, s.envelopePeak[d]);
        gain = std::min(gain, s.minGain[d]);
    }
    envelopePeak = std::max(envelopePeak, envelope);
    minGain = std::min(minGain, gain);
    const double heard = deess_heard_reduction_db(&design, gain);
    allFrames += s.frames;
    if (-heard >= kReducingDb) {
        reducingFrames += s.frames;
        reductionSum += -heard * s.frames;
    }
}

Figures::Detector DetectorSums::figures(const DeessDesign& design) const {
    Figures::Detector f;
    f.detectorPeakDb = deess_detector_level_db(&design, envelopePeak);
    f.largestReductionDb = -deess_heard_reduction_db(&design, minGain);
    if (f.largestReductionDb == 0.0) f.largestReductionDb = 0.0; // no "-0" in the summary
    f.averageReductionDb = reducingFrames > 0 ? reductionSum / reducingFrames : 0.0;
    f.reducingShare = allFrames > 0 ? reducingFrames / allFrames : 0.0;
    return f;
}

DeessSettings makeSettings(const Overrides& o, double sampleRate) {
    DeessSettings s;
    deess_default_settings(&s, sampleRate);
    if (o.preset) deess_apply_preset(&s, o.preset);
    for (const auto& [id, value] : o.values)
        deess_setting_set(&s, id, value, nullptr, 0);
    return s;
}

namespace {

// A default the file's rate had to move (one the user left alone), said in one line: the value it had
// and the one used, with the split that follows from it. Nothing when no default moved.
std::string movedDefaults(const Overrides& o, const DeessSettings& used, const DeessDesign& design,
                          const std::string& input) {
    const DeessSettings nominal = makeSettings(o, 192000.0);
    std::string moved;
    for (int id = 0; id < deess_setting_count(); ++id) {
        const DeessSettingInfo& r = *deess_setting_info(id);
        const double was = deess_setting_get(&nominal, id), is = deess_setting_get(&used, id);
        if (!(r.flags & DEESS_SETTING_RATE_DEFAULT) || o.values.count(id) || was == is) continue;
        char from[64], to[64];
        deess_setting_format(id, was, from, sizeof from);
        deess_setting_format(id, is, to, sizeof to);
        moved += std::string(moved.empty() ? "" : ", ") + r.name + " " + from + " -> " + to + " (" +
                 r.defaultNote + ")";
    }
    if (moved.empty()) return "";
    char rate[32], split[64] = "";
    std::snprintf(rate, sizeof rate, "%g", used.sampleRate);
    if (design.splitFrequency > 0.0)
        std::snprintf(split, sizeof split, "; split %.0f Hz", design.splitFrequency);
    return input + ": at " + rate + " Hz the default " + moved + split;
}

} // namespace

long long countFrames(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return -1;
    sf_close(f);
    return info.frames == SF_COUNT_MAX ? -1 : info.frames;
}

JobResult runJob(const JobOptions& options, const Member& member, const std::string& input,
                 const std::string& output, Progress& progress) {
    JobResult result;
    auto fail = [&](const std::string& file, const std::string& reason) {
        result.error = file + ": " + reason;
        return result;
    };

    struct stat in {};
    if (stat(input.c_str(), &in) != 0) return fail(input, std::strerror(errno));
    if (S_ISDIR(in.st_mode)) return fail(input, "is a directory");
    if (access(input.c_str(), R_OK) != 0) return fail(input, std::strerror(errno));
    struct stat out {};
    if (stat(output.c_str(), &out) == 0) {
        if (out.st_dev == in.st_dev && out.st_ino == in.st_ino)
            return fail(input, "the output " + output + " is the input itself");
        if (!options.force) return fail(output, "exists (use --force to replace it)");
        if (S_ISDIR(out.st_mode)) return fail(output, "is a directory");
    }

    SF_INFO info{};
    SndfilePtr source(sf_open(input.c_str(), SFM_READ, &info));
    if (!source) return fail(input, "not a readable audio file (" + stripped(sf_strerror(nullptr)) + ")");
    if (cutShort(source.get())) return fail(input, "truncated: the file ends inside its sample data");
    if (info.channels < 1 || info.channels > 2)
        return fail(input,
                    std::to_string(info.channels) + " channels: only mono and stereo files are supported");

    const DeessSettings settings = makeSettings(options.overrides, info.samplerate);
    DeessDesign design;
    char message[256];
    if (deess_design(&settings, &design, message, sizeof message) != DEESS_OK) return fail(input, message);
    result.note = movedDefaults(options.overrides, settings, design, input);

    AtomicFile target(output);
    if (target.fd() < 0) return fail(output, target.error());
    SF_INFO outInfo{};
    outInfo.samplerate = info.samplerate;
    outInfo.channels = info.channels;
    outInfo.format = info.format;
    SndfilePtr sink(sf_open_fd(target.fd(), SFM_WRITE, &outInfo, SF_FALSE));
    if (!sink)
        return fail(output, "cannot be written as " + describeFormat(info) + " (" +
                                stripped(sf_strerror(nullptr)) + ")");

    // The float formats' peak chunk carries the time of writing: without it, the same input gives the same
    // bytes.
    sf_command(sink.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);

    const SamplePath path = pathFor(info.format);
    const int bits = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24 ? 24 : 32;
    const int channels = info.channels;
    Stream stream(member, design, channels, settings.stereo, settings.delta != 0);
    std::vector<int16_t> shorts(path == SamplePath::Int16 ? kBlockFrames * channels : 0);
    std::vector<int32_t> ints(path == SamplePath::Int32 ? kBlockFrames * channels : 0);
    std::vector<float> floats(path != SamplePath::Int16 ? kBlockFrames * channels : 0);
    long long framesRead = 0;
    for (;;) {
        sf_count_t n = 0, written = 0;
        if (path == SamplePath::Int16) {
            n = sf_readf_short(source.get(), shorts.data(), kBlockFrames);
            if (n <= 0) break;
            stream.process(shorts.data(), static_cast<int>(n));
            written = sf_writef_short(sink.get(), shorts.data(), n);
        } else if (path == SamplePath::Int32) {
            n = sf_readf_int(source.get(), ints.data(), kBlockFrames);
            if (n <= 0) break;
            for (sf_count_t i = 0; i < n * channels; ++i)
                floats[i] = pcmToFloat(ints[i]);
            stream.process(floats.data(), static_cast<int>(n));
            for (sf_count_t i = 0; i < n * channels; ++i)
                ints[i] = floatToPcm(floats[i], bits);
            written = sf_writef_int(sink.get(), ints.data(), n);
        } else {
            n = sf_readf_float(source.get(), floats.data(), kBlockFrames);
            if (n <= 0) break;
            stream.process(floats.data(), static_cast<int>(n));
            written = sf_writef_float(sink.get(), floats.data(), n);
        }
        if (written != n) return fail(output, "cannot write (" + stripped(sf_strerror(sink.get())) + ")");
        framesRead += n;
        progress.done += n;
    }
    const bool shortfall = info.frames != SF_COUNT_MAX && framesRead < info.frames;
    const std::string frames = std::to_string(framesRead) + " of " + std::to_string(info.frames) + " frames";
    if (sf_error(source.get()) != SF_ERR_NO_ERROR) {
        const std::string why = stripped(sf_strerror(source.get()));
        return fail(input, shortfall ? "truncated or corrupt after " + frames + " (" + why + ")"
                                     : "corrupt (" + why + ")");
    }
    if (shortfall) return fail(input, "truncated: only " + frames + " could be read");
    stream.finish();
    if (sf_close(sink.release()) != 0) return fail(output, "cannot write");
    if (!target.commit(options.force)) return fail(output, target.error());

    Figures& f = result.figures;
    f.input = input;
    f.output = output;
    f.format = describeFormat(info);
    f.sampleRate = info.samplerate;
    f.channels = channels;
    f.frames = framesRead;
    computeFigures(stream, design, settings, f);
    result.ok = true;
    return result;
}

} // namespace deess
