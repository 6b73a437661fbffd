// deess where users lose work or time: long files drawn, takes cut short, analysis runs, and writes that
// fail part way or are interrupted. The program runs as a process on files written here.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <regex>
#include <thread>

#include "cli_common.h"

using namespace cli;

namespace {

// ---- processes -------------------------------------------------------------------------------------------

// Starts argv (the program, or a wrapper before it) with stdout and stderr in files beside dir; inChild
// runs in the child just before exec.
pid_t spawn(const std::vector<std::string>& argv, const std::string& dir,
            const std::function<void()>& inChild = {}) {
    // The two files sit one level above dir, so a listing of dir never contains them. deess() uses
    // the same two paths, so the output of one run must be read before the next one starts.
    const std::string out = dir + "/../stdout.txt", err = dir + "/../stderr.txt";
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the arguments by this null pointer. The other pointers borrow the
    // strings of argv, which the child still has after fork because it works on a copy of the
    // whole address space.
    args.push_back(nullptr);
    const pid_t pid = fork();
    REQUIRE(pid >= 0);
    if (pid == 0) {
        // An ignored signal stays ignored across exec. If the tests were started with SIGINT
        // ignored, as a shell may do for background jobs, the program would inherit that and the
        // interrupt case could not end it.
        signal(SIGINT, SIG_DFL);
        dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        // This runs after fork, so what it changes, such as a resource limit, holds for the child
        // and is kept through exec, while the test process is left as it was.
        if (inChild) inChild();
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process, which would otherwise run or be flushed a second time; collect
        // then reports status 127, the number a shell gives for a command it cannot find.
        _exit(127);
    }
    return pid;
}

// Waits for a process started by spawn and reaps it, so call it once per pid. The output files are
// read only after the wait, when the process can add nothing more. A process killed by a signal
// gives status -1 and the signal's number; one that exits gives its status and signal 0.
Run collect(pid_t pid, const std::string& dir) {
    int raw = 0;
    waitpid(pid, &raw, 0);
    Run r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    r.out = readBytes(dir + "/../stdout.txt");
    r.err = readBytes(dir + "/../stderr.txt");
    return r;
}

// True once the process has exited, whether or not it has been reaped. A missing /proc entry reads
// as an empty string and counts as ended; an exited child that collect has not yet waited for
// still has its entry, with state Z.
bool ended(pid_t pid) {
    const std::string stat = readBytes("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may itself hold spaces or parentheses, so the
    // state letter is found from the last one: in "123 (deess) S 1" it is two characters after the
    // ')'.
    const size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z';
}

// Waits until pid holds a file under dir open with at least bytes in it: the output being written, under
// whatever name (the target itself, a named temporary or an unnamed file). False if it ended first.
bool writing(pid_t pid, const std::string& dir, off_t bytes) {
    char real[PATH_MAX];
    // The links under /proc/<pid>/fd show resolved absolute paths, so dir must be resolved too
    // before the two are compared. The slash added to the prefix keeps a sibling whose name merely
    // begins like dir from matching.
    REQUIRE(realpath(dir.c_str(), real) != nullptr);
    const std::string prefix = std::string(real) + "/", fds = "/proc/" + std::to_string(pid) + "/fd";
    while (!ended(pid)) {
        // The process may go away between the check above and this call. opendir then fails, and
        // the next turn of the loop finds that it has ended.
        if (DIR* d = opendir(fds.c_str())) {
            bool found = false;
            while (dirent* e = readdir(d)) {
                const std::string fd = fds + "/" + e->d_name;
                char link[PATH_MAX];
                // readlink writes no terminator, hence the byte kept free for it. The entries "."
                // and ".." are not links and fail here, as does a descriptor closed in the
                // meantime; both are passed over.
                const ssize_t n = readlink(fd.c_str(), link, sizeof link - 1);
                if (n <= 0) continue;
                link[n] = '\0';
                struct stat st {};
                // stat goes through the /proc entry rather than the link's text, so it reaches the
                // open file even when no name leads to it. The text of an unnamed file's link
                // still begins with its directory, which is what the prefix test needs.
                found = found || (std::string(link).rfind(prefix, 0) == 0 && stat(fd.c_str(), &st) == 0 &&
                                  st.st_size >= bytes);
            }
            closedir(d);
            if (found) return true;
        }
        // A short pause, so that the caller learns of the file's growth while most of the output
        // is still to be written.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
}

// ---- pictures --------------------------------------------------------------------------------------------

// A 16-bit mono WAV, silent but for 2.5 kHz bursts of 0.25 s every period seconds from 0; the silence
// is left as a hole in the file, so that hours take little disk.
constexpr double kBurstSeconds = 0.25;
void writeBurstsWav(const std::string& path, int rate, double seconds, double period) {
    // Two bytes a frame: three hours at 8000 Hz are 86,400,000 frames and 172,800,000 bytes, which
    // fits the 32-bit sizes of a WAV header.
    const uint32_t frames = static_cast<uint32_t>(rate * seconds), bytes = frames * 2;
    // Appends the low size bytes of v, lowest first, as WAV stores numbers: 8000 (0x1F40) in four
    // bytes becomes 40 1F 00 00.
    auto word = [](std::string& s, uint32_t v, int size) {
        for (int i = 0; i < size; ++i)
            s += static_cast<char>(v >> (8 * i) & 0xFF);
    };
    std::string header = "RIFF";
    // The RIFF size leaves out its own first 8 bytes: the header is 44 bytes long, so 36 of them
    // count, plus the samples.
    word(header, 36 + bytes, 4);
    header += "WAVEfmt ";
    word(header, 16, 4), word(header, 1, 2), word(header, 1, 2), word(header, rate, 4);
    word(header, 2 * rate, 4), word(header, 2, 2), word(header, 16, 2);
    header += "data";
    word(header, bytes, 4);
    std::vector<int16_t> burst(static_cast<size_t>(kBurstSeconds * rate));
    // A sine at half of full scale, about 6 dB below it at the peak; the plot test's limit of -12
    // for a burst column rests on this height.
    for (size_t i = 0; i < burst.size(); ++i)
        burst[i] = static_cast<int16_t>(std::lround(16384 * std::sin(2 * M_PI * 2500.0 * i / rate)));
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    REQUIRE(fd >= 0);
    REQUIRE(write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size()));
    // Extends the file to its full length before any burst is written; the range added reads as
    // zeros. It also gives the file its silent end, which the last burst does not reach.
    REQUIRE(ftruncate(fd, static_cast<off_t>(header.size() + bytes)) == 0);
    // Only bursts that fit whole are written: two seconds with a period of 1 s get those at 0 and
    // 1, since one at 2 would end at 2.25.
    for (int k = 0; k * period + kBurstSeconds <= seconds; ++k) {
        // The position is rounded to a whole frame before it is doubled to bytes, so a burst
        // cannot start in the middle of a sample.
        const off_t at = static_cast<off_t>(header.size() + 2 * std::llround(k * period * rate));
        REQUIRE(pwrite(fd, burst.data(), burst.size() * 2, at) == static_cast<ssize_t>(burst.size() * 2));
    }
    close(fd);
}

std::string group(const std::string& svg, const std::string& id) {
    // The text returned runs to the first closing tag after the opening one, so the group must not
    // contain another group. A missing id ends the test case and is named in the message.
    const size_t from = svg.find("<g id=\"" + id + "\">");
    REQUIRE_MESSAGE(from != std::string::npos, id);
    return svg.substr(from, svg.find("</g>", from) - from);
}

std::vector<std::smatch> all(const std::string& text, const std::regex& pattern) {
    return {std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()};
}

// A value axis as drawn: each grid line's height beside its label, read back as a straight line.
struct Axis {
    // perPixel is the change of value for one unit of y. SVG's y grows downwards, so it is
    // negative on an axis whose values grow upwards: a line at y 20 labelled 0 and one at y 120
    // labelled -50 give -0.5, and at(60) is -20.
    double y0 = 0, value0 = 0, perPixel = 0;
    double at(double y) const { return value0 + (y - y0) * perPixel; }
};
Axis valueAxis(const std::string& svg, const std::string& id) {
    const std::string g = group(svg, id);
    // Lines and labels are paired by their order in the text. The label pattern takes whole
    // numbers only, so an axis title is not mistaken for a label; a line without a label or the
    // reverse fails the size check below.
    const auto lines = all(g, std::regex("<line [^>]*y1=\"([-0-9.]+)\""));
    const auto labels = all(g, std::regex(">(-?[0-9]+)</text>"));
    REQUIRE(lines.size() == labels.size());
    REQUIRE(lines.size() >= 2);
    // The first and the last line are the farthest apart when the lines are drawn in order, which
    // keeps the rounding of printed coordinates small in the slope.
    const double ya = std::stod(lines.front()[1]), yb = std::stod(lines.back()[1]);
    const double va = std::stod(labels.front()[1]), vb = std::stod(labels.back()[1]);
    return {ya, va, (vb - va) / (yb - ya)};
}

// A band path's columns: the upper edge left to right, then the lower edge back.
struct BandColumn {
    double x, upperY, lowerY;
};
std::vector<BandColumn> bandColumns(const std::string& svg, const std::string& id) {
    std::smatch m;
    const std::regex path("<path id=\"" + id + "\" d=\"([^\"]*)\"");
    REQUIRE_MESSAGE(std::regex_search(svg, m, path), id);
    const std::string d = m[1];
    std::vector<std::pair<double, double>> points;
    for (const auto& p : all(d, std::regex("([0-9.]+),([0-9.]+)")))
        points.emplace_back(std::stod(p[1]), std::stod(p[2]));
    REQUIRE(points.size() % 2 == 0);
    const size_t n = points.size() / 2;
    std::vector<BandColumn> columns;
    for (size_t i = 0; i < n; ++i) {
        // The lower edge is stored right to left, so column i is paired with the i-th point from
        // the end: of six points, 0 goes with 5, 1 with 4 and 2 with 3. Both must have the same x,
        // or the pairing does not describe one column.
        const auto& lower = points[points.size() - 1 - i];
        CHECK(lower.first == doctest::Approx(points[i].first));
        columns.push_back({points[i].first, points[i].second, lower.second});
    }
    return columns;
}

// Turns a tick label back into seconds. "1:30" is 90 under min:s but 5400 under h:min; a label
// without a colon is taken as seconds whatever the unit.
double seconds(const std::string& label, const std::string& unit) {
    const size_t colon = label.find(':');
    if (colon == std::string::npos) return std::stod(label);
    const double big = std::stod(label.substr(0, colon)), small = std::stod(label.substr(colon + 1));
    return unit == "h:min" ? big * 3600 + small * 60 : big * 60 + small;
}

// The length the intervals [a0, a1] and [b0, b1] have in common, 0 when they do not meet: 1 to 3
// and 2 to 5 share 1.
double overlap(double a0, double a1, double b0, double b1) {
    return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
}

} // namespace

// The test knows where each burst lies in the file it writes, reads the drawn curves back through
// the picture's own axes and compares the two. It first checks the time ticks, because the time of
// every column is then derived from them.
TEST_CASE("a plot of any length: ticks for its duration and each column's range of level and reduction") {
    const std::string dir = freshDir("plot");
    const int rate = 8000; // the lowest rate keeps three hours small; the detector sits at 2.5 kHz
    const struct {
        const char* name;
        double seconds, period, step;
        const char* unit;
    } cases[] = {
        {"two-seconds", 2.0, 1.0, 0.2, "s"},
        {"ten-minutes", 600.0, 7.0, 60.0, "min:s"},
        {"three-hours", 10800.0, 54.0, 600.0, "h:min"},
    };
    for (const auto& c : cases) {
        const std::string name = c.name;
        CAPTURE(name);
        const std::string input = dir + "/" + name + ".wav", picture = dir + "/" + name + ".svg";
        writeBurstsWav(input, rate, c.seconds, c.period);
        // The frequency is set to that of the bursts, so that they fall where the detector listens
        // and cause a reduction.
        const Run r = deess({input, "--analyze", "--plot", picture, "--frequency", "2500", "--force"}, dir);
        REQUIRE_MESSAGE(r.status == 0, r.err);
        const std::string svg = readBytes(picture);

        // Time ticks: 4 to 20 labels at one round step from 0, covering the length, none overlapping.
        std::smatch m;
        REQUIRE(std::regex_search(svg, m, std::regex(">time \\(([^)]*)\\)<")));
        CHECK(m[1] == std::string(c.unit));
        const auto ticks =
            all(group(svg, "time-axis"), std::regex("<text x=\"([0-9.]+)\"[^>]*>([^<]*)</text>"));
        REQUIRE(ticks.size() >= 4);
        CHECK(ticks.size() <= 20);
        const double x0 = std::stod(ticks.front()[1]), xLast = std::stod(ticks.back()[1]);
        // Evenly spaced ticks are needed twice: here as a property of the picture, and below,
        // where the first and last tick alone turn x into time. At least four ticks are required
        // above, so the divisor is not zero.
        const double spacing = (xLast - x0) / (ticks.size() - 1);
        size_t widest = 0;
        for (size_t i = 0; i < ticks.size(); ++i) {
            CAPTURE(i);
            CHECK(std::abs(std::stod(ticks[i][1]) - (x0 + i * spacing)) < 0.15);
            CHECK(seconds(ticks[i][2], c.unit) == doctest::Approx(i * c.step));
            widest = std::max(widest, ticks[i][2].str().size());
        }
        // 12-pixel sans-serif digits are at most 0.6 em wide.
        CHECK(spacing > widest * 7.2);
        // The last label must be the last whole step within the file. Two seconds at 0.2 s and ten
        // minutes at 60 s each need 11 labels, three hours at 600 s need 19, all inside the range
        // of 4 to 20.
        const double tLast = (ticks.size() - 1) * c.step;
        CHECK(tLast <= c.seconds);
        CHECK(tLast + c.step > c.seconds);

        // Every column shows its loudest and its quietest stretch, its least and its deepest reduction.
        const Axis level = valueAxis(svg, "level-axis"), reduction = valueAxis(svg, "reduction-axis");
        const auto levels = bandColumns(svg, "level"), reductions = bandColumns(svg, "reduction");
        // One index is used for both bands in the loop, so they must have the same number of
        // columns.
        REQUIRE(levels.size() == reductions.size());
        // A long file's columns hold whole points of a series decimated as it was read, so their widths
        // vary around the mean: a column surely covers 0.3 mean widths on either side of its centre, and
        // at most 0.8.
        const double width = c.seconds / levels.size();
        size_t withBurst = 0, withSilence = 0, withBoth = 0;
        for (size_t i = 0; i < levels.size(); ++i) {
            const double t = (levels[i].x - x0) / (xLast - x0) * tLast;
            CAPTURE(t);
            // The burst once the detector has risen, and the silence once it and the reduction have
            // fallen back (their release is 60 ms); near the file's end columns may be narrower.
            double core = 0, silence = 0, notSilent = 0;
            // Two estimates of what the column covers: sure0 to sure1 is surely inside it, most0
            // to most1 surely contains it. A claim that something shows uses the narrow one, a
            // claim that nothing shows uses the wide one.
            const double sure0 = t - 0.3 * width, sure1 = t + 0.3 * width;
            const double most0 = std::max(0.0, t - 0.8 * width), most1 = std::min(c.seconds, t + 0.8 * width);
            for (int k = 0; k * c.period <= c.seconds; ++k) {
                // With a period of 7 s the first burst counts from 0.03 to 0.25 s and the silence
                // after it from 0.6 to 7 s. What lies between belongs to neither, because the
                // detector or the reduction may still be moving; notSilent covers 0 to 0.6 s, the
                // burst with its tail.
                core += overlap(sure0, sure1, k * c.period + 0.03, k * c.period + kBurstSeconds);
                silence += overlap(sure0, sure1, k * c.period + kBurstSeconds + 0.35, (k + 1) * c.period);
                notSilent += overlap(most0, most1, k * c.period, k * c.period + kBurstSeconds + 0.35);
            }
            const double sure = sure1 - sure0;
            // A narrow column must lie in the burst almost entirely, while a wide one needs only
            // about 0.1 s of it (0.05 s of silence for quiet). The factor 0.99 absorbs rounding,
            // without which a column wholly inside a burst could miss its own length.
            const bool burst = core >= 0.99 * std::min(sure, 0.1),
                       quiet = silence >= 0.99 * std::min(sure, 0.05);
            withBurst += burst, withSilence += quiet, withBoth += burst && quiet;
            const double loudest = level.at(levels[i].upperY), quietest = level.at(levels[i].lowerY);
            const double least = reduction.at(reductions[i].upperY),
                         deepest = reduction.at(reductions[i].lowerY);
            CHECK(loudest >= quietest);
            CHECK(least >= deepest);
            if (burst) {
                CHECK(loudest > -12);
                CHECK(deepest < -4);
            }
            // Only the lower edge of the level and the upper edge of the reduction are judged
            // here, since the same column may also hold a burst that sets the other two.
            if (quiet) {
                CHECK(quietest < -60);
                CHECK(least > -1);
            }
            // No part of a burst or its tail can be in this column, so its loudest level and
            // deepest reduction must be those of silence as well.
            if (notSilent == 0) {
                CHECK(loudest < -60);
                CHECK(deepest > -1);
            }
        }
        // The checks in the loop apply only to columns that qualify. These counts make sure that
        // both kinds occurred and that enough columns were judged for the loop to mean something.
        CHECK(withBurst > 0);
        CHECK(withSilence > 0);
        CHECK(withBurst + withSilence >= levels.size() / 2);
        // Where a column spans seconds, a burst and the silence beside it must both show.
        if (width > 0.5) CHECK(withBoth > 0);

        // The threshold's label stands clear of every curve.
        REQUIRE(std::regex_search(svg, m, std::regex("<text id=\"threshold-label\" x=\"([0-9.]+)\"")));
        CHECK(std::stod(m[1]) > levels.back().x + 2);
    }
}

// Each combination of fault, old file and kind of temporary follows one course: empty the output
// directory, place the old file if there is one, list the directory, start the program, let it
// fail, and require the same listing afterwards.
TEST_CASE(
    "a write that fails part way or is interrupted leaves no file at the target, an old one as it was") {
    const std::string dir = freshDir("faults");
    // A minute of 16-bit stereo is about 11.5 MB, far more than the size limit and the small file
    // system allow, and long enough for a signal to arrive while the output is being written.
    const auto x = voice(48000, 48000 * 60, 0.6, [](double t) { return std::fmod(t, 1.0) < 0.2; });
    const std::string input = dir + "/long.wav";
    writeAudio(input, makeAudio(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, x, x));
    const std::string old = readBytes(input).substr(0, 20000);

    // A file system of the test's own that the output cannot fit in (it takes root to mount one).
    struct Mount {
        std::string at;
        bool mounted = false;
        explicit Mount(const std::string& path) : at(path) {
            mkdir(at.c_str(), 0777);
            mounted =
                geteuid() == 0 &&
                std::system(("mount -t tmpfs -o size=1m deess-test '" + at + "' 2>/dev/null").c_str()) == 0;
        }
        ~Mount() {
            // Unmounting in the destructor also covers a failed REQUIRE, which leaves the test by
            // an exception. A mount left behind would stop freshDir from removing the directory on
            // the next run.
            if (mounted) std::system(("umount '" + at + "'").c_str());
        }
    } full(dir + "/full");
    if (!full.mounted) MESSAGE("no small file system could be mounted here: the full-disk cases are skipped");
    // Without /proc an unnamed file could never be named, so the program writes a named temporary
    // instead: run it so in a mount namespace of its own where /proc is hidden.
    const bool hideProc = std::system("unshare -m sh -c 'mount -t tmpfs none /proc' 2>/dev/null") == 0;
    if (!hideProc) MESSAGE("no mount namespace here: the named-temporary cases are skipped");

    enum Fault { SizeLimit, FullDisk, Interrupt, Kill };
    const struct {
        const char* what;
        Fault fault;
    } faults[] = {{"a 1 MB file-size limit", SizeLimit},
                  {"a full file system", FullDisk},
                  {"SIGINT while writing", Interrupt},
                  {"SIGKILL while writing", Kill}};
    for (const auto& f : faults) {
        for (const bool existing : {false, true}) {
            for (const bool named : {false, true}) {
                // A named temporary cannot outlive SIGKILL's refusal to run any handler: the price of a file
                // system without unnamed files.
                if ((named && (!hideProc || f.fault == Kill)) || (f.fault == FullDisk && !full.mounted))
                    continue;
                const std::string what = f.what;
                CAPTURE(what);
                CAPTURE(existing);
                CAPTURE(named);
                // The full-disk case must write inside the mounted file system; the others use an
                // ordinary directory.
                const std::string out = f.fault == FullDisk ? full.at : dir + "/out";
                std::system(
                    ("mkdir -p '" + out + "' && rm -rf '" + out + "'/* '" + out + "'/.[!.]*").c_str());
                const std::string target = out + "/long.wav";
                if (existing) writeBytes(target, old);
                // Taken after the old file is in place, so one comparison at the end covers both
                // cases: an empty directory stays empty, and an old file keeps its name and bytes.
                const auto before = listing(out);

                std::vector<std::string> argv = {program(), input, "-o", target, "--member", MEMBER_A};
                if (existing) argv.push_back("--force");
                // sh takes the argument after its script as $0 and the rest as $@, so the program
                // and its own arguments follow unchanged. unshare and the shell both replace
                // themselves by exec, so pid ends up as the program itself and the signals sent to
                // it arrive there. /proc is hidden only in that namespace; writing() still sees
                // it.
                if (named)
                    argv.insert(argv.begin(), {"unshare", "-m", "sh", "-c",
                                               "mount -t tmpfs none /proc && exec \"$0\" \"$@\""});
                const pid_t pid = spawn(argv, dir, [&] {
                    // Both the soft and the hard limit are 1 MB. A write beyond it raises SIGXFSZ,
                    // which kills a process that does not ignore or handle it; the exit status of
                    // 1 required below therefore means the program reported the failure itself.
                    if (f.fault != SizeLimit) return;
                    const rlimit limit = {1 << 20, 1 << 20};
                    setrlimit(RLIMIT_FSIZE, &limit);
                });
                if (f.fault == Interrupt || f.fault == Kill) {
                    // The signal is sent only once 256 KB of output exist, so that there is
                    // something to clean up. If the program ends before that, the case fails
                    // instead of passing without an interruption.
                    REQUIRE(writing(pid, out, 256 * 1024));
                    kill(pid, f.fault == Kill ? SIGKILL : SIGINT);
                }
                const Run r = collect(pid, dir);
                if (f.fault == SizeLimit || f.fault == FullDisk) {
                    // A failed write ends in an ordinary exit with one line that names the target,
                    // not the temporary.
                    CHECK(r.status == 1);
                    CHECK_MESSAGE(r.err.rfind("deess: " + target + ": ", 0) == 0, r.err);
                    CHECK(std::count(r.err.begin(), r.err.end(), '\n') == 1);
                } else {
                    // The program must die of the signal itself, so that its caller can tell an
                    // interruption from an error; an exit with a status of its own would leave
                    // r.signal at 0.
                    CHECK(r.signal == (f.fault == Kill ? SIGKILL : SIGINT));
                }
                // No target, or the old one as it was; and no temporary under any name.
                CHECK(listing(out) == before);
            }
        }
    }
}

TEST_CASE("a take cut short is processed to its last whole frame with one warning, and flagged") {
    const std::string dir = freshDir("truncated");
    const struct {
        const char* name;
        int format, channels;
    } cases[] = {
        {"cut16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
        {"cut24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1},
        {"cutfloat.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2},
        {"cut16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1},
    };
    const auto bursts = [](double t) { return t > 0.1 && t < 0.4; };
    for (const auto& c : cases) {
        const std::string name = c.name;
        CAPTURE(name);
        const std::string whole = dir + "/whole-" + name, cut = dir + "/" + name,
                          output = dir + "/out-" + name;
        // The two channels differ in level and seed, so a mix-up of channels would show in the
        // comparison; the one-channel cases use only the first.
        writeAudio(whole, makeAudio(c.format, c.channels, voice(48000, 48000, 0.7, bursts, 1),
                                    voice(48000, 48000, 0.5, bursts, 2)));
        // Half the file and one byte: the cut falls inside a frame.
        const std::string bytes = readBytes(whole);
        writeBytes(cut, bytes.substr(0, bytes.size() / 2 + 1));
        // readAudio reads until no frame comes, whatever the header promises, so its count is the
        // measure for the number in the program's messages, summary and report.
        const Audio present = readAudio(cut);
        REQUIRE(present.frames() > 0);
        REQUIRE(present.frames() < 48000);
        const std::string n = std::to_string(present.frames());

        const Run r = deess({cut, "-o", output, "--report", dir + "/run.json", "--force"}, dir);
        REQUIRE_MESSAGE(r.status == 0, r.err);
        CHECK(r.err.rfind("deess: " + cut + ": truncated: " + n + " of 48000 frames present", 0) == 0);
        CHECK(std::count(r.err.begin(), r.err.end(), '\n') == 1);
        CHECK(r.out.find("truncated          " + n + " of 48000 frames present") != std::string::npos);
        const std::string json = readBytes(dir + "/run.json");
        CHECK(json.find("\"frames\": " + n + ", \"truncated\": true, \"framesExpected\": 48000") !=
              std::string::npos);
        // The frames present, through the engine as any whole file.
        const Audio got = readAudio(output);
        CHECK(got.format == c.format);
        // The expected samples come from the frames present, with the default settings and linked
        // stereo. SIZE_MAX means neither a differing sample nor a different length.
        CHECK(firstDifference(got, expected(present, {}, designFor(48000, [](DeessSettings&) {}))) ==
              SIZE_MAX);

        // The whole file is not flagged.
        const Run w = deess({whole, "-o", output, "--report", dir + "/run.json", "--force"}, dir);
        REQUIRE(w.status == 0);
        CHECK(w.err.empty());
        // The spaces matter: the test's directory is itself called truncated, so the bare word may
        // turn up in a path that the summary prints.
        CHECK(w.out.find("  truncated ") == std::string::npos);
        CHECK(readBytes(dir + "/run.json").find("\"truncated\": false, \"framesExpected\": null") !=
              std::string::npos);
    }
}

TEST_CASE("a valid file of zero frames gives an empty output in its format") {
    const std::string dir = freshDir("zero");
    const struct {
        const char* name;
        int format, channels;
    } cases[] = {
        {"none16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1},
        {"none24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2},
        {"nonefloat.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 2},
        {"nonefloat.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1},
        {"none24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1},
    };
    for (const auto& c : cases) {
        const std::string name = c.name;
        CAPTURE(name);
        // Both sample vectors stay empty and the rate keeps its default of 48000, so the file
        // written is a header without audio.
        Audio none;
        none.format = c.format;
        none.channels = c.channels;
        writeAudio(dir + "/" + name, none);
        const std::string output = dir + "/out-" + name, picture = dir + "/" + name + ".svg";
        const Run r = deess({dir + "/" + name, "-o", output, "--plot", picture, "--force"}, dir);
        REQUIRE_MESSAGE(r.status == 0, r.err);
        CHECK(r.err.empty());
        const Audio got = readAudio(output);
        CHECK(got.frames() == 0);
        CHECK(got.format == c.format);
        CHECK(got.channels == c.channels);
        // The picture must exist and begin as SVG even though there is nothing to draw.
        CHECK(readBytes(picture).rfind("<svg", 0) == 0);
    }
}

TEST_CASE("--analyze measures and writes the summary, plot and report, and no audio") {
    const std::string dir = freshDir("analyze");
    const auto x = voice(48000, 40000, 0.8, [](double t) { return t > 0.2 && t < 0.5; });
    writeAudio(dir + "/a.wav", makeAudio(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, x, x));
    writeAudio(dir + "/b.flac", makeAudio(SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1, x, x));
    const std::string reference = dir + "/reference";
    mkdir(reference.c_str(), 0777);
    // The reference run writes its audio to a directory of its own, so that the listings of dir
    // below hold no output of it beside the inputs.
    const Run full = deess({dir + "/a.wav", dir + "/b.flac", "--output-dir", reference}, dir);
    REQUIRE(full.status == 0);
    auto withoutFirstLines = [](std::string text) {
        std::string kept;
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end - at + 1);
            // Only the indented lines, which carry the figures, are kept. The others name the
            // output or count the files in words that differ between a run that writes audio and
            // one that does not.
            if (line.rfind("  ", 0) == 0) kept += line;
            at = end + 1;
        }
        return kept;
    };
    for (const char* spelling : {"--analyze", "-n"}) {
        CAPTURE(spelling);
        // Removes what the previous spelling wrote, so both start from the same listing and no
        // file needs overwriting.
        std::system(("rm -f '" + dir + "'/*.svg '" + dir + "'/*.json").c_str());
        const auto before = listing(dir);
        const Run r = deess({dir + "/a.wav", dir + "/b.flac", spelling, "--plot", dir + "/level.svg",
                             "--report", dir + "/run.json"},
                            dir);
        REQUIRE_MESSAGE(r.status == 0, r.err);
        auto after = listing(dir);
        // Three new entries are two plots, named after their inputs, and one report; an audio file
        // would be a fourth.
        CHECK(after.size() == before.size() + 3);
        CHECK(after.count("level-a.svg") == 1);
        CHECK(after.count("level-b.svg") == 1);
        CHECK(after["run.json"].find("\"output\": null") != std::string::npos);
        CHECK(after["run.json"].find("\"output\": \"") == std::string::npos);
        CHECK(r.out.find(dir + "/a.wav (analysed, no output)\n") != std::string::npos);
        CHECK(r.out.find("2 files analysed") != std::string::npos);
        // The same figures as the run that wrote audio.
        CHECK(withoutFirstLines(r.out) == withoutFirstLines(full.out));
    }
}

TEST_CASE("NaN and infinite samples are processed as 0, counted once, and huge ones keep the output finite") {
    const std::string dir = freshDir("bad_samples");
    const auto bursts = [](double t) { return t > 0.05 && t < 0.3; };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (const char* stereo : {"linked", "unlinked", "summed"}) {
        for (const bool delta : {false, true}) {
            CAPTURE(stereo);
            CAPTURE(delta);
            const Audio clean =
                makeAudio(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, voice(48000, 24000, 0.7, bursts, 1),
                          voice(48000, 24000, 0.5, bursts, 2));
            // A NaN, an infinity of each sign, in the middle of a burst and at the first frame.
            Audio bad = clean, zeros = clean;
            // Samples are interleaved, so an index is twice the frame plus the channel: 2 * 6000 +
            // 1 is the right channel at frame 6000, 0.125 s in and inside the burst. The two files
            // differ in these four samples alone.
            for (const auto& [at, value] :
                 {std::pair<size_t, float>{0, nan}, {2 * 6000 + 1, inf}, {2 * 6001, -inf}, {2 * 9000, nan}}) {
                bad.floats[at] = value;
                zeros.floats[at] = 0.0f;
            }
            writeAudio(dir + "/bad.wav", bad);
            writeAudio(dir + "/zeros.wav", zeros);
            std::vector<std::string> options = {"--stereo", stereo, "--force"};
            if (delta) options.push_back("--delta");
            auto run = [&](const std::string& name) {
                std::vector<std::string> args = {dir + "/" + name + ".wav", "-o",
                                                 dir + "/out-" + name + ".wav", "--report",
                                                 dir + "/" + name + ".json"};
                args.insert(args.end(), options.begin(), options.end());
                return deess(args, dir);
            };
            const Run b = run("bad"), z = run("zeros");
            REQUIRE_MESSAGE(b.status == 0, b.err);
            REQUIRE_MESSAGE(z.status == 0, z.err);
            // Equal bytes show that the bad samples were replaced before they could reach the
            // state, since otherwise later samples would differ too.
            CHECK(readBytes(dir + "/out-bad.wav") == readBytes(dir + "/out-zeros.wav"));
            // The whole of stderr is compared, so the count must come once for the file, not again
            // for each channel when the two are processed apart.
            CHECK(b.err ==
                  "deess: " + dir + "/bad.wav: 4 samples were not a number or infinite; processed as 0\n");
            CHECK(z.err.empty());
            CHECK(b.out.find("\n  bad samples        4 NaN or infinite, processed as 0\n") !=
                  std::string::npos);
            CHECK(z.out.find("bad samples") == std::string::npos);
            CHECK(readBytes(dir + "/bad.json").find("\"nonFiniteSamples\": 4") != std::string::npos);
            CHECK(readBytes(dir + "/zeros.json").find("\"nonFiniteSamples\": 0") != std::string::npos);
        }
    }
    // Finite samples far beyond full scale, up to the largest float, keep every output sample finite in
    // every path; they are not counted.
    std::vector<double> loud = voice(48000, 24000, 0.7, bursts, 3);
    // The signs alternate, so neighbours at 3.4e38 differ by 6.8e38, beyond the largest float of
    // about 3.403e38, although each one is finite. Ordinary voice follows from frame 9000, where a
    // state that had become infinite or NaN would still show.
    for (size_t i = 3000; i < 9000; ++i)
        loud[i] = (i % 2 ? 1.0 : -1.0) * (i < 6000 ? 3.4e38 : 1e36);
    // Both channels are the same, so their plain sum would exceed the float range as well.
    const Audio huge = makeAudio(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, loud, loud);
    writeAudio(dir + "/huge.wav", huge);
    for (const std::vector<std::string>& options : {std::vector<std::string>{},
                                                    {"--stereo", "unlinked"},
                                                    {"--stereo", "summed", "--delta"},
                                                    {"--mode", "wide"},
                                                    {"--listen"},
                                                    {"--relative", "-20"}}) {
        std::vector<std::string> args = {dir + "/huge.wav", "-o", dir + "/out-huge.wav", "--force"};
        args.insert(args.end(), options.begin(), options.end());
        const Run r = deess(args, dir);
        REQUIRE_MESSAGE(r.status == 0, r.err);
        // An empty stderr shows that large but finite samples are not reported as bad.
        CHECK(r.err.empty());
        const Audio got = readAudio(dir + "/out-huge.wav");
        CHECK(std::all_of(got.floats.begin(), got.floats.end(), [](float v) { return std::isfinite(v); }));
    }
}
