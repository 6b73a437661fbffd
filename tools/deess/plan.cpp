// Planning touches no audio: it names each input's outputs and checks them by stat and access alone, so
// that a run with a bad name fails that file before any file is read.
#include "plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <unordered_map>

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

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "" : path.substr(0, slash);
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
    return InputFiles(inputs).contains(path);
}

InputFiles::InputFiles(const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs) {
        if (input == "-") continue; // standard input, whatever file "-" there may be
        struct stat st {};
        if (stat(input.c_str(), &st) == 0) files_.insert({st.st_dev, st.st_ino});
    }
}

bool InputFiles::contains(const std::string& path) const {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && files_.count({st.st_dev, st.st_ino}) > 0;
}

bool makeFolders(const std::string& dir, std::string& error) {
    if (dir.empty()) return true;
    for (size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
        const std::string part = at == std::string::npos ? dir : dir.substr(0, at);
        if (mkdir(part.c_str(), 0777) != 0) {
            struct stat st {};
            if (errno != EEXIST || stat(part.c_str(), &st) != 0) {
                error = part + ": " + std::strerror(errno);
                return false;
            }
            if (!S_ISDIR(st.st_mode)) {
                error = part + ": not a directory";
                return false;
            }
        }
        if (at == std::string::npos) return true;
    }
}

std::string lexicalPath(const std::string& path) {
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        char here[4096];
        full = std::string(getcwd(here, sizeof here) ? here : ".") + "/" + full;
    }
    std::vector<std::string> parts;
    for (size_t at = 0; at <= full.size();) {
        size_t end = full.find('/', at);
        if (end == std::string::npos) end = full.size();
        const std::string part = full.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string out;
    for (const std::string& part : parts)
        out += "/" + part;
    return out.empty() ? "/" : out;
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
struct Checks {
    const CommandLine& line;
    InputFiles inputFiles;
    bool readsStdin;
    std::map<std::string, size_t> claimed;
};

std::string targetProblem(const std::string& name, bool isPlot, Checks& checks, size_t i) {
    const CommandLine& line = checks.line;
    const std::vector<std::string>& inputs = line.inputs;
    std::map<std::string, size_t>& claimed = checks.claimed;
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
    const bool readsStdin = checks.readsStdin;
    if (checks.inputFiles.contains(path) ||
        (readsStdin && target.kind != Target::Descriptor && sameFile(path, 0))) {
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

// The folder every input is under: the longest common folder of their absolute, lexical paths.
std::string commonFolder(const std::vector<std::string>& inputs) {
    std::string common;
    bool first = true;
    for (const std::string& input : inputs) {
        if (input == "-") continue;
        const std::string path = lexicalPath(input);
        const std::string dir = path.substr(0, std::max<size_t>(path.rfind('/'), 1));
        if (first) {
            common = dir;
            first = false;
            continue;
        }
        // The longest shared prefix that ends at a folder boundary in both: "/a/bc" and "/a/bd" share
        // "/a", not "/a/b".
        size_t n = 0;
        for (size_t k = 0;; ++k) {
            const bool endC = k == common.size(), endD = k == dir.size();
            if ((endC || common[k] == '/') && (endD || dir[k] == '/')) n = k;
            if (endC || endD || common[k] != dir[k]) break;
        }
        common = n == 0 ? "/" : common.substr(0, n);
    }
    return common;
}

// Each input's output name (before --type), "" with the reason in why where it has none.
struct Namer {
    const CommandLine& line;
    std::string base; // --keep-tree: the folder the inputs' paths are kept from
    explicit Namer(const CommandLine& l) : line(l) {
        if (!line.keepTree) return;
        base = line.keepBase.empty() ? commonFolder(line.listed()) : lexicalPath(line.keepBase);
    }
    std::string relative(const std::string& input, std::string& why) const {
        if (!line.keepTree) return baseName(input);
        const std::string path = lexicalPath(input);
        const std::string prefix = base == "/" ? "/" : base + "/";
        if (path.compare(0, prefix.size(), prefix) != 0 || path.size() == prefix.size()) {
            why = input + ": not under " + base + " (the folder --keep-tree keeps paths from)";
            return "";
        }
        return path.substr(prefix.size());
    }
    std::string output(const std::string& input, std::string& why) const {
        const Container* type = line.options.type.empty() ? nullptr : containerByName(line.options.type);
        auto made = [&](const std::string& name) { return type ? withExtension(name, *type) : name; };
        if (line.analyze) return "";
        if (!line.output.empty()) return line.output;
        if (line.outputDir.empty()) return made(withSuffix(input, "-deessed"));
        const std::string rel = relative(input, why);
        return rel.empty() ? "" : made(line.outputDir + "/" + rel);
    }
};

} // namespace

Plan planOutputs(const CommandLine& line) {
    const std::vector<std::string>& inputs = line.inputs;
    const size_t count = inputs.size();
    Plan p;
    p.inputs.resize(count);
    p.runnable.assign(count, true);
    std::vector<PlannedInput>& results = p.inputs;
    std::vector<bool>& runnable = p.runnable;
    const std::vector<std::string>& listed = line.listed();
    Checks checks{
        line, InputFiles(listed), std::count(listed.begin(), listed.end(), std::string("-")) > 0, {}};
    const Namer namer(line);

    // Two inputs of the whole list that would share an output are found from the list alone, so that
    // every shard refuses both, whichever shard each falls in. One pass, keyed by the lexical path.
    std::unordered_map<std::string, size_t> owner;
    std::unordered_map<size_t, std::string> sharedWith; // list index -> the other input
    if (!line.analyze && line.output.empty() && listed.size() > 1) {
        owner.reserve(listed.size());
        for (size_t j = 0; j < listed.size(); ++j) {
            std::string why;
            const std::string out = namer.output(listed[j], why);
            // An output that is an input is refused as such, below.
            if (out.empty() || checks.inputFiles.contains(out)) continue;
            const auto [at, fresh] = owner.emplace(lexicalPath(out), j);
            if (fresh) continue;
            sharedWith.emplace(j, listed[at->second]);
            sharedWith.emplace(at->second, listed[j]);
        }
    }

    for (size_t i = 0; i < count; ++i) {
        JobPlan& plan = results[i].plan;
        plan.input = inputs[i];
        std::string why;
        plan.output = namer.output(inputs[i], why);
        if (!why.empty()) {
            results[i].error = why;
            runnable[i] = false;
            continue;
        }
        if (const auto other = sharedWith.find(line.listIndex(i)); other != sharedWith.end()) {
            results[i].error = plan.output + ": the output of both " + inputs[i] + " and " + other->second +
                               "; neither is written (--keep-tree keeps their folders apart)";
            runnable[i] = false;
            continue;
        }
        if (!line.plotPath.empty()) {
            std::string rel =
                plan.output.empty() ? stem(inputs[i]) : relativeToFolder(plan.output, line.outputDir);
            std::replace(rel.begin(), rel.end(), '/', '-');
            plan.plot = count == 1 ? line.plotPath : withSuffix(line.plotPath, "-" + rel);
        }
        if (!plan.output.empty() && line.keepTree) {
            std::string error;
            if (!makeFolders(folderOf(plan.output), error)) {
                results[i].error = plan.output + ": " + error;
                runnable[i] = false;
                continue;
            }
        }
        if (!plan.output.empty()) {
            const std::string problem = targetProblem(plan.output, false, checks, i);
            if (!problem.empty()) {
                results[i].error = problem;
                runnable[i] = false;
            }
        }
        // A plot that cannot be written costs only itself: the audio is still made.
        if (!plan.plot.empty() && runnable[i]) {
            plan.plotProblem = targetProblem(plan.plot, true, checks, i);
            if (!plan.plotProblem.empty()) plan.plot.clear();
        }
        if (runnable[i] && line.skipExisting && exists(plan.output)) {
            const std::string incomplete = incompleteOutput(inputs[i], plan.output);
            results[i].skipped = incomplete.empty();
            if (!incomplete.empty())
                results[i].error = plan.output + ": exists but is not complete (" + incomplete + ")";
            runnable[i] = false;
        }
    }

    return p;
}

} // namespace deess
