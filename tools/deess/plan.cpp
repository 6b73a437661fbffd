// Planning touches no audio: it names each input's outputs and checks them by stat and access alone, so
// that a run with a bad name fails that file before any file is read.
#include "plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "batch.h"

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

Plan planOutputs(const CommandLine& line) {
    const std::vector<std::string>& inputs = line.inputs;
    const size_t count = inputs.size();
    Plan p;
    p.results.resize(count);
    p.runnable.assign(count, true);
    std::vector<JobResult>& results = p.results;
    std::vector<bool>& runnable = p.runnable;
    std::map<std::string, size_t> claimed;
    for (size_t i = 0; i < count; ++i) {
        JobPlan& plan = results[i].plan;
        plan.input = inputs[i];
        plan.output = line.analyze              ? ""
                      : !line.output.empty()    ? line.output
                      : !line.outputDir.empty() ? line.outputDir + "/" + baseName(inputs[i])
                                                : withSuffix(inputs[i], "-deessed");
        if (!line.plotPath.empty())
            plan.plot = count == 1 ? line.plotPath : withSuffix(line.plotPath, "-" + stem(inputs[i]));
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
            } else if (name == &plan.plot && !line.options.force && exists(*name)) {
                why = *name + ": exists (use --force to replace it)";
            } else if (const std::string folder = *name == "-" ? "" : folderProblem(*name); !folder.empty()) {
                why = *name + ": " + folder;
            }
            if (!why.empty()) {
                results[i].error = why;
                runnable[i] = false;
            }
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
