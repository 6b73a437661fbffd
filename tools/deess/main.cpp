// deess: de-esses audio files through one member of the family. Results go to stdout; messages, errors
// ("deess: FILE: reason") and the progress bar to stderr. Exit status 0, 1 when a file failed, 2 on bad
// usage.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include <string>
#include <thread>
#include <vector>

#include "atomic_file.h"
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

double number(const char* option, const char* text) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(v))
        usageError(std::string("--") + option + ": '" + text + "' is not a number");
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
        "       deess [OPTION]... [--output-dir DIR]      (no input: the built-in demo)\n"
        "De-esses WAV, FLAC, AIFF and OGG files (mono or stereo); the output keeps the input's format,\n"
        "sample rate and channel count. Without -o, IN.ext becomes IN-deessed.ext beside it.\n"
        "\n"
        "Files:\n"
        "  -o, --output FILE       output file (one input only)\n"
        "  -d, --output-dir DIR    write each output as DIR/<input name>; created if missing\n"
        "                          (the demo writes here; default deess-demo)\n"
        "  -j, --jobs N            files processed at once, 1 to %d (default 1)\n"
        "  -f, --force             replace existing output, plot and report files\n"
        "  -m, --member NAME|PATH  engine member: a name (_ZD_LINUX_A to _ZD_LINUX_F) or a path\n"
        "                          (default: the best for this processor, here %s)\n"
        "                          names are looked up in %s\n"
        "\n"
        "Settings (presets: %s; options given after or before --preset override it):\n"
        "  -p, --preset NAME       start from a preset instead of the defaults\n"
        "%s"
        "      --summed            the same as --stereo summed\n"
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
        struct stat st {};
        if (stat(input.c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino)
            return true;
    }
    return false;
}

void drawProgress(const Progress& progress, size_t filesDone, size_t files) {
    const long long total = progress.total.load(), done = progress.done.load();
    const double share = total > 0 ? std::min(1.0, static_cast<double>(done) / total) : 0.0;
    const int width = 40, filled = static_cast<int>(share * width);
    std::fprintf(stderr, "\r[%s%s] %3.0f %%  %zu/%zu files", std::string(filled, '#').c_str(),
                 std::string(width - filled, ' ').c_str(), 100.0 * share, filesDone, files);
    std::fflush(stderr);
}

} // namespace

int main(int argc, char** argv) {
    // The options that are not settings; every setting's option comes from the settings table, and its
    // getopt value is its short letter or kSettingOption plus its id.
    enum { kSummed = 1000, kPlot, kReport, kSettingOption = 2000 };
    std::vector<option> longOptions = {
        {"output", required_argument, nullptr, 'o'},     {"output-dir", required_argument, nullptr, 'd'},
        {"jobs", required_argument, nullptr, 'j'},       {"force", no_argument, nullptr, 'f'},
        {"member", required_argument, nullptr, 'm'},     {"preset", required_argument, nullptr, 'p'},
        {"summed", no_argument, nullptr, kSummed},       {"plot", required_argument, nullptr, kPlot},
        {"report", required_argument, nullptr, kReport}, {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'}};
    std::string shortOptions = ":o:d:j:fm:p:hV";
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
    std::string output, outputDir, memberArg, plotPath, reportPath;
    int jobs = 1;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr)) != -1) {
        if (const auto setting = settingOf.find(c); setting != settingOf.end()) {
            const int id = setting->second;
            const DeessSettingInfo& r = *deess_setting_info(id);
            double value = 1.0;
            char message[256];
            if (r.metavar && deess_setting_parse(id, optarg, &value, message, sizeof message) != DEESS_OK)
                usageError(std::string("--") + r.option + ": " + message);
            o.values[id] = value;
            continue;
        }
        switch (c) {
        case 'o':
            output = optarg;
            break;
        case 'd':
            outputDir = optarg;
            break;
        case 'j': {
            const double n = number("jobs", optarg);
            if (n != std::floor(n) || n < 1 || n > kMaxJobs)
                usageError("--jobs: '" + std::string(optarg) + "' is not a whole number from 1 to " +
                           std::to_string(kMaxJobs));
            jobs = static_cast<int>(n);
            break;
        }
        case 'f':
            options.force = true;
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
    const std::vector<std::string> inputs(argv + optind, argv + argc);

    // Settings wrong at every sample rate are bad usage; those wrong only for a file's rate fail that file.
    {
        const DeessSettings s = makeSettings(o, 192000.0);
        char message[256];
        if (deess_validate(&s, message, sizeof message) != DEESS_OK) usageError(message);
    }
    if (!output.empty() && inputs.size() != 1) usageError("-o/--output takes exactly one input");
    if (!output.empty() && !outputDir.empty())
        usageError("give either -o/--output or --output-dir, not both");
    if (inputs.size() > 1 && outputDir.empty()) usageError("several inputs need --output-dir DIR");

    installCleanupHandlers();
    Member member;
    const std::string memberPath = resolveMember(memberArg.empty() ? bestMemberName() : memberArg);
    std::string reason;
    if (!loadMember(memberPath, member, reason)) {
        std::fprintf(stderr, "deess: %s: not a member of the family: %s\n", memberPath.c_str(),
                     reason.c_str());
        return 1;
    }

    if (inputs.empty()) outputDir = outputDir.empty() ? "deess-demo" : outputDir;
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
    if (inputs.empty()) return runDemo(options, member, outputDir);

    if (!reportPath.empty() && isAnInput(reportPath, inputs)) {
        std::fprintf(stderr, "deess: %s: is one of the inputs\n", reportPath.c_str());
        return 1;
    }
    if (!reportPath.empty() && !options.force && exists(reportPath)) {
        std::fprintf(stderr, "deess: %s: exists (use --force to replace it)\n", reportPath.c_str());
        return 1;
    }

    // Each input's output and plot; a name that two inputs would share fails the later one.
    const size_t count = inputs.size();
    std::vector<std::string> outputs(count), plots(count);
    std::vector<JobResult> results(count);
    std::vector<bool> runnable(count, true);
    std::map<std::string, size_t> claimed;
    for (size_t i = 0; i < count; ++i) {
        outputs[i] = !output.empty()      ? output
                     : !outputDir.empty() ? outputDir + "/" + baseName(inputs[i])
                                          : withSuffix(inputs[i], "-deessed");
        if (!plotPath.empty()) plots[i] = count == 1 ? plotPath : withSuffix(plotPath, "-" + stem(inputs[i]));
        for (const std::string* name : {&outputs[i], &plots[i]}) {
            if (name->empty() || !runnable[i]) continue;
            const auto [at, fresh] = claimed.emplace(*name, i);
            if (!fresh) {
                results[i].error = *name + ": also written for " + inputs[at->second] + "; not written twice";
                runnable[i] = false;
            } else if (isAnInput(*name, inputs)) {
                // The file's own input is named in its error by the job; another file's input is guarded
                // here.
                results[i].error = isAnInput(*name, {inputs[i]})
                                       ? inputs[i] + ": the output " + *name + " is the input itself"
                                       : *name + ": is one of the inputs";
                runnable[i] = false;
            } else if (name == &plots[i] && !options.force && exists(*name)) {
                results[i].error = *name + ": exists (use --force to replace it)";
                runnable[i] = false;
            }
        }
    }

    Progress progress;
    const bool showProgress = isatty(STDERR_FILENO);
    if (showProgress)
        for (size_t i = 0; i < count; ++i)
            if (runnable[i]) progress.total += std::max(0LL, countFrames(inputs[i]));

    // Workers take the files in turn; this thread prints each result in input order as soon as it and
    // all before it are done, and draws the bar in between.
    std::atomic<size_t> next{0}, finished{0};
    std::vector<char> done(count, 0);
    std::mutex lock;
    std::condition_variable changed;
    auto worker = [&] {
        for (size_t i; (i = next++) < count;) {
            if (runnable[i]) {
                results[i] = runJob(options, member, inputs[i], outputs[i], progress);
                if (results[i].ok && !plots[i].empty()) {
                    const std::string error =
                        writeTextFile(plots[i], plotSvg(results[i].figures), options.force);
                    if (!error.empty()) {
                        results[i].ok = false;
                        results[i].error = plots[i] + ": " + error;
                    }
                }
            }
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
    size_t printed = 0, failed = 0;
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
            if (r.ok) {
                if (!r.note.empty()) std::fprintf(stderr, "deess: %s\n", r.note.c_str());
                std::fputs(summaryText(r.figures, member.name).c_str(), stdout);
                std::fflush(stdout);
            } else {
                ++failed;
                std::fprintf(stderr, "deess: %s\n", r.error.c_str());
            }
        }
        if (showProgress && printed < count &&
            std::chrono::steady_clock::now() - start > std::chrono::seconds(1)) {
            drawProgress(progress, finished.load(), count);
            drawn = true;
        }
    }
    for (std::thread& t : threads)
        t.join();
    if (drawn) std::fprintf(stderr, "\r\033[K");

    if (!reportPath.empty()) {
        const std::string error = writeTextFile(reportPath, reportJson(results, member.name), options.force);
        if (!error.empty()) {
            std::fprintf(stderr, "deess: %s: %s\n", reportPath.c_str(), error.c_str());
            return 1;
        }
    }
    if (count > 1) {
        if (failed > 0)
            std::fprintf(stderr, "deess: %zu of %zu files failed\n", failed, count);
        else
            std::printf("%zu files de-essed\n", count);
    }
    return failed > 0 ? 1 : 0;
}
