// deess: de-esses audio files through one member of the family. Results go to stdout; messages, errors
// ("deess: FILE: reason") and the progress bar to stderr. Exit status 0, 1 when a file failed, 2 on bad
// usage. A run reads its command line, plans every output, runs the jobs and writes the reports, each a
// step of its own file: command_line, plan, run and report.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "command_line.h"
#include "demo.h"
#include "manifest.h"
#include "member.h"
#include "plan.h"
#include "report.h"
#include "run.h"
#include "summarize.h"
#include "target.h"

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

bool makeFolders(const std::string& dir) {
    std::string error;
    return deess::makeFolders(dir, error) ||
           fail(error.substr(0, error.rfind(": ")), error.substr(error.rfind(": ") + 2));
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "" : path.substr(0, slash);
}

// The output folder and the folders the report, the manifest and the plot go into, before any audio.
bool makeTheFolders(const CommandLine& line) {
    if (!makeFolders(line.outputDir)) return false;
    for (const std::string* path : {&line.reportPath, &line.manifestPath, &line.plotPath}) {
        if (path->empty() || isStandardOutput(*path)) continue;
        if (!makeFolders(folderOf(*path))) return false;
    }
    return true;
}

// The report's and the manifest's targets, opened before any audio so that a folder that cannot take
// them stops the run at once.
struct Report {
    const std::string* name = nullptr;
    Target target;
    OutputFile file;
    bool replace = false; // the manifest is written whole for each run
};
struct Reports {
    Report report, manifest;
    ManifestWriter manifestLines;
    std::vector<char> kept; // inputs whose line from an earlier run's manifest is kept
};

bool openReports(const CommandLine& line, Reports& reports) {
    reports.report.name = &line.reportPath;
    reports.report.replace = line.options.force;
    reports.manifest.name = &line.manifestPath;
    reports.manifest.replace = true;
    const bool readsStdin = std::count(line.inputs.begin(), line.inputs.end(), std::string("-")) > 0;
    const InputFiles inputs(line.inputs);
    for (Report* r : {&reports.report, &reports.manifest}) {
        const std::string& path = *r->name;
        if (path.empty()) continue;
        if (const std::string error = resolveTarget(path, r->target); !error.empty())
            return fail(path, error);
        const bool file = r->target.kind == Target::File;
        if (inputs.contains(file ? r->target.path : path) ||
            (readsStdin && sameFile(file ? r->target.path : path, STDIN_FILENO)))
            return fail(path, "is one of the inputs");
        if (file && !r->replace && r->target.exists) return fail(path, "exists (use --force to replace it)");
        // The manifest is written line by line as the run goes (ManifestWriter), once the plan is made.
        if (r == &reports.manifest) continue;
        if (const std::string error = r->file.open(r->target); !error.empty()) return fail(path, error);
    }
    return true;
}

bool openManifest(const CommandLine& line, const Plan& plan, Reports& reports) {
    reports.kept.assign(plan.inputs.size(), 0);
    if (line.manifestPath.empty()) return true;
    const std::string error =
        reports.manifestLines.open(line.manifestPath, reports.manifest.target, plan, reports.kept);
    return error.empty() || fail(line.manifestPath, error);
}

bool writeReport(Report& r, const std::string& text) {
    if (r.name->empty()) return true;
    std::string error = writeAll(r.file.fd(), text);
    if (error.empty()) error = r.file.commit(r.replace);
    if (error.empty()) return true;
    // The report this run replaces must not stand for it.
    if (r.target.kind == Target::File && r.replace && r.target.exists) unlink(r.target.path.c_str());
    return fail(*r.name, error);
}

// The report, the manifest and the batch's last line; the exit status.
int finish(const CommandLine& line, const Member& member, const Plan& plan, const RunCounts& counts,
           Reports& reports, FILE* summaries) {
    const std::vector<JobResult>& results = plan.results;
    const RunInfo info{member.name, line.options.overrides.preset ? line.options.overrides.preset : ""};
    bool written = reports.report.name->empty() || writeReport(reports.report, reportJson(results, info));
    if (!counts.manifestError.empty()) written = fail(line.manifestPath, counts.manifestError);
    const size_t count = plan.inputs.size();
    const std::string skips = counts.skipped > 0 ? ", " + std::to_string(counts.skipped) + " skipped" : "";
    if (count > 1 || line.batch) {
        if (counts.failed > 0)
            std::fprintf(stderr, "deess: %zu of %zu files failed%s\n", counts.failed, count, skips.c_str());
        else if (!counts.summariesLost)
            std::fprintf(summaries, "%zu files %s%s\n", count - counts.skipped,
                         line.analyze ? "analysed" : "de-essed", skips.c_str());
    }
    if (counts.summariesLost || std::fflush(summaries) != 0) {
        std::fprintf(stderr, "deess: standard output: closed by its reader\n");
        return 1;
    }
    return counts.failed > 0 || counts.plotsLost > 0 || !written ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    const CommandLine line = parseCommandLine(argc, argv);
    if (line.summarize) return summarizeManifests(line.inputs, line.reportPath, line.options.force);
    installCleanupHandlers();
    // A reader that closes its pipe makes the write fail (EPIPE), so that the run can say so, finish the
    // report and exit 1, instead of dying of SIGPIPE with nothing written.
    signal(SIGPIPE, SIG_IGN);
    Member member;
    if (!loadTheMember(line, member) || !makeTheFolders(line)) return 1;
    if (line.demo()) return runDemo(line.options, member, line.outputDir);

    Reports reports;
    if (!openReports(line, reports)) return 1;
    Plan plan = planOutputs(line);
    if (!openManifest(line, plan, reports)) return 1;
    // With the audio, the report or the manifest on stdout, the summaries share stderr with the messages.
    FILE* const summaries = line.stdoutTaken() ? stderr : stdout;
    RunOutputs outputs;
    outputs.manifest = line.manifestPath.empty() ? nullptr : &reports.manifestLines;
    outputs.kept = &reports.kept;
    outputs.info = {member.name, line.options.overrides.preset ? line.options.overrides.preset : ""};
    outputs.keepFigures = !line.reportPath.empty();
    const RunCounts counts = runJobs(line, member, plan, summaries, outputs);
    return finish(line, member, plan, counts, reports, summaries);
}
