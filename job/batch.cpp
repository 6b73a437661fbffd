// Plain parsing and arithmetic, no global state; the environment is handed in, so a test can set it.
#include "batch.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <queue>
#include <utility>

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

// A container that states its frame count (FLAC's STREAMINFO) may promise more than was written before a
// kill: the last frames it promises are read, so a cut-short file is found without decoding it whole.
std::string lastFramesProblem(const std::string& path, const SF_INFO& info) {
    if (info.frames <= 0 || info.frames == SF_COUNT_MAX || info.channels <= 0) return "";
    SF_INFO again{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &again);
    if (!f) return "not a readable audio file";
    constexpr sf_count_t kTail = 4096;
    const sf_count_t from = std::max<sf_count_t>(0, info.frames - kTail);
    std::vector<float> block(static_cast<size_t>(kTail) * static_cast<size_t>(info.channels));
    sf_count_t got = 0;
    if (sf_seek(f, from, SEEK_SET) == from)
        for (sf_count_t n;
             got < info.frames - from && (n = sf_readf_float(f, block.data(), info.frames - from - got)) > 0;)
            got += n;
    sf_close(f);
    return got == info.frames - from ? "" : "its sample data is cut short";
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
    // The distance from the first id is taken without overflow: ids at the ends of a 64-bit integer are
    // far apart, never a task of this array.
    long long offset = 0;
    if (id < min || __builtin_sub_overflow(id, min, &offset) || offset % step != 0 || offset / step >= count)
        return "SLURM_ARRAY_TASK_ID=" + std::to_string(id) + " is not one of " + std::to_string(count) +
               " tasks from " + std::to_string(min) + " in steps of " + std::to_string(step);
    shard = {(id - min) / step + 1, count};
    return "";
}

std::vector<size_t> shardByWork(const std::vector<long long>& work, const Shard& shard) {
    // Longest first onto the shard with the least so far (ties: the lower shard, then the earlier
    // input), which every shard computes alike from the same list; each keeps its inputs in list order.
    std::vector<size_t> order(work.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return work[a] > work[b]; });
    const size_t shards = static_cast<size_t>(std::min<long long>(shard.n, std::max<size_t>(work.size(), 1)));
    // (load, shard) in a heap: the least-loaded shard on top, the lower number first among equals.
    using Load = std::pair<long long, size_t>;
    std::priority_queue<Load, std::vector<Load>, std::greater<Load>> loads;
    for (size_t s = 0; s < shards; ++s)
        loads.push({0, s});
    std::vector<char> mine(work.size(), 0);
    const size_t wanted = static_cast<size_t>(shard.k - 1);
    for (size_t i : order) {
        Load least = loads.top();
        loads.pop();
        if (least.second == wanted) mine[i] = 1;
        least.first += std::max(0LL, work[i]);
        loads.push(least);
    }
    std::vector<size_t> picked;
    for (size_t i = 0; i < work.size(); ++i)
        if (mine[i]) picked.push_back(i);
    return picked;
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
    if (const std::string tail = lastFramesProblem(output, out); !tail.empty()) return tail;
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
