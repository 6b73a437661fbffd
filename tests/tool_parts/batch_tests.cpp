// File lists, shards and the completeness check of --skip-existing, as plain functions.
#include <doctest/doctest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "batch.h"

using Names = std::vector<std::string>;

// A single NUL anywhere switches the whole text to NUL mode. In newline mode blank lines give no
// names, the CR of a CRLF goes with its newline, and the last name needs no terminator. In NUL
// mode CR and newline are ordinary characters of a name.
TEST_CASE("a file list splits on NUL when it holds one, else on newlines") {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        Names names;
    };
    // The texts holding a NUL need the s suffix: converted from a plain literal, the string would
    // end at the first NUL and the case would test newline mode instead.
    const Case cases[] = {
        {"", {}},
        {"a.wav", {"a.wav"}},
        {"a.wav\nb c.wav\n", {"a.wav", "b c.wav"}},
        {"a.wav\r\nb.wav\r\n", {"a.wav", "b.wav"}},
        {"\n\na.wav\n\n", {"a.wav"}},
        {"a.wav\0b.wav\0"s, {"a.wav", "b.wav"}},
        {"line\nbreak.wav\0c.wav"s, {"line\nbreak.wav", "c.wav"}}, // NUL-separated names keep newlines
        {"cr\r.wav\0"s, {"cr\r.wav"}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.text);
        CHECK(deess::splitFileList(c.text) == c.names);
    }
}

TEST_CASE("--shard K/N takes 1 <= K <= N and nothing else") {
    struct Case {
        const char* text;
        long long k, n; // 0: refused
    };
    // The signed and space-led texts matter because strtoll would accept them. "2/2000000000"
    // satisfies 1 <= K <= N and is still refused, so N has an upper limit too, somewhere from 1000
    // up.
    const Case cases[] = {{"1/1", 1, 1},          {"3/4", 3, 4},  {"4/4", 4, 4},
                          {"0/4", 0, 0},          {"5/4", 0, 0},  {"1/0", 0, 0},
                          {"-1/3", 0, 0},         {"x/4", 0, 0},  {"4", 0, 0},
                          {"1/4x", 0, 0},         {"", 0, 0},     {"/", 0, 0},
                          {" 1/4", 0, 0},         {"1/+4", 0, 0}, {"2/2000000000", 0, 0},
                          {"999/1000", 999, 1000}};
    for (const Case& c : cases) {
        CAPTURE(c.text);
        deess::Shard s;
        const std::string error = deess::parseShard(c.text, s);
        // A valid K starts at 1, so k == 0 can stand for "refused" without a separate flag. After
        // a refusal the contents of s are left unchecked.
        CHECK(error.empty() == (c.k != 0));
        if (c.k != 0) {
            CHECK(s.k == c.k);
            CHECK(s.n == c.n);
        }
    }
}

// The place is K = (ID - MIN) / STEP + 1, and N is the count. ID 5 with MIN 1 and STEP 2 gives 4 /
// 2 + 1 = 3 of 4. ID 4 leaves a remainder of 1 and is refused, and ID 9 gives 5, which is past 4.
TEST_CASE("--shard slurm counts the task's place from the array's first id in its steps") {
    using Env = std::map<std::string, std::string>;
    struct Case {
        Env env;
        long long k, n;         // 0: refused
        const char* errorNames; // the variable the error names
    };
    // Among the 64-bit cases, the distance from the lowest to the highest id is 2^64 - 1, which no
    // signed 64-bit integer holds. With a step of 2^63 - 1 that distance is two steps and a
    // remainder of 1, so the id is off the steps although the count of 3 would leave room for it.
    // With no variables set at all, the error must name the task id.
    const Case cases[] = {
        {{{"SLURM_ARRAY_TASK_ID", "0"},
          {"SLURM_ARRAY_TASK_MIN", "0"},
          {"SLURM_ARRAY_TASK_STEP", "1"},
          {"SLURM_ARRAY_TASK_COUNT", "4"}},
         1,
         4,
         ""},
        {{{"SLURM_ARRAY_TASK_ID", "3"},
          {"SLURM_ARRAY_TASK_MIN", "0"},
          {"SLURM_ARRAY_TASK_STEP", "1"},
          {"SLURM_ARRAY_TASK_COUNT", "4"}},
         4,
         4,
         ""},
        {{{"SLURM_ARRAY_TASK_ID", "5"},
          {"SLURM_ARRAY_TASK_MIN", "1"},
          {"SLURM_ARRAY_TASK_STEP", "2"},
          {"SLURM_ARRAY_TASK_COUNT", "4"}},
         3,
         4,
         ""},
        {{{"SLURM_ARRAY_TASK_ID", "4"},
          {"SLURM_ARRAY_TASK_MIN", "1"},
          {"SLURM_ARRAY_TASK_STEP", "2"},
          {"SLURM_ARRAY_TASK_COUNT", "4"}},
         0,
         0,
         "SLURM_ARRAY_TASK_ID"}, // off the array's steps
        {{{"SLURM_ARRAY_TASK_ID", "9"},
          {"SLURM_ARRAY_TASK_MIN", "1"},
          {"SLURM_ARRAY_TASK_STEP", "2"},
          {"SLURM_ARRAY_TASK_COUNT", "4"}},
         0,
         0,
         "SLURM_ARRAY_TASK_ID"}, // past the last task
        {{{"SLURM_ARRAY_TASK_ID", "0"},
          {"SLURM_ARRAY_TASK_MIN", "1"},
          {"SLURM_ARRAY_TASK_STEP", "1"},
          {"SLURM_ARRAY_TASK_COUNT", "4"}},
         0,
         0,
         "SLURM_ARRAY_TASK_ID"}, // before the first
        {{{"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_STEP", "1"}, {"SLURM_ARRAY_TASK_COUNT", "4"}},
         0,
         0,
         "SLURM_ARRAY_TASK_ID"},
        {{{"SLURM_ARRAY_TASK_ID", "0"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_COUNT", "4"}},
         0,
         0,
         "SLURM_ARRAY_TASK_STEP"},
        {{{"SLURM_ARRAY_TASK_ID", "0"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_STEP", "1"}},
         0,
         0,
         "SLURM_ARRAY_TASK_COUNT"},
        {{{"SLURM_ARRAY_TASK_ID", "0"},
          {"SLURM_ARRAY_TASK_MIN", "0"},
          {"SLURM_ARRAY_TASK_STEP", "0"},
          {"SLURM_ARRAY_TASK_COUNT", "4"}},
         0,
         0,
         "SLURM_ARRAY_TASK_STEP"},
        {{{"SLURM_ARRAY_TASK_ID", "two"},
          {"SLURM_ARRAY_TASK_MIN", "0"},
          {"SLURM_ARRAY_TASK_STEP", "1"},
          {"SLURM_ARRAY_TASK_COUNT", "4"}},
         0,
         0,
         "SLURM_ARRAY_TASK_ID"},
        {{}, 0, 0, "SLURM_ARRAY_TASK_ID"},
        // The ends of a 64-bit integer: the distance from the first id overflows, the count is huge.
        {{{"SLURM_ARRAY_TASK_ID", "9223372036854775807"},
          {"SLURM_ARRAY_TASK_MIN", "-9223372036854775808"},
          {"SLURM_ARRAY_TASK_STEP", "1"},
          {"SLURM_ARRAY_TASK_COUNT", "4"}},
         0,
         0,
         "SLURM_ARRAY_TASK_ID"},
        {{{"SLURM_ARRAY_TASK_ID", "9223372036854775807"},
          {"SLURM_ARRAY_TASK_MIN", "-9223372036854775808"},
          {"SLURM_ARRAY_TASK_STEP", "9223372036854775807"},
          {"SLURM_ARRAY_TASK_COUNT", "3"}},
         0,
         0,
         "SLURM_ARRAY_TASK_ID"},
        {{{"SLURM_ARRAY_TASK_ID", "-9223372036854775808"},
          {"SLURM_ARRAY_TASK_MIN", "-9223372036854775808"},
          {"SLURM_ARRAY_TASK_STEP", "9223372036854775807"},
          {"SLURM_ARRAY_TASK_COUNT", "2"}},
         1,
         2,
         ""},
        {{{"SLURM_ARRAY_TASK_ID", "0"},
          {"SLURM_ARRAY_TASK_MIN", "0"},
          {"SLURM_ARRAY_TASK_STEP", "1"},
          {"SLURM_ARRAY_TASK_COUNT", "9223372036854775807"}},
         0,
         0,
         "SLURM_ARRAY_TASK_COUNT"},
        {{{"SLURM_ARRAY_TASK_ID", "9223372036854775808"},
          {"SLURM_ARRAY_TASK_MIN", "0"},
          {"SLURM_ARRAY_TASK_STEP", "1"},
          {"SLURM_ARRAY_TASK_COUNT", "4"}},
         0,
         0,
         "SLURM_ARRAY_TASK_ID"},
        {{{"SLURM_ARRAY_TASK_ID", "1"},
          {"SLURM_ARRAY_TASK_MIN", "0"},
          {"SLURM_ARRAY_TASK_STEP", "-9223372036854775808"},
          {"SLURM_ARRAY_TASK_COUNT", "4"}},
         0,
         0,
         "SLURM_ARRAY_TASK_STEP"},
    };
    for (const Case& c : cases) {
        deess::Shard s;
        // The variables come through a lookup function, so the test leaves the process environment
        // alone. Like getenv, the lookup gives nullptr for an unset name; the other pointers
        // belong to the case's map, which outlives the call.
        const std::string error = deess::slurmShard(
            [&](const char* name) {
                const auto at = c.env.find(name);
                return at == c.env.end() ? nullptr : at->second.c_str();
            },
            s);
        CAPTURE(error);
        CHECK(error.empty() == (c.k != 0));
        if (c.k != 0) {
            CHECK(s.k == c.k);
            CHECK(s.n == c.n);
        } else {
            CHECK(error.find(c.errorNames) != std::string::npos);
        }
    }
}

TEST_CASE("shards by work hold every input exactly once, the same way each time, and balance long files") {
    // A few long files among many short ones, none longer than a shard's fair share.
    std::vector<long long> work;
    // The indices 5, 72 and 139 get 40000 units of work. The others get 1000 to 3999, scattered by
    // the multiplication but the same on every run.
    for (int i = 0; i < 200; ++i)
        work.push_back(i % 67 == 5 ? 40000 : 1000 + (i * 7919) % 3000);
    // 300 shards for 200 files leaves at least 100 shards empty, which must not lose or repeat an
    // input.
    for (long long n : {1LL, 2LL, 3LL, 7LL, 11LL, 300LL}) {
        CAPTURE(n);
        std::vector<int> seen(work.size(), 0);
        long long longest = 0, total = 0;
        for (long long k = 1; k <= n; ++k) {
            const std::vector<size_t> mine = deess::shardByWork(work, {k, n});
            // Each shard is worked out by a call of its own that sees only the work list and {k,
            // n}. The shards fit together only if equal arguments give equal results.
            CHECK(mine == deess::shardByWork(work, {k, n}));
            // Whatever order the balancing takes files in, a shard lists its indices in input
            // order.
            CHECK(std::is_sorted(mine.begin(), mine.end()));
            long long sum = 0;
            for (size_t i : mine) {
                ++seen[i];
                sum += work[i];
            }
            longest = std::max(longest, sum);
            total += sum;
        }
        // Counting the entries equal to 1 catches both an input no shard took (0) and one taken
        // twice (2).
        CHECK(std::count(seen.begin(), seen.end(), 1) == static_cast<long>(work.size()));
        // The heaviest shard may exceed the average by a fifth. The bound is left out for 300
        // shards, where the average is below 3100 and a single 40000 file breaks it however the
        // files are dealt out.
        if (n <= 11)
            CHECK(static_cast<double>(longest) <= 1.2 * static_cast<double>(total) / static_cast<double>(n));
    }
    CHECK(deess::shardByWork({}, {1, 3}).empty());
}

TEST_CASE("shards are contiguous, even to one file, and cover every input exactly once") {
    for (size_t count = 0; count <= 40; ++count) {
        for (long long n = 1; n <= 12; ++n) {
            CAPTURE(count);
            CAPTURE(n);
            // Starting smallest at count and largest at 0 lets the first shard set both, since no
            // shard can hold more than count files.
            size_t expectedFirst = 0, smallest = count, largest = 0;
            for (long long k = 1; k <= n; ++k) {
                size_t first = 0, last = 0;
                deess::shardRange(count, {k, n}, first, last);
                // Ranges are half-open: each starts where the previous one ended, so there is
                // neither gap nor overlap. With more shards than files some ranges are empty, with
                // last equal to first.
                CHECK(first == expectedFirst);
                CHECK(last >= first);
                smallest = std::min(smallest, last - first);
                largest = std::max(largest, last - first);
                expectedFirst = last;
            }
            CHECK(expectedFirst == count);
            CHECK(largest - smallest <= 1);
        }
    }
    // Ten files in four shards: 2, 3, 2, 3.
    const size_t bounds[] = {0, 2, 5, 7, 10};
    // The bounds are 10 * k / 4 rounded down: 0, 2, 5, 7, 10. A split of 3, 3, 2, 2 would pass the
    // checks above but fail here, so this fixes the exact boundaries.
    for (long long k = 1; k <= 4; ++k) {
        size_t first = 0, last = 0;
        deess::shardRange(10, {k, 4}, first, last);
        CHECK(first == bounds[k - 1]);
        CHECK(last == bounds[k]);
    }
}

namespace {

// Writes a 16-bit WAV of constant samples and returns its path, so that a call can stand directly
// as an argument.
std::string writeWav(const std::string& path, int rate, int channels, int frames) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    REQUIRE(f);
    std::vector<short> samples(static_cast<size_t>(frames) * channels, 1000);
    // The count is in frames, not samples: with two channels, 4800 frames take 9600 values from
    // the buffer.
    sf_writef_short(f, samples.data(), frames);
    // Closing writes out the final header and data, so it has to come before a caller truncates or
    // reads the file.
    sf_close(f);
    return path;
}

} // namespace

TEST_CASE("an existing output counts as complete only when it is whole and matches the input") {
    // mkdtemp replaces the X's in place, so the pattern must be a writable array and not a string
    // literal.
    char pattern[] = "/tmp/deess-batch-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string input = writeWav(dir + "/in.wav", 48000, 2, 4800);
    const std::string full = writeWav(dir + "/full.wav", 48000, 2, 4800);
    const std::string shorter = writeWav(dir + "/shorter.wav", 48000, 2, 4000);
    const std::string mono = writeWav(dir + "/mono.wav", 48000, 1, 4800);
    const std::string rate = writeWav(dir + "/rate.wav", 44100, 2, 4800);
    const std::string cut = writeWav(dir + "/cut.wav", 48000, 2, 4800);
    // This keeps the 44-byte header and 2000 frames of 4 bytes (two channels of 16 bits). The
    // header still promises 4800 frames, so only a check against the data present can tell this
    // file from a whole one.
    REQUIRE(truncate(cut.c_str(), 44 + 4 * 2000) == 0);
    const std::string text = dir + "/text.wav";
    FILE* t = std::fopen(text.c_str(), "w");
    std::fputs("not audio\n", t);
    std::fclose(t);

    // An empty string means complete; otherwise the result is a non-empty text.
    CHECK(deess::incompleteOutput(input, full) == "");
    for (const std::string& bad : {shorter, mono, rate, cut, text, dir + "/missing.wav"}) {
        CAPTURE(bad);
        CHECK(deess::incompleteOutput(input, bad) != "");
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST_CASE("the output of a take cut short is complete when it holds every frame the take has") {
    char pattern[] = "/tmp/deess-batch-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    // A FLAC whose header promises 48000 frames, cut in half: it decodes to fewer.
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    const std::string whole = dir + "/whole.flac", cut = dir + "/cut.flac";
    SNDFILE* f = sf_open(whole.c_str(), SFM_WRITE, &info);
    REQUIRE(f);
    std::vector<short> noise(48000);
    // Noise hardly compresses, so half of the file's bytes hold a good part of the audio. A
    // constant signal would shrink to almost nothing and make the cut point meaningless. The
    // unsigned seed wraps on overflow by definition, which keeps the samples the same on every
    // run.
    unsigned seed = 1;
    for (short& v : noise)
        v = static_cast<short>((seed = seed * 1103515245u + 12345u) >> 16);
    sf_writef_short(f, noise.data(), 48000);
    sf_close(f);
    std::ifstream in(whole, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened below.
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    SF_INFO cutInfo{};
    SNDFILE* c = sf_open(cut.c_str(), SFM_READ, &cutInfo);
    REQUIRE(c);
    // The frame count sits in the FLAC header at the start, so it survives the cut. The number
    // that can be decoded is known only by reading.
    REQUIRE(cutInfo.frames == 48000);
    std::vector<short> all(48000);
    const int present = static_cast<int>(sf_readf_short(c, all.data(), 48000));
    sf_close(c);
    REQUIRE(present > 0);
    REQUIRE(present < 48000);

    // The same number of frames is complete for the cut take and incomplete for the whole one, so
    // the measure is what the input decodes to, not what its header says. An output 64 frames
    // short is still caught.
    CHECK(deess::incompleteOutput(cut, writeWav(dir + "/all.wav", 48000, 1, present)) == "");
    CHECK(deess::incompleteOutput(cut, writeWav(dir + "/less.wav", 48000, 1, present - 64)) != "");
    CHECK(deess::incompleteOutput(whole, writeWav(dir + "/half.wav", 48000, 1, present)) != "");
    std::system(("rm -rf '" + dir + "'").c_str());
}
