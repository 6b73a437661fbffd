// libFuzzer target: the tool's file job on arbitrary bytes, as an input file or as standard input through
// a pipe, into each kind of output (none, a file, standard output in every stream type) with or without a
// plot, under a few setting combinations. The engine is compiled in with the settings of the member the
// tool prefers. Every job either succeeds with outputs that read back as what the figures say, or fails
// with a message that names a file and leaves nothing behind; no sanitizer report either way.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "job.h"
#include "report.h"

namespace {

std::string GDir;

[[noreturn]] void broken(const std::string& what) {
    std::fprintf(stderr, "job fuzz: %s\n", what.c_str());
    std::abort();
}

std::set<std::string> filesIn(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

void removeAll(const std::string& dir) {
    for (const std::string& name : filesIn(dir))
        unlink((dir + "/" + name).c_str());
}

void writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n <= 0) return; // the job stopped reading: the pipe is closed
        data += n;
        size -= static_cast<size_t>(n);
    }
}

long long fileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// One fd redirected to another for the length of a scope.
struct Redirect {
    int fd, saved;
    Redirect(int target, int to) : fd(target), saved(dup(target)) { dup2(to, target); }
    ~Redirect() {
        dup2(saved, fd);
        close(saved);
    }
};

const char* const kStreamTypes[] = {"wav", "flac", "ogg", "au"};

// An output that says it holds the figures' audio: readable, with their rate, channels and frames (a
// lossy stream keeps its rate and channels only).
void checkAudio(const std::string& path, const deess::Figures& f, bool exactFrames) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        broken("a successful job's output does not read back: " + std::string(sf_strerror(nullptr)));
    // A stream may not say its length (FLAC's "unknown" total): then the frames are counted.
    long long frames = info.frames;
    if (frames == SF_COUNT_MAX) {
        std::vector<float> block(4096 * static_cast<size_t>(info.channels > 0 ? info.channels : 1));
        frames = 0;
        for (sf_count_t n; (n = sf_readf_float(file, block.data(), 4096)) > 0;)
            frames += n;
    }
    sf_close(file);
    if (info.samplerate != f.sampleRate || info.channels != f.channels)
        broken("the output's rate or channels differ from the input's");
    if (exactFrames && frames != f.frames)
        broken("the output holds " + std::to_string(frames) + " frames, the figures say " +
               std::to_string(f.frames));
}

void checkFigures(const deess::Figures& f) {
    if (!(f.channels == 1 || f.channels == 2) || !(f.sampleRate > 0) || f.frames < 0)
        broken("the figures describe no audio");
    const double shares[] = {f.reducingShare};
    for (const double s : shares)
        if (!(s >= 0.0 && s <= 1.0)) broken("a share outside [0, 1]");
    const double figures[] = {f.largestReductionDb, f.averageReductionDb, f.lowestThresholdDb,
                              f.highestThresholdDb, f.thresholdDb};
    for (const double v : figures)
        if (std::isnan(v)) broken("a figure is NaN");
    if (f.detectorPeakDb != f.detectorPeakDb) broken("the detector peak is NaN");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A job reading a pipe that the feeder has stopped filling, or writing one nobody reads: an error to
    // report, never a signal.
    signal(SIGPIPE, SIG_IGN);
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zd-job-fuzz-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) broken("no work folder");
    GDir = name.data();
    std::atexit([] {
        removeAll(GDir);
        rmdir(GDir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t how = data[0], settings = data[1];
    data += 2;
    size -= 2;
    const bool fromStdin = how & 1;
    const int outputKind = (how >> 1) % 6; // none, a file, standard output as each stream type
    const bool plot = how & 0x10;

    removeAll(GDir);
    const std::string input = fromStdin ? "-" : GDir + "/input";
    if (!fromStdin) {
        FILE* f = std::fopen(input.c_str(), "wb");
        if (f == nullptr || std::fwrite(data, 1, size, f) != size) broken("cannot write the input");
        std::fclose(f);
    }
    const std::string captured = GDir + "/stdout";
    deess::JobPlan plan;
    plan.input = input;
    plan.output = outputKind == 0 ? "" : outputKind == 1 ? GDir + "/output" : "-";
    plan.plot = plot ? GDir + "/plot.svg" : "";

    deess::JobOptions options;
    options.streamType = outputKind >= 2 ? kStreamTypes[outputKind - 2] : "wav";
    if (how & 0x20) options.compression = (how >> 6) * 2;
    deess::Overrides& o = options.overrides;
    o.values[DEESS_SETTING_STEREO] = settings % 3;
    if (settings & 4) o.values[DEESS_SETTING_DELTA] = 1;
    if ((settings & 8) && !(settings & 4)) o.values[DEESS_SETTING_LISTEN] = 1;
    if (settings & 16) o.values[DEESS_SETTING_THRESHOLD_MODE] = DEESS_THRESHOLD_RELATIVE;
    if (settings & 32) o.preset = "speech";
    if (settings & 64) o.values[DEESS_SETTING_MODE] = DEESS_MODE_WIDE;

    deess::Member member;
    member.name = "compiled-in";
    member.mono = DSprocMono;
    member.stereo = DSSproc;
    deess::Progress progress;

    deess::JobResult result;
    {
        const int out = outputKind >= 2 ? open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : -1;
        int pipeFds[2] = {-1, -1};
        if (fromStdin && pipe(pipeFds) != 0) broken("no pipe");
        std::thread feeder;
        {
            std::unique_ptr<Redirect> toStdout(out >= 0 ? new Redirect(STDOUT_FILENO, out) : nullptr);
            std::unique_ptr<Redirect> fromPipe(fromStdin ? new Redirect(STDIN_FILENO, pipeFds[0]) : nullptr);
            if (fromStdin) {
                close(pipeFds[0]);
                feeder = std::thread([&] {
                    writeAll(pipeFds[1], data, size);
                    close(pipeFds[1]);
                });
            }
            result = deess::runJob(options, member, plan, progress);
        }
        // Standard input is restored and the pipe's last reader gone: the feeder, if still writing, stops.
        if (feeder.joinable()) feeder.join();
        if (out >= 0) close(out);
    }

    std::set<std::string> expected;
    if (!fromStdin) expected.insert("input");
    if (outputKind >= 2) expected.insert("stdout");
    if (!result.ok) {
        if (result.error.empty()) broken("a failed job without a message");
        const bool named = result.error.rfind(input + ": ", 0) == 0 ||
                           (!plan.output.empty() && result.error.rfind(plan.output + ": ", 0) == 0) ||
                           (plot && result.error.rfind(plan.plot + ": ", 0) == 0);
        if (!named) broken("a failure that names no file: " + result.error);
        if (filesIn(GDir) != expected) broken("a failed job left files behind: " + result.error);
        (void)deess::reportJson({result}, member.name);
        return 0;
    }
    if (!result.error.empty()) broken("a successful job with an error: " + result.error);
    checkFigures(result.figures);
    if (!result.warning.empty() && result.warning.rfind(input + ": ", 0) != 0)
        broken("a warning that names no input: " + result.warning);
    if (outputKind == 1) {
        expected.insert("output");
        checkAudio(plan.output, result.figures, true);
    } else if (outputKind == 2) {
        // The unknown-size WAV: its header, then whole frames.
        const long long bytes = fileSize(captured), samples = result.figures.frames * result.figures.channels;
        const bool whole = samples == 0 ? bytes == 44
                                        : bytes > 44 && (bytes - 44) % samples == 0 &&
                                              (bytes - 44) / samples >= 2 && (bytes - 44) / samples <= 4;
        if (!whole) broken("a WAV stream whose data is not the frames processed");
    } else if (outputKind >= 3) {
        checkAudio(captured, result.figures, outputKind != 4);
    }
    if (plot) {
        expected.insert("plot.svg");
        if (fileSize(plan.plot) <= 0) broken("no plot");
    }
    if (filesIn(GDir) != expected) broken("a job left other files than its outputs");
    (void)deess::summaryText(result.figures, member.name);
    (void)deess::plotSvg(result.figures);
    (void)deess::reportJson({result}, member.name);
    return 0;
}
