// Batches that outgrow one machine: the list of inputs from a file, the share of it one task of a job
// array takes, and whether an output from an earlier, interrupted run is already complete.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace deess {

// Names separated by NUL when the text holds one (find -print0), else one per line; empty names are
// dropped, and so is the carriage return of a line ending in CR LF.
std::vector<std::string> splitFileList(const std::string& text);

// Reads the list from path, or from standard input for "-": "" or the reason.
std::string readFileList(const std::string& path, std::vector<std::string>& names);

// Shard k of n, counted from 1 as split -n K/N counts its chunks.
struct Shard {
    long long k = 1, n = 1;
};
constexpr long long kMaxShards = 1000000000;

// "K/N" with 1 <= K <= N: "" or the reason.
std::string parseShard(const std::string& text, Shard& shard);

// K and N of a Slurm array task: K counts the task's place in the array from SLURM_ARRAY_TASK_MIN in
// steps of SLURM_ARRAY_TASK_STEP, N is SLURM_ARRAY_TASK_COUNT. A variable that is missing or does not
// fit the others is an error naming it, never a default.
std::string slurmShard(const std::function<const char*(const char*)>& getenv, Shard& shard);

// The inputs [first, last) of a shard: the k-th of n contiguous runs of the list, their lengths differing
// by one at most, so each input falls in exactly one shard and the same list always splits the same way.
void shardRange(size_t count, const Shard& shard, size_t& first, size_t& last);

// The inputs of shard k of n when shared by work (each input's size in bytes, or any measure of its
// length): every input falls in exactly one shard, the shards' totals are balanced longest first, and
// the same list with the same sizes always splits the same way. Indices in list order.
std::vector<size_t> shardByWork(const std::vector<long long>& work, const Shard& shard);

// Whether output is a complete audio file made from input: it opens, its sample data is whole and it
// has the input's rate, channels and (when the input states it) frames. "" when complete, else why not.
std::string incompleteOutput(const std::string& input, const std::string& output);

} // namespace deess
