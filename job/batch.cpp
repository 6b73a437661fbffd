// Plain parsing and arithmetic, no global state; the environment is handed in, so a test can set it.
#include "batch.h"

#include <sndfile.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

namespace deess {
namespace {

// A whole decimal number and nothing else.
bool wholeNumber(const char* text, long long& value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text, &end, 10);
    return *end == '\0' && errno != ERANGE && (text[0] == '-' || (text[0] >= '0' && text[0] <= '9'));
}

} // namespace

std::vector<std::string> splitFileList(const std::string& text) {
    const char separator = text.find('\0') != std::string::npos ? '\0' : '\n';
    std::vector<std::string> names;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find(separator, at);
        if (end == std::string::npos) end = text.size();
        std::string name = text.substr(at, end - at);
        if (separator == '\n' && !name.empty() && name.back() == '\r') name.pop_back();
        if (!name.empty()) names.push_back(name);
        at = end + 1;
    }
    return names;
}

std::string readFileList(const std::string& path, std::vector<std::string>& names) {
    std::string text;
    if (path == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        if (std::cin.bad()) return std::strerror(errno);
    } else {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::strerror(errno);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) return std::strerror(errno);
    }
    names = splitFileList(text);
    return "";
}

std::string parseShard(const std::string& text, Shard& shard) {
    const size_t slash = text.find('/');
    long long k = 0, n = 0;
    if (slash == std::string::npos || !wholeNumber(text.substr(0, slash).c_str(), k) ||
        !wholeNumber(text.substr(slash + 1).c_str(), n))
        return "'" + text + "' is not K/N (or slurm)";
    if (n < 1 || k < 1 || k > n) return "'" + text + "' needs 1 <= K <= N";
    if (n > kMaxShards) return "'" + text + "': N is at most " + std::to_string(kMaxShards);
    shard = {k, n};
    return "";
}

std::string slurmShard(const std::function<const char*(const char*)>& getenv, Shard& shard) {
    const char* names[] = {"SLURM_ARRAY_TASK_ID", "SLURM_ARRAY_TASK_MIN", "SLURM_ARRAY_TASK_STEP",
                           "SLURM_ARRAY_TASK_COUNT"};
    long long v[4];
    for (int i = 0; i < 4; ++i) {
        const char* text = getenv(names[i]);
        if (!text) return std::string(names[i]) + " is not set (is this a task of a job array?)";
        if (!wholeNumber(text, v[i])) return std::string(names[i]) + "='" + text + "' is not a whole number";
    }
    const long long id = v[0], min = v[1], step = v[2], count = v[3];
    if (step < 1) return "SLURM_ARRAY_TASK_STEP=" + std::to_string(step) + " is not at least 1";
    if (count < 1 || count > kMaxShards)
        return "SLURM_ARRAY_TASK_COUNT=" + std::to_string(count) + " is not from 1 to " +
               std::to_string(kMaxShards);
    if (id < min || (id - min) % step != 0 || (id - min) / step >= count)
        return "SLURM_ARRAY_TASK_ID=" + std::to_string(id) + " is not one of " + std::to_string(count) +
               " tasks from " + std::to_string(min) + " in steps of " + std::to_string(step);
    shard = {(id - min) / step + 1, count};
    return "";
}

void shardRange(size_t count, const Shard& shard, size_t& first, size_t& last) {
    // count < 2^32 and k <= n <= kMaxShards < 2^31, so the product fits in 64 bits.
    const auto bound = [&](long long k) {
        return static_cast<size_t>(static_cast<unsigned long long>(count) *
                                   static_cast<unsigned long long>(k) /
                                   static_cast<unsigned long long>(shard.n));
    };
    first = bound(shard.k - 1);
    last = bound(shard.k);
}

std::string incompleteOutput(const std::string& input, const std::string& output) {
    SF_INFO out{}, in{};
    SNDFILE* o = sf_open(output.c_str(), SFM_READ, &out);
    if (!o) return "not a readable audio file";
    std::vector<char> log(16384);
    sf_command(o, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    sf_close(o);
    if (std::strstr(log.data(), "(should be")) return "its sample data is cut short";
    SNDFILE* i = sf_open(input.c_str(), SFM_READ, &in);
    if (!i) return ""; // the input's own failure is reported when it is run; nothing to compare with
    // A take cut short is processed as far as it goes, so its complete output is shorter than the header
    // promises: only then are the input's frames counted by reading it to its end.
    sf_count_t present = in.frames;
    if (in.frames != SF_COUNT_MAX && out.frames < in.frames && in.channels > 0) {
        std::vector<float> block(4096 * static_cast<size_t>(in.channels));
        present = 0;
        for (sf_count_t n; (n = sf_readf_float(i, block.data(), 4096)) > 0;)
            present += n;
    }
    sf_close(i);
    if (in.samplerate != out.samplerate || in.channels != out.channels)
        return "its rate or channel count is not the input's";
    if (in.frames != SF_COUNT_MAX && out.frames != present) return "its length is not the input's";
    return "";
}

} // namespace deess
