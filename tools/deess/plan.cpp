// Planning touches no audio: it names each input's outputs and checks them by stat and access alone, so
// that a run with a bad name fails that file before any file is read.
#include "plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "batch.h"
#include "output_format.h"
#include "target.h"

namespace deess {
namespace {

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

} // namespace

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

namespace {

// The output's path relative to the output folder (its name, as long as outputs are not kept in a tree),
// which is unique among the outputs, so the plots named from it are too.
std::string relativeToFolder(const std::string& output, const std::string& folder) {
    if (!folder.empty() && output.compare(0, folder.size() + 1, folder + "/") == 0)
        return output.substr(folder.size() + 1);
    return baseName(output);
}

// Why the output or plot name cannot be written, or "": checked by stat and access alone.
std::string targetProblem(const std::string& name, bool isPlot, const CommandLine& line, size_t i,
                          std::map<std::string, size_t>& claimed) {
    const std::vector<std::string>& inputs = line.inputs;
    Target target;
    if (const std::string error = resolveTarget(name, target); !error.empty()) return name + ": " + error;
    const bool file = target.kind == Target::File;
    // Two names for one file claim it once; standard output is one target however it is named.
    const std::string key = file                                ? target.path
                            : target.kind == Target::Descriptor ? "/dev/fd/" + std::to_string(target.fd)
                                                                : name;
    const auto [at, fresh] = claimed.emplace(key, i);
    if (!fresh) return name + ": also written for " + inputs[at->second] + "; not written twice";
    const std::string path = file ? target.path : name;
    const bool readsStdin = std::count(inputs.begin(), inputs.end(), std::string("-")) > 0;
    if (isAnInput(path, inputs) || (readsStdin && target.kind != Target::Descriptor && sameFile(path, 0))) {
        // The file's own input is named in its error by the job; another file's input is guarded here.
        if (isAnInput(path, {inputs[i]}) || (inputs[i] == "-" && sameFile(path, 0)))
            return inputs[i] + ": the output " + name + " is the input itself";
        return name + ": is one of the inputs";
    }
    if (!file) return "";
    if (isPlot && !line.options.force && target.exists) return name + ": exists (use --force to replace it)";
    if (const std::string folder = folderProblem(target.path); !folder.empty()) return name + ": " + folder;
    return "";
}

} // namespace

Plan planOutputs(const CommandLine& line) {
    const std::vector<std::string>& inputs = line.inputs;
    const size_t count = inputs.size();
    Plan p;
    p.results.resize(count);
    p.runnable.assign(count, true);
    std::vector<JobResult>& results = p.results;
    std::vector<bool>& runnable = p.runnable;
    std::map<std::string, size_t> claimed;
    const Container* type = line.options.type.empty() ? nullptr : containerByName(line.options.type);
    for (size_t i = 0; i < count; ++i) {
        JobPlan& plan = results[i].plan;
        plan.input = inputs[i];
        // A name the tool makes takes the container --type names; one the user gave stays as given.
        auto made = [&](const std::string& name) { return type ? withExtension(name, *type) : name; };
        plan.output = line.analyze              ? ""
                      : !line.output.empty()    ? line.output
                      : !line.outputDir.empty() ? made(line.outputDir + "/" + baseName(inputs[i]))
                                                : made(withSuffix(inputs[i], "-deessed"));
        if (!line.plotPath.empty())
            plan.plot = count == 1 ? line.plotPath
                        : plan.output.empty()
                            ? withSuffix(line.plotPath, "-" + stem(inputs[i]))
                            : withSuffix(line.plotPath, "-" + relativeToFolder(plan.output, line.outputDir));
        if (!plan.output.empty()) {
            const std::string why = targetProblem(plan.output, false, line, i, claimed);
            if (!why.empty()) {
                results[i].error = why;
                runnable[i] = false;
            }
        }
        // A plot that cannot be written costs only itself: the audio is still made.
        if (!plan.plot.empty() && runnable[i]) {
            plan.plotProblem = targetProblem(plan.plot, true, line, i, claimed);
            if (!plan.plotProblem.empty()) plan.plot.clear();
        }
        if (runnable[i] && line.skipExisting && exists(plan.output)) {
            const std::string why = incompleteOutput(inputs[i], plan.output);
            results[i].ok = why.empty();
            results[i].skipped = why.empty();
            if (!why.empty()) results[i].error = plan.output + ": exists but is not complete (" + why + ")";
            runnable[i] = false;
        }
    }

    return p;
}

} // namespace deess
