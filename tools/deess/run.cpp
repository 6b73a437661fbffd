// The workers share nothing but the next input's index and the progress counters; results are printed by
// the calling thread only, so that the output order never depends on which job finishes first.
#include "run.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "report.h"

namespace deess {
namespace {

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

RunCounts runJobs(const CommandLine& line, const Member& member, Plan& plan, FILE* summaries) {
    const size_t count = plan.results.size();
    std::vector<JobResult>& results = plan.results;
    const std::vector<bool>& runnable = plan.runnable;
    Progress progress;
    const bool showProgress = isatty(STDERR_FILENO);
    if (showProgress)
        for (size_t i = 0; i < count; ++i) {
            if (!runnable[i]) continue;
            const long long micros = audioMicros(results[i].plan.input);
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
            if (runnable[i]) results[i] = runJob(line.options, member, results[i].plan, progress);
            std::lock_guard<std::mutex> guard(lock);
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
    RunCounts counts;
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
            if (!r.sampleWarning.empty()) std::fprintf(stderr, "deess: %s\n", r.sampleWarning.c_str());
            if (!r.note.empty()) std::fprintf(stderr, "deess: %s\n", r.note.c_str());
            if (r.skipped) {
                ++counts.skipped;
                std::fprintf(summaries, "%s -> %s\n  skipped: the output exists complete\n",
                             r.plan.input.c_str(), r.plan.output.c_str());
                std::fflush(summaries);
            } else if (r.ok) {
                std::fputs(summaryText(r.figures, member.name).c_str(), summaries);
                std::fflush(summaries);
            } else {
                ++counts.failed;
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
    return counts;
}

} // namespace deess
