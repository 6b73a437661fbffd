// deess: de-esses audio files through one member of the family. Results go to stdout; messages, errors
// ("deess: FILE: reason") and the progress bar to stderr. Exit status 0, 1 when a file failed, 2 on bad
// usage.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "atomic_file.h"
#include "batch.h"
#include "demo.h"
#include "job.h"
#include "member.h"
#include "report.h"

namespace {

using namespace deess;

constexpr int kMaxJobs = 32;

[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "deess: %s\nTry 'deess --help' for more information.\n", message.c_str());
    std::exit(2);
}

double number(const std::string& option, const char* text) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(v))
        usageError(option + ": '" + text + "' is not a number");
    return v;
}

// The options that are settings, one entry each from the settings table: what it does, its limits and its
// default at 48 kHz, wrapped under the description column.
std::string settingsHelp() {
    constexpr size_t kColumn = 26, kWidth = 108;
    std::string out;
    for (int id = 0; id < deess_setting_count(); ++id) {
        const DeessSettingInfo& r = *deess_setting_info(id);
        std::string head = r.shortOption ? std::string("  -") + static_cast<char>(r.shortOption) + ", --"
                                         : std::string("      --");
        head += r.option;
        if (r.metavar) head += std::string(" ") + r.metavar;
        head += head.size() + 1 < kColumn ? std::string(kColumn - head.size(), ' ') : std::string(" ");
        char range[160], value[80];
        deess_setting_describe_range(id, range, sizeof range);
        const double def = r.defaultValue;
        deess_setting_format(id, def, value, sizeof value);
        std::string text = r.help;
        if (r.kind != DEESS_KIND_SWITCH) text += std::string("; ") + range;
        if (def == 0.0 && r.zeroMeaning)
            text += std::string(" (default 0: ") + r.zeroMeaning + ")";
        else if (r.defaultNote)
            text += std::string(" (default ") + value + ", " + r.defaultNote + ")";
        else
            text += std::string(" (default ") + value + ")";
        // Break at spaces so that no line runs past the width.
        std::string line = head;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find(' ', at);
            if (end == std::string::npos) end = text.size();
            const std::string word = text.substr(at, end - at);
            if (line.size() > kColumn && line.size() + 1 + word.size() > kWidth) {
                out += line + "\n";
                line = std::string(kColumn, ' ');
            } else if (line.size() > kColumn) {
                line += ' ';
            }
            line += word;
            at = end + 1;
        }
        out += line + "\n";
    }
    return out;
}

void printHelp() {
    DeessSettings d;
    deess_default_settings(&d, 48000.0);
    std::string presets;
    for (const char* const* p = deess_preset_names(); *p; ++p)
        presets += std::string(presets.empty() ? "" : ", ") + *p;
    std::printf(
        "Usage: deess [OPTION]... IN [-o OUT]\n"
        "       deess [OPTION]... IN... --output-dir DIR [--jobs N]\n"
        "       deess [OPTION]... --analyze IN...         (measure only: summary, plot, report)\n"
        "       deess [OPTION]... [--output-dir DIR]      (no input: the built-in demo)\n"
        "       deess [OPTION]... --files-from LIST --output-dir DIR [--shard K/N|slurm]\n"
        "De-esses WAV, FLAC, AIFF and OGG files (mono or stereo); the output keeps the input's format,\n"
        "sample rate and channel count. Without -o, IN.ext becomes IN-deessed.ext beside it.\n"
        "IN - reads standard input and -o - writes standard output (WAV with unknown sizes, as ffmpeg\n"
        "and sox write into a pipe); the summary then goes to stderr.\n"
        "\n"
        "Files:\n"
        "  -o, --output FILE       output file (one input only)\n"
        "  -d, --output-dir DIR    write each output as DIR/<input name>; created if missing\n"
        "                          (the demo writes here; default deess-demo)\n"
        "  -j, --jobs N            files processed at once, 1 to %d (default 1)\n"
        "  -n, --analyze           read and measure only: the summary, --plot and --report, no audio\n"
        "  -f, --force             replace existing output, plot and report files\n"
        "  -T, --type TYPE         what -o - writes: wav, flac, ogg or au (default wav)\n"
        "  -m, --member NAME|PATH  engine member: a name (_ZD_LINUX_A to _ZD_LINUX_F) or a path\n"
        "                          (default: the best for this processor, here %s)\n"
        "                          names are looked up in %s\n"
        "\n"
        "Settings (presets: %s; options given after or before --preset override it):\n"
        "  -p, --preset NAME       start from a preset instead of the defaults\n"
        "%s"
        "      --summed            the same as --stereo summed\n"
        "\n"
        "Batches:\n"
        "      --files-from LIST   inputs from the file LIST (- for stdin), one a line or NUL-separated\n"
        "      --shard K/N         only the K-th of N contiguous, even parts of the inputs (1 <= K <= N)\n"
        "      --shard slurm       K and N from the Slurm array task (SLURM_ARRAY_TASK_ID, _MIN, _STEP,\n"
        "                          _COUNT); an error outside a job array\n"
        "      --skip-existing     skip an input whose output exists complete, so a killed run resumes\n"
        "                          (not with --force)\n"
        "      --manifest FILE     one JSON line per input of the run: processed, skipped or failed,\n"
        "                          with the figures; replaced on each run; shards' manifests concatenate\n"
        "\n"
        "Reports:\n"
        "      --plot FILE.svg     picture of the sibilant-band level, the threshold and the reduction\n"
        "                          over time; with several inputs FILE-<input name>.svg for each\n"
        "      --report FILE.json  the summary figures of every file in one JSON document\n"
        "  -h, --help              this help\n"
        "  -V, --version           version\n"
        "\n"
        "The summary per file: the largest detection-band level (dBFS), the largest and the average\n"
        "reduction heard at the sibilant frequency while reducing (at least %.1f dB), the share of time\n"
        "reducing, the output peak per channel and the samples clipped at full scale.\n",
        kMaxJobs, bestMemberName(), memberDirectory().c_str(), presets.c_str(), settingsHelp().c_str(),
        kReducingDb);
    std::printf("\nPresets (at 48 kHz):\n");
    for (const char* const* p = deess_preset_names(); *p; ++p) {
        DeessSettings s = d;
        deess_apply_preset(&s, *p);
        std::printf("  %-8s %g Hz, %g octave, threshold %g dBFS, ratio %g, range %g dB, knee %g dB, "
                    "attack %g ms, release %g ms\n",
                    *p, s.frequency, s.bandwidth, s.thresholdDb, s.ratio, s.rangeDb, s.kneeDb, s.attackMs,
                    s.releaseMs);
    }
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return path.substr(slash == std::string::npos ? 0 : slash + 1);
}

std::string withSuffix(const std::string& path, const std::string& suffix) {
    const size_t slash = path.rfind('/'), dot = path.rfind('.');
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return hasExt ? path.substr(0, dot) + suffix + path.substr(dot) : path + suffix;
}

std::string stem(const std::string& path) {
    const std::string name = baseName(path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Whether path names one of the inputs, by any name: device and inode, not spelling.
bool isAnInput(const std::string& path, const std::vector<std::string>& inputs) {
    struct stat target {};
    if (stat(path.c_str(), &target) != 0) return false;
    for (const std::string& input : inputs) {
        if (input == "-") continue; // standard input, whatever file "-" there may be
        struct stat st {};
        if (stat(input.c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino)
            return true;
    }
    return false;
}

std::string clock(double seconds) {
    const long long s = std::llround(std::max(seconds, 0.0));
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

// The bar, the rate in seconds of audio per second and the time left; where some input's length is
// unknown (a pipe), the rate alone.
// Why a new file cannot be made at path's folder, or "": found while planning, before any audio is read.
std::string folderProblem(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) return dir + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return dir + ": not a directory";
    if (access(dir.c_str(), W_OK | X_OK) != 0)
        return "cannot create a file in " + dir + ": " + std::strerror(errno);
    return "";
}

void drawProgress(const Progress& progress, size_t filesDone, size_t files, double elapsed) {
    const long long done = progress.doneMicros.load(), total = progress.totalMicros.load();
    const double rate = elapsed > 0 ? done * 1e-6 / elapsed : 0.0;
    std::string line;
    char text[160];
    if (progress.totalKnown && total > 0) {
        const double share = std::min(1.0, static_cast<double>(done) / total);
        const int width = 30, filled = static_cast<int>(share * width);
        std::snprintf(text, sizeof text, "[%s%s] %3.0f %%  ", std::string(filled, '#').c_str(),
                      std::string(width - filled, ' ').c_str(), 100.0 * share);
        line += text;
    }
    std::snprintf(text, sizeof text, "%zu/%zu files  %.0fx real time", filesDone, files, rate);
    line += text;
    if (progress.totalKnown && total > 0 && rate > 0)
        line += ", " + clock((total - done) * 1e-6 / rate) + " left";
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
}

} // namespace

int main(int argc, char** argv) {
    // The options that are not settings; every setting's option comes from the settings table, and its
    // getopt value is its short letter or kSettingOption plus its id.
    enum {
        kSummed = 1000,
        kPlot,
        kReport,
        kFilesFrom,
        kShard,
        kSkipExisting,
        kManifest,
        kSettingOption = 2000
    };
    std::vector<option> longOptions = {{"output", required_argument, nullptr, 'o'},
                                       {"analyze", no_argument, nullptr, 'n'},
                                       {"output-dir", required_argument, nullptr, 'd'},
                                       {"jobs", required_argument, nullptr, 'j'},
                                       {"force", no_argument, nullptr, 'f'},
                                       {"type", required_argument, nullptr, 'T'},
                                       {"files-from", required_argument, nullptr, kFilesFrom},
                                       {"shard", required_argument, nullptr, kShard},
                                       {"skip-existing", no_argument, nullptr, kSkipExisting},
                                       {"manifest", required_argument, nullptr, kManifest},
                                       {"member", required_argument, nullptr, 'm'},
                                       {"preset", required_argument, nullptr, 'p'},
                                       {"summed", no_argument, nullptr, kSummed},
                                       {"plot", required_argument, nullptr, kPlot},
                                       {"report", required_argument, nullptr, kReport},
                                       {"help", no_argument, nullptr, 'h'},
                                       {"version", no_argument, nullptr, 'V'}};
    std::string shortOptions = ":o:nd:j:fT:m:p:hV";
    std::map<int, int> settingOf; // getopt value to settings-table id
    for (int id = 0; id < deess_setting_count(); ++id) {
        const DeessSettingInfo& r = *deess_setting_info(id);
        const int value = r.shortOption ? r.shortOption : kSettingOption + id;
        if (r.shortOption && shortOptions.find(static_cast<char>(r.shortOption)) != std::string::npos) {
            std::fprintf(stderr, "deess: -%c is the option of two settings\n", r.shortOption);
            return 70;
        }
        if (r.shortOption)
            shortOptions += std::string(1, static_cast<char>(r.shortOption)) + (r.metavar ? ":" : "");
        longOptions.push_back({r.option, r.metavar ? required_argument : no_argument, nullptr, value});
        settingOf[value] = id;
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});

    JobOptions options;
    Overrides& o = options.overrides;
    std::string output, outputDir, memberArg, plotPath, reportPath, filesFrom, shardArg, manifestPath;
    bool typeGiven = false, skipExisting = false;
    int jobs = 1;
    bool analyze = false;
    opterr = 0;
    int c;
    for (int at = optind;
         (c = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr)) != -1;
         at = optind) {
        if (const auto setting = settingOf.find(c); setting != settingOf.end()) {
            const int id = setting->second;
            const DeessSettingInfo& r = *deess_setting_info(id);
            // The option as typed ("-t", "--threshold", "--thr" for "--thr=-30"), for messages about it.
            const std::string word = at < argc ? argv[at] : "";
            const std::string typed = word.rfind("--", 0) == 0 ? word.substr(0, word.find('='))
                                                               : "-" + std::string(1, static_cast<char>(c));
            o.typed[id] = typed;
            double value = 1.0;
            char message[256];
            if (r.metavar && deess_setting_parse(id, optarg, &value, message, sizeof message) != DEESS_OK)
                usageError(typed + ": " + message);
            o.values[id] = value;
            continue;
        }
        switch (c) {
        case 'o':
            output = optarg;
            break;
        case 'n':
            analyze = true;
            break;
        case 'd':
            outputDir = optarg;
            break;
        case 'j': {
            const double n = number("--jobs", optarg);
            if (n != std::floor(n) || n < 1 || n > kMaxJobs)
                usageError("--jobs: '" + std::string(optarg) + "' is not a whole number from 1 to " +
                           std::to_string(kMaxJobs));
            jobs = static_cast<int>(n);
            break;
        }
        case 'f':
            options.force = true;
            break;
        case 'T':
            if (!isStreamType(optarg)) {
                std::string names;
                for (const char* const* t = streamTypeNames(); *t; ++t)
                    names += std::string(" ") + *t;
                usageError("--type: unknown type '" + std::string(optarg) + "' (types:" + names + ")");
            }
            options.streamType = optarg;
            typeGiven = true;
            break;
        case kFilesFrom:
            filesFrom = optarg;
            break;
        case kShard:
            shardArg = optarg;
            break;
        case kSkipExisting:
            skipExisting = true;
            break;
        case kManifest:
            manifestPath = optarg;
            break;
        case 'm':
            memberArg = optarg;
            break;
        case 'p': {
            DeessSettings probe;
            deess_default_settings(&probe, 48000.0);
            if (deess_apply_preset(&probe, optarg) != 0) {
                std::string names;
                for (const char* const* p = deess_preset_names(); *p; ++p)
                    names += std::string(" ") + *p;
                usageError("--preset: unknown preset '" + std::string(optarg) + "' (presets:" + names + ")");
            }
            o.preset = optarg;
            break;
        }
        case kSummed:
            o.values[DEESS_SETTING_STEREO] = DEESS_STEREO_SUMMED;
            break;
        case kPlot:
            plotPath = optarg;
            break;
        case kReport:
            reportPath = optarg;
            break;
        case 'h':
            printHelp();
            return 0;
        case 'V':
            std::printf("deess 1.0\n");
            return 0;
        case ':':
            usageError(std::string("option '") + argv[optind - 1] + "' needs a value");
        default:
            usageError(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    std::vector<std::string> inputs(argv + optind, argv + argc);
    const bool stdinInput = std::count(inputs.begin(), inputs.end(), std::string("-")) > 0;
    if (std::count(inputs.begin(), inputs.end(), std::string("-")) > 1)
        usageError("standard input (-) can be read only once");
    if (!filesFrom.empty()) {
        if (filesFrom == "-" && stdinInput)
            usageError("--files-from - and the input - cannot both read standard input");
        std::vector<std::string> listed;
        const std::string error = readFileList(filesFrom, listed);
        if (!error.empty()) {
            std::fprintf(stderr, "deess: %s: %s\n", filesFrom.c_str(), error.c_str());
            return 1;
        }
        inputs.insert(inputs.end(), listed.begin(), listed.end());
    }
    // A batch given by list or shard is never the demo, even when its share of the list is empty.
    const bool batch = !filesFrom.empty() || !shardArg.empty();
    if (batch && inputs.empty() && shardArg.empty()) usageError("--files-from: the list names no input");
    if (!shardArg.empty() && inputs.empty()) usageError("--shard needs inputs to share out");
    if (skipExisting && options.force)
        usageError("--skip-existing keeps outputs, --force replaces them: not both");
    if (typeGiven && output != "-") usageError("--type names what -o - writes to standard output");
    if (stdinInput && output.empty() && !analyze)
        usageError("standard input (-) needs -o FILE, or -o - for standard output");

    // Settings wrong at every sample rate are bad usage; those wrong only for a file's rate fail that file.
    {
        const DeessSettings s = makeSettings(o, 192000.0);
        char message[256];
        if (deess_validate(&s, message, sizeof message) != DEESS_OK) usageError(asOption(o, message));
    }
    if (analyze && !output.empty()) usageError("--analyze writes no audio: it takes no -o/--output");
    if (analyze && !outputDir.empty()) usageError("--analyze writes no audio: it takes no --output-dir");
    if (!output.empty() && inputs.size() != 1) usageError("-o/--output takes exactly one input");
    if (!output.empty() && !outputDir.empty())
        usageError("give either -o/--output or --output-dir, not both");
    if (inputs.size() > 1 && outputDir.empty() && !analyze)
        usageError("several inputs need --output-dir DIR");
    if (analyze && inputs.empty() && !batch) usageError("--analyze needs an input");
    if (!shardArg.empty()) {
        Shard shard;
        const std::string error = shardArg == "slurm"
                                      ? slurmShard([](const char* name) { return std::getenv(name); }, shard)
                                      : parseShard(shardArg, shard);
        if (!error.empty()) usageError("--shard: " + error);
        size_t first = 0, last = 0;
        shardRange(inputs.size(), shard, first, last);
        inputs = std::vector<std::string>(inputs.begin() + first, inputs.begin() + last);
    }

    installCleanupHandlers();
    Member member;
    const std::string memberPath = resolveMember(memberArg.empty() ? bestMemberName() : memberArg);
    std::string reason;
    if (!loadMember(memberPath, member, reason)) {
        std::fprintf(stderr, "deess: %s: not a member of the family: %s\n", memberPath.c_str(),
                     reason.c_str());
        return 1;
    }

    if (inputs.empty() && !batch) outputDir = outputDir.empty() ? "deess-demo" : outputDir;
    if (!outputDir.empty()) {
        struct stat st {};
        if (stat(outputDir.c_str(), &st) != 0 && mkdir(outputDir.c_str(), 0777) != 0) {
            std::fprintf(stderr, "deess: %s: %s\n", outputDir.c_str(), std::strerror(errno));
            return 1;
        }
        if (stat(outputDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "deess: %s: not a directory\n", outputDir.c_str());
            return 1;
        }
    }
    if (inputs.empty() && !batch) return runDemo(options, member, outputDir);

    if (!reportPath.empty() && isAnInput(reportPath, inputs)) {
        std::fprintf(stderr, "deess: %s: is one of the inputs\n", reportPath.c_str());
        return 1;
    }
    if (!reportPath.empty() && !options.force && exists(reportPath)) {
        std::fprintf(stderr, "deess: %s: exists (use --force to replace it)\n", reportPath.c_str());
        return 1;
    }
    if (!manifestPath.empty() && isAnInput(manifestPath, inputs)) {
        std::fprintf(stderr, "deess: %s: is one of the inputs\n", manifestPath.c_str());
        return 1;
    }
    // The report's file is made now, so that a folder that cannot take it stops the run before any audio.
    std::optional<AtomicFile> report;
    if (!reportPath.empty()) {
        report.emplace(reportPath);
        if (report->fd() < 0) {
            std::fprintf(stderr, "deess: %s: %s\n", reportPath.c_str(), report->error().c_str());
            return 1;
        }
    }
    // With the audio on stdout, the summaries share stderr with the messages.
    FILE* const summaries = output == "-" ? stderr : stdout;

    // Each input's output and plot; a name that two inputs would share fails the later one, and so does a
    // folder that cannot take a new file.
    const size_t count = inputs.size();
    std::vector<JobResult> results(count);
    std::vector<bool> runnable(count, true);
    std::map<std::string, size_t> claimed;
    for (size_t i = 0; i < count; ++i) {
        JobPlan& plan = results[i].plan;
        plan.input = inputs[i];
        plan.output = analyze              ? ""
                      : !output.empty()    ? output
                      : !outputDir.empty() ? outputDir + "/" + baseName(inputs[i])
                                           : withSuffix(inputs[i], "-deessed");
        if (!plotPath.empty())
            plan.plot = count == 1 ? plotPath : withSuffix(plotPath, "-" + stem(inputs[i]));
        for (const std::string* name : {&plan.output, &plan.plot}) {
            if (name->empty() || !runnable[i]) continue;
            const auto [at, fresh] = claimed.emplace(*name, i);
            std::string why;
            if (!fresh) {
                why = *name + ": also written for " + inputs[at->second] + "; not written twice";
            } else if (isAnInput(*name, inputs)) {
                // The file's own input is named in its error by the job; another file's input is guarded
                // here.
                why = isAnInput(*name, {inputs[i]})
                          ? inputs[i] + ": the output " + *name + " is the input itself"
                          : *name + ": is one of the inputs";
            } else if (name == &plan.plot && !options.force && exists(*name)) {
                why = *name + ": exists (use --force to replace it)";
            } else if (const std::string folder = *name == "-" ? "" : folderProblem(*name); !folder.empty()) {
                why = *name + ": " + folder;
            }
            if (!why.empty()) {
                results[i].error = why;
                runnable[i] = false;
            }
        }
        if (runnable[i] && skipExisting && exists(plan.output)) {
            const std::string why = incompleteOutput(inputs[i], plan.output);
            results[i].ok = why.empty();
            results[i].skipped = why.empty();
            if (!why.empty()) results[i].error = plan.output + ": exists but is not complete (" + why + ")";
            runnable[i] = false;
        }
    }

    Progress progress;
    const bool showProgress = isatty(STDERR_FILENO);
    if (showProgress)
        for (size_t i = 0; i < count; ++i) {
            if (!runnable[i]) continue;
            const long long micros = audioMicros(inputs[i]);
            if (micros < 0) progress.totalKnown = false;
            progress.totalMicros += std::max(0LL, micros);
        }

    // Workers take the files in turn; this thread prints each result in input order as soon as it and
    // all before it are done, and draws the bar in between.
    std::atomic<size_t> next{0}, finished{0};
    std::vector<char> done(count, 0);
    std::mutex lock;
    std::condition_variable changed;
    auto worker = [&] {
        for (size_t i; (i = next++) < count;) {
            if (runnable[i]) results[i] = runJob(options, member, results[i].plan, progress);
            std::lock_guard<std::mutex> guard(lock);
            done[i] = 1;
            ++finished;
            changed.notify_one();
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < std::min<int>(jobs, static_cast<int>(count)); ++t)
        threads.emplace_back(worker);
    const auto start = std::chrono::steady_clock::now();
    bool drawn = false;
    size_t printed = 0, failed = 0, skipped = 0;
    while (printed < count) {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait_for(guard, std::chrono::milliseconds(100), [&] { return done[printed] != 0; });
        std::vector<size_t> ready;
        for (; printed < count && done[printed]; ++printed)
            ready.push_back(printed);
        guard.unlock();
        if (drawn && !ready.empty()) std::fprintf(stderr, "\r\033[K");
        for (size_t i : ready) {
            const JobResult& r = results[i];
            if (!r.warning.empty()) std::fprintf(stderr, "deess: %s\n", r.warning.c_str());
            if (!r.note.empty()) std::fprintf(stderr, "deess: %s\n", r.note.c_str());
            if (r.skipped) {
                ++skipped;
                std::fprintf(summaries, "%s -> %s\n  skipped: the output exists complete\n",
                             r.plan.input.c_str(), r.plan.output.c_str());
                std::fflush(summaries);
            } else if (r.ok) {
                std::fputs(summaryText(r.figures, member.name).c_str(), summaries);
                std::fflush(summaries);
            } else {
                ++failed;
                std::fprintf(stderr, "deess: %s\n", r.error.c_str());
            }
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (showProgress && printed < count && elapsed.count() > 1.0) {
            drawProgress(progress, finished.load(), count, elapsed.count());
            drawn = true;
        }
    }
    for (std::thread& t : threads)
        t.join();
    if (drawn) std::fprintf(stderr, "\r\033[K");

    if (report) {
        const std::string error = writeTextFile(*report, reportJson(results, member.name), options.force);
        if (!error.empty()) {
            std::fprintf(stderr, "deess: %s: %s\n", reportPath.c_str(), error.c_str());
            return 1;
        }
    }
    if (!manifestPath.empty()) {
        std::vector<ManifestEntry> entries;
        for (size_t i = 0; i < count; ++i)
            entries.push_back({inputs[i], results[i].plan.output, &results[i]});
        const std::string error = writeTextFile(manifestPath, manifestJsonl(entries, member.name), true);
        if (!error.empty()) {
            std::fprintf(stderr, "deess: %s: %s\n", manifestPath.c_str(), error.c_str());
            return 1;
        }
    }
    const std::string skips = skipped > 0 ? ", " + std::to_string(skipped) + " skipped" : "";
    if (count > 1 || batch) {
        if (failed > 0)
            std::fprintf(stderr, "deess: %zu of %zu files failed%s\n", failed, count, skips.c_str());
        else
            std::fprintf(summaries, "%zu files %s%s\n", count - skipped, analyze ? "analysed" : "de-essed",
                         skips.c_str());
    }
    return failed > 0 ? 1 : 0;
}
