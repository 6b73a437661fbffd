// The deess program as a user runs it: files written with libsndfile, the program started as a process,
// its output files read back and compared with the design library and a member called directly here.
// Never calls the program's own sources; the engine is reached only through a dlopen'ed member.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <doctest/doctest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_common.h"

using namespace cli;

// ---- the tests -------------------------------------------------------------------------------------------

TEST_CASE("a file through deess equals the design library and the member called directly") {
    // Each row states one run twice: args are for the process, while way and tweak set up the same
    // run for the direct call. The two sides are matched by hand, so an option changed in args
    // needs the same change in way or tweak.
    struct Case {
        const char* name;
        int format, channels;
        std::vector<std::string> args;
        Way way;
        std::function<void(DeessSettings&)> tweak;
    };
    // Two stretches of sibilance, given in seconds. Both end before the 1.3 s signal does, so
    // every row covers an onset and a release twice.
    const auto bursts = [](double t) { return (t > 0.2 && t < 0.45) || (t > 0.9 && t < 1.1); };
    const std::vector<Case> cases = {
        {"mono16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, {}, {}, [](DeessSettings&) {}},
        {"stereo16.wav",
         SF_FORMAT_WAV | SF_FORMAT_PCM_16,
         2,
         {"--threshold", "-36"},
         {},
         [](DeessSettings& s) { s.thresholdDb = -36; }},
        {"summed16.wav",
         SF_FORMAT_WAV | SF_FORMAT_PCM_16,
         2,
         {"--summed"},
         {DEESS_STEREO_SUMMED},
         [](DeessSettings&) {}},
        {"summedfloat.wav",
         SF_FORMAT_WAV | SF_FORMAT_FLOAT,
         2,
         {"--stereo", "summed"},
         {DEESS_STEREO_SUMMED},
         [](DeessSettings&) {}},
        {"unlinked16.wav",
         SF_FORMAT_WAV | SF_FORMAT_PCM_16,
         2,
         {"--stereo", "unlinked"},
         {DEESS_STEREO_UNLINKED},
         [](DeessSettings&) {}},
        {"unlinked24.flac",
         SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
         2,
         {"--stereo=unlinked", "--threshold", "-40"},
         {DEESS_STEREO_UNLINKED},
         [](DeessSettings& s) { s.thresholdDb = -40; }},
        {"delta16.wav",
         SF_FORMAT_WAV | SF_FORMAT_PCM_16,
         1,
         {"--delta"},
         {DEESS_STEREO_LINKED, true},
         [](DeessSettings&) {}},
        {"deltastereo24.wav",
         SF_FORMAT_WAV | SF_FORMAT_PCM_24,
         2,
         {"--delta", "--mode", "wide"},
         {DEESS_STEREO_LINKED, true},
         [](DeessSettings& s) { s.mode = DEESS_MODE_WIDE; }},
        {"deltaunlinked.wav",
         SF_FORMAT_WAV | SF_FORMAT_FLOAT,
         2,
         {"--delta", "--stereo", "unlinked"},
         {DEESS_STEREO_UNLINKED, true},
         [](DeessSettings&) {}},
        {"mono24.flac",
         SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
         1,
         {"--ratio=6", "--range", "14"},
         {},
         [](DeessSettings& s) { s.ratio = 6, s.rangeDb = 14; }},
        {"stereo24.aiff",
         SF_FORMAT_AIFF | SF_FORMAT_PCM_24,
         2,
         {"--mode", "wide", "--release", "120"},
         {},
         [](DeessSettings& s) { s.mode = DEESS_MODE_WIDE, s.releaseMs = 120; }},
        {"stereo32.wav",
         SF_FORMAT_WAV | SF_FORMAT_PCM_32,
         2,
         {"--frequency", "7000", "--attack", "3"},
         {},
         [](DeessSettings& s) { s.frequency = 7000, s.attackMs = 3; }},
        {"floatstereo.wav",
         SF_FORMAT_WAV | SF_FORMAT_FLOAT,
         2,
         {"--detection", "highpass", "--split", "4000", "--range", "5"},
         {},
         [](DeessSettings& s) {
             s.detection = DEESS_DETECT_HIGHPASS, s.splitFrequency = 4000, s.rangeDb = 5;
         }},
        {"listen16.wav",
         SF_FORMAT_WAV | SF_FORMAT_PCM_16,
         1,
         {"--listen"},
         {},
         [](DeessSettings& s) { s.listen = 1; }},
        {"preset16.wav",
         SF_FORMAT_WAV | SF_FORMAT_PCM_16,
         1,
         {"--preset", "gentle", "--knee", "3"},
         {},
         [](DeessSettings& s) {
             // The preset goes in before the knee, because the explicit option has to win over
             // whatever the preset sets. In the other order the preset could overwrite the 3 dB.
             deess_apply_preset(&s, "gentle");
             s.kneeDb = 3;
         }},
    };
    const std::string dir = freshDir("equal");
    for (const Case& c : cases) {
        const std::string name = c.name;
        CAPTURE(name);
        // 1.3 s and 37 frames: the last call is shorter than a stretch.
        const size_t frames = 48000 * 13 / 10 + 37;
        // Left and right differ in level and in the last argument. Were the channels equal, a run
        // that swapped or mixed them could still match.
        const auto left = voice(48000, frames, 0.7, bursts, 1), right = voice(48000, frames, 0.4, bursts, 2);
        const Audio in = makeAudio(c.format, c.channels, left, right);
        const std::string input = dir + "/" + c.name, output = dir + "/out-" + c.name;
        writeAudio(input, in);
        // The member is named explicitly, so the result does not depend on which one the program
        // would pick by default.
        std::vector<std::string> args = {input, "-o", output, "--member", MEMBER_A};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Without an output file there is nothing to compare, so a failed run ends the test here
        // and shows what the program wrote to stderr.
        const Run r = deess(args, dir);
        REQUIRE_MESSAGE(r.status == 0, r.err);
        const Audio got = readAudio(output);
        CHECK(got.format == in.format);
        CHECK(got.channels == in.channels);
        CHECK(got.rate == in.rate);
        // The reference is computed from the samples in memory, while the program reads them from
        // the file. That only works for formats that store samples without loss, so a row with a
        // lossy format such as Vorbis would not belong in this table.
        const Audio want = expected(in, c.way, designFor(48000, c.tweak));
        // SIZE_MAX is the "no difference" answer of firstDifference; any other value is the index
        // of the first sample that differs.
        CHECK(firstDifference(got, want) == SIZE_MAX);
        // Not a vacuous comparison: the bursts were reduced (or, in listen mode, the band was written).
        CHECK(firstDifference(got, in) != SIZE_MAX);
    }
}

// The four forms spell the same two settings, with long options, joined values, short options and
// the preset given first. In the first three the preset comes after the threshold, so equal files
// also show that an explicit -33 dBFS survives a preset that follows it.
TEST_CASE("GNU option forms and the order of preset and options give the same file") {
    const std::string dir = freshDir("forms");
    const auto x = voice(48000, 30000, 0.7, [](double t) { return t > 0.2 && t < 0.4; });
    writeAudio(dir + "/in.wav", makeAudio(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, x, x));
    const std::vector<std::vector<std::string>> forms = {
        {"--threshold", "-33", "--preset", "speech"},
        {"--threshold=-33", "--preset=speech"},
        {"-t", "-33", "-p", "speech"},
        {"--preset", "speech", "--threshold", "-33"},
    };
    std::string first;
    for (size_t i = 0; i < forms.size(); ++i) {
        std::vector<std::string> args = {dir + "/in.wav", "-o", dir + "/o" + std::to_string(i) + ".wav"};
        args.insert(args.end(), forms[i].begin(), forms[i].end());
        REQUIRE(deess(args, dir).status == 0);
        const std::string bytes = readBytes(dir + "/o" + std::to_string(i) + ".wav");
        // The first form's file is the reference for the rest, so form 0 is compared with itself
        // and the real checks start at form 1.
        if (i == 0) first = bytes;
        CHECK_MESSAGE(bytes == first, "form " << i);
    }
}

// Each input is first processed by a run of its own. The same inputs then go through one batch
// with a single job and one with four, so a failure with --jobs 1 points at the batch handling and
// a failure with 4 alone at the parallel work.
TEST_CASE("batch and --jobs 4 write the same bytes as one file at a time") {
    const std::string dir = freshDir("batch");
    std::vector<std::string> inputs;
    const int formats[] = {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
                           SF_FORMAT_AIFF | SF_FORMAT_PCM_24, SF_FORMAT_WAV | SF_FORMAT_FLOAT};
    for (int i = 0; i < 8; ++i) {
        // Length and burst position shift with i, so results that ended up under the wrong name
        // would not compare equal. The burst still fits into the longest shift: for i = 7 it runs
        // from 0.35 to 0.55 s in a file of 26839 frames, about 0.56 s.
        const auto l = voice(
            48000, 20000 + 977 * i, 0.6, [i](double t) { return t > 0.05 * i && t < 0.05 * i + 0.2; },
            10 + i);
        const auto r = voice(48000, 20000 + 977 * i, 0.5, always, 30 + i);
        // The format repeats every four files and the channel count every two, so the pairing is
        // fixed: 16-bit WAV and AIFF are mono, FLAC and float WAV are stereo.
        const int format = formats[i % 4];
        const char* ext = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC   ? ".flac"
                          : (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF ? ".aiff"
                                                                            : ".wav";
        inputs.push_back(dir + "/in" + std::to_string(i) + ext);
        writeAudio(inputs.back(), makeAudio(format, 1 + i % 2, l, r));
    }
    // The folder has to exist before the runs below, since -o into a missing folder is refused
    // with exit status 1.
    mkdir((dir + "/single").c_str(), 0777);
    for (const std::string& in : inputs) {
        const std::string name = in.substr(in.rfind('/') + 1);
        REQUIRE(deess({in, "-o", dir + "/single/" + name}, dir).status == 0);
    }
    // A listing maps each file name to the file's bytes, so the comparisons below need no further
    // reading from disk.
    const auto single = listing(dir + "/single");
    for (const std::string jobs : {"1", "4"}) {
        CAPTURE(jobs);
        // This folder is not created here: with --output-dir the program makes it itself. Each job
        // count gets its own folder, so the second batch does not meet the files of the first.
        const std::string out = dir + "/jobs" + jobs;
        std::vector<std::string> args = inputs;
        args.insert(args.end(), {"--output-dir", out, "--jobs", jobs});
        const Run r = deess(args, dir);
        REQUIRE_MESSAGE(r.status == 0, r.err);
        CHECK(r.out.find("8 files de-essed") != std::string::npos);
        const auto batch = listing(out);
        // The loop below finds missing and differing files only. The equal count is what rules out
        // extra ones, such as a temporary left behind.
        CHECK(batch.size() == single.size());
        for (const auto& [name, bytes] : single)
            CHECK_MESSAGE((batch.count(name) && batch.at(name) == bytes), name);
    }
}

// Every case runs with a threshold of -6 dBFS that the signal stays below. Plain and unlinked runs
// must then return their input, a delta run must return silence, and a summed run must return its
// input once both channels are equal.
TEST_CASE("with nothing above the threshold 16-bit and 24-bit files come back bit for bit") {
    const std::string dir = freshDir("transparent");
    struct Case {
        const char* name;
        int format, channels;
    };
    const Case cases[] = {
        {"m16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1},
        {"s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
        {"m24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1},
        {"s24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2},
        {"s16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2},
        {"m24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1},
    };
    for (const Case& c : cases) {
        for (const std::string way : {"", "--summed", "--stereo=unlinked", "--delta"}) {
            // The prefix matches --summed and --stereo=unlinked, which are left out for mono
            // files. The empty way and --delta do not match it and run for every file.
            if (way.find("--s") == 0 && c.channels == 1) continue;
            const std::string name = c.name;
            CAPTURE(name);
            CAPTURE(way);
            // Full-scale extremes included: the vowel and sibilants stay under a threshold of -6 dBFS for
            // a band-pass detector (a high-pass one reads the full-scale doublet above any threshold).
            auto l = voice(48000, 40000, 0.2, always, 3), r = voice(48000, 40000, 0.15, always, 4);
            // Two neighbouring samples at opposite full scale, on the left channel only. They
            // check that the largest values the format holds pass through unchanged as well.
            l[100] = 1.0, l[101] = -1.0;
            Audio in = makeAudio(c.format, c.channels, l, r);
            const std::string input = dir + "/" + c.name, output = dir + "/out-" + c.name;
            // The file is read back straight after writing, so the comparison uses the samples as
            // stored, already rounded to 16 or 24 bits, and not the values they were made from.
            writeAudio(input, in);
            in = readAudio(input);
            // All ways of one file share the same output path, and an existing output is refused
            // without --force.
            std::vector<std::string> args = {input,     "-o", output,    "--threshold", "-6",
                                             "--range", "6",  "--force", "--detection", "bandpass"};
            if (!way.empty()) args.push_back(way);
            const Run r1 = deess(args, dir);
            REQUIRE_MESSAGE(r1.status == 0, r1.err);
            // Unlinked stereo has one figure per channel, hence the pair of zeros. The other ways
            // share a single gain and print a single figure.
            CHECK(r1.out.find(way == "--stereo=unlinked" ? "largest 0.0 / 0.0 dB" : "largest 0.0 dB") !=
                  std::string::npos);
            if (way.empty() || way == "--stereo=unlinked")
                CHECK(firstDifference(readAudio(output), in) == SIZE_MAX);
            // Nothing taken away: every sample of the delta is zero.
            if (way == "--delta") {
                // The frame count is checked first because all_of is true for an empty vector, so
                // an output without samples would otherwise pass as silence.
                const Audio got = readAudio(output);
                CHECK(got.frames() == in.frames());
                CHECK(std::all_of(got.ints.begin(), got.ints.end(), [](int32_t v) { return v == 0; }));
            }
            // Summed stereo writes the one mono result to both channels: transparent when they are equal.
            if (way == "--summed") {
                // The first summed run had different channels and could not return its input, so
                // it is repeated here with the left signal in both. This overwrites the input
                // file, which the next pass of the loop writes anew.
                Audio same = makeAudio(c.format, 2, l, l);
                writeAudio(input, same);
                REQUIRE(deess(args, dir).status == 0);
                CHECK(firstDifference(readAudio(output), readAudio(input)) == SIZE_MAX);
            }
        }
    }
}

TEST_CASE("a low rate says what it did: a moved default in one line, the frequency and split used") {
    const std::string dir = freshDir("lowrate");
    // Each case pairs the one stderr line with the summary's design line, so what the program says
    // it changed and what it then used are checked together.
    struct Case {
        int rate;
        std::vector<std::string> args;
        std::string note;   // on stderr; empty: no line at all
        std::string design; // in the summary
    };
    // The default frequency is capped at 0.3 times the sample rate: 8000 Hz gives 2400 Hz and
    // 16000 Hz gives 4800 Hz. At 48000 Hz the cap would be 14400 Hz, so 6500 Hz stays and there is
    // no note. A split that was not given is raised to 2200 Hz at low rates and noted, while an
    // explicit --split 0 keeps the derived 763 Hz and is silent.
    const std::vector<Case> cases = {
        // At 8 kHz the split stays above the vowels' formants, which limits the range heard at 2.4 kHz.
        {8000,
         {},
         "at 8000 Hz the default frequency 6500 Hz -> 2400 Hz (at most 0.3 x the sample rate), split derived "
         "from the frequency -> 2200 Hz (2200 Hz where the default frequency is below 4 kHz, keeping the "
         "vowels' formants unreduced); range 3.8 dB in force (the most the split lets be heard at 2400 Hz)",
         "frequency 2400 Hz, split 2200 Hz, range 3.8 dB"},
        {16000,
         {"--preset", "vocals"},
         "at 16000 Hz the default frequency 7000 Hz -> 4800 Hz",
         "frequency 4800 Hz"},
        {8000,
         {"--frequency", "2400"},
         "split derived from the frequency -> 2200 Hz",
         "frequency 2400 Hz, split 2200 Hz"},
        {8000, {"--frequency", "2400", "--split", "0"}, "", "frequency 2400 Hz, split 763 Hz"},
        {8000, {"--mode", "wide"}, "6500 Hz -> 2400 Hz", "frequency 2400 Hz, wide (no split)"},
        {48000, {}, "", "frequency 6500 Hz, split 1549 Hz"},
        {48000, {"--range", "6"}, "", "frequency 6500 Hz, split 2290 Hz"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.rate);
        // Passing the rate as the frame count as well makes one second of signal at any rate.
        const auto x = voice(c.rate, c.rate, 0.5, always);
        writeAudio(dir + "/in.wav", makeAudio(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, x, x, c.rate));
        std::vector<std::string> args = {dir + "/in.wav", "-o",       dir + "/out.wav",
                                         "--force",       "--report", dir + "/r.json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Run r = deess(args, dir);
        REQUIRE_MESSAGE(r.status == 0, r.err);
        if (c.note.empty()) {
            CHECK(r.err.empty());
        } else {
            // Searching backwards from position 0 can only match at the very start, so this is a
            // "starts with" test. The line has to open with the program's name and the input it is
            // about.
            CHECK_MESSAGE(r.err.rfind("deess: " + dir + "/in.wav: ", 0) == 0, r.err);
            CHECK_MESSAGE(r.err.find(c.note) != std::string::npos, r.err);
            CHECK(std::count(r.err.begin(), r.err.end(), '\n') == 1);
        }
        // The padding after the label is part of the search text, so moving the summary's value
        // column breaks this check even when the values are right.
        CHECK_MESSAGE(r.out.find("design             " + c.design) != std::string::npos, r.out);
        CHECK(readBytes(dir + "/r.json").find("\"frequencyHz\": ") != std::string::npos);
    }
    // A value the rate cannot take is refused with the rate's limit.
    const auto x = voice(8000, 8000, 0.5, always);
    // The frequency is valid as an option and fails only against this file's rate, where Nyquist
    // is 4000 Hz. That is why the status is 1 and not the 2 of a usage error.
    writeAudio(dir + "/in.wav", makeAudio(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, x, x, 8000));
    const Run r = deess({dir + "/in.wav", "-o", dir + "/refused.wav", "--frequency", "4500"}, dir);
    CHECK(r.status == 1);
    CHECK_MESSAGE(r.err.find("frequency: 4500 Hz is at or above Nyquist (4000 Hz at 8000 Hz)") !=
                      std::string::npos,
                  r.err);
    CHECK_FALSE(exists(dir + "/refused.wav"));
}

// A number of the report after its key ("rangeInForceDb"), or NAN.
double reportNumber(const std::string& json, const std::string& key) {
    // The 4 added to the key's length covers its two quotes, the colon and the space: for
    // rangeInForceDb the number starts 14 + 4 = 18 characters after the match. Only the first
    // occurrence of a key is read. A missing key gives NAN, which compares false with everything
    // and so fails the checks that use it.
    const size_t at = json.find("\"" + key + "\": ");
    return at == std::string::npos ? NAN : std::atof(json.c_str() + at + key.size() + 4);
}

TEST_CASE("a range beyond what the other settings deliver runs at their ceiling, with one note line") {
    const std::string dir = freshDir("rangenote");
    const auto x = voice(48000, 48000, 0.5, [](double t) { return t > 0.3 && t < 0.6; });
    writeAudio(dir + "/in.wav", makeAudio(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, x, x, 48000));
    // The flag lowered picks the check on the report: a lowered range must equal the ceiling, any
    // other must equal the range asked for.
    struct Case {
        std::vector<std::string> args;
        std::string note; // part of the one line on stderr; empty: no line at all
        bool lowered;     // the range in force is the ceiling, below the range asked
    };
    // The limit has different causes in different rows: the split position, the threshold, or the
    // ratio. The note has to name the change that would help in that situation, which is why each
    // row looks for its own wording.
    const std::vector<Case> cases = {
        {{"--range", "20"},
         "--range: 20 dB is beyond the 14.1 dB a gain is heard as at 6500 Hz with the split at 1381 Hz, so "
         "14.1 dB is in force (wide mode or a split below 695 Hz would deliver 20 dB; a range of 14.1 dB or "
         "less silences this note)",
         true},
        {{"--range", "40"}, "--range: 40 dB is beyond the 14.1 dB", true},
        {{"--range", "14.1"}, "", false},
        // Used to be refused: a threshold at full scale, a high split, the range left at its default.
        {{"--threshold", "0"}, "--range: 12 dB is beyond the 5.4 dB ratio 10 reaches by +6 dBFS", true},
        {{"--split", "3000"}, "a split below 1788 Hz would deliver 12 dB", true},
        {{"--mode", "wide", "--ratio", "4", "--range", "40"},
         "ratio 100 and a 12 dB knee would raise it",
         true},
        {{"--mode", "wide", "--threshold", "-5", "--ratio", "2"}, "a threshold of -18 dBFS or lower", true},
    };
    std::map<std::string, std::string> outputs;
    for (const Case& c : cases) {
        std::vector<std::string> args = {dir + "/in.wav", "-o",       dir + "/out.wav",
                                         "--force",       "--report", dir + "/r.json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::string what = args.back();
        CAPTURE(what);
        const Run r = deess(args, dir);
        REQUIRE_MESSAGE(r.status == 0, r.err);
        if (c.note.empty()) {
            CHECK(r.err.empty());
        } else {
            // The line has to name both the input and --range, even where the command line set
            // only the threshold or the split and the range was left at its default.
            CHECK_MESSAGE(r.err.rfind("deess: " + dir + "/in.wav: --range: ", 0) == 0, r.err);
            CHECK_MESSAGE(r.err.find(c.note) != std::string::npos, r.err);
            CHECK(std::count(r.err.begin(), r.err.end(), '\n') == 1);
        }
        const std::string json = readBytes(dir + "/r.json");
        const double inForce = reportNumber(json, "rangeInForceDb");
        const double ceiling = reportNumber(json, "rangeCeilingDb");
        CHECK(inForce <= ceiling);
        // Both numbers are parsed from the same report, so they are compared without a tolerance.
        if (c.lowered) CHECK(inForce == ceiling);
        // The last argument is taken as the range asked for, so a case that is not lowered has to
        // end with the value of --range.
        if (!c.lowered) CHECK(inForce == doctest::Approx(std::atof(c.args.back().c_str())));
        const size_t range = r.out.find(", range ");
        REQUIRE_MESSAGE(range != std::string::npos, r.out);
        // The 8 skips the text ", range " to reach the number. The summary shows one decimal,
        // which can be off by up to 0.05 from the report's value, and 0.06 leaves a little room
        // above that.
        CHECK(std::fabs(std::atof(r.out.c_str() + range + 8) - inForce) < 0.06);
        CHECK(r.out.find(" dB (ceiling ", range) != std::string::npos);
        // The file is read inside the loop because the next case overwrites it. Its key joins up
        // to three arguments, such as --range20; the third is needed to tell the two wide-mode
        // cases apart. The final comparison looks its entries up by these joined names, so both
        // places have to change together.
        outputs[c.args[0] + c.args[1] + (c.args.size() > 2 ? c.args[2] : "")] = readBytes(dir + "/out.wav");
    }
    // Any range beyond the ceiling is the ceiling: 20 and 40 dB give the same file.
    CHECK(outputs["--range20"] == outputs["--range40"]);
}

TEST_CASE("unlinked stereo gives each channel its own detector, meters and summary figures") {
    const std::string dir = freshDir("unlinked");
    // Sibilants on the left only; the right carries the vowel alone, under the threshold.
    const auto left = voice(
        48000, 48000, 0.8, [](double t) { return t > 0.2 && t < 0.6; }, 7);
    const auto right = voice(48000, 48000, 0.1, never, 8);
    const Audio in = makeAudio(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, left, right);
    writeAudio(dir + "/in.wav", in);
    // Picks one channel out of interleaved stereo by taking every second sample from index c on:
    // from 10, 20, 11, 21 channel 1 is 20, 21. It reads the integer samples, which suits the
    // 16-bit file used here.
    auto channel = [](const Audio& a, int c) {
        std::vector<int32_t> v;
        for (size_t i = c; i < a.ints.size(); i += 2)
            v.push_back(a.ints[i]);
        return v;
    };
    // The same input is run in both modes, so the only difference between the two outputs is how
    // the detector is shared.
    const Run linked = deess({dir + "/in.wav", "-o", dir + "/linked.wav"}, dir);
    const Run unlinked = deess(
        {dir + "/in.wav", "-o", dir + "/unlinked.wav", "--stereo", "unlinked", "--report", dir + "/r.json"},
        dir);
    REQUIRE(linked.status == 0);
    REQUIRE(unlinked.status == 0);
    const Audio l = readAudio(dir + "/linked.wav"), u = readAudio(dir + "/unlinked.wav");
    // Linked, the left's sibilants duck the right too; unlinked, the right comes back as it went in.
    CHECK(channel(l, 1) != channel(in, 1));
    // Exact equality can be asked for because the right channel stays under the threshold, and a
    // 16-bit channel without reduction comes back bit for bit.
    CHECK(channel(u, 1) == channel(in, 1));
    CHECK(channel(u, 0) != channel(in, 0));
    CHECK(unlinked.out.find("stereo unlinked") != std::string::npos);
    CHECK(linked.out.find("stereo linked") != std::string::npos);
    // One figure per channel, the right's zero.
    const size_t at = unlinked.out.find("reduction heard");
    REQUIRE(at != std::string::npos);
    // Cuts out the single summary line, so that the checks below cannot match figures printed
    // elsewhere.
    const std::string line = unlinked.out.substr(at, unlinked.out.find('\n', at) - at);
    // The second figure of the pair belongs to the right channel and must be zero. The check after
    // this one makes sure the left figure is not zero too, as it would be if nothing had been
    // reduced.
    CHECK_MESSAGE(line.find(" / 0.0 dB, average ") != std::string::npos, line);
    CHECK(line.find("largest 0.0 /") == std::string::npos);
    const std::string json = readBytes(dir + "/r.json");
    CHECK(json.find("\"stereo\": \"unlinked\"") != std::string::npos);
    CHECK(json.find("\"perChannel\": [{") != std::string::npos);
}

TEST_CASE("after a burst and its release the output is the input again, bit for bit") {
    const std::string dir = freshDir("after");
    for (int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_WAV | SF_FORMAT_PCM_24}) {
        for (int channels : {1, 2}) {
            CAPTURE(format);
            CAPTURE(channels);
            const auto burst = [](double t) { return t > 0.1 && t < 0.3; };
            // Loud sibilance, then a quiet vowel well under the threshold.
            auto l = voice(48000, 96000, 0.8, burst, 5), r = voice(48000, 96000, 0.6, burst, 6);
            // From 0.35 s on, frame 16800, everything is scaled to a tenth. The burst ends at 0.3
            // s, so its own tail is not cut short by the drop in level.
            for (size_t i = 0; i < l.size(); ++i)
                if (i > 0.35 * 48000) l[i] *= 0.1, r[i] *= 0.1;
            writeAudio(dir + "/in.wav", makeAudio(format, channels, l, r));
            const Audio in = readAudio(dir + "/in.wav");
            // The short release makes the gain recover long before the one-second mark used below.
            // All four passes write the same output name, hence --force.
            const Run run =
                deess({dir + "/in.wav", "-o", dir + "/out.wav", "--force", "--release", "50"}, dir);
            REQUIRE_MESSAGE(run.status == 0, run.err);
            const Audio out = readAudio(dir + "/out.wav");
            // The index counts interleaved samples, so the limit of 0.35 s is multiplied by the
            // channel count: 16800 in mono, 33600 in stereo. Identical files give SIZE_MAX and
            // fail here too, which keeps the check below from passing on a run that did nothing.
            REQUIRE(firstDifference(out, in) < 0.35 * 48000 * channels); // it did reduce
            // From one second on (the release is 50 ms) every sample equals its input.
            size_t lastDifferent = 0;
            for (size_t i = 0; i < in.ints.size(); ++i)
                if (in.ints[i] != out.ints[i]) lastDifferent = i;
            // Dividing by the channel count turns the sample index back into a frame, and 48000
            // frames are one second. The signal lasts two seconds, so the whole second half has to
            // match.
            CHECK(lastDifferent / channels < 48000);
        }
    }
}

TEST_CASE("listen writes the detection band") {
    const std::string dir = freshDir("listen");
    const int rate = 48000;
    // One second of a sine at half of full scale. A single frequency makes the ratio of output to
    // input level the detector's gain at that frequency.
    auto tone = [&](double f) {
        std::vector<double> x(rate);
        for (int i = 0; i < rate; ++i)
            x[i] = 0.5 * std::sin(2 * M_PI * f * i / rate);
        return x;
    };
    // The level from sample "from" to the end. Callers pass a tenth of a second, 4800 samples, to
    // leave out the filter's settling at the start. It reads the float samples, so it needs files
    // in a float format.
    auto rms = [](const Audio& a, size_t from) {
        double sum = 0;
        for (size_t i = from; i < a.floats.size(); ++i)
            sum += double(a.floats[i]) * a.floats[i];
        return std::sqrt(sum / (a.floats.size() - from));
    };
    // The default high-pass detector above 6500 Hz, and a band-pass one an octave around 6 kHz.
    const std::vector<std::string> highPass = {},
                                   bandPass = {"--detection", "bandpass", "--frequency", "6000"};
    // The bounds are ratios of output to input level. Tones inside the band must come through near
    // 1, tones outside only have an upper bound. For the band-pass at 6000 Hz, 200 Hz is almost
    // five octaves away and must vanish, while 15000 Hz is only about 1.3 octaves above and may
    // keep up to 0.3.
    const struct {
        const std::vector<std::string>* detector;
        double frequency, lowestGain, highestGain;
    } cases[] = {{&highPass, 9000, 0.9, 1.1}, {&highPass, 3000, 0.0, 0.05}, {&highPass, 200, 0.0, 0.01},
                 {&bandPass, 6000, 0.7, 1.1}, {&bandPass, 200, 0.0, 0.01},  {&bandPass, 15000, 0.0, 0.3}};
    for (const auto& c : cases) {
        CAPTURE(c.frequency);
        // The size tells the detectors apart in a failure message, as 200 Hz occurs with both: 0
        // extra arguments means the high-pass, 4 the band-pass.
        CAPTURE(c.detector->size());
        const auto x = tone(c.frequency);
        writeAudio(dir + "/in.wav", makeAudio(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, x, x));
        std::vector<std::string> args = {dir + "/in.wav", "-o",       dir + "/out.wav", "--force",
                                         "--listen",      "--report", dir + "/run.json"};
        args.insert(args.end(), c.detector->begin(), c.detector->end());
        const Run r = deess(args, dir);
        REQUIRE(r.status == 0);
        // It says what it wrote; no reduction was applied, so none is reported.
        CHECK(r.out.find("wrote              the detection band at ") != std::string::npos);
        // The word must not occur anywhere in the summary, so any new line containing it would
        // fail this test.
        CHECK(r.out.find("reduction") == std::string::npos);
        const std::string json = readBytes(dir + "/run.json");
        CHECK(json.find("\"listen\": true") != std::string::npos);
        // The report gives null and not 0, since 0 would claim that a reduction was measured and
        // found to be none.
        CHECK(json.find("\"largestReductionDb\": null") != std::string::npos);
        // Both levels are taken over the same span, so the tone's own level cancels out: a tone
        // that passes unchanged gives 1 whatever its amplitude.
        const double gain =
            rms(readAudio(dir + "/out.wav"), rate / 10) / rms(readAudio(dir + "/in.wav"), rate / 10);
        CHECK(gain >= c.lowestGain);
        CHECK(gain <= c.highestGain);
    }
}

// All the material is prepared first: audio files, damaged files and altered copies of a member.
// The table then pairs each command line with its status and message, and one loop runs them all,
// comparing the folders before and after.
TEST_CASE("every bad input gives one line, a non-zero exit and leaves the output folder as it was") {
    const std::string dir = freshDir("bad");
    const std::string out = dir + "/out";
    mkdir(out.c_str(), 0777);
    const auto x = voice(48000, 20000, 0.7, always);
    const Audio good = makeAudio(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, x, x);
    writeAudio(dir + "/good.wav", good);
    writeAudio(out + "/existing.wav", good);
    // Same name as the file in the output folder but stored as 24-bit, so overwriting that one
    // would change its bytes and show up in the listing.
    writeAudio(dir + "/existing.wav", makeAudio(SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, x, x));
    writeAudio(out + "/inside.wav", good);
    writeAudio(dir + "/inside.wav", good);
    writeBytes(dir + "/corrupt.wav", "RIFF\x10\0\0\0WAVEjunkjunkjunk" + std::string(500, '\x7f'));
    writeBytes(dir + "/empty.wav", "");
    // The mono samples are relabelled as three-channel audio. Their number has to be a multiple of
    // three for whole frames, so 20000 is cut to 19998, which makes 6666 frames.
    Audio three = good;
    three.channels = 3;
    three.ints.resize(three.ints.size() / 3 * 3);
    writeAudio(dir + "/three.wav", three);
    // The same samples labelled as 8 kHz, where Nyquist is 4000 Hz and the 5000 Hz asked for in
    // the table cannot be used.
    writeAudio(dir + "/low-rate.wav", makeAudio(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, x, x, 8000));
    // A second name for a file in the output folder. Comparing path strings would not notice that
    // input and output are the same file here.
    symlink((out + "/inside.wav").c_str(), (dir + "/link-to-inside.wav").c_str());
    const std::string member = readBytes(MEMBER_A);
    writeBytes(dir + "/truncated.so", member.substr(0, member.size() / 2));
    // A cut in half is easy to notice; a file short by its last byte is only caught by checking
    // the size the headers imply against the size on disk.
    writeBytes(dir + "/cut-at-end.so", member.substr(0, member.size() - 1));
    // Overwrites bytes in a copy without changing its length, so each patched file differs from a
    // good member in one ELF header field and can only be refused for that field.
    auto patched = [&](size_t at, std::string bytes) {
        std::string m = member;
        m.replace(at, bytes.size(), bytes);
        return m;
    };
    // Offsets 4 and 5 are the class and byte order in the ELF identification, and 2 means 64-bit
    // and big-endian there. Offsets 16 and 18 hold the two-byte object type and machine.
    writeBytes(dir + "/elf64.so", patched(4, "\x02"));
    writeBytes(dir + "/bigendian.so", patched(5, "\x02"));
    // The length is passed explicitly because the value ends in a zero byte, which a plain C
    // string would drop; only the first of the field's two bytes would then be replaced.
    writeBytes(dir + "/x86-64.so", patched(18, std::string("\x3e\x00", 2)));
    writeBytes(dir + "/executable.so", patched(16, std::string("\x02\x00", 2)));
    writeBytes(dir + "/text.so", "not a library\n");

    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string message; // what the one line says
        int lines = 1;       // a batch adds a line per failed file and the count
    };
    const std::string g = dir + "/good.wav";
    // Status 2 marks a command line that is wrong in itself, such as an unknown option or a value
    // out of range. Status 1 marks a well-formed one that fails on a file, a folder or a member.
    // The row with three lines is a batch in which both files fail: one line each and then the
    // count.
    std::vector<Case> cases = {
        {"missing input",
         {dir + "/missing.wav", "-o", out + "/a.wav"},
         1,
         "missing.wav: No such file or directory"},
        {"a directory", {dir, "-o", out + "/a.wav"}, 1, ": is a directory"},
        {"corrupt",
         {dir + "/corrupt.wav", "-o", out + "/a.wav"},
         1,
         "corrupt.wav: not a readable audio file"},
        {"empty", {dir + "/empty.wav", "-o", out + "/a.wav"}, 1, "empty.wav: not a readable audio file"},
        {"three channels", {dir + "/three.wav", "-o", out + "/a.wav"}, 1, "3 channels"},
        {"bad setting", {g, "-o", out + "/a.wav", "--ratio", "0.5"}, 2, "deess: --ratio: 0.5 is below 1"},
        {"negative time", {g, "-o", out + "/a.wav", "--release=-5"}, 2, "deess: --release: -5 ms is below"},
        {"short option", {g, "-o", out + "/a.wav", "-t", "-90"}, 2, "deess: -t: -90 dBFS is below"},
        {"zero bandwidth",
         {g, "-o", out + "/a.wav", "--detection", "bandpass", "--bandwidth", "0"},
         2,
         "deess: --bandwidth: 0 leaves the band to --q"},
        {"q too small", {g, "-o", out + "/a.wav", "--q", "0.1"}, 2, "deess: --q: 0.1 is below"},
        {"analysis with an output", {g, "--analyze", "-o", out + "/a.wav"}, 2, "takes no -o/--output"},
        {"analysis with a folder", {g, "-n", "--output-dir", out}, 2, "takes no --output-dir"},
        {"output in a missing folder", {g, "-o", dir + "/nowhere/a.wav"}, 1, "No such file or directory"},
        {"plot under a file",
         {g, "-o", out + "/a.wav", "--plot", g + "/a.svg"},
         1,
         "good.wav: not a directory"},
        {"not a number",
         {g, "-o", out + "/a.wav", "--threshold", "loud"},
         2,
         "--threshold: 'loud' is not a number"},
        {"unknown preset", {g, "-o", out + "/a.wav", "--preset", "radio"}, 2, "unknown preset 'radio'"},
        {"unknown option", {g, "-o", out + "/a.wav", "--louder"}, 2, "unknown option '--louder'"},
        {"bad mode", {g, "-o", out + "/a.wav", "--mode", "narrow"}, 2, "--mode: 'narrow'"},
        {"bad stereo",
         {g, "-o", out + "/a.wav", "--stereo=wide"},
         2,
         "--stereo: 'wide' is none of linked, unlinked, summed"},
        {"listen and delta",
         {g, "-o", out + "/a.wav", "--listen", "--delta"},
         2,
         "delta: not together with listen"},
        {"a switch given a value", {g, "-o", out + "/a.wav", "--delta=on"}, 2, "'--delta=on'"},
        {"setting wrong for the rate",
         {dir + "/low-rate.wav", "-o", out + "/a.wav", "--frequency", "5000"},
         1,
         "low-rate.wav: --frequency"},
        {"several inputs without a folder", {g, dir + "/existing.wav"}, 2, "need --output-dir"},
        {"output is the input",
         {out + "/inside.wav", "-o", out + "/inside.wav", "--force"},
         1,
         "is the input itself"},
        {"output is the input by another name",
         {out + "/inside.wav", "-o", out + "/../out/inside.wav", "--force"},
         1,
         "is the input itself"},
        {"output is the input through a link",
         {dir + "/link-to-inside.wav", "-o", out + "/inside.wav", "--force"},
         1,
         "is the input itself"},
        {"output is another input of the batch",
         {dir + "/inside.wav", out + "/inside.wav", "--output-dir", out, "--force"},
         1,
         "inside.wav: is one of the inputs",
         3},
        {"report is an input",
         {g, "-o", out + "/new.wav", "--report", g, "--force"},
         1,
         "is one of the inputs"},
        {"existing output", {g, "-o", out + "/existing.wav"}, 1, "existing.wav: exists (use --force"},
        {"existing output in batch", {dir + "/existing.wav", "--output-dir", out}, 1, "exists (use --force"},
        {"existing report", {g, "-o", out + "/new.wav", "--report", out + "/existing.wav"}, 1, "exists"},
        {"member cut in half",
         {g, "-o", out + "/a.wav", "--member", dir + "/truncated.so"},
         1,
         "not a member of the family: truncated"},
        {"member short by one byte",
         {g, "-o", out + "/a.wav", "--member", dir + "/cut-at-end.so"},
         1,
         "not a member of the family: truncated"},
        {"64-bit ELF", {g, "-o", out + "/a.wav", "--member", dir + "/elf64.so"}, 1, "not a 32-bit ELF"},
        {"big-endian ELF",
         {g, "-o", out + "/a.wav", "--member", dir + "/bigendian.so"},
         1,
         "not little-endian"},
        {"x86-64 machine",
         {g, "-o", out + "/a.wav", "--member", dir + "/x86-64.so"},
         1,
         "not an i386 object"},
        {"executable",
         {g, "-o", out + "/a.wav", "--member", dir + "/executable.so"},
         1,
         "not a shared object"},
        {"text file", {g, "-o", out + "/a.wav", "--member", dir + "/text.so"}, 1, "not an ELF file"},
        {"another 32-bit library",
         {g, "-o", out + "/a.wav", "--member", OTHER_LIBRARY_32},
         1,
         "does not export DSprocMono"},
        {"unknown member name",
         {g, "-o", out + "/a.wav", "--member", "_ZD_LINUX_Z"},
         1,
         "_ZD_LINUX_Z.so: not a member"},
    };
    // This library may not be installed on every machine, so the case is added only where the file
    // is present.
    if (exists(OTHER_LIBRARY_64))
        cases.push_back({"a real 64-bit library",
                         {g, "-o", out + "/a.wav", "--member", OTHER_LIBRARY_64},
                         1,
                         "not a 32-bit ELF"});
    // Root may read a file whatever its permission bits say, so removing them would not cause the
    // failure this case expects. It is added for ordinary users only.
    if (geteuid() != 0) {
        writeAudio(dir + "/locked.wav", good);
        chmod((dir + "/locked.wav").c_str(), 0);
        cases.push_back({"unreadable", {dir + "/locked.wav", "-o", out + "/a.wav"}, 1, "Permission denied"});
    }
    for (const Case& c : cases) {
        const std::string what = c.what;
        CAPTURE(what);
        // Both folders are recorded with their contents before the run. As each run must leave
        // them unchanged, the cases do not affect one another and many can name the same output,
        // a.wav.
        const auto before = listing(out);
        const auto inputsBefore = listing(dir);
        const Run r = deess(c.args, dir);
        CHECK(r.status == c.status);
        // A run that fails must write nothing to standard output, so a script reading it does not
        // receive a partial summary.
        CHECK(r.out.empty());
        CHECK_MESSAGE(r.err.find(c.message) != std::string::npos, r.err);
        CHECK(r.err.rfind("deess: ", 0) == 0);
        // One line, or for bad usage the line and the pointer to --help.
        CHECK(std::count(r.err.begin(), r.err.end(), '\n') == (c.status == 2 ? 2 : c.lines));
        CHECK(listing(out) == before);
        CHECK(listing(dir) == inputsBefore);
    }
}

// The two good files are first processed alone for reference. They then share a batch with one
// unreadable and one missing file, placed between them so that the second good file comes after
// both failures.
TEST_CASE("in a batch one bad file neither stops nor spoils the others") {
    const std::string dir = freshDir("mixed");
    const auto x = voice(48000, 30000, 0.7, [](double t) { return t > 0.2 && t < 0.4; });
    const Audio a = makeAudio(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, x, x);
    writeAudio(dir + "/a.wav", a);
    writeAudio(dir + "/c.flac", makeAudio(SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, x, x));
    writeBytes(dir + "/b.wav", "not audio");
    mkdir((dir + "/one").c_str(), 0777);
    REQUIRE(deess({dir + "/a.wav", "-o", dir + "/one/a.wav"}, dir).status == 0);
    REQUIRE(deess({dir + "/c.flac", "-o", dir + "/one/c.flac"}, dir).status == 0);
    for (const std::string jobs : {"1", "3"}) {
        CAPTURE(jobs);
        // A new folder for each job count, so files from the previous pass cannot stand in for
        // ones this pass failed to write.
        const std::string out = freshDir("mixed-out" + jobs);
        const Run r = deess({dir + "/a.wav", dir + "/b.wav", dir + "/missing.wav", dir + "/c.flac",
                             "--output-dir", out, "--jobs", jobs, "--report", out + "/report.json"},
                            dir);
        // Two failures out of four are enough for a non-zero status, although the other two files
        // are written.
        CHECK(r.status == 1);
        CHECK(r.err.find("b.wav: not a readable audio file") != std::string::npos);
        CHECK(r.err.find("missing.wav: No such file") != std::string::npos);
        CHECK(r.err.find("deess: 2 of 4 files failed\n") != std::string::npos);
        auto written = listing(out);
        // The two good outputs and the report make three. A failed input must leave no file
        // behind, not even an empty one.
        CHECK(written.size() == 3);
        CHECK(written["a.wav"] == readBytes(dir + "/one/a.wav"));
        CHECK(written["c.flac"] == readBytes(dir + "/one/c.flac"));
        const std::string report = written["report.json"];
        CHECK(report.find("\"failed\": 2") != std::string::npos);
        // Failed files are named as planned, so that the report joins with the inputs.
        for (const char* name : {"b.wav", "missing.wav"})
            CHECK_MESSAGE(report.find("{\"ok\": false, \"input\": \"" + dir + "/" + name +
                                      "\", \"output\": \"" + out + "/" + name + "\", \"error\": ") !=
                              std::string::npos,
                          name);
        // The search text stops before the value, so it counts entries with true and false alike.
        // Stepping on by one character after each match keeps the search from finding the same
        // entry again.
        size_t entries = 0;
        for (size_t at = 0; (at = report.find("{\"ok\": ", at)) != std::string::npos; ++at)
            ++entries;
        CHECK(entries == 4);
    }
}

TEST_CASE("every format comes back in its own format, rate and channel count") {
    const std::string dir = freshDir("formats");
    const struct {
        const char* name;
        int format, rate, channels;
    } cases[] = {
        {"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2},
        {"b.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 96000, 1},
        {"c.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 22050, 1},
        {"d.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 2},
        {"e.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 192000, 2},
        {"f.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_32, 8000, 1},
    };
    for (const auto& c : cases) {
        const std::string name = c.name;
        CAPTURE(name);
        const auto x = voice(c.rate, c.rate / 2, 0.5, always);
        // For Vorbis the samples are made as float WAV data, and the real format is put in just
        // before writing. The other formats are used directly.
        Audio in = makeAudio(
            (c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS ? SF_FORMAT_WAV | SF_FORMAT_FLOAT : c.format,
            c.channels, x, x, c.rate);
        in.format = c.format;
        writeAudio(dir + "/" + c.name, in);
        // 8 kHz puts the default sibilant frequency above Nyquist.
        std::vector<std::string> args = {dir + "/" + c.name, "--frequency", c.rate < 16000 ? "2500" : "6000"};
        const Run r = deess(args, dir);
        REQUIRE_MESSAGE(r.status == 0, r.err);
        // No -o was given, so this is the name the program chooses: "-deessed" goes in before the
        // extension, turning a.wav into a-deessed.wav. The name is split after its first
        // character, so names in the table must have exactly one letter before the dot.
        const Audio out = readAudio(dir + "/" + name.substr(0, 1) + "-deessed" + name.substr(1));
        CHECK(out.format == c.format);
        CHECK(out.rate == c.rate);
        CHECK(out.channels == c.channels);
        // Only the length is compared, not the samples, because the signal is processed and Vorbis
        // is lossy. The input's length is taken from its file, which is what the program saw.
        CHECK(out.frames() == readAudio(dir + "/" + c.name).frames());
    }
}

TEST_CASE("summary, plot and report describe the run") {
    const std::string dir = freshDir("report");
    const auto x = voice(48000, 48000, 0.9, [](double t) { return t > 0.25 && t < 0.5; });
    const auto quiet = voice(48000, 48000, 0.05, never);
    // Sibilants on the left and a quiet vowel on the right, so the loud file has a different peak
    // in each channel.
    writeAudio(dir + "/loud.wav", makeAudio(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, x, quiet));
    writeAudio(dir + "/calm.wav", makeAudio(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, quiet, quiet));
    const std::string out = dir + "/out";
    const Run r = deess({dir + "/loud.wav", dir + "/calm.wav", "--output-dir", out, "--plot",
                         out + "/level.svg", "--report", out + "/run.json"},
                        dir);
    REQUIRE_MESSAGE(r.status == 0, r.err);
    // Two inputs: a plot for each, named after its output, and one report for both.
    const auto written = listing(out);
    // With several inputs, the output's full name is inserted into the plot name given: level.svg
    // becomes level-loud.wav.svg.
    CHECK(written.count("level-loud.wav.svg") == 1);
    CHECK(written.count("level-calm.wav.svg") == 1);
    CHECK(written.at("level-loud.wav.svg").rfind("<svg", 0) == 0);
    CHECK(written.at("level-loud.wav.svg").find("threshold -30.0 dBFS") != std::string::npos);
    const std::string json = written.at("run.json");
    for (const char* key : {"\"detectorPeakDb\"", "\"largestReductionDb\"", "\"averageReductionDb\"",
                            "\"reducingShare\"", "\"outputPeakDb\"", "\"clippedSamples\"", "\"failed\": 0"})
        CHECK_MESSAGE(json.find(key) != std::string::npos, key);
    // The loud file reduces for part of the time, the calm one never.
    const size_t loud = r.out.find("loud.wav ->"), calm = r.out.find("calm.wav ->");
    REQUIRE(loud != std::string::npos);
    REQUIRE(calm != std::string::npos);
    // The summary is cut at the second file's heading so that each half can be checked alone. This
    // relies on the files being reported in the order of the arguments.
    const std::string loudText = r.out.substr(loud, calm - loud), calmText = r.out.substr(calm);
    // Here the text must be absent: a largest reduction of 0.0 dB would mean the bursts were not
    // touched.
    CHECK(loudText.find("largest 0.0 dB") == std::string::npos);
    CHECK(loudText.find("output peak        ") != std::string::npos);
    CHECK(loudText.find(" / ") != std::string::npos); // one peak per channel
    CHECK(calmText.find("largest 0.0 dB, average 0.0 dB") != std::string::npos);
    CHECK(calmText.find("0.0 % of the time") != std::string::npos);
}

TEST_CASE("a full-scale burst is clipped and counted") {
    const std::string dir = freshDir("clip");
    // Half a second at 48 kHz. The two amplitudes add up to 0.55 + 0.45 = 1.0, so the input itself
    // stays within full scale.
    std::vector<double> x(24000);
    // A 6 kHz burst at full scale over a 100 Hz tone: the split moves the peaks beyond full scale.
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.55 * std::sin(2 * M_PI * 100 * i / 48000.0) +
               (i > 4000 && i < 12000 ? 0.45 : 0.0) * std::sin(2 * M_PI * 6000 * i / 48000.0);
    writeAudio(dir + "/in.wav", makeAudio(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, x, x));
    const Run r = deess({dir + "/in.wav", "-o", dir + "/out.wav", "--mode", "wide", "--attack", "0"}, dir);
    REQUIRE(r.status == 0);
    const Audio out = readAudio(dir + "/out.wav");
    // Clipped samples are recognised by landing exactly on a limit, kOutputCeiling at the top and
    // -1 at the bottom. Float files keep those values exactly, so plain equality is enough.
    long long atCeiling = 0;
    for (float v : out.floats)
        atCeiling += v == kOutputCeiling || v == -1.0f;
    const size_t at = r.out.find("clipped samples");
    REQUIRE(at != std::string::npos);
    // The label has 15 characters, so 16 lands just past it, and stoll skips the rest of the
    // padding before the number.
    CHECK(std::stoll(r.out.substr(at + 16)) == atCeiling);
}

TEST_CASE("an interrupted run leaves the complete output or none, and no temporary") {
    const std::string dir = freshDir("interrupt");
    // Two minutes of audio make the run long enough for a signal sent within the first 60 ms to
    // have a chance of arriving while it works.
    const auto x = voice(48000, 48000 * 120, 0.6, [](double t) { return std::fmod(t, 1.0) < 0.2; });
    writeAudio(dir + "/long.wav", makeAudio(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, x, x));
    const std::string out = dir + "/out";
    mkdir(out.c_str(), 0777);
    // An undisturbed run supplies the bytes that any output surviving an interruption must match.
    REQUIRE(deess({dir + "/long.wav", "-o", dir + "/complete.wav"}, dir).status == 0);
    const std::string complete = readBytes(dir + "/complete.wav");
    for (int delayMs : {0, 20, 60}) {
        CAPTURE(delayMs);
        // The first pattern does not match names starting with a dot, so the second one removes
        // those, leaving out "." and "..". A hidden temporary from one delay would otherwise be
        // blamed on the next.
        std::system(("rm -f '" + out + "'/* '" + out + "'/.[!.]*").c_str());
        // The pipe closes on exec: once it reads end of file the signal reaches deess, not a copy of this
        // test.
        int started[2];
        REQUIRE(pipe2(started, O_CLOEXEC) == 0);
        const pid_t pid = fork();
        REQUIRE(pid >= 0);
        if (pid == 0) {
            // An ignored signal stays ignored across exec. If the test was started with SIGINT
            // ignored, the program would inherit that and the interrupt would have no effect.
            signal(SIGINT, SIG_DFL);
            close(started[0]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            const std::string output = out + "/long.wav";
            execl(program(), program(), (dir + "/long.wav").c_str(), "-o", output.c_str(),
                  static_cast<char*>(nullptr));
            // Reached only if execl failed. _exit ends the child without running the exit handlers
            // or flushing the buffers it copied from the test process.
            _exit(127);
        }
        // The parent's own write end has to go first. While it is open the pipe cannot reach end
        // of file, and the read below would wait forever.
        close(started[1]);
        char byte;
        while (read(started[0], &byte, 1) > 0) {
        }
        close(started[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        // The child has not been waited for yet, so its pid cannot have passed to another process,
        // even if it has already finished.
        kill(pid, SIGINT);
        int status = 0;
        waitpid(pid, &status, 0);
        const auto left = listing(out);
        for (const auto& [name, bytes] : left)
            CHECK_MESSAGE(name[0] != '.', name);
        // If the output exists, the run got far enough to finish it, so it must be complete. If
        // not, the process must have died from SIGINT itself and not merely returned an error
        // code, so that a calling shell can see the interruption.
        if (left.count("long.wav"))
            CHECK(left.at("long.wav") == complete);
        else
            CHECK((WIFSIGNALED(status) && WTERMSIG(status) == SIGINT));
    }
}

// Runs deess with stderr (and stdout) on a pseudo-terminal; returns what the terminal showed.
static std::string onTerminal(const std::vector<std::string>& args, double& seconds) {
    // The array holds pointers into args and does not copy the text, so args must stay alive until
    // the exec. execv also needs the null pointer at the end.
    std::vector<char*> argv = {const_cast<char*>(program())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int master = -1;
    const auto start = std::chrono::steady_clock::now();
    // The child gets the terminal's other end as its standard input, output and error, so it finds
    // a real terminal when it checks.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    REQUIRE(pid >= 0);
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::string shown;
    char buffer[4096];
    // On Linux a read from the master side fails once the child has closed its end, so a negative
    // result ends the loop just as end of file would. Reading has to come before waitpid: a child
    // blocked on a full terminal buffer would not exit.
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, static_cast<size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The extra parentheses make this a single value, because doctest does not accept && directly
    // inside CHECK.
    CHECK((WIFEXITED(status) && WEXITSTATUS(status) == 0));
    return shown;
}

TEST_CASE("the progress bar shows on a terminal in a run over a second, never elsewhere") {
    const std::string dir = freshDir("progress");
    const auto x = voice(48000, 48000 * 120, 0.6, [](double t) { return std::fmod(t, 1.0) < 0.2; });
    std::vector<std::string> args;
    // Eight files of two minutes, 16 minutes of audio in all, are meant to keep the run going for
    // more than a second.
    for (int i = 0; i < 8; ++i) {
        args.push_back(dir + "/in" + std::to_string(i) + ".wav");
        writeAudio(args.back(), makeAudio(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, x, x));
    }
    // The same command line is used on the terminal and then on a pipe, so the second run finds
    // the first one's outputs and needs --force.
    args.insert(args.end(), {"--output-dir", dir + "/out", "--force"});
    double seconds = 0;
    const std::string shown = onTerminal(args, seconds);
    CHECK(shown.find("8 files de-essed") != std::string::npos);
    // The bar needs a run longer than a second; a machine fast enough to finish sooner shows none.
    if (seconds > 1.3) {
        // The measured time includes starting and ending the process, so the bar is only expected
        // from 1.3 s on and not right at one second. The three checks look for the bar's end, the
        // speed and the time left.
        CHECK(shown.find("] ") != std::string::npos);
        CHECK(shown.find("x real time") != std::string::npos);
        CHECK(shown.find(" left") != std::string::npos);
    }
    const Run piped = deess(args, dir);
    CHECK(piped.status == 0);
    CHECK(piped.err.empty());
    // A carriage return is what redraws a line in place, so its absence shows that no bar went
    // into the piped output.
    CHECK(piped.out.find('\r') == std::string::npos);
    // Each input is about 23 MB (5760000 frames of 4 bytes), so eight inputs and their outputs
    // come to roughly 370 MB, too much to leave lying around.
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST_CASE("--demo runs the built-in voice and says how much the bursts fell") {
    const std::string dir = freshDir("demo");
    const Run r = deess({"--demo", "--output-dir", dir + "/demo"}, dir);
    REQUIRE_MESSAGE(r.status == 0, r.err);
    const auto written = listing(dir + "/demo");
    CHECK(written.count("dry.wav") == 1);
    CHECK(written.count("deessed.wav") == 1);
    CHECK(written.count("deessed.svg") == 1);
    const size_t at = r.out.find("result");
    REQUIRE(at != std::string::npos);
    // Takes the first number after the word "result" as the fall, so no other figure may be
    // printed between the two.
    const double fell = std::stod(r.out.substr(r.out.find_first_of("0123456789", at)));
    CHECK(fell > 3.0);
    // Run again: the demo replaces its own files with the same bytes.
    REQUIRE(deess({"--output-dir", dir + "/demo", "--demo"}, dir).status == 0);
    // The second run had no --force, which an ordinary output would need. Comparing the whole
    // listing also rules out added or missing files.
    CHECK(listing(dir + "/demo") == written);
}

TEST_CASE("--help names every option with its unit and default; --version answers") {
    const std::string dir = freshDir("help");
    const Run help = deess({"--help"}, dir);
    CHECK(help.status == 0);
    for (const char* option : {"--output",        "--output-dir", "--jobs",      "--force",
                               "--member",        "--preset",     "--frequency", "--threshold",
                               "--ratio",         "--range",      "--attack",    "--release",
                               "--mode",          "--split",      "--listen",    "--plot",
                               "--report",        "--help",       "--version",   "--detection",
                               "--bandwidth",     "--knee",       "--summed",    "(default -30 dBFS)",
                               "(default 20 ms)", "speech",       "--relative",  "--threshold-mode"})
        CHECK_MESSAGE(help.out.find(option) != std::string::npos, option);
    // Every setting of the library's table, with its short option, its limits and its default.
    for (int id = 0; id < deess_setting_count(); ++id) {
        // The expected text comes from the library's own table, so a new setting is checked here
        // without any change to this test.
        const DeessSettingInfo& r = *deess_setting_info(id);
        const std::string name = r.name;
        CAPTURE(name);
        // Four spaces stand in for the width of "-t, ", so options without a short form line up
        // with the others.
        const std::string head = r.shortOption
                                     ? std::string("-") + static_cast<char>(r.shortOption) + ", --" + r.option
                                     : std::string("    --") + r.option;
        // The space after the option name matters: without it, --threshold would also match
        // --threshold-mode.
        const size_t at = help.out.find(head + (r.metavar ? std::string(" ") + r.metavar : std::string(" ")));
        REQUIRE(at != std::string::npos);
        // The entry runs to the next line that starts an option; its words may be wrapped.
        const size_t next = help.out.find("\n  -", at);
        // For the last entry next is npos, and the count is then so large that substr simply runs
        // to the end of the text.
        std::string entry = help.out.substr(at, next - at);
        // Each run of spaces and line breaks becomes one space, so "one\n      two" turns into
        // "one two". The table's text can then be found whatever width the help is wrapped to.
        std::string flat;
        for (size_t i = 0; i < entry.size(); ++i) {
            if (entry[i] == '\n' || entry[i] == ' ') {
                if (!flat.empty() && flat.back() != ' ') flat += ' ';
            } else {
                flat += entry[i];
            }
        }
        char value[80], range[160];
        deess_setting_format(id, r.defaultValue, value, sizeof value);
        deess_setting_describe_range(id, range, sizeof range);
        CHECK_MESSAGE(flat.find(r.help) != std::string::npos, flat);
        // A switch takes no value, so it has no range to look for.
        if (r.kind != DEESS_KIND_SWITCH) CHECK_MESSAGE(flat.find(range) != std::string::npos, flat);
        // Where the default is 0 and zero has a meaning of its own, the help must show that
        // wording; otherwise it shows the formatted default value.
        CHECK_MESSAGE(flat.find(r.zeroMeaning && r.defaultValue == 0.0 ? r.zeroMeaning : value) !=
                          std::string::npos,
                      flat);
    }
    const Run version = deess({"--version"}, dir);
    CHECK(version.status == 0);
    CHECK(version.out.rfind("deess ", 0) == 0);
}
