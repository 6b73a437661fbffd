// The workers share nothing but the next input's index and the progress counters; results are printed by
// the calling thread only, so that the output order never depends on which job finishes first.
#include "run.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "batch.h"
#include "progress_line.h"
#include "report.h"

namespace deess {
namespace {

// The terminal's width in columns (80 where it cannot be asked).
int terminalColumns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

// The bar, the rate in seconds of audio per second and the time left; where some input's length is
// unknown (a pipe), the rate alone.
void drawProgress(const Progress& progress, size_t filesDone, size_t files, double elapsed) {
    ProgressFigures p;
    p.doneMicros = progress.doneMicros.load();
    p.totalMicros = progress.totalMicros.load();
    p.totalKnown = progress.totalKnown.load();
    p.filesDone = filesDone;
    p.files = files;
    p.elapsed = elapsed;
    std::fprintf(stderr, "\r%s\033[K", progressLine(p, terminalColumns()).c_str());
    std::fflush(stderr);
}

} // namespace

namespace {

// A run that finds at its commit the complete output another run made over the same folder has lost a
// race, not failed: the other's file is kept, this result dropped, and the input counts as skipped.
void takeTheOtherRunsOutput(const CommandLine& line, JobResult& r) {
    if (!line.skipExisting || r.ok || r.plan.output.empty() || !exists(r.plan.output)) return;
    if (!incompleteOutput(r.plan.input, r.plan.output).empty()) return;
    JobResult skipped;
    skipped.plan = r.plan;
    skipped.ok = skipped.skipped = true;
    r = skipped;
}

// What a result keeps once written out: the figures of the summary and the report, not the plot's series.
void dropSeries(Figures& f) {
    for (std::vector<double>* v :
         {&f.levelDb, &f.levelLowDb, &f.reductionDb, &f.reductionLeastDb, &f.thresholdsDb})
        std::vector<double>().swap(*v);
}

} // namespace

RunCounts runJobs(const CommandLine& line, const Member& member, Plan& plan, FILE* summaries,
                  const RunOutputs& outputs) {
    const size_t count = plan.inputs.size();
    const std::vector<PlannedInput>& inputs = plan.inputs;
    // Each result from its job's end until it is printed; then into plan.results if a report needs it.
    std::vector<std::unique_ptr<JobResult>> results(count);
    const std::vector<bool>& runnable = plan.runnable;
    Progress progress;
    const bool showProgress = isatty(STDERR_FILENO);
    if (showProgress)
        for (size_t i = 0; i < count; ++i) {
            if (!runnable[i]) continue;
            const long long micros = audioMicros(inputs[i].plan.input);
            if (micros < 0) progress.totalKnown = false;
            progress.totalMicros += std::max(0LL, micros);
        }

    // Workers take the files in turn; this thread prints each result in input order as soon as it and
    // all before it are done, and draws the bar in between.
    std::atomic<size_t> next{0}, finished{0};
    // Set when standard output's reader has gone: the inputs not yet started are not run.
    std::atomic<bool> stop{false};
    std::vector<char> done(count, 0);
    RunCounts counts;
    std::mutex lock;
    std::condition_variable changed;
    auto worker = [&] {
        for (size_t i; (i = next++) < count;) {
            auto result = std::make_unique<JobResult>();
            JobResult& r = *result;
            r.plan = inputs[i].plan;
            if (stop) {
                r.error = r.plan.input + ": not processed: standard output was closed";
            } else if (runnable[i]) {
                r = runJob(line.options, member, inputs[i].plan, progress);
                if (r.readerClosed) stop = true;
                takeTheOtherRunsOutput(line, r);
            } else {
                r.error = inputs[i].error;
                r.ok = r.skipped = inputs[i].skipped;
            }
            dropSeries(r.figures);
            if (outputs.manifest && !(outputs.kept && (*outputs.kept)[i])) {
                const std::string error = outputs.manifest->append(
                    manifestJsonl({{r.plan.input, r.plan.output, &r}}, outputs.info));
                if (!error.empty()) {
                    std::lock_guard<std::mutex> guard(lock);
                    counts.manifestError = error;
                }
            }
            std::lock_guard<std::mutex> guard(lock);
            results[i] = std::move(result);
            done[i] = 1;
            ++finished;
            changed.notify_one();
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < std::min<int>(line.jobs, static_cast<int>(count)); ++t)
        threads.emplace_back(worker);
    const auto start = std::chrono::steady_clock::now();
    bool drawn = false;
    size_t printed = 0;
    while (printed < count) {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait_for(guard, std::chrono::milliseconds(100), [&] { return done[printed] != 0; });
        std::vector<size_t> ready;
        for (; printed < count && done[printed]; ++printed)
            ready.push_back(printed);
        guard.unlock();
        if (drawn && !ready.empty()) std::fprintf(stderr, "\r\033[K");
        // A summary that cannot be written (its reader went away) stops the run after the jobs running.
        auto say = [&](const std::string& text) {
            if (counts.summariesLost) return;
            if (std::fputs(text.c_str(), summaries) < 0 || std::fflush(summaries) != 0) {
                counts.summariesLost = true;
                stop = true;
            }
        };
        for (size_t i : ready) {
            std::unique_ptr<JobResult> result;
            {
                std::lock_guard<std::mutex> guard(lock);
                result = std::move(results[i]);
            }
            const JobResult& r = *result;
            for (const std::string* line :
                 {&r.warning, &r.sampleWarning, &r.note, &r.rangeNote, &r.encodingNote})
                if (!line->empty()) std::fprintf(stderr, "deess: %s\n", line->c_str());
            if (r.skipped) {
                ++counts.skipped;
                say(r.plan.input + " -> " + r.plan.output + "\n  skipped: the output exists complete\n");
            } else if (r.ok) {
                say(summaryText(r.figures, member.name));
            } else {
                ++counts.failed;
                std::fprintf(stderr, "deess: %s\n", r.error.c_str());
            }
            if (!r.plotError.empty()) {
                ++counts.plotsLost;
                std::fprintf(stderr, "deess: %s%s\n", r.plotError.c_str(),
                             r.ok && !r.plan.output.empty() ? " (the audio was written)" : "");
            }
            if (outputs.keepFigures) plan.results.push_back(std::move(*result));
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
    return counts;
}

} // namespace deess
