// Reading and writing through libsndfile, on a reader and a writer thread beside the engine. Integer PCM
// wider than 16 bits is converted by the tool (pcm.h), not by libsndfile, whose reading and writing scale
// factors differ (1/0x80000000 against 0x7FFFFFFF) and so do not give back the same integer.
#include "job.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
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
#include <thread>
#include <vector>

#include "deess_frequency.h"
#include "figures.h"
#include "output_format.h"
#include "pcm.h"
#include "pipeline.h"
#include "report.h"
#include "target.h"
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
    // fd: the file's descriptor when it is a file to be synced at the end, else -1.
    SndfileSink(SNDFILE* file, int fd) : file_(file), fd_(fd) {}
    ~SndfileSink() override {
        if (file_) sf_close(file_);
    }
    bool write(const int16_t* s, int n) override { return written(sf_writef_short(file_, s, n) == n); }
    bool write(const int32_t* s, int n) override { return written(sf_writef_int(file_, s, n) == n); }
    bool write(const float* s, int n) override { return written(sf_writef_float(file_, s, n) == n); }
    bool close() override {
        const int status = sf_close(file_);
        file_ = nullptr;
        return status == 0;
    }
    std::string error() override {
        const std::string why = stripped(sf_strerror(file_));
        return why == std::strerror(EPIPE) ? "closed by its reader" : "cannot write: " + why;
    }

private:
    // The file is synced before its rename; starting the write-back as the blocks come, without waiting
    // for it, leaves that sync only the last blocks instead of the whole file.
    bool written(bool ok) {
        if (ok && fd_ >= 0 && ++blocks_ % kBlocksPerWriteBack == 0)
            sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
        return ok;
    }
    static constexpr int kBlocksPerWriteBack = 16;
    SNDFILE* file_;
    int fd_;
    int blocks_ = 0;
};

// The 16-bit path's samples go out widened exactly, as libsndfile widens them for a file: a 16-bit
// sample k is k << 16 left-justified, and k / 32768 as a float.
class WavStreamSink : public Sink {
public:
    // headerOffset: where the header starts in a regular file whose sizes can be filled in, else -1.
    WavStreamSink(int fd, int rate, int channels, WavSample sample, long long headerOffset)
        : writer_(fd, rate, channels, sample), sample_(sample), channels_(channels),
          headerOffset_(headerOffset) {}
    bool write(const int16_t* s, int n) override {
        if (sample_ == WavSample::Int16) return writer_.write(s, n);
        const size_t count = static_cast<size_t>(n) * channels_;
        if (sample_ == WavSample::Float32) {
            floats_.resize(count);
            for (size_t i = 0; i < count; ++i)
                floats_[i] = static_cast<float>(s[i]) * 0x1p-15f;
            return writer_.write(floats_.data(), n);
        }
        ints_.resize(count);
        for (size_t i = 0; i < count; ++i)
            ints_[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(s[i])) << 16);
        return writer_.write(ints_.data(), n);
    }
    bool write(const int32_t* s, int n) override { return writer_.write(s, n); }
    bool write(const float* s, int n) override { return writer_.write(s, n); }
    bool close() override { return writer_.finish(headerOffset_); }
    std::string error() override { return writer_.error(); }

private:
    WavStreamWriter writer_;
    WavSample sample_;
    int channels_;
    long long headerOffset_;
    std::vector<int32_t> ints_;
    std::vector<float> floats_;
};

} // namespace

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
        if (id == DEESS_SETTING_SPLIT && used.mode == DEESS_MODE_WIDE) continue; // no split in wide mode
        if (id == DEESS_SETTING_FREQUENCY && o.autoFrequency) continue;          // found, not moved
        char from[64], to[64];
        if (was == 0.0 && (r.flags & DEESS_SETTING_ZERO_SPECIAL))
            std::snprintf(from, sizeof from, "%s", r.zeroMeaning);
        else
            deess_setting_format(id, was, from, sizeof from);
        deess_setting_format(id, is, to, sizeof to);
        moved += std::string(moved.empty() ? "" : ", ") + r.name + " " + from + " -> " + to + " (" +
                 r.defaultNote + ")";
    }
    if (moved.empty()) return "";
    char rate[32], split[64] = "";
    std::snprintf(rate, sizeof rate, "%g", used.sampleRate);
    if (design.splitFrequency > 0.0 && moved.find("split ") == std::string::npos)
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

namespace {

// What makes the input or the output impossible before anything is opened: "FILE: reason", or "". The
// output's target is classified on the way.
std::string pathProblem(const JobOptions& options, const JobPlan& plan, Target& target) {
    const std::string &input = plan.input, &output = plan.output;
    const bool fromStdin = input == "-";
    auto problem = [](const std::string& file, const std::string& reason) { return file + ": " + reason; };
    struct stat in {};
    if (fromStdin) {
        fstat(STDIN_FILENO, &in);
    } else {
        if (stat(input.c_str(), &in) != 0) return problem(input, std::strerror(errno));
        if (S_ISDIR(in.st_mode)) return problem(input, "is a directory");
        if (access(input.c_str(), R_OK) != 0) return problem(input, std::strerror(errno));
    }
    if (output.empty()) return "";
    if (const std::string error = resolveTarget(output, target); !error.empty())
        return problem(output, error);
    if (target.kind == Target::Descriptor) return "";
    struct stat out {};
    if (stat(target.path.c_str(), &out) != 0) return "";
    // Standard input counts as a file here: a file read through it is as much the input as by name.
    if ((!fromStdin || S_ISREG(in.st_mode)) && out.st_dev == in.st_dev && out.st_ino == in.st_ino)
        return problem(input, "the output " + output + " is the input itself");
    if (target.kind == Target::File && !options.force)
        return problem(output, "exists (use --force to replace it)");
    return "";
}

// Standard input reaches libsndfile through a relay that sees its first bytes: only the containers the
// tool reads from a stream are handed on. Other data makes libsndfile try its MPEG decoder, which on a
// pipe reads before the start of libsndfile's own header buffer (Debian 12's 1.2.0). A thread then
// copies the rest of standard input into the pipe libsndfile reads, until the end or until the job is
// done with it.
class StdinRelay {
public:
    ~StdinRelay() {
        // Nobody reads on: a write blocked on the full pipe fails, and the stop ends a wait for input.
        if (pipe_[0] >= 0) ::close(pipe_[0]);
        pipe_[0] = -1;
        if (stop_[1] >= 0) {
            const char stop = 0;
            while (::write(stop_[1], &stop, 1) < 0 && errno == EINTR) {
            }
        }
        if (thread_.joinable()) thread_.join();
        for (const int fd : {pipe_[0], pipe_[1], stop_[0], stop_[1]})
            if (fd >= 0) ::close(fd);
    }
    // "" and a descriptor to read, or why standard input cannot be read.
    std::string start() {
        while (have_ < sizeof prefix_) {
            const ssize_t n = ::read(STDIN_FILENO, prefix_ + have_, sizeof prefix_ - have_);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::strerror(errno);
            if (n == 0) break;
            have_ += static_cast<size_t>(n);
        }
        if (have_ == 0) return "standard input is empty";
        if (!readable())
            return "standard input carries WAV, RF64, W64, AIFF, FLAC, Ogg, AU or CAF, and this is none of "
                   "them";
        if (::pipe(pipe_) != 0 || ::pipe(stop_) != 0) return std::strerror(errno);
        thread_ = std::thread([this] { relay(); });
        return "";
    }
    int fd() const { return pipe_[0]; }

private:
    bool readable() const {
        static const char* const kMagic[] = {"RIFF", "RIFX", "RF64", "BW64", "riff", "FORM",
                                             "fLaC", "OggS", ".snd", "dns.", "caff"};
        for (const char* m : kMagic)
            if (have_ >= 4 && std::memcmp(prefix_, m, 4) == 0) return true;
        return false;
    }
    bool put(const char* bytes, size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(pipe_[1], bytes, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    void relay() {
        // A reader that stops early closes nothing this thread writes to, so a write never raises
        // SIGPIPE: the job's end is the stop pipe, polled beside standard input.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        std::vector<char> buffer(65536);
        bool open = put(prefix_, have_);
        while (open) {
            pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[1].revents != 0) break;
            const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            // A full pipe blocks until libsndfile reads on, or until the job's end closes its reading end.
            open = put(buffer.data(), static_cast<size_t>(n));
        }
        ::close(pipe_[1]);
        pipe_[1] = -1;
    }

    char prefix_[4];
    size_t have_ = 0;
    int pipe_[2] = {-1, -1}, stop_[2] = {-1, -1};
    std::thread thread_;
};

// The input opened, with what its header promises.
struct Source {
    std::unique_ptr<StdinRelay> relay; // declared first: closed after the file that reads from it
    SndfilePtr file;
    SF_INFO info{};
    bool unknownSize = false; // a WAV written into a pipe: read to its end
    long long promised = -1;  // the frames the header promises where the file ends before them
    SamplePath path = SamplePath::Int16;
    int bits = 32; // of the integer path's files
};

std::string openSource(const std::string& input, Source& source) {
    if (input == "-") {
        source.relay = std::make_unique<StdinRelay>();
        const std::string why = source.relay->start();
        if (!why.empty()) return input + ": not a readable audio file (" + why + ")";
    }
    source.file.reset(input == "-" ? sf_open_fd(source.relay->fd(), SFM_READ, &source.info, SF_FALSE)
                                   : sf_open(input.c_str(), SFM_READ, &source.info));
    if (!source.file) return input + ": not a readable audio file (" + stripped(sf_strerror(nullptr)) + ")";
    const std::string log = logText(source.file.get());
    source.unknownSize = sizeUnknown(log, source.info);
    source.promised = source.unknownSize ? -1 : promisedFrames(log, source.info);
    if (source.info.channels < 1 || source.info.channels > 2)
        return input + ": " + std::to_string(source.info.channels) +
               " channels: only mono and stereo files are supported";
    source.path = pathFor(source.info.format);
    source.bits = (source.info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24 ? 24 : 32;
    return "";
}

// Where the results go. Every file exists (unnamed, or hidden) before the first sample is processed, so
// that a folder that cannot take it fails the input at once, not after the audio.
struct Outputs {
    Target target;
    OutputFile file;
    std::unique_ptr<Sink> sink;  // none for an analysis run
    SNDFILE* sinkFile = nullptr; // the sink's libsndfile handle, where it has one
    int format = 0;              // what is written
    int bits = 0;                // the integer width the float path's samples are rounded to; 0: floats
    int channels = 0;
    std::optional<OutputFile> picture;
};

int integerBits(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return 8;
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

// The container: --type's, else a file's extension's, else WAV on the process's own descriptors, else
// the input's (a device, a FIFO, a name without an extension or with the input's own).
int outputContainer(const JobOptions& options, const std::string& output, const Target& target, int input) {
    if (const Container* named = options.type.empty() ? nullptr : containerByName(options.type))
        return named->major;
    if (const Container* byName = containerByExtension(output); byName && target.kind == Target::File)
        return byName->major;
    if (target.kind == Target::Descriptor) return SF_FORMAT_WAV;
    return input & SF_FORMAT_TYPEMASK;
}

std::string openOutputs(const JobOptions& options, const JobPlan& plan, const Source& source, Outputs& o,
                        std::string& note, std::string& plotError) {
    const std::string& output = plan.output;
    const SF_INFO& info = source.info;
    if (!output.empty()) {
        const int major = outputContainer(options, output, o.target, info.format);
        o.channels = info.channels;
        o.format = outputFormat(major, info.format, options.bits, options.floatSamples, info.channels,
                                info.samplerate, note);
        if (o.format == 0)
            return output + ": " + describeFormat(major) + " cannot carry these samples (" +
                   describeFormat(info.format) + ", " + std::to_string(info.channels) + " channels, " +
                   std::to_string(info.samplerate) + " Hz)";
        if (!note.empty()) note = output + ": " + note;
        if (const std::string error = o.file.open(o.target); !error.empty()) return output + ": " + error;
        const bool wav = (o.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV;
        if (o.file.streaming() && wav) {
            // The stream's header knows 16, 24 and 32-bit integers and 32-bit floats: 8-bit, mu-law and
            // A-law go out as 16-bit and double as float, the samples the engine gave, unrounded.
            const int sub = o.format & SF_FORMAT_SUBMASK;
            const int bits = integerBits(o.format);
            const bool integer = bits > 0 || sub == SF_FORMAT_ULAW || sub == SF_FORMAT_ALAW;
            const WavSample sample = !integer     ? WavSample::Float32
                                     : bits == 24 ? WavSample::Int24
                                     : bits == 32 ? WavSample::Int32
                                                  : WavSample::Int16;
            o.format = SF_FORMAT_WAV | (!integer     ? SF_FORMAT_FLOAT
                                        : bits == 24 ? SF_FORMAT_PCM_24
                                        : bits == 32 ? SF_FORMAT_PCM_32
                                                     : SF_FORMAT_PCM_16);
            o.sink = std::make_unique<WavStreamSink>(o.file.fd(), info.samplerate, info.channels, sample,
                                                     o.file.patchable() ? o.file.startOffset() : -1);
        } else {
            SF_INFO outInfo{};
            outInfo.samplerate = info.samplerate;
            outInfo.channels = info.channels;
            outInfo.format = o.format;
            SNDFILE* file = sf_open_fd(o.file.fd(), SFM_WRITE, &outInfo, SF_FALSE);
            if (!file)
                return output + ": cannot be written as " + describeFormat(o.format) +
                       (o.file.streaming() ? " into a stream" : "") + " (" + stripped(sf_strerror(nullptr)) +
                       ")";
            // The float formats' peak chunk carries the time of writing: without it, the same input gives
            // the same bytes.
            sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
            if (options.compression && (outInfo.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) {
                // libsndfile scales FLAC's levels 0 to 8 onto 0 to 1.
                double level = *options.compression / 8.0;
                sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
            }
            o.sink = std::make_unique<SndfileSink>(file, o.target.kind == Target::File ? o.file.fd() : -1);
            o.sinkFile = file;
        }
        o.bits = integerBits(o.format);
    }
    // A plot that cannot be made costs only itself.
    if (!plan.plot.empty()) {
        Target plot;
        std::string error = resolveTarget(plan.plot, plot);
        if (error.empty()) error = o.picture.emplace().open(plot);
        if (!error.empty()) {
            plotError = plan.plot + ": " + error;
            o.picture.reset();
        }
    }
    return "";
}

// Up to `frames` frames into a block's buffers of the source's sample path, from frame `at` of them
// (integers also as floats); the frames read.
int readFrames(Source& source, Block& b, int frames, size_t at = 0) {
    SNDFILE* in = source.file.get();
    const size_t from = at * static_cast<size_t>(source.info.channels);
    sf_count_t n = 0;
    if (source.path == SamplePath::Int16) {
        n = sf_readf_short(in, b.shorts.data() + from, frames);
    } else if (source.path == SamplePath::Int32) {
        n = sf_readf_int(in, b.ints.data() + from, frames);
        for (sf_count_t i = 0; i < n * source.info.channels; ++i)
            b.floats[from + i] = toFloat(b.ints[from + i]);
    } else {
        n = sf_readf_float(in, b.floats.data() + from, frames);
    }
    return n > 0 ? static_cast<int>(n) : 0;
}

void sizeFor(const Source& source, long long frames, Block& b) {
    const size_t n = static_cast<size_t>(frames) * static_cast<size_t>(source.info.channels);
    b.shorts.resize(source.path == SamplePath::Int16 ? n : 0);
    b.ints.resize(source.path == SamplePath::Int32 ? n : 0);
    b.floats.resize(source.path != SamplePath::Int16 ? n : 0);
}

// --frequency auto from a pipe: the input the analysis pass read, which the flow reads first.
struct Held {
    Block samples;
    long long frames = 0, given = 0;
    int take(Block& b, int most, int channels) {
        const int n = static_cast<int>(std::min<long long>(most, frames - given));
        const size_t from = static_cast<size_t>(given) * channels, count = static_cast<size_t>(n) * channels;
        if (!samples.shorts.empty()) std::copy_n(samples.shorts.begin() + from, count, b.shorts.begin());
        if (!samples.ints.empty()) std::copy_n(samples.ints.begin() + from, count, b.ints.begin());
        if (!samples.floats.empty()) std::copy_n(samples.floats.begin() + from, count, b.floats.begin());
        given += n;
        return n;
    }
};

// The analysis pass of --frequency auto. A file is read through and rewound; an input that cannot be
// rewound (a pipe) has its first kHeldSeconds (at most kHeldBytes of samples: all 20 s of 48 kHz stereo
// floats) held in memory for the flow to read first.
constexpr double kHeldSeconds = 20.0;
constexpr long long kHeldBytes = 8000000;

std::string findFrequency(const std::string& input, Source& source, Held& held, double fallback,
                          double& found) {
    const int channels = source.info.channels;
    DeessFrequencyFinder finder;
    deess_frequency_init(&finder, source.info.samplerate);
    const bool rewind = source.info.seekable != 0;
    long long most = -1;
    Block chunk;
    if (rewind) {
        sizeFor(source, kBlockFrames, chunk);
    } else {
        const long long bytes = source.path == SamplePath::Int16   ? 2
                                : source.path == SamplePath::Int32 ? 8
                                                                   : 4;
        most = std::min(static_cast<long long>(kHeldSeconds * source.info.samplerate),
                        kHeldBytes / (bytes * channels));
        sizeFor(source, most, chunk);
    }
    long long frames = 0;
    for (;;) {
        const int want =
            rewind ? kBlockFrames : static_cast<int>(std::min<long long>(kBlockFrames, most - frames));
        if (want <= 0) break;
        const size_t at = rewind ? 0 : static_cast<size_t>(frames);
        const int n = readFrames(source, chunk, want, at);
        const size_t from = at * static_cast<size_t>(channels);
        if (source.path == SamplePath::Int16)
            deess_frequency_measure_int16(&finder, chunk.shorts.data() + from,
                                          channels == 2 ? chunk.shorts.data() + from + 1 : nullptr, channels,
                                          n);
        else
            deess_frequency_measure(&finder, chunk.floats.data() + from,
                                    channels == 2 ? chunk.floats.data() + from + 1 : nullptr, channels, n);
        frames += n;
        if (n < want) break;
    }
    found = deess_frequency_found(&finder, fallback);
    if (!rewind) {
        held.samples = std::move(chunk);
        held.frames = frames;
        return "";
    }
    if (sf_seek(source.file.get(), 0, SEEK_SET) != 0)
        return input + ": cannot rewind after the analysis pass (" +
               stripped(sf_strerror(source.file.get())) + ")";
    return "";
}

void keepStretch(void* stretches, const Stretch& s) {
    static_cast<std::vector<Stretch>*>(stretches)->push_back(s);
}

// The reader, the engine and the writer over the whole input; false when the writer failed. A read that
// fails ends the stream like its end: what was read is still processed and written, and whether the file
// was cut short or damaged is decided after.
bool flow(Source& source, Held& held, Outputs& o, Stream& stream, FigureTally& tally, Progress& progress,
          long long& framesRead) {
    const int channels = source.info.channels;
    const SamplePath path = source.path;
    std::vector<Block> blocks(kBlocks);
    for (Block& b : blocks) {
        b.shorts.resize(path == SamplePath::Int16 ? kBlockFrames * channels : 0);
        b.ints.resize(path != SamplePath::Int16 ? kBlockFrames * channels : 0);
        b.floats.resize(path != SamplePath::Int16 || o.bits == 0 ? kBlockFrames * channels : 0);
        b.stretches.reserve(kBlockFrames / DEESS_SETTLE_FRAMES + 1);
        b.clickPeaks.reserve(4 * (kBlockFrames / DEESS_SETTLE_FRAMES + 1));
    }
    // The click guard measures on the reader's thread, ahead of the engine: beside it, its serial filter
    // chain would about double the engine thread's time.
    std::unique_ptr<ClickLookahead> ahead;
    if (stream.path().design->clickGuard != 0)
        ahead = std::make_unique<ClickLookahead>(channels, stream.path());
    long long framesProcessed = 0, reportedMicros = 0;
    PipelineStages stages;
    stages.read = [&](Block& b) -> int {
        const int n = held.frames > held.given ? held.take(b, kBlockFrames, channels)
                                               : readFrames(source, b, kBlockFrames);
        framesRead += n;
        if (ahead && n > 0) {
            b.clickPeaks.clear();
            if (path == SamplePath::Int16)
                ahead->measure(b.shorts.data(), n, b.clickPeaks);
            else
                ahead->measure(b.floats.data(), n, b.clickPeaks);
        }
        return n;
    };
    stages.process = [&](Block& b) {
        // The figures are gathered on the writer's thread, off the engine's: the stretches this block
        // closes go with it (room for them was made above).
        b.stretches.clear();
        stream.onStretch(keepStretch, &b.stretches);
        stream.takeClickPeaks(ahead ? b.clickPeaks.data() : nullptr);
        if (path == SamplePath::Int16)
            stream.process(b.shorts.data(), b.frames);
        else
            stream.process(b.floats.data(), b.frames);
        framesProcessed += b.frames;
        const long long micros =
            static_cast<long long>(static_cast<double>(framesProcessed) * 1e6 / source.info.samplerate);
        progress.doneMicros += micros - reportedMicros;
        reportedMicros = micros;
    };
    stages.write = [&](Block& b) {
        for (const Stretch& s : b.stretches)
            tally.add(s);
        if (!o.sink) return true;
        // The 16-bit path's samples are whole already, and libsndfile widens them exactly; the float
        // path's are rounded here to the width written, to nearest, without dither.
        // libsndfile would write 16-bit samples into a float file unscaled: they go as k / 32768.
        if (path == SamplePath::Int16 && o.bits == 0) {
            for (int i = 0; i < b.frames * channels; ++i)
                b.floats[i] = static_cast<float>(b.shorts[i]) * 0x1p-15f;
            return o.sink->write(b.floats.data(), b.frames);
        }
        if (path == SamplePath::Int16) return o.sink->write(b.shorts.data(), b.frames);
        if (o.bits == 0) return o.sink->write(b.floats.data(), b.frames);
        for (int i = 0; i < b.frames * channels; ++i)
            b.ints[i] = toInt(b.floats[i], o.bits);
        return o.sink->write(b.ints.data(), b.frames);
    };
    return runPipeline(stages, blocks);
}

// Completes the audio output and names it; "FILE: reason", or "".
uint32_t be32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void putBe32(unsigned char* p, uint32_t v) {
    for (int b = 0; b < 4; ++b)
        p[b] = static_cast<unsigned char>(v >> (24 - 8 * b));
}

// libsndfile (Debian 12's 1.2.0) counts an AIFF's pad byte as a frame where a frame is one byte (8-bit,
// u-law or A-law mono) and the frames are odd: the file would read back one frame longer than written.
// The header's frame count and sound-data size are put right in the finished file. "" or the reason.
std::string fixAiffPadFrame(const Outputs& o, long long frames) {
    const int sub = o.format & SF_FORMAT_SUBMASK;
    const bool byteFrames = o.channels == 1 && (sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_U8 ||
                                                sub == SF_FORMAT_ULAW || sub == SF_FORMAT_ALAW);
    if ((o.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_AIFF || !byteFrames || frames % 2 == 0 ||
        !o.file.patchable())
        return "";
    const off_t start = static_cast<off_t>(o.file.startOffset());
    unsigned char header[4096];
    const ssize_t n = ::pread(o.file.fd(), header, sizeof header, start);
    if (n < 12 || std::memcmp(header, "FORM", 4) != 0) return "cannot read back the AIFF header";
    for (ssize_t at = 12; at + 8 <= n;) {
        const uint32_t size = be32(header + at + 4);
        if (std::memcmp(header + at, "COMM", 4) == 0 && at + 14 <= n)
            putBe32(header + at + 10, static_cast<uint32_t>(frames));
        else if (std::memcmp(header + at, "SSND", 4) == 0)
            putBe32(header + at + 4, static_cast<uint32_t>(frames + 8));
        at += 8 + static_cast<ssize_t>(size) + (size & 1);
    }
    const ssize_t kept = n < 4096 ? n : 4096;
    if (::pwrite(o.file.fd(), header, static_cast<size_t>(kept), start) != kept)
        return std::string("cannot write: ") + std::strerror(errno);
    return "";
}

std::string closeOutput(const JobOptions& options, const JobPlan& plan, Outputs& o, long long framesRead) {
    // Without a frame libsndfile leaves a FLAC output without even its header, and a float AIFF with a
    // header written for a peak chunk and rewritten shorter without one, its stale bytes read as frames.
    // An empty input deserves an empty but valid output: ask for the header now, and keep the peak chunk.
    if (o.sinkFile && framesRead == 0) {
        if ((o.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC)
            sf_command(o.sinkFile, SFC_UPDATE_HEADER_NOW, nullptr, 0);
        else
            sf_command(o.sinkFile, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_TRUE);
    }
    if (o.sink && !o.sink->close()) return plan.output + ": " + o.sink->error();
    if (const std::string why = fixAiffPadFrame(o, framesRead); !why.empty()) return plan.output + ": " + why;
    if (!plan.output.empty())
        if (const std::string error = o.file.commit(options.force); !error.empty())
            return plan.output + ": " + error;
    return "";
}

} // namespace

JobResult runJob(const JobOptions& given, const Member& member, const JobPlan& plan, Progress& progress) {
    JobResult result;
    result.plan = plan;
    result.plotError = plan.plotProblem;
    const std::string& input = plan.input;
    auto failed = [&](const std::string& error) {
        result.readerClosed = error.find("closed by its reader") != std::string::npos;
        return !(result.error = error).empty();
    };
    // A record's settings for this input, where it has its own entry.
    JobOptions options = given;
    if (const auto own = given.recordedByInput.find(input); own != given.recordedByInput.end())
        options.overrides.recorded = own->second;

    Source source;
    Outputs outputs;
    if (failed(pathProblem(options, plan, outputs.target)) || failed(openSource(input, source)))
        return result;
    const SF_INFO& info = source.info;
    DeessSettings settings = makeSettings(options.overrides, info.samplerate);
    Held held;
    double found = 0.0;
    if (options.overrides.autoFrequency &&
        failed(findFrequency(input, source, held, settings.frequency, found)))
        return result;
    if (found > 0.0) settings.frequency = found;
    DeessDesign design;
    char message[512];
    if (deess_design(&settings, &design, message, sizeof message) != DEESS_OK &&
        failed(input + ": " + asOption(options.overrides, message)))
        return result;
    result.note = movedDefaults(options.overrides, settings, design, input);
    // A range the user left alone and the rate's defaults could not deliver is said in the same line as
    // those defaults; one the user set gets its own line with the ways to deliver it.
    if (deess_range_note(&settings, message, sizeof message) != 0) {
        if (!result.note.empty() && !options.overrides.values.count(DEESS_SETTING_RANGE)) {
            char range[96];
            std::snprintf(range, sizeof range,
                          "; range %.1f dB in force (the most the split lets be heard at %.0f Hz)",
                          design.rangeInForceDb, settings.frequency);
            result.note += range;
        } else {
            result.rangeNote = input + ": " + asOption(options.overrides, message);
        }
    }

    std::string plotError;
    if (failed(openOutputs(options, plan, source, outputs, result.encodingNote, plotError))) return result;
    if (!plotError.empty()) result.plotError = plotError;
    Stream stream(member.engine(), info.channels, info.samplerate,
                  {&design, settings.stereo, settings.delta != 0});
    FigureTally tally(design, stream.detectors());
    long long framesRead = 0;
    if (!flow(source, held, outputs, stream, tally, progress, framesRead) &&
        failed(plan.output + ": " + outputs.sink->error()))
        return result;

    // A file that ends early (a recorder that crashed, a copy cut short) is processed as far as it goes,
    // as other audio tools do; one that is damaged where the header says it is whole is refused.
    long long expected = source.promised;
    if (expected < 0 && !source.unknownSize && info.frames != SF_COUNT_MAX && framesRead < info.frames)
        expected = info.frames;
    const bool truncated = expected > framesRead;
    const bool damaged = sf_error(source.file.get()) != SF_ERR_NO_ERROR;
    const std::string why = damaged ? " (" + stripped(sf_strerror(source.file.get())) + ")" : "";
    if (damaged && !truncated && failed(input + ": corrupt" + why)) return result;
    if (truncated)
        result.warning = input + ": truncated: " + std::to_string(framesRead) + " of " +
                         std::to_string(expected) + " frames present" + why + "; processed those";
    std::vector<Stretch> last;
    stream.onStretch(keepStretch, &last);
    stream.finish();
    for (const Stretch& s : last)
        tally.add(s);
    if (failed(closeOutput(options, plan, outputs, framesRead))) return result;

    Figures& f = result.figures;
    f.input = input;
    f.output = plan.output;
    f.format = describeFormat(info.format);
    f.outputFormat = plan.output.empty() ? "" : describeFormat(outputs.format);
    f.settings = settings;
    f.preset = options.overrides.preset ? options.overrides.preset : "";
    f.sampleRate = info.samplerate;
    f.channels = info.channels;
    f.frames = framesRead;
    f.framesExpected = truncated ? expected : -1;
    f.listen = settings.listen != 0;
    tally.fill(settings, info.channels, f);
    f.frequencyFound = found;
    for (int c = 0; c < info.channels; ++c)
        f.clipped[c] = stream.clipped(c);
    f.nonFiniteSamples = stream.nonFiniteSamples();
    if (f.nonFiniteSamples > 0)
        result.sampleWarning = input + ": " + std::to_string(f.nonFiniteSamples) + " sample" +
                               (f.nonFiniteSamples == 1 ? " was" : "s were") +
                               " not a number or infinite; processed as 0";
    if (outputs.picture) {
        std::string error = writeAll(outputs.picture->fd(), plotSvg(f));
        if (error.empty()) error = outputs.picture->commit(options.force);
        if (!error.empty()) result.plotError = plan.plot + ": " + error;
    }
    result.ok = true;
    return result;
}

} // namespace deess
