// deess: de-esses audio files through one member of the family. Results go to stdout; messages, errors
// ("deess: FILE: reason") and the progress bar to stderr. Exit status 0, 1 when a file failed, 2 on bad
// usage. A run reads its command line, plans every output, runs the jobs and writes the reports, each a
// step of its own file: command_line, plan, run and report.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "command_line.h"
#include "demo.h"
#include "member.h"
#include "plan.h"
#include "report.h"
#include "run.h"

namespace {

using namespace deess;

bool fail(const std::string& file, const std::string& reason) {
    std::fprintf(stderr, "deess: %s: %s\n", file.c_str(), reason.c_str());
    return false;
}

bool loadTheMember(const CommandLine& line, Member& member) {
    const std::string path = resolveMember(line.memberArg.empty() ? bestMemberName() : line.memberArg);
    std::string reason;
    return loadMember(path, member, reason) || fail(path, "not a member of the family: " + reason);
}

bool makeOutputDir(const std::string& dir) {
    if (dir.empty()) return true;
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 && mkdir(dir.c_str(), 0777) != 0) return fail(dir, std::strerror(errno));
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(dir, "not a directory");
    return true;
}

// The report's and the manifest's files, made before any audio so that a folder that cannot take them
// stops the run at once.
struct Reports {
    std::optional<AtomicFile> report, manifest;
};

bool openReports(const CommandLine& line, Reports& reports) {
    const struct {
        const std::string& path;
        std::optional<AtomicFile>& file;
        bool replace; // the manifest is written whole for each run
    } files[] = {{line.reportPath, reports.report, line.options.force},
                 {line.manifestPath, reports.manifest, true}};
    for (const auto& f : files) {
        if (f.path.empty()) continue;
        if (isAnInput(f.path, line.inputs)) return fail(f.path, "is one of the inputs");
        if (!f.replace && exists(f.path)) return fail(f.path, "exists (use --force to replace it)");
        f.file.emplace(f.path);
        if (f.file->fd() < 0) return fail(f.path, f.file->error());
    }
    return true;
}

// The report, the manifest and the batch's last line; the exit status.
int finish(const CommandLine& line, const Member& member, const Plan& plan, const RunCounts& counts,
           Reports& reports, FILE* summaries) {
    const std::vector<JobResult>& results = plan.results;
    if (reports.report) {
        const std::string error =
            writeTextFile(*reports.report, reportJson(results, member.name), line.options.force);
        if (!error.empty()) return fail(line.reportPath, error), 1;
    }
    if (reports.manifest) {
        std::vector<ManifestEntry> entries;
        for (const JobResult& r : results)
            entries.push_back({r.plan.input, r.plan.output, &r});
        const std::string error = writeTextFile(*reports.manifest, manifestJsonl(entries, member.name), true);
        if (!error.empty()) return fail(line.manifestPath, error), 1;
    }
    const size_t count = results.size();
    const std::string skips = counts.skipped > 0 ? ", " + std::to_string(counts.skipped) + " skipped" : "";
    if (count > 1 || line.batch) {
        if (counts.failed > 0)
            std::fprintf(stderr, "deess: %zu of %zu files failed%s\n", counts.failed, count, skips.c_str());
        else
            std::fprintf(summaries, "%zu files %s%s\n", count - counts.skipped,
                         line.analyze ? "analysed" : "de-essed", skips.c_str());
    }
    return counts.failed > 0 ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    const CommandLine line = parseCommandLine(argc, argv);
    installCleanupHandlers();
    Member member;
    if (!loadTheMember(line, member) || !makeOutputDir(line.outputDir)) return 1;
    if (line.demo()) return runDemo(line.options, member, line.outputDir);

    Reports reports;
    if (!openReports(line, reports)) return 1;
    Plan plan = planOutputs(line);
    // With the audio on stdout, the summaries share stderr with the messages.
    FILE* const summaries = line.output == "-" ? stderr : stdout;
    const RunCounts counts = runJobs(line, member, plan, summaries);
    return finish(line, member, plan, counts, reports, summaries);
}
