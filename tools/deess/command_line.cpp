// Options that are settings come from the settings table, so that its names, ranges and help are the
// ones the parser, --help and the messages use; the rest are the files, the batch and the reports.
#include "command_line.h"

#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "batch.h"
#include "member.h"
#include "output_format.h"
#include "settings_record.h"
#include "target.h"
#include "version.h"

namespace deess {
namespace {

// Upper limit for --jobs, used by the check in readOption and printed in the help, so the two
// cannot disagree.
constexpr int kMaxJobs = 32;

// Ends the process with status 2 and never returns. Callers count on that: after a failed check
// they go straight on with the value, as the --type case does when it dereferences the container
// it has just looked up. std::exit runs no destructors of local objects.
[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "deess: %s\nTry 'deess --help' for more information.\n", message.c_str());
    std::exit(2);
}

// Takes the whole text or nothing: "4x" stops strtod at the x and is refused, and so are overflow,
// "inf" and "nan". Forms such as "8.0" or "1e1" pass, so a caller that wants a whole number has to
// check for one itself.
double number(const std::string& option, const char* text) {
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so a value left by an
    // earlier call would look like ERANGE below.
    errno = 0;
    const double v = std::strtod(text, &end);
    // The test end == text is what catches an empty argument: nothing was converted, yet *end is
    // already the terminator.
    if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(v))
        usageError(option + ": '" + text + "' is not a number");
    return v;
}

// The options that are settings, one entry each from the settings table: what it does, its limits and its
// default at 48 kHz, wrapped under the description column.
std::string settingsHelp() {
    // Descriptions start after kColumn characters, and a line is broken before a word that would
    // take it past kWidth.
    constexpr size_t kColumn = 26, kWidth = 108;
    std::string out;
    for (int id = 0; id < deess_setting_count(); ++id) {
        const DeessSettingInfo& r = *deess_setting_info(id);
        // Both forms of the prefix are eight characters long, so the long names line up whether or
        // not a setting has a letter.
        std::string head = r.shortOption ? std::string("  -") + static_cast<char>(r.shortOption) + ", --"
                                         : std::string("      --");
        head += r.option;
        if (r.metavar) head += std::string(" ") + r.metavar;
        // Pads the head to exactly kColumn: 20 characters get 6 spaces, 25 get one. A head of 26
        // or more gets a single space and its description starts further right. The loop below
        // needs a head of at least this length, since it tells an empty description from a started
        // one by comparing the line with kColumn.
        head += head.size() + 1 < kColumn ? std::string(kColumn - head.size(), ' ') : std::string(" ");
        char range[160], value[80];
        deess_setting_describe_range(id, range, sizeof range);
        const double def = r.defaultValue;
        deess_setting_format(id, def, value, sizeof value);
        std::string text = r.help;
        // A switch has no range worth printing; it is just given or not.
        if (r.kind != DEESS_KIND_SWITCH) text += std::string("; ") + range;
        if (id == DEESS_SETTING_FREQUENCY)
            text +=
                "; auto: found from each input's voice by a pass over it first (a pipe's first 20 s, held "
                "in memory)";
        // A default of zero that has a meaning of its own is explained in words, with the note
        // added if there is one. Any other default is printed as deess_setting_format wrote it,
        // again with its note if it has one.
        if (def == 0.0 && r.zeroMeaning && r.defaultNote)
            text += std::string(" (default 0: ") + r.zeroMeaning + "; " + r.defaultNote + ")";
        else if (def == 0.0 && r.zeroMeaning)
            text += std::string(" (default 0: ") + r.zeroMeaning + ")";
        else if (r.defaultNote)
            text += std::string(" (default ") + value + ", " + r.defaultNote + ")";
        else
            text += std::string(" (default ") + value + ")";
        // Break at spaces so that no line runs past the width.
        std::string line = head;
        // Takes one word per pass and puts it on the current line or a new one. After the last
        // word end equals text.size(), so at becomes one more than the size and the loop stops.
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find(' ', at);
            if (end == std::string::npos) end = text.size();
            const std::string word = text.substr(at, end - at);
            // With 100 characters on the line, a 7-letter word and its space make 108 and still
            // fit, while an 8-letter word moves down. A line no longer than kColumn holds no word
            // yet, so the word goes there whatever its length; that keeps an overlong word from
            // leaving an empty line above it.
            if (line.size() > kColumn && line.size() + 1 + word.size() > kWidth) {
                out += line + "\n";
                line = std::string(kColumn, ' ');
            } else if (line.size() > kColumn) {
                line += ' ';
            }
            line += word;
            at = end + 1;
        }
        // The loop writes out a line only when it breaks one, so the last line of each setting is
        // still pending here.
        out += line + "\n";
    }
    return out;
}

// Shared by --help, which prints it to standard output, and by a run without arguments, which
// prints it to standard error.
const char* usageLines() {
    return "Usage: deess [OPTION]... IN [-o OUT]\n"
           "       deess [OPTION]... IN... --output-dir DIR [--jobs N]\n"
           "       deess [OPTION]... --analyze IN...         (measure only: summary, plot, report)\n"
           "       deess [OPTION]... --files-from LIST --output-dir DIR [--shard K/N|slurm]\n"
           "       deess [OPTION]... --demo [--output-dir DIR]  (the built-in voice)\n";
}

void printHelp() {
    // These defaults at 48 kHz are also the starting point for each preset in the list at the end.
    DeessSettings d;
    deess_default_settings(&d, 48000.0);
    std::string presets;
    for (const char* const* p = deess_preset_names(); *p; ++p)
        presets += std::string(presets.empty() ? "" : ", ") + *p;
    // The arguments after the text must keep the order of its conversions: usage, extensions, job
    // limit, containers, best member, member directory, presets, settings, reducing level. Moving
    // a paragraph that contains a conversion means moving its argument too. The strings behind the
    // c_str() calls are temporaries that live until the printf statement ends, which is long
    // enough here.
    std::printf(
        "%s"
        "De-esses WAV, FLAC, AIFF and OGG files (mono or stereo). The output's container follows\n"
        "its extension (%s) or --type; its encoding is the input's\n"
        "unless -b or --float says otherwise; the sample rate and channel count are the input's.\n"
        "Without -o, IN.ext becomes IN-deessed.ext beside it. IN - reads standard input and -o -\n"
        "writes standard output (WAV, with unknown sizes in a pipe, as ffmpeg and sox write it); the\n"
        "summary then goes to stderr. A device, a FIFO or /dev/stdout is written through; a symbolic\n"
        "link's file is replaced.\n"
        "\n"
        "Files:\n"
        "  -o, --output FILE       output file (one input only)\n"
        "  -d, --output-dir DIR    write each output as DIR/<input name>; created as mkdir -p does\n"
        "  -j, --jobs N            files processed at once, 1 to %d (default 1)\n"
        "  -n, --analyze           read and measure only: the summary, --plot and --report, no audio\n"
        "  -f, --force             replace existing output, plot and report files\n"
        "  -T, --type TYPE         the outputs' container: %s (default: a file's extension,\n"
        "                          else the input's; WAV on standard output)\n"
        "  -b, --bits N            16, 24 or 32-bit integer samples (default: the input's); a lower\n"
        "                          depth rounds to nearest, without dither\n"
        "      --float             32-bit float samples; where the container cannot hold the encoding\n"
        "                          (FLAC: up to 24 bits; Ogg: Vorbis only) the nearest it holds, noted\n"
        "  -C, --compression N     FLAC output's compression level, 0 (fastest) to 8 (default 5);\n"
        "                          the samples are the same at every level\n"
        "  -m, --member NAME|PATH  engine member: a name (_ZD_LINUX_A to _ZD_LINUX_F) or a path\n"
        "                          (default: the best for this processor, here %s)\n"
        "                          names are looked up in %s\n"
        "\n"
        "Settings (presets: %s; options given after or before --preset override it;\n"
        "of two options that set the same thing, the later wins):\n"
        "  -p, --preset NAME       start from a preset instead of the defaults\n"
        "      --settings-from FILE  the settings a --report or --manifest recorded (the entry of the\n"
        "                          same input, else the first), over any preset; options still override\n"
        "%s"
        "      --summed            the same as --stereo summed\n"
        "      --demo              de-ess the built-in voice into --output-dir (default deess-demo)\n"
        "\n"
        "Batches:\n"
        "      --files-from LIST   inputs from the file LIST (- for stdin), one a line or NUL-separated\n"
        "      --shard K/N         only the K-th of N parts of the inputs (1 <= K <= N), balanced by\n"
        "                          file size; every shard reads the whole list\n"
        "      --shard-by count    parts of the list in order, of equal count (size: the default)\n"
        "      --shard slurm       K and N from the Slurm array task (SLURM_ARRAY_TASK_ID, _MIN, _STEP,\n"
        "                          _COUNT); an error outside a job array\n"
        "      --keep-tree[=BASE]  keep each input's path below BASE (default: the inputs' common\n"
        "                          folder) under --output-dir, making folders as needed\n"
        "      --skip-existing     skip an input whose output exists complete, so a killed run resumes\n"
        "                          (not with --force)\n"
        "      --manifest FILE     one JSON line per input of the run: processed, skipped or failed,\n"
        "                          with the figures and settings, appended as each input ends; an\n"
        "                          earlier run's lines for complete outputs are kept; shards'\n"
        "                          manifests concatenate; - for standard output\n"
        "      --summarize MANIFEST...  merge manifests (of shards, of resumed runs) into one report\n"
        "\n"
        "Reports:\n"
        "      --plot FILE.svg     picture of the sibilant-band level, the threshold and the reduction\n"
        "                          over time; with several inputs FILE-<output name>.svg for each\n"
        "      --report FILE.json  the figures and settings of every file in one JSON document; -\n"
        "                          for standard output\n"
        "  -h, --help              this help\n"
        "  -V, --version           version\n"
        "\n"
        "The summary per file: the largest detection-band level (dBFS), the largest and the average\n"
        "reduction heard at the sibilant frequency while reducing (at least %.1f dB), the share of time\n"
        "reducing, the output peak per channel and the samples clipped at full scale.\n",
        usageLines(), extensionNames().c_str(), kMaxJobs, containerNames().c_str(), bestMemberName(),
        memberDirectory().c_str(), presets.c_str(), settingsHelp().c_str(), kReducingDb);
    std::printf("\nPresets (at 48 kHz):\n");
    for (const char* const* p = deess_preset_names(); *p; ++p) {
        // Each preset is applied to a fresh copy of the defaults, so nothing set by one can show
        // up in the line of the next.
        DeessSettings s = d;
        deess_apply_preset(&s, *p);
        // split starts empty, so the final %s prints nothing for a preset without a split
        // frequency.
        char band[48], split[32] = "";
        // With high-pass detection only the frequency is shown; the bandwidth is printed for the
        // other kind alone.
        if (s.detection == DEESS_DETECT_HIGHPASS)
            std::snprintf(band, sizeof band, "above %g Hz", s.frequency);
        else
            std::snprintf(band, sizeof band, "%g Hz, %g octave", s.frequency, s.bandwidth);
        if (s.splitFrequency > 0.0) std::snprintf(split, sizeof split, ", split %g Hz", s.splitFrequency);
        std::printf("  %s\n    %s, threshold %g dBFS, ratio %g, range %g dB, knee %g dB, attack %g ms, "
                    "release %g ms%s\n",
                    *p, band, s.thresholdDb, s.ratio, s.rangeDb, s.kneeDb, s.attackMs, s.releaseMs, split);
    }
}

// Return values for options that have no letter. They start at 1000, beyond any character code, so
// getopt_long's result cannot be mistaken for a short option. A new entry belongs before
// kSettingOption and must stay below 2000, where the settings' own values begin.
enum {
    kSummed = 1000,
    kPlot,
    kReport,
    kFilesFrom,
    kShard,
    kSkipExisting,
    kManifest,
    kFloat,
    kDemo,
    kSettingsFrom,
    kKeepTree,
    kShardBy,
    kSummarize,
    // Base for settings without a letter: the setting with id 3 comes back from getopt_long as
    // 2003.
    kSettingOption = 2000
};

// getopt's tables: the options that are not settings, then every setting's from the settings table, whose
// getopt value is its short letter or kSettingOption plus its id.
struct OptionTable {
    // The entries point at option names they do not own; those of the settings belong to the
    // settings table, which has to outlive the parsing.
    std::vector<option> longOptions;
    std::string shortOptions;
    std::map<int, int> settingOf; // getopt value to settings-table id
};

// Builds both getopt tables from one pass over the settings, so a setting added to the settings
// table becomes an option without a change here. Only the options that are not settings are listed
// by hand, and their letters must agree between longOptions and shortOptions.
OptionTable optionTable() {
    OptionTable t;
    t.longOptions = {{"output", required_argument, nullptr, 'o'},
                     {"analyze", no_argument, nullptr, 'n'},
                     {"output-dir", required_argument, nullptr, 'd'},
                     {"jobs", required_argument, nullptr, 'j'},
                     {"force", no_argument, nullptr, 'f'},
                     {"type", required_argument, nullptr, 'T'},
                     {"bits", required_argument, nullptr, 'b'},
                     {"float", no_argument, nullptr, kFloat},
                     {"demo", no_argument, nullptr, kDemo},
                     {"settings-from", required_argument, nullptr, kSettingsFrom},
                     {"compression", required_argument, nullptr, 'C'},
                     {"files-from", required_argument, nullptr, kFilesFrom},
                     {"shard", required_argument, nullptr, kShard},
                     {"skip-existing", no_argument, nullptr, kSkipExisting},
                     {"keep-tree", optional_argument, nullptr, kKeepTree},
                     {"shard-by", required_argument, nullptr, kShardBy},
                     {"summarize", no_argument, nullptr, kSummarize},
                     {"manifest", required_argument, nullptr, kManifest},
                     {"member", required_argument, nullptr, 'm'},
                     {"preset", required_argument, nullptr, 'p'},
                     {"summed", no_argument, nullptr, kSummed},
                     {"plot", required_argument, nullptr, kPlot},
                     {"report", required_argument, nullptr, kReport},
                     {"help", no_argument, nullptr, 'h'},
                     {"version", no_argument, nullptr, 'V'}};
    // The leading colon makes getopt_long return ':' when a value is missing, instead of '?', and
    // readOption relies on that to tell the two errors apart. A colon after a letter means that
    // the option takes a value.
    t.shortOptions = ":o:nd:j:fT:b:C:m:p:hV";
    for (int id = 0; id < deess_setting_count(); ++id) {
        const DeessSettingInfo& r = *deess_setting_info(id);
        const int value = r.shortOption ? r.shortOption : kSettingOption + id;
        // The string already holds the fixed letters and those of earlier settings, so this finds
        // a clash with either. Left alone, settingOf would send the shared letter to the later
        // setting and the other option would be lost. The status differs from the 2 of bad usage
        // because the user's command line is not at fault.
        if (r.shortOption && t.shortOptions.find(static_cast<char>(r.shortOption)) != std::string::npos) {
            std::fprintf(stderr, "deess: -%c is the option of two settings\n", r.shortOption);
            std::exit(70);
        }
        // metavar decides in both tables whether a value follows, and readSetting uses the same
        // test before it touches optarg.
        if (r.shortOption)
            t.shortOptions += std::string(1, static_cast<char>(r.shortOption)) + (r.metavar ? ":" : "");
        t.longOptions.push_back({r.option, r.metavar ? required_argument : no_argument, nullptr, value});
        t.settingOf[value] = id;
    }
    // getopt_long finds the end of the table by this all-zero entry, so it has to be added last.
    t.longOptions.push_back({nullptr, 0, nullptr, 0});
    return t;
}

// What the command line names beside the run's own fields, needed only to finish reading it.
struct Pending {
    // Kept as typed until all options have been read, because their meaning depends on the inputs
    // and on options that may come later. Empty means not given.
    std::string filesFrom, shardArg;
};

// A setting's option: its value through the table's parser, and its spelling for later messages.
void readSetting(int id, int c, const char* word, CommandLine& line) {
    const DeessSettingInfo& r = *deess_setting_info(id);
    // The option as typed ("-t", "--threshold", "--thr" for "--thr=-30").
    const std::string w = word ? word : "";
    // A word beginning with "--" is cut at its equals sign. Otherwise the letter comes from c and
    // not from the word, so "-t-30" and a bundled "-ft" both give "-t".
    const std::string typed =
        w.rfind("--", 0) == 0 ? w.substr(0, w.find('=')) : "-" + std::string(1, static_cast<char>(c));
    line.options.overrides.typed[id] = typed;
    // The frequency found from each input's voice (the job's analysis pass), in place of a number.
    if (id == DEESS_SETTING_FREQUENCY && optarg && std::string(optarg) == "auto") {
        // auto takes back a number given earlier, from the values and from the order in which they
        // were set, so "--frequency 6000 --frequency auto" ends as auto.
        Overrides& o = line.options.overrides;
        o.autoFrequency = true;
        o.values.erase(id);
        o.order.erase(std::remove(o.order.begin(), o.order.end(), id), o.order.end());
        return;
    }
    // The reverse case: a number after auto switches the search off again, so the later of the two
    // wins.
    if (id == DEESS_SETTING_FREQUENCY) line.options.overrides.autoFrequency = false;
    // A setting without a metavar is a switch. It has no argument to parse, optarg is null, and
    // being named at all stores 1, which means on.
    double value = 1.0;
    char message[256];
    if (r.metavar && deess_setting_parse(id, optarg, &value, message, sizeof message) != DEESS_OK)
        usageError(typed + ": " + message);
    line.options.overrides.set(id, value);
}

// Any other option.
void readOption(int c, char** argv, CommandLine& line, Pending& pending) {
    Overrides& o = line.options.overrides;
    // Each case only checks its own value and stores it; a repeated option overwrites the earlier
    // one. Checks that involve several options wait for finishReading, since options may come in
    // any order.
    switch (c) {
    case 'o':
        line.output = optarg;
        break;
    case 'n':
        line.analyze = true;
        break;
    case 'd':
        line.outputDir = optarg;
        break;
    case 'j': {
        const double n = number("--jobs", optarg);
        // 2.5 fails the floor test, while "8.0" passes as 8. The range is tested before the cast,
        // so the conversion to int is exact.
        if (n != std::floor(n) || n < 1 || n > kMaxJobs)
            usageError("--jobs: '" + std::string(optarg) + "' is not a whole number from 1 to " +
                       std::to_string(kMaxJobs));
        line.jobs = static_cast<int>(n);
        break;
    }
    case 'f':
        line.options.force = true;
        break;
    case 'T':
        if (!containerByName(optarg))
            usageError("--type: unknown type '" + std::string(optarg) + "' (types: " + containerNames() +
                       ")");
        // Stores the name from the container's own entry, not the text the user typed.
        line.options.type = containerByName(optarg)->name;
        break;
    case 'b': {
        const std::string text = optarg;
        // Comparing the text itself refuses spellings such as "16.0" or "016", and leaves stoi
        // nothing it could throw on.
        if (text != "16" && text != "24" && text != "32")
            usageError("-b/--bits: '" + text + "' is not 16, 24 or 32 (the bandwidth is --bandwidth)");
        line.options.bits = std::stoi(text);
        line.options.floatSamples = false; // the later of --bits and --float wins
        break;
    }
    case kFloat:
        line.options.floatSamples = true;
        // Zero takes back a depth from an earlier -b, so "-b 24 --float" asks for float samples
        // only.
        line.options.bits = 0;
        break;
    case kDemo:
        line.demoAsked = true;
        break;
    case kSettingsFrom:
        line.settingsFrom = optarg;
        break;
    case 'C': {
        const double n = number("--compression", optarg);
        if (n != std::floor(n) || n < 0 || n > 8)
            usageError("--compression: '" + std::string(optarg) + "' is not a whole number from 0 to 8");
        line.options.compression = static_cast<int>(n);
        break;
    }
    case kFilesFrom:
        pending.filesFrom = optarg;
        break;
    case kShard:
        pending.shardArg = optarg;
        break;
    case kSkipExisting:
        line.skipExisting = true;
        break;
    case kKeepTree:
        line.keepTree = true;
        // An optional value is recognised only in the form --keep-tree=BASE. In "--keep-tree DIR"
        // optarg is null and DIR counts as an input. An empty keepBase stands for the default
        // base, which is why an explicitly empty one is refused on the next line.
        line.keepBase = optarg ? optarg : "";
        if (optarg && line.keepBase.empty()) usageError("--keep-tree=: the base folder is empty");
        break;
    case kShardBy: {
        const std::string by = optarg;
        if (by != "size" && by != "count") usageError("--shard-by: '" + by + "' is not size or count");
        line.shardByCount = by == "count";
        break;
    }
    case kSummarize:
        line.summarize = true;
        break;
    case kManifest:
        line.manifestPath = optarg;
        break;
    case 'm':
        line.memberArg = optarg;
        break;
    case 'p': {
        // Tries the preset on throwaway settings, only to report an unknown name as bad usage. The
        // name alone is kept.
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
        // Goes through the same call as --stereo, so the two options override each other by
        // position.
        o.set(DEESS_SETTING_STEREO, DEESS_STEREO_SUMMED);
        break;
    case kPlot:
        line.plotPath = optarg;
        break;
    case kReport:
        line.reportPath = optarg;
        break;
    case 'h':
        // Help and version end the run as soon as they are reached, so later words on the command
        // line are not examined, while an error before them is reported first.
        printHelp();
        std::exit(0);
    case 'V':
        std::printf("deess %s\n", kToolVersion);
        std::exit(0);
    case ':':
        usageError(std::string("option '") + argv[optind - 1] + "' needs a value");
    default:
        // getopt_long returns '?' for a word it does not know, and its own message is turned off
        // in parseCommandLine, so this is the only one the user sees.
        usageError(std::string("unknown option '") + argv[optind - 1] + "'");
    }
}

// A file named by -o takes its container from its extension: one the tool does not know is bad usage,
// unless --type names the container or it is the input's own (a container libsndfile knows and this
// tool keeps). A name without an extension, and anything that is not a regular file, keeps the input's.
void checkOutputName(const CommandLine& line, const std::vector<std::string>& inputs) {
    const std::string& out = line.output;
    if (out.empty() || out == "-" || !line.options.type.empty() || !hasExtension(out)) return;
    if (containerByExtension(out)) return;
    Target target;
    // A name that cannot be resolved is not judged here; only a plain file is held to the known
    // extensions.
    if (!resolveTarget(out, target).empty() || target.kind != Target::File) return;
    auto extension = [](const std::string& path) {
        const size_t slash = path.rfind('/'), dot = path.rfind('.');
        // A dot counts only after the last slash: "takes.d/voice" has no extension, while
        // "a.b/voice.CAF" gives ".caf" once lowered below.
        std::string e =
            dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : path.substr(dot);
        // tolower is undefined for negative values, which plain char can hold for bytes outside
        // ASCII, hence the cast to unsigned char.
        for (char& c : e)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return e;
    };
    // in.caf with -o out.CAF passes here even if the tool has no entry for that extension.
    if (inputs.size() == 1 && extension(inputs[0]) == extension(out)) return;
    usageError("-o: " + out + ": unknown extension '" + extension(out) + "' (known: " + extensionNames() +
               "; or name the container with --type)");
}

// Standard output carries one thing: the audio, the report or the manifest (as a name or as "-").
void checkStandardOutput(const CommandLine& line) {
    int taken = 0;
    for (const std::string* name : {&line.output, &line.reportPath, &line.manifestPath})
        taken += !name->empty() && isStandardOutput(*name) ? 1 : 0;
    // The plot is left out of this count and tested on its own below, so a plot alone on standard
    // output is accepted, but not beside another of the three.
    if (taken > 1) usageError("only one of -o, --report and --manifest can write standard output");
    if (!line.plotPath.empty() && isStandardOutput(line.plotPath) && taken > 0)
        usageError("only one of -o, --report, --manifest and --plot can write standard output");
}

// --settings-from: a record that cannot be read stops the run (status 1), as an unreadable list does.
void readRecord(CommandLine& line) {
    SettingsRecord record;
    const std::string error = readSettingsRecord(line.settingsFrom, record);
    if (!error.empty()) {
        std::fprintf(stderr, "deess: %s: %s\n", line.settingsFrom.c_str(), error.c_str());
        std::exit(1);
    }
    // The settings recorded per input are kept next to the first record, which serves inputs that
    // have no entry of their own.
    line.options.recordedByInput = record.byInput;
    line.options.overrides.recorded = record.first;
}

// The inputs (with the list's and only the shard's share) and the combinations that are bad usage.
void finishReading(int argc, char** argv, CommandLine& line, const Pending& pending) {
    const std::string& filesFrom = pending.filesFrom;
    const std::string& shardArg = pending.shardArg;
    std::vector<std::string>& inputs = line.inputs;
    // getopt_long, as glibc implements it, moves the words that are not options to the end of
    // argv, so inputs may stand between options. They lie from optind on only once the option loop
    // has finished.
    inputs.assign(argv + optind, argv + argc);
    // Here the positional words are manifests, not audio, so the function returns before the
    // input, settings and output checks.
    if (line.summarize) {
        if (inputs.empty()) usageError("--summarize needs the manifests to merge");
        if (!filesFrom.empty() || !shardArg.empty() || !line.outputDir.empty() || !line.output.empty())
            usageError("--summarize merges manifests: it takes no -o, --output-dir, --files-from or --shard");
        return;
    }
    if (!filesFrom.empty()) {
        // Tested before the list is read, so the run fails at once instead of waiting on standard
        // input. The same test after the list has been appended catches a "-" that is one of its
        // entries.
        if (filesFrom == "-" && std::count(inputs.begin(), inputs.end(), std::string("-")) > 0)
            usageError("--files-from - and the input - cannot both read standard input");
        std::vector<std::string> listed;
        const std::string error = readFileList(filesFrom, listed);
        if (!error.empty()) {
            std::fprintf(stderr, "deess: %s: %s\n", filesFrom.c_str(), error.c_str());
            std::exit(1);
        }
        inputs.insert(inputs.end(), listed.begin(), listed.end());
    }
    const auto stdinReads = std::count(inputs.begin(), inputs.end(), std::string("-"));
    if (filesFrom == "-" && stdinReads > 0)
        usageError("--files-from - and the input - cannot both read standard input");
    if (stdinReads > 1) usageError("standard input (-) can be read only once");
    const bool stdinInput = stdinReads > 0;
    // A batch given by list or shard is never the demo, even when its share of the list is empty.
    const bool batch = line.batch = !filesFrom.empty() || !shardArg.empty();
    if (batch && inputs.empty() && shardArg.empty()) usageError("--files-from: the list names no input");
    if (!shardArg.empty() && inputs.empty()) usageError("--shard needs inputs to share out");
    if (line.skipExisting && line.options.force)
        usageError("--skip-existing keeps outputs, --force replaces them: not both");
    if (stdinInput && line.output.empty() && !line.analyze)
        usageError("standard input (-) needs -o FILE, or -o - for standard output");

    // Has to come before the settings are validated below, because the recorded values are part of
    // the overrides checked there.
    if (!line.settingsFrom.empty()) readRecord(line);
    // Settings wrong at every sample rate are bad usage; those wrong only for a file's rate fail that file.
    {
        const DeessSettings s = makeSettings(line.options.overrides, 192000.0);
        char message[256];
        if (deess_validate(&s, message, sizeof message) != DEESS_OK)
            usageError(asOption(line.options.overrides, message));
    }
    if (line.analyze && !line.output.empty())
        usageError("--analyze writes no audio: it takes no -o/--output");
    if (line.analyze && !line.outputDir.empty())
        usageError("--analyze writes no audio: it takes no --output-dir");
    // The count is of the whole input list, before sharding. Two inputs with -o and --shard 1/2
    // are therefore refused, although this shard might process only one of them.
    if (!line.output.empty() && inputs.size() != 1) usageError("-o/--output takes exactly one input");
    if (!line.output.empty() && !line.outputDir.empty())
        usageError("give either -o/--output or --output-dir, not both");
    if (inputs.size() > 1 && line.outputDir.empty() && !line.analyze)
        usageError("several inputs need --output-dir DIR");
    if (line.analyze && inputs.empty() && !batch) usageError("--analyze needs an input");
    if (!shardArg.empty()) {
        Shard shard;
        // Either parser returns an empty string and fills shard, or returns the reason. The Slurm
        // one gets its variables through the lookup function passed to it.
        const std::string error = shardArg == "slurm"
                                      ? slurmShard([](const char* name) { return std::getenv(name); }, shard)
                                      : parseShard(shardArg, shard);
        if (!error.empty()) usageError("--shard: " + error);
        // The shard keeps the whole list too, to find outputs that two inputs in any shards would share.
        line.list = inputs;
        if (line.shardByCount) {
            size_t first = 0, last = 0;
            // The share is the half-open range from first up to but not including last, so first
            // equal to last is an empty share.
            shardRange(inputs.size(), shard, first, last);
            for (size_t i = first; i < last; ++i)
                line.listPlace.push_back(i);
        } else {
            // Standard input and files that stat cannot reach keep size 0 but stay in the list, so
            // positions still match. Each shard works out the split by itself, so the parts fit
            // together only if all shards see the same list and the same sizes.
            std::vector<long long> sizes(inputs.size(), 0);
            for (size_t i = 0; i < inputs.size(); ++i) {
                struct stat st {};
                if (inputs[i] != "-" && stat(inputs[i].c_str(), &st) == 0) sizes[i] = st.st_size;
            }
            line.listPlace = shardByWork(sizes, shard);
        }
        // From here on inputs holds this shard's share alone, and inputs[i] is list[listPlace[i]]:
        // places 1 and 4 make inputs the second and fifth entries of the list. Code that reorders
        // or drops inputs must treat listPlace the same way. The share may be empty, and the later
        // checks allow for that through batch.
        inputs.clear();
        for (size_t i : line.listPlace)
            inputs.push_back(line.list[i]);
    }
    if (line.keepTree && line.outputDir.empty()) usageError("--keep-tree keeps paths under --output-dir DIR");
    if (line.shardByCount && shardArg.empty()) usageError("--shard-by needs --shard");

    checkOutputName(line, inputs);
    checkStandardOutput(line);
    if (line.demo() && (!inputs.empty() || batch)) usageError("--demo takes no input");
    if (!line.demo() && inputs.empty() && !batch)
        usageError("no input (give IN, --files-from LIST, or --demo for the built-in voice)");
    // Filled in last, because the checks above take a non-empty outputDir to mean that the user
    // named a folder.
    if (line.demo() && line.outputDir.empty()) line.outputDir = "deess-demo";
}

} // namespace

// Unlike checkStandardOutput this counts the plot like the others, since any one of the four is
// enough. An empty name means that the output was not asked for.
bool CommandLine::stdoutTaken() const {
    for (const std::string* name : {&output, &reportPath, &manifestPath, &plotPath})
        if (!name->empty() && isStandardOutput(*name)) return true;
    return false;
}

// Reads the options one by one, then lets finishReading resolve the inputs and check the
// combinations. Bad usage, --help and --version end the process inside, so a CommandLine that is
// returned has passed those checks. getopt's position is global and is not reset here, so a second
// call in the same process would not start from the first word.
CommandLine parseCommandLine(int argc, char** argv) {
    // No argument at all: how to use it, as sox and ffmpeg answer, and the status of bad usage.
    if (argc <= 1) {
        std::fprintf(stderr, "%sTry 'deess --help' for more information.\n", usageLines());
        std::exit(2);
    }
    const OptionTable table = optionTable();
    CommandLine line;
    Pending pending;
    // Silences getopt's own messages; readOption words the errors itself.
    opterr = 0;
    int c;
    // at keeps optind from before each call, because getopt_long moves it past a separate value as
    // well: "--threshold -30" advances it by two, and the word before the new position would be
    // "-30".
    for (int at = optind;
         (c = getopt_long(argc, argv, table.shortOptions.c_str(), table.longOptions.data(), nullptr)) != -1;
         at = optind) {
        // Settings are looked up first; every other result, including the ':' and '?' of errors,
        // goes to readOption.
        if (const auto setting = table.settingOf.find(c); setting != table.settingOf.end())
            readSetting(setting->second, c, at < argc ? argv[at] : nullptr, line);
        else
            readOption(c, argv, line, pending);
    }
    finishReading(argc, argv, line, pending);
    return line;
}

} // namespace deess
