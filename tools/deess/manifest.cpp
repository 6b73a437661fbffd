// Lines go out through one write each on a descriptor opened for appending, so that concurrent workers'
// lines never interleave and a kill cuts at most the line being written.
#include "manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <unordered_map>

#include "atomic_file.h"
#include "batch.h"

namespace deess {
namespace {

// Each pair of digits gives one byte, so "c3a9" becomes the two bytes C3 and A9. The loop needs a
// full pair, so an odd last digit is left out.
std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (size_t at = 0; at + 1 < hex.size(); at += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
    return bytes;
}

// The key with "Hex" added is looked up first and wins over the plain one. A key that is absent or
// holds something other than a string gives "", which for the input makes readManifestLine call
// the line not valid.
std::string nameOf(const nlohmann::json& line, const char* key) {
    const std::string hexKey = std::string(key) + "Hex";
    if (line.contains(hexKey) && line[hexKey].is_string()) return fromHex(line[hexKey].get<std::string>());
    return line.contains(key) && line[key].is_string() ? line[key].get<std::string>() : "";
}

} // namespace

ManifestLine readManifestLine(const std::string& text) {
    ManifestLine out;
    // The last argument turns exceptions off: text that does not parse comes back as a discarded
    // value, so a cut-short line ends as valid == false instead of a throw.
    const nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
    if (line.is_discarded() || !line.is_object() || !line.contains("status") || !line["status"].is_string())
        return out;
    out.status = line["status"].get<std::string>();
    out.input = nameOf(line, "input");
    out.output = nameOf(line, "output");
    // Only the input decides this; a line with an empty output still counts as valid.
    out.valid = !out.input.empty();
    return out;
}

ManifestWriter::~ManifestWriter() {
    // A descriptor taken over from the target was not opened here, so it is left open.
    if (owned_ && fd_ >= 0) close(fd_);
}

std::string ManifestWriter::open(const std::string& name, const Target& target, const Plan& plan,
                                 std::vector<char>& kept) {
    // One entry per planned input, zero until a line is kept, so the early returns below report
    // nothing as kept.
    kept.assign(plan.inputs.size(), 0);
    if (target.kind != Target::File) {
        if (target.kind == Target::Descriptor) {
            fd_ = target.fd;
            return "";
        }
        // There is no O_CREAT, so the name must already exist.
        fd_ = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        owned_ = fd_ >= 0;
        return fd_ >= 0 ? "" : std::strerror(errno);
    }
    std::string text;
    if (target.exists) {
        // The skipped inputs by name: one pass over the earlier manifest, whatever its length.
        std::unordered_map<std::string, size_t> skipped;
        // An input planned twice keeps its first index, since emplace does not overwrite.
        for (size_t i = 0; i < plan.inputs.size(); ++i)
            if (plan.inputs[i].skipped) skipped.emplace(plan.inputs[i].plan.input, i);
        std::ifstream in(target.path, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            const ManifestLine read = readManifestLine(line);
            if (!read.valid || read.status != "processed") continue;
            const auto at = skipped.find(read.input);
            // kept also guards against repeats: a second line for the same input is dropped. A
            // line whose output differs from the planned one describes another file and is dropped
            // too.
            if (at == skipped.end() || kept[at->second] || read.output != plan.inputs[at->second].plan.output)
                continue;
            kept[at->second] = 1;
            text += line + "\n";
        }
    }
    // The kept lines are written before the file is opened for appending, so new lines follow
    // them.
    std::string error = writeTextFile(target.path, text, true);
    if (error.empty()) {
        fd_ = ::open(target.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        owned_ = fd_ >= 0;
        if (fd_ < 0) error = std::strerror(errno);
    }
    // An earlier run's manifest under the name would be taken for this run's.
    if (!error.empty()) unlink(target.path.c_str());
    return error;
}

std::string ManifestWriter::append(const std::string& line) {
    // The lock covers failed_ as well as the write, so two workers cannot both report the first
    // failure.
    std::lock_guard<std::mutex> guard(lock_);
    // After the first failure, later lines are dropped and also give "", so "" alone does not show
    // that a line was written.
    if (fd_ < 0 || failed_) return "";
    const std::string error = writeAll(fd_, line);
    if (error.empty()) return "";
    failed_ = true;
    return error;
}

} // namespace deess
