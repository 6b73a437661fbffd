// Reading and writing through libsndfile, on a reader and a writer thread beside the engine. Integer PCM
// wider than 16 bits is converted by the tool (pcm.h), not by libsndfile, whose reading and writing scale
// factors differ (1/0x80000000 against 0x7FFFFFFF) and so do not give back the same integer.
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
#include "figures.h"
#include "pcm.h"
#include "pipeline.h"
#include "report.h"
#include "wav_stream.h"

namespace deess {
namespace {

// Whole stretches, so clip counts stay per stretch; large enough that handing a block from thread to thread
// costs nothing beside its processing.
constexpr int kBlockFrames = 256 * DEESS_SETTLE_FRAMES;
// Blocks in flight between the three threads: enough that none waits on another's momentary stall.
constexpr int kBlocks = 6;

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
    // A failed system call reaches us as "System error : <strerror>"; the reason alone reads better.
    const std::string system = "System error : ";
    if (s.rfind(system, 0) == 0) s.erase(0, system.size());
    while (!s.empty() && (s.back() == '\n' || s.back() == '.'))
        s.pop_back();
    return s;
}

std::string logText(SNDFILE* file) {
    std::vector<char> log(16384);
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    return std::string(log.data());
}

// The lines of libsndfile's log that describe the sample-data chunk ("data : N" or "SSND : N").
std::vector<std::string> dataChunkLines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        const size_t first = line.find_first_not_of(' ');
        if (first != std::string::npos &&
            (line.compare(first, 4, "data") == 0 || line.compare(first, 4, "SSND") == 0))
            lines.push_back(line.substr(first));
        at = end + 1;
    }
    return lines;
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
// from the header is followed by "(should be N)".
long long promisedFrames(const std::string& log, const SF_INFO& info) {
    for (const std::string& line : dataChunkLines(log)) {
        const size_t colon = line.find(':');
        if (line.find("(should be") == std::string::npos || colon == std::string::npos) continue;
        const long long bytes = std::strtoll(line.c_str() + colon + 1, nullptr, 10);
        const long long perFrame = frameBytes(info);
        if (bytes <= 0 || perFrame <= 0) return -1;
        // An AIFF sound-data chunk starts with two words (offset and block size) before the samples.
        return (line.compare(0, 4, "SSND") == 0 ? bytes - 8 : bytes) / perFrame;
    }
    return -1;
}

int bytesPerSample(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return 1;
    case SF_FORMAT_PCM_16:
        return 2;
    case SF_FORMAT_PCM_24:
        return 3;
    case SF_FORMAT_DOUBLE:
        return 8;
    default:
        return 4;
    }
}

// A WAV written into a pipe cannot give its sizes: ffmpeg writes 0xFFFFFFFF, others 0, sox the largest
// whole number of frames below 0x7FFFF000 bytes. Such a file is read to its end, not refused as cut short.
bool sizeUnknown(const std::string& log, const SF_INFO& info) {
    const int major = info.format & SF_FORMAT_TYPEMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) return false;
    const unsigned long long blockAlign = static_cast<unsigned long long>(bytesPerSample(info.format)) *
                                          static_cast<unsigned>(std::max(info.channels, 1));
    for (const std::string& line : dataChunkLines(log)) {
        if (line.compare(0, 4, "data") != 0) continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        char* end = nullptr;
        const unsigned long long size = std::strtoull(line.c_str() + colon + 1, &end, 10);
        if (end == line.c_str() + colon + 1) continue;
        if (size == 0xFFFFFFFFull || size == 0 || size == 0x7FFFF000ull / blockAlign * blockAlign)
            return true;
    }
    return false;
}

// Where the processed samples go: a file through libsndfile, or standard output.
class Sink {
public:
    virtual ~Sink() = default;
    virtual bool write(const int16_t* samples, int frames) = 0;
    virtual bool write(const int32_t* samples, int frames) = 0;
    virtual bool write(const float* samples, int frames) = 0;
    virtual bool close() = 0;
    virtual std::string error() = 0;
};

class SndfileSink : public Sink {
public:
    explicit SndfileSink(SNDFILE* file) : file_(file) {}
    ~SndfileSink() override {
        if (file_) sf_close(file_);
    }
    bool write(const int16_t* s, int n) override { return sf_writef_short(file_, s, n) == n; }
    bool write(const int32_t* s, int n) override { return sf_writef_int(file_, s, n) == n; }
    bool write(const float* s, int n) override { return sf_writef_float(file_, s, n) == n; }
    bool close() override {
        const int status = sf_close(file_);
        file_ = nullptr;
        return status == 0;
    }
    std::string error() override { return stripped(sf_strerror(file_)); }

private:
    SNDFILE* file_;
};

class WavStreamSink : public Sink {
public:
    WavStreamSink(int fd, int rate, int channels, WavSample sample) : writer_(fd, rate, channels, sample) {}
    bool write(const int16_t* s, int n) override { return writer_.write(s, n); }
    bool write(const int32_t* s, int n) override { return writer_.write(s, n); }
    bool write(const float* s, int n) override { return writer_.write(s, n); }
    bool close() override { return writer_.finish(); }
    std::string error() override { return writer_.error(); }

private:
    WavStreamWriter writer_;
};

struct StreamType {
    const char* name;
    int major;
};
constexpr StreamType kStreamTypes[] = {
    {"wav", SF_FORMAT_WAV}, {"flac", SF_FORMAT_FLAC}, {"ogg", SF_FORMAT_OGG}, {"au", SF_FORMAT_AU}};

} // namespace

// The options apply in the table's order, so that a Q given anywhere on the line replaces the bandwidth.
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

std::string asOption(const Overrides& o, const std::string& message) {
    const size_t colon = message.find(':');
    const int id = colon == std::string::npos ? -1 : deess_setting_by_name(message.substr(0, colon).c_str());
    if (id < 0) return message;
    // A bandwidth of 0 hands the band to the Q: where the user typed that and no Q, the Q's complaint is
    // about what they typed.
    if (id == DEESS_SETTING_Q && !o.typed.count(DEESS_SETTING_Q) && o.typed.count(DEESS_SETTING_BANDWIDTH))
        return o.typed.at(DEESS_SETTING_BANDWIDTH) + ": 0 leaves the band to --q, which is not given (" +
               message + ")";
    const auto typed = o.typed.find(id);
    return (typed != o.typed.end() ? typed->second : std::string("--") + deess_setting_info(id)->option) +
           message.substr(colon);
}

long long audioMicros(const std::string& path) {
    if (path == "-") return -1; // opening it would consume standard input
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return -1;
    sf_close(f);
    if (info.frames == SF_COUNT_MAX || info.samplerate <= 0) return -1;
    return static_cast<long long>(static_cast<double>(info.frames) * 1e6 / info.samplerate);
}

const char* const* streamTypeNames() {
    static const char* const names[] = {"wav", "flac", "ogg", "au", nullptr};
    return names;
}

bool isStreamType(const std::string& name) {
    for (const StreamType& t : kStreamTypes)
        if (name == t.name) return true;
    return false;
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
    const bool fromStdin = input == "-", toStdout = output == "-";

    struct stat in {};
    if (!fromStdin) {
        if (stat(input.c_str(), &in) != 0) return fail(input, std::strerror(errno));
        if (S_ISDIR(in.st_mode)) return fail(input, "is a directory");
        if (access(input.c_str(), R_OK) != 0) return fail(input, std::strerror(errno));
    }
    struct stat out {};
    if (!output.empty() && !toStdout && stat(output.c_str(), &out) == 0) {
        if (!fromStdin && out.st_dev == in.st_dev && out.st_ino == in.st_ino)
            return fail(input, "the output " + output + " is the input itself");
        if (!options.force) return fail(output, "exists (use --force to replace it)");
        if (S_ISDIR(out.st_mode)) return fail(output, "is a directory");
    }

    SF_INFO info{};
    SndfilePtr source(fromStdin ? sf_open_fd(STDIN_FILENO, SFM_READ, &info, SF_FALSE)
                                : sf_open(input.c_str(), SFM_READ, &info));
    if (!source) return fail(input, "not a readable audio file (" + stripped(sf_strerror(nullptr)) + ")");
    const std::string log = logText(source.get());
    const bool unknownSize = sizeUnknown(log, info);
    const long long promised = unknownSize ? -1 : promisedFrames(log, info);
    if (info.channels < 1 || info.channels > 2)
        return fail(input,
                    std::to_string(info.channels) + " channels: only mono and stereo files are supported");

    const DeessSettings settings = makeSettings(options.overrides, info.samplerate);
    DeessDesign design;
    char message[256];
    if (deess_design(&settings, &design, message, sizeof message) != DEESS_OK)
        return fail(input, asOption(options.overrides, message));
    result.note = movedDefaults(options.overrides, settings, design, input);

    const SamplePath path = pathFor(info.format);
    const int bits = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24 ? 24 : 32;
    const int channels = info.channels;

    // Every file this input writes exists (unnamed, or hidden) before the first sample is processed, so
    // that a folder that cannot take it fails the file at once, not after the audio.
    std::unique_ptr<AtomicFile> target;
    std::unique_ptr<Sink> sink;
    SNDFILE* sinkFile = nullptr; // the sink's libsndfile handle, where it has one
    if (output.empty()) {
        // An analysis run: nothing is written.
    } else if (toStdout && options.streamType == "wav") {
        // 8-bit input goes out as 16-bit and double as float: the samples the engine gave, unrounded.
        const WavSample sample = path == SamplePath::Int16   ? WavSample::Int16
                                 : path == SamplePath::Float ? WavSample::Float32
                                 : bits == 24                ? WavSample::Int24
                                                             : WavSample::Int32;
        sink = std::make_unique<WavStreamSink>(STDOUT_FILENO, info.samplerate, channels, sample);
    } else {
        SF_INFO outInfo{};
        outInfo.samplerate = info.samplerate;
        outInfo.channels = channels;
        outInfo.format = info.format;
        if (toStdout) {
            int major = 0;
            for (const StreamType& t : kStreamTypes)
                if (options.streamType == t.name) major = t.major;
            outInfo.format =
                major | (major == SF_FORMAT_OGG ? SF_FORMAT_VORBIS : info.format & SF_FORMAT_SUBMASK);
            if (!sf_format_check(&outInfo))
                return fail(output, "standard output cannot carry " + describeFormat(info) + " samples as " +
                                        options.streamType + " (--type wav can)");
        } else {
            target = std::make_unique<AtomicFile>(output);
            if (target->fd() < 0) return fail(output, target->error());
        }
        SNDFILE* file = sf_open_fd(toStdout ? STDOUT_FILENO : target->fd(), SFM_WRITE, &outInfo, SF_FALSE);
        if (!file)
            return fail(output, "cannot be written as " + describeFormat(outInfo) + " (" +
                                    stripped(sf_strerror(nullptr)) + ")");
        // The float formats' peak chunk carries the time of writing: without it, the same input gives the
        // same bytes.
        sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
        sink = std::make_unique<SndfileSink>(file);
        sinkFile = file;
    }
    std::optional<AtomicFile> picture;
    if (!plan.plot.empty()) {
        picture.emplace(plan.plot);
        if (picture->fd() < 0) return fail(plan.plot, picture->error());
    }

    Stream stream(member, design, channels, settings.stereo, settings.delta != 0);
    FigureTally tally(design, stream.detectors());
    std::vector<Block> blocks(kBlocks);
    for (Block& b : blocks) {
        b.shorts.resize(path == SamplePath::Int16 ? kBlockFrames * channels : 0);
        b.ints.resize(path == SamplePath::Int32 ? kBlockFrames * channels : 0);
        b.floats.resize(path != SamplePath::Int16 ? kBlockFrames * channels : 0);
    }
    long long framesRead = 0, framesProcessed = 0, reportedMicros = 0;
    PipelineStages stages;
    stages.read = [&](Block& b) -> int {
        sf_count_t n = 0;
        if (path == SamplePath::Int16) {
            n = sf_readf_short(source.get(), b.shorts.data(), kBlockFrames);
        } else if (path == SamplePath::Int32) {
            n = sf_readf_int(source.get(), b.ints.data(), kBlockFrames);
            for (sf_count_t i = 0; i < n * channels; ++i)
                b.floats[i] = toFloat(b.ints[i]);
        } else {
            n = sf_readf_float(source.get(), b.floats.data(), kBlockFrames);
        }
        // A read that fails ends the stream like its end: what was read is still processed and written,
        // and whether the file was cut short or damaged is decided after.
        if (n <= 0) return 0;
        framesRead += n;
        return static_cast<int>(n);
    };
    stages.process = [&](Block& b) {
        if (path == SamplePath::Int16)
            stream.process(b.shorts.data(), b.frames);
        else
            stream.process(b.floats.data(), b.frames);
        for (const Stretch& s : stream.stretches())
            tally.add(s);
        stream.clearStretches();
        framesProcessed += b.frames;
        const long long micros =
            static_cast<long long>(static_cast<double>(framesProcessed) * 1e6 / info.samplerate);
        progress.doneMicros += micros - reportedMicros;
        reportedMicros = micros;
    };
    stages.write = [&](Block& b) {
        if (!sink) return true;
        if (path == SamplePath::Int16) return sink->write(b.shorts.data(), b.frames);
        if (path == SamplePath::Float) return sink->write(b.floats.data(), b.frames);
        for (int i = 0; i < b.frames * channels; ++i)
            b.ints[i] = toInt(b.floats[i], bits);
        return sink->write(b.ints.data(), b.frames);
    };
    const bool flowed = runPipeline(stages, blocks);
    if (!flowed) return fail(output, "cannot write: " + sink->error());
    // A file that ends early (a recorder that crashed, a copy cut short) is processed as far as it goes,
    // as other audio tools do; one that is damaged where the header says it is whole is refused.
    long long expected = promised;
    if (expected < 0 && !unknownSize && info.frames != SF_COUNT_MAX && framesRead < info.frames)
        expected = info.frames;
    const bool truncated = expected > framesRead;
    const bool damaged = sf_error(source.get()) != SF_ERR_NO_ERROR;
    const std::string why = damaged ? " (" + stripped(sf_strerror(source.get())) + ")" : "";
    if (damaged && !truncated) return fail(input, "corrupt" + why);
    if (truncated)
        result.warning = input + ": truncated: " + std::to_string(framesRead) + " of " +
                         std::to_string(expected) + " frames present" + why + "; processed those";
    stream.finish();
    for (const Stretch& s : stream.stretches())
        tally.add(s);
    // Without a frame libsndfile leaves a FLAC output without even its header, and a float AIFF with a
    // header written for a peak chunk and rewritten shorter without one, its stale bytes read as frames.
    // An empty input deserves an empty but valid output: ask for the header now, and keep the peak chunk.
    if (sinkFile && framesRead == 0) {
        if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC)
            sf_command(sinkFile, SFC_UPDATE_HEADER_NOW, nullptr, 0);
        else
            sf_command(sinkFile, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_TRUE);
    }
    if (sink && !sink->close()) return fail(output, "cannot write: " + sink->error());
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
    tally.fill(settings, channels, f);
    for (int c = 0; c < channels; ++c)
        f.clipped[c] = stream.clipped(c);
    if (picture) {
        const std::string error = writeTextFile(*picture, plotSvg(f), options.force);
        if (!error.empty()) return fail(plan.plot, error);
    }
    result.ok = true;
    return result;
}

} // namespace deess
