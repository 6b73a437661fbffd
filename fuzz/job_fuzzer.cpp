// libFuzzer target: the tool's file job on arbitrary bytes, as an input file or as standard input through
// a pipe, into each kind of output (none, a file in the input's container or another, standard output in
// every container) with or without a plot, in the input's encoding or another, under a few setting
// combinations. The engine is compiled in with the settings of the member the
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

// The containers --type names, where the output goes to standard output; for a file, "" (the input's)
// as well.
const char* const kTypes[] = {"wav", "flac", "ogg", "au", "aiff"};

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
    const int outputKind = (how >> 1) % 7; // none, a file, standard output in each container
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
    // A file keeps the input's container or takes one by name; standard output takes each by name.
    if (outputKind >= 2)
        options.type = kTypes[outputKind - 2];
    else if (outputKind == 1 && (settings & 0x80))
        options.type = kTypes[how >> 6 & 3];
    if (how & 0x20) options.compression = (how >> 6) * 2;
    static const int kBits[] = {0, 0, 16, 24, 32, 0};
    options.bits = kBits[(how >> 5) % 6];
    options.floatSamples = (how >> 5) % 6 == 5;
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
        // Standard output is a pipe, as in `deess - -o - | ...` (or, with settings bit 0x80, a regular
        // file the job may seek in); a drain thread copies what comes out into the captured file.
        const bool toPipe = outputKind >= 2 && !(settings & 0x80);
        const int out = outputKind >= 2 ? open(captured.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644) : -1;
        int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
        if ((fromStdin && pipe(inPipe) != 0) || (toPipe && pipe(outPipe) != 0)) broken("no pipe");
        std::thread feeder, drain;
        if (toPipe)
            drain = std::thread([&] {
                std::vector<char> buffer(65536);
                for (ssize_t n; (n = read(outPipe[0], buffer.data(), buffer.size())) > 0;)
                    writeAll(out, reinterpret_cast<const uint8_t*>(buffer.data()), static_cast<size_t>(n));
                close(outPipe[0]);
            });
        {
            std::unique_ptr<Redirect> toStdout(
                outputKind >= 2 ? new Redirect(STDOUT_FILENO, toPipe ? outPipe[1] : out) : nullptr);
            if (toPipe) close(outPipe[1]);
            std::unique_ptr<Redirect> fromPipe(fromStdin ? new Redirect(STDIN_FILENO, inPipe[0]) : nullptr);
            if (fromStdin) {
                close(inPipe[0]);
                feeder = std::thread([&] {
                    writeAll(inPipe[1], data, size);
                    close(inPipe[1]);
                });
            }
            result = deess::runJob(options, member, plan, progress);
        }
        // Standard input and output are restored: the feeder, if still writing, stops, and the drain sees
        // the output's end.
        if (feeder.joinable()) feeder.join();
        if (drain.joinable()) drain.join();
        if (out >= 0) close(out);
    }

    std::set<std::string> expected;
    if (!fromStdin) expected.insert("input");
    if (outputKind >= 2) expected.insert("stdout");
    const deess::RunInfo run{member.name, ""};
    if (!result.ok) {
        if (result.error.empty()) broken("a failed job without a message");
        const bool named = result.error.rfind(input + ": ", 0) == 0 ||
                           (!plan.output.empty() && result.error.rfind(plan.output + ": ", 0) == 0) ||
                           (plot && result.error.rfind(plan.plot + ": ", 0) == 0);
        if (!named) broken("a failure that names no file: " + result.error);
        if (filesIn(GDir) != expected) broken("a failed job left files behind: " + result.error);
        (void)deess::reportJson({result}, run);
        return 0;
    }
    if (!result.error.empty()) broken("a successful job with an error: " + result.error);
    checkFigures(result.figures);
    if (!result.warning.empty() && result.warning.rfind(input + ": ", 0) != 0)
        broken("a warning that names no input: " + result.warning);
    if (outputKind == 1) {
        expected.insert("output");
        checkAudio(plan.output, result.figures, true);
    } else if (outputKind >= 2) {
        checkAudio(captured, result.figures, outputKind != 4);
    }
    if (plot && result.plotError.empty()) {
        expected.insert("plot.svg");
        if (fileSize(plan.plot) <= 0) broken("no plot");
    } else if (plot && result.plotError.rfind(plan.plot + ": ", 0) != 0) {
        broken("a plot error that names no plot: " + result.plotError);
    }
    if (filesIn(GDir) != expected) broken("a job left other files than its outputs");
    (void)deess::summaryText(result.figures, member.name);
    (void)deess::plotSvg(result.figures);
    (void)deess::reportJson({result}, run);
    return 0;
}
