// Where the tool writes and what: every kind of target (devices, FIFOs, links, standard output), the
// container and encoding a name or an option asks for, the folders it makes, the records a run can be
// repeated from, the later of two options winning, names that are not UTF-8, closed readers and full
// disks.
#include <sys/sysmacros.h>

#include <nlohmann/json.hpp>

#include "cli_common.h"

using namespace cli;
using nlohmann::json;

namespace {

// A shell command line, run with bash; its exit status.
int shell(const std::string& command) {
    // The command is wrapped in single quotes, so it must hold none itself. The quotes also keep
    // $?, $s and ${PIPESTATUS[0]} from the sh that std::system starts, leaving them for bash to
    // expand.
    const int raw = std::system(("bash -c '" + command + "'").c_str());
    // std::system gives a wait status, not an exit code. A command that a signal ended has no exit
    // code and becomes -1, which matches none of the statuses the tests expect.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Double quotes, because shell() already uses the single ones. Nothing is escaped: the text must
// be free of ", $, ` and \, which the shell still interprets between double quotes.
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Gives the tool's command line as text, for the tests that need a redirection, a pipe or a
// background reader around it. The caller appends those and hands the whole to shell().
std::string deessCommand(const std::vector<std::string>& args) {
    std::string command = quoted(program());
    for (const std::string& a : args)
        command += " " + quoted(a);
    return command;
}

// Counts without overlap, since each hit moves the search on by the whole length of what: "aa" is
// found once in "aaa". what must not be empty, or the position would stop advancing and the loop
// would not end.
size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        ++n;
    return n;
}

// Uses lstat, so a symbolic link is described itself rather than the file it leads to. The link
// test relies on this to see that a link is still a link.
struct stat statOf(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

// Half a second of hiss-heavy stereo: enough for the de-esser to reduce.
Audio take(int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16, int rate = 48000, double seconds = 0.5) {
    // The two channels get different gates: over the default half second this one is true from 0
    // to 0.1 s and from 0.25 to 0.35 s, the other from 0 to 0.12 s and from 0.3 to 0.42 s. So the
    // channels differ in where they are loud as well as in level, and mixing them up would show in
    // the samples.
    const auto x = voice(rate, static_cast<size_t>(rate * seconds), 0.8,
                         [](double t) { return std::fmod(t, 0.25) < 0.1; });
    const auto y = voice(
        rate, static_cast<size_t>(rate * seconds), 0.6, [](double t) { return std::fmod(t, 0.3) < 0.12; }, 2);
    return makeAudio(format, 2, x, y, rate);
}

// Doubles as a check of the syntax: json::parse throws on malformed text, and doctest fails the
// test case on the exception.
json readJson(const std::string& path) { return json::parse(readBytes(path)); }

// One JSON value per line, as a manifest holds them. The newline that ends the last record yields
// no extra line, but an empty line in between would make the parser throw.
std::vector<json> readLines(const std::string& text) {
    std::vector<json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(json::parse(line));
    return lines;
}

} // namespace

TEST_CASE("a device, a FIFO or standard output is written through, a link's file replaced in place") {
    // doctest enters the body again for each subcase, so this setup runs every time. It needs an
    // empty folder: a ref.wav left from the pass before would make the run below stop because its
    // output exists.
    const std::string dir = freshDir("targets");
    const std::string in = dir + "/in.wav", ref = dir + "/ref.wav";
    writeAudio(in, take());
    REQUIRE(deess({in, "-o", ref}, dir).status == 0);
    // The decoded samples are the yardstick for what comes through a FIFO or standard output. The
    // file behind a link is held to more: it must equal ref byte for byte.
    const std::vector<int32_t> samples = readAudio(ref).ints;

    SUBCASE("a FIFO is written through, without --force, and stays a FIFO") {
        for (const char* option : {"-o", "--report", "--manifest"}) {
            CAPTURE(option);
            const std::string fifo = dir + "/pipe", got = dir + "/got";
            // Removes the FIFO of the pass before, since mkfifo fails on a name that exists.
            unlink(fifo.c_str());
            // The umask is taken off this mode. 0640 comes through the usual 022 and 027 whole,
            // which the comparison with 0640 below depends on.
            REQUIRE(mkfifo(fifo.c_str(), 0640) == 0);
            // Both the --report and the --manifest pass write x.wav, so the second of them needs
            // --force to replace what the first left.
            std::vector<std::string> args = {in, "-o", std::string(option) == "-o" ? fifo : dir + "/x.wav",
                                             "--force"};
            if (std::string(option) != "-o") args.insert(args.end(), {option, fifo});
            // The reader has to run in the background first, because opening a FIFO for writing
            // blocks until someone reads it. The tool's status is saved in s before wait
            // overwrites $?, and wait lets cat finish so that the copy is complete when it is
            // checked.
            const int status = shell("cat \"" + fifo + "\" >\"" + got + "\" & " + deessCommand(args) +
                                     " >/dev/null; s=$?; wait; exit $s");
            CHECK(status == 0);
            // A tool that writes a temporary file and renames it over the target would leave a
            // regular file here, even if the run itself reported success.
            CHECK(S_ISFIFO(statOf(fifo).st_mode));
            CHECK((statOf(fifo).st_mode & 07777) == 0640);
            if (std::string(option) == "-o")
                CHECK(readAudio(got).ints == samples);
            else if (std::string(option) == "--report")
                CHECK(json::parse(readBytes(got))["files"][0]["ok"] == true);
            else
                CHECK(readLines(readBytes(got)).at(0)["status"] == "processed");
        }
    }
    SUBCASE("a character device is written through and never replaced") {
        std::vector<std::string> devices = {"/dev/null"};
        // A device node of the test's own, where the test may make one.
        const std::string own = dir + "/mynull";
        // Device 1,3 is the null device on Linux. Even root may be denied mknod, in a container
        // for example, so the node joins the list only if it was really made; otherwise /dev/null
        // is tested alone.
        if (geteuid() == 0 && mknod(own.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) devices.push_back(own);
        for (const std::string& device : devices) {
            CAPTURE(device);
            const struct stat before = statOf(device);
            for (const bool force : {false, true}) {
                // All three outputs go to one device at once. That is allowed here, while two of
                // them on standard output are refused as bad usage in the next test case.
                std::vector<std::string> args = {in, "-o", device, "--report", device, "--manifest", device};
                if (force) args.push_back("--force");
                const Run r = deess(args, dir);
                CHECK_MESSAGE(r.status == 0, r.err);
                const struct stat after = statOf(device);
                CHECK(S_ISCHR(after.st_mode));
                CHECK(after.st_mode == before.st_mode);
                CHECK(after.st_rdev == before.st_rdev);
                // A node removed and made anew could carry the same mode and device number. The
                // inode number is what would normally give such a replacement away.
                CHECK(after.st_ino == before.st_ino);
            }
        }
    }
    SUBCASE("a link to a file: the file is replaced with --force, the link stays") {
        mkdir((dir + "/real").c_str(), 0777);
        for (const char* option : {"-o", "--report", "--plot"}) {
            CAPTURE(option);
            const std::string file = dir + "/real/target", link = dir + "/link";
            // Puts the old content back for each option, as the pass before ended by replacing it
            // with --force. The unlink after it removes the link alone, not this file.
            writeBytes(file, "old");
            unlink(link.c_str());
            // The target is relative, so it is resolved from the folder that holds the link:
            // dir/link leads to dir/real/target.
            REQUIRE(symlink("real/target", link.c_str()) == 0);
            // Each option gets an audio file of its own, such as x--report.wav. With a shared
            // name, the run without --force could be refused over the audio of an earlier pass,
            // and the message checked below would look the same.
            std::vector<std::string> args = {in, "-o", dir + "/x" + std::string(option) + ".wav", option,
                                             link};
            if (std::string(option) == "-o") args = {in, "-o", link};
            const Run refused = deess(args, dir);
            CHECK(refused.status == 1);
            CHECK(refused.err.find("exists (use --force to replace it)") != std::string::npos);
            CHECK(readBytes(file) == "old");
            args.push_back("--force");
            const Run r = deess(args, dir);
            CHECK_MESSAGE(r.status == 0, r.err);
            CHECK(S_ISLNK(statOf(link).st_mode));
            // readlink does not end its result with a null byte. The array starts zeroed and its
            // last byte is held back, so the text is terminated whatever the length.
            char to[256] = {};
            CHECK(readlink(link.c_str(), to, sizeof to - 1) > 0);
            CHECK(std::string(to) == "real/target");
            if (std::string(option) == "-o") CHECK(readBytes(file) == readBytes(ref));
            if (std::string(option) == "--report") CHECK(json::parse(readBytes(file))["failed"] == 0);
            if (std::string(option) == "--plot") CHECK(readBytes(file).rfind("<svg", 0) == 0);
            // Nothing beside the link or the file: the replacement was made in the file's own folder.
            CHECK(listing(dir + "/real").size() == 1);
        }
    }
    SUBCASE("a dangling link is a clear error, whatever writes there") {
        const std::string link = dir + "/dangling";
        REQUIRE(symlink("nowhere.wav", link.c_str()) == 0);
        for (const char* option : {"-o", "--report", "--manifest"}) {
            CAPTURE(option);
            // --force is given from the start, so the error cannot come from the rule about
            // existing files: it is the link's missing target that stops the run.
            std::vector<std::string> args = {in, "-o", dir + "/y.wav", "--force", option, link};
            if (std::string(option) == "-o") args = {in, "-o", link, "--force"};
            const Run r = deess(args, dir);
            CHECK(r.status == 1);
            // The whole of stderr is compared, so a second message or any other output beside this
            // line fails the check too.
            CHECK(r.err == "deess: " + link + ": is a symbolic link to nowhere.wav, which does not exist\n");
            // Opening a dangling link for writing with O_CREAT would create the file it points to.
            // This shows that the tool did not do so before it reported the error.
            CHECK_FALSE(exists(dir + "/nowhere.wav"));
        }
    }
    SUBCASE("/dev/stdout is standard output: the audio there, the summary on stderr") {
        const Run r = deess({in, "-o", "/dev/stdout"}, dir);
        CHECK(r.status == 0);
        // readAudio takes a path, so the captured bytes go to a file first. Any summary text mixed
        // into standard output would upset the audio or its samples.
        writeBytes(dir + "/stdout.wav", r.out);
        CHECK(readAudio(dir + "/stdout.wav").ints == samples);
        CHECK(r.err.find("reduction heard") != std::string::npos);
    }
}

TEST_CASE("--report - and --manifest - write standard output; two things there are refused") {
    const std::string dir = freshDir("stdout-records");
    const std::string in = dir + "/in.wav";
    writeAudio(in, take());
    const Run report = deess({in, "-o", dir + "/a.wav", "--report", "-"}, dir);
    REQUIRE(report.status == 0);
    CHECK(json::parse(report.out)["files"].size() == 1);
    CHECK(report.err.find("reduction heard") != std::string::npos);
    // Rules out that "-" was taken for the name of an ordinary file in this folder.
    CHECK_FALSE(exists(dir + "/-"));
    const Run manifest = deess({in, "-o", dir + "/b.wav", "--manifest", "-"}, dir);
    REQUIRE(manifest.status == 0);
    CHECK(readLines(manifest.out).at(0)["status"] == "processed");
    // The three rows are the three possible pairs of -o, --report and --manifest. Two of them
    // spell one side as /dev/stdout and the other as "-", so the tool has to treat the spellings
    // as one destination.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {in, "-o", "-", "--report", "-"},
             {in, "-o", dir + "/c.wav", "--report", "-", "--manifest", "/dev/stdout"},
             {in, "-o", "/dev/stdout", "--manifest", "-"}}) {
        const Run r = deess(args, dir);
        CHECK(r.status == 2);
        CHECK(r.err.find("only one of -o, --report and --manifest can write standard output") !=
              std::string::npos);
        // Nothing may reach standard output before the refusal, or a reader downstream would
        // receive part of a result from a run that was bad usage.
        CHECK(r.out.empty());
    }
}

TEST_CASE("standard input that is the target is refused, as an input that is its output is") {
    const std::string dir = freshDir("stdin-target");
    const std::string x = dir + "/x.wav";
    writeAudio(x, take());
    const std::string before = readBytes(x);
    for (const char* option : {"-o", "--report", "--plot"}) {
        CAPTURE(option);
        // The input is "-", so the arguments do not show that it is the same file as the target.
        // --force is there so that the refusal cannot be the ordinary one for a file that exists.
        std::vector<std::string> args = {"-", "-o", std::string(option) == "-o" ? x : dir + "/out.wav",
                                         "--force"};
        if (std::string(option) != "-o") args.insert(args.end(), {option, x});
        // The shell makes x the tool's standard input by redirection. Opening it with < leaves the
        // content alone, so any change found afterwards was made by the tool.
        const int status = shell(deessCommand(args) + " <\"" + x + "\" >/dev/null 2>\"" + dir + "/err\"");
        CHECK(status == 1);
        const std::string err = readBytes(dir + "/err");
        CHECK_MESSAGE((err.find("is the input itself") != std::string::npos ||
                       err.find("is one of the inputs") != std::string::npos),
                      err);
        // Replacing x would destroy the recording while it is still the run's source, so the error
        // alone is not enough: the bytes have to be intact as well.
        CHECK(readBytes(x) == before);
    }
}

TEST_CASE("the container follows the name or --type, the encoding the input or -b/--float") {
    const std::string dir = freshDir("containers");
    const std::string in = dir + "/in.wav";
    writeAudio(in, take());
    REQUIRE(deess({in, "-o", dir + "/ref.wav"}, dir).status == 0);
    const Audio ref = readAudio(dir + "/ref.wav");

    // Every lossless route of a 16-bit WAV holds the same samples.
    const struct {
        // Two rows go beyond plain extensions: d.AIF shows that the case of the letters does not
        // matter, and noext that a name without an extension becomes WAV here.
        const char* name;
        int major;
    } lossless[] = {{"a.wav", SF_FORMAT_WAV},  {"b.flac", SF_FORMAT_FLAC}, {"c.aiff", SF_FORMAT_AIFF},
                    {"d.AIF", SF_FORMAT_AIFF}, {"e.au", SF_FORMAT_AU},     {"noext", SF_FORMAT_WAV}};
    for (const auto& c : lossless) {
        CAPTURE(c.name);
        const Run r = deess({in, "-o", dir + "/" + c.name}, dir);
        REQUIRE_MESSAGE(r.status == 0, r.err);
        // Each of these containers holds 16-bit samples, so no line about a substituted encoding
        // may appear.
        CHECK(r.err.empty());
        const Audio a = readAudio(dir + "/" + c.name);
        // libsndfile packs container and encoding into one integer. The two masks take them apart,
        // so that a wrong container and a wrong encoding fail separately.
        CHECK((a.format & SF_FORMAT_TYPEMASK) == c.major);
        CHECK((a.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16);
        CHECK(a.ints == ref.ints);
    }
    SUBCASE("--type names the container, for a file too; names the tool makes follow it") {
        // The extension says WAV and --type says FLAC: the option wins and the name stays as
        // given. In the folder run below the tool makes the name itself, and there in.wav becomes
        // in.aiff.
        REQUIRE(deess({in, "-o", dir + "/typed.wav", "--type", "flac"}, dir).status == 0);
        CHECK((readAudio(dir + "/typed.wav").format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC);
        REQUIRE(deess({in, "--output-dir", dir + "/o", "--type", "aiff"}, dir).status == 0);
        CHECK((readAudio(dir + "/o/in.aiff").format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF);
        CHECK(readAudio(dir + "/o/in.aiff").ints == ref.ints);
    }
    SUBCASE("an unknown extension is bad usage naming the known ones") {
        const Run r = deess({in, "-o", dir + "/x.mp3"}, dir);
        CHECK(r.status == 2);
        // The text looked for stops before the closing parenthesis, so further extensions at the
        // end of the list would still pass.
        CHECK(r.err.find("unknown extension '.mp3' (known: .wav, .flac, .aiff, .aif, .ogg, .au") !=
              std::string::npos);
        CHECK_FALSE(exists(dir + "/x.mp3"));
    }
    SUBCASE("-b and --float choose the encoding, exactly widened; the later of the two wins") {
        REQUIRE(deess({in, "-o", dir + "/w24.wav", "-b", "24"}, dir).status == 0);
        const Audio w24 = readAudio(dir + "/w24.wav");
        REQUIRE(w24.bits() == 24);
        // The sizes are compared first because the loop indexes both arrays by the length of ref.
        REQUIRE(w24.ints.size() == ref.ints.size());
        // Going from 16 to 24 bits shifts by 8 bits, a factor of 256: 1000 becomes 256000 and
        // -32768 becomes -8388608, the lowest 24-bit value. REQUIRE stops at the first wrong
        // sample instead of reporting thousands.
        for (size_t i = 0; i < ref.ints.size(); ++i)
            REQUIRE(w24.ints[i] == ref.ints[i] * 256);
        // -b 24 comes first and --float last, so the file must be float. Every 16-bit value
        // divided by 32768 is exact in a float, -16384 giving -0.5, so plain equality is right
        // here.
        REQUIRE(deess({in, "-o", dir + "/f.wav", "-b", "24", "--float"}, dir).status == 0);
        const Audio f = readAudio(dir + "/f.wav");
        REQUIRE(f.isFloat());
        for (size_t i = 0; i < ref.ints.size(); ++i)
            REQUIRE(f.floats[i] == static_cast<float>(ref.ints[i]) / 32768.0f);
        // The same contest the other way round: --bits stands last and wins over --float.
        REQUIRE(deess({in, "-o", dir + "/g.wav", "--float", "--bits", "32"}, dir).status == 0);
        CHECK(readAudio(dir + "/g.wav").bits() == 32);
        const Run bad = deess({in, "-o", dir + "/h.wav", "-b", "20"}, dir);
        CHECK(bad.status == 2);
        CHECK(bad.err.find("'20' is not 16, 24 or 32") != std::string::npos);
    }
    SUBCASE("where the container cannot hold the encoding, the nearest it holds, with one line") {
        // The substitution is a notice, not an error: the status stays 0 and stderr holds exactly
        // this one line.
        const Run flac = deess({in, "-o", dir + "/n.flac", "-b", "32"}, dir);
        REQUIRE(flac.status == 0);
        CHECK(flac.err == "deess: " + dir + "/n.flac: FLAC cannot hold 32-bit samples: written as 24-bit\n");
        CHECK(readAudio(dir + "/n.flac").bits() == 24);
        // No encoding is asked for here. The 16 bits come from the input, and the notice appears
        // all the same because Ogg cannot keep them.
        const Run ogg = deess({in, "-o", dir + "/n.ogg"}, dir);
        REQUIRE(ogg.status == 0);
        CHECK(ogg.err == "deess: " + dir + "/n.ogg: Ogg cannot hold 16-bit samples: written as Vorbis\n");
        CHECK((readAudio(dir + "/n.ogg").format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS);
    }
    SUBCASE("a lower depth rounds the engine's samples to nearest, without dither") {
        const std::string wide = dir + "/in24.wav";
        writeAudio(wide, take(SF_FORMAT_WAV | SF_FORMAT_PCM_24));
        // The float file stands for the engine's samples before they are narrowed, and the 16-bit
        // file is checked against it. The source has 24 bits, so there is something for the
        // rounding to do.
        REQUIRE(deess({wide, "-o", dir + "/float.wav", "--float"}, dir).status == 0);
        REQUIRE(deess({wide, "-o", dir + "/narrow.flac", "-b", "16"}, dir).status == 0);
        REQUIRE(deess({wide, "-o", dir + "/again.flac", "-b", "16"}, dir).status == 0);
        // Random dither would make two runs of the same command differ, so equal bytes speak
        // against it.
        CHECK(readBytes(dir + "/narrow.flac") == readBytes(dir + "/again.flac"));
        const Audio floats = readAudio(dir + "/float.wav"), narrow = readAudio(dir + "/narrow.flac");
        REQUIRE(narrow.bits() == 16);
        REQUIRE(narrow.ints.size() == floats.floats.size());
        // Mismatches are counted and checked once after the loop, so a failure gives one number
        // instead of a report for every sample.
        size_t wrong = 0;
        for (size_t i = 0; i < narrow.ints.size(); ++i) {
            // A sample of 1.0 scales to 32768, one above the 16-bit range, and is clamped to
            // 32767. In the default rounding mode nearbyint sends ties to the even neighbour: 2.5
            // becomes 2 and 3.5 becomes 4.
            const double nearest = std::clamp(std::nearbyint(floats.floats[i] * 32768.0), -32768.0, 32767.0);
            wrong += narrow.ints[i] != static_cast<int32_t>(nearest);
        }
        CHECK(wrong == 0);
    }
}

TEST_CASE("folders are made as mkdir -p does, before any audio") {
    const std::string dir = freshDir("folders");
    writeAudio(dir + "/a.wav", take());
    writeAudio(dir + "/b.wav", take());
    const Run r =
        deess({dir + "/a.wav", dir + "/b.wav", "--output-dir", dir + "/out/x/y", "--report",
               dir + "/r/s/run.json", "--manifest", dir + "/m/n/run.jsonl", "--plot", dir + "/p/q/level.svg"},
              dir);
    REQUIRE_MESSAGE(r.status == 0, r.err);
    // With two inputs one plot name cannot serve both, so the output's full name goes in before
    // the extension: level.svg becomes level-a.wav.svg and level-b.wav.svg.
    for (const char* path : {"/out/x/y/a.wav", "/out/x/y/b.wav", "/r/s/run.json", "/m/n/run.jsonl",
                             "/p/q/level-a.wav.svg", "/p/q/level-b.wav.svg"})
        CHECK_MESSAGE(exists(dir + path), path);
    // A folder already there, made by another run a moment before, is as good.
    REQUIRE(deess({dir + "/a.wav", "--output-dir", dir + "/out/x/y", "--force"}, dir).status == 0);
    // A file where a folder should be stops the run before any audio.
    const Run under = deess({dir + "/a.wav", "--output-dir", dir + "/a.wav/sub"}, dir);
    CHECK(under.status == 1);
    // The message names a.wav, the part of the path that is in the way, and not the whole folder
    // that was asked for.
    CHECK(under.err == "deess: " + dir + "/a.wav: not a directory\n");
}

TEST_CASE("a plot that cannot be written costs only itself; plots are named after their outputs") {
    const std::string dir = freshDir("plots");
    writeAudio(dir + "/v.flac", take(SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
    writeAudio(dir + "/v.aiff", take(SF_FORMAT_AIFF | SF_FORMAT_PCM_16));
    // Two inputs of one stem: two outputs, two plots.
    const Run both =
        deess({dir + "/v.flac", dir + "/v.aiff", "--output-dir", dir + "/o", "--plot", dir + "/p.svg"}, dir);
    REQUIRE_MESSAGE(both.status == 0, both.err);
    // The output's extension is part of the plot's name. With the stem alone both plots would be
    // p-v.svg, and one would take the other's place.
    for (const char* path : {"/o/v.flac", "/o/v.aiff", "/p-v.flac.svg", "/p-v.aiff.svg"})
        CHECK_MESSAGE(exists(dir + path), path);
    // A plot that is the input, or exists without --force: the audio is written, the plot is not, and
    // the run says so and ends with status 1.
    writeBytes(dir + "/existing.svg", "mine");
    // Kept before the loop and compared after it: the first case names the input itself as the
    // plot, which must not cost the recording.
    const std::string input = dir + "/v.flac", inputBytes = readBytes(input);
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string output, message;
    } cases[] = {
        {"plot is the input",
         {input, "-o", dir + "/n1.flac", "--plot", input},
         dir + "/n1.flac",
         "is the input itself"},
        {"plot exists",
         {input, "-o", dir + "/n2.flac", "--plot", dir + "/existing.svg"},
         dir + "/n2.flac",
         "existing.svg: exists (use --force to replace it) (the audio was written)"},
    };
    for (const auto& c : cases) {
        CAPTURE(c.what);
        const Run r = deess(c.args, dir);
        CHECK(r.status == 1);
        CHECK_MESSAGE(r.err.find(c.message) != std::string::npos, r.err);
        // One newline means one message, so the failed plot is not reported a second time as a
        // failure of the whole file.
        CHECK(countOf(r.err, "\n") == 1);
        // The audio must be there and readable although the run ended with status 1.
        CHECK(readAudio(c.output).frames() > 0);
    }
    CHECK(readBytes(input) == inputBytes);
    CHECK(readBytes(dir + "/existing.svg") == "mine");
}

TEST_CASE("a run repeats from its report or manifest and gives the same bytes") {
    const std::string dir = freshDir("repeat");
    const std::string in = dir + "/in.wav", low = dir + "/low.wav";
    writeAudio(in, take());
    writeAudio(low, take(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000));
    // The values are unlikely to be anyone's defaults, so a setting lost on the way to the record
    // would show. Two inputs at different rates make the record hold two entries that differ.
    const Run first = deess({in, low, "--output-dir", dir + "/first", "--preset", "speech", "--threshold",
                             "-34.25", "--stereo", "unlinked", "--release", "33.3", "--report",
                             dir + "/run.json", "--manifest", dir + "/run.jsonl"},
                            dir);
    REQUIRE_MESSAGE(first.status == 0, first.err);
    const json report = readJson(dir + "/run.json");
    CHECK(report["schemaVersion"] == 1);
    CHECK(report["version"].is_string());
    CHECK(report["member"].is_string());
    CHECK(report["preset"] == "speech");
    const json& settings = report["files"][0]["settings"];
    // Equal counts here, together with each name being found below, mean that the record holds the
    // library's settings and nothing besides.
    CHECK(settings.size() == static_cast<size_t>(deess_setting_count()));
    for (int id = 0; id < deess_setting_count(); ++id)
        CHECK_MESSAGE(settings.contains(deess_setting_info(id)->name), deess_setting_info(id)->name);
    CHECK(settings["threshold"] == -34.25);
    // 33.3 has no exact binary form, so plain equality holds only if the record writes enough
    // digits to give back the same double. -34.25 is exact and would not show a loss.
    CHECK(settings["release"] == 33.3);
    CHECK(settings["stereo"] == "unlinked");
    // The low rate's own entry holds the frequency its rate moved the default to.
    CHECK(report["files"][1]["settings"]["frequency"] != settings["frequency"]);
    // Each manifest line carries the version and the full set of settings, so it does not lean on
    // another line for them.
    for (const json& line : readLines(readBytes(dir + "/run.jsonl"))) {
        CHECK(line["version"] == report["version"]);
        CHECK(line["settings"].size() == settings.size());
    }
    for (const char* record : {"/run.json", "/run.jsonl"}) {
        CAPTURE(record);
        // Dropping the four characters "/run" leaves the extension, so the folders are again.json
        // and again.jsonl and the two passes do not meet each other's files.
        const std::string out = dir + "/again" + std::string(record).substr(4);
        // No preset or setting is repeated on the command line: whatever differs from the defaults
        // has to come from the record, for each input from its own entry.
        const Run again = deess({in, low, "--output-dir", out, "--settings-from", dir + record}, dir);
        REQUIRE_MESSAGE(again.status == 0, again.err);
        CHECK(readBytes(out + "/in.wav") == readBytes(dir + "/first/in.wav"));
        CHECK(readBytes(out + "/low.wav") == readBytes(dir + "/first/low.wav"));
    }
    // Options still override the record; an input it does not name takes its first entry.
    writeAudio(dir + "/other.wav", take());
    const Run over = deess({dir + "/other.wav", "-n", "--settings-from", dir + "/run.json", "--threshold",
                            "-20", "--report", "-"},
                           dir);
    REQUIRE_MESSAGE(over.status == 0, over.err);
    const json overSettings = json::parse(over.out)["files"][0]["settings"];
    // The two checks belong together: the threshold comes from the option and the release from the
    // record, so an option replaces its own setting and leaves the rest of the entry in force.
    CHECK(overSettings["threshold"] == -20);
    CHECK(overSettings["release"] == 33.3);
    // A record that is none: one line, status 1.
    writeBytes(dir + "/bad.json", "{\"files\": [{\"settings\": {\"loudness\": 3}}]}");
    const Run bad = deess({in, "-n", "--settings-from", dir + "/bad.json"}, dir);
    CHECK(bad.status == 1);
    CHECK(bad.err == "deess: " + dir + "/bad.json: unknown setting 'loudness'\n");
}

// For every setting given twice, and every pair of options that set the same thing (one setting's row
// changing another's, as --q clears the bandwidth and --relative turns the relative mode on, and the
// --summed alias of --stereo), the later option is the one in force.
TEST_CASE("of two options that set the same thing, the later wins") {
    const std::string dir = freshDir("last-wins");
    const std::string in = dir + "/in.wav";
    writeAudio(in, take());
    // Runs the tool with the options in the given order and returns the settings its report says
    // were in force, which is where the order shows.
    auto settingsOf = [&](const std::vector<std::string>& options) {
        std::vector<std::string> args = {in, "-n", "--report", "-"};
        args.insert(args.end(), options.begin(), options.end());
        const Run r = deess(args, dir);
        REQUIRE_MESSAGE(r.status == 0, r.err);
        // The lambda returns by value, so the settings are copied out before the parsed document,
        // a temporary, is gone.
        return json::parse(r.out)["files"][0]["settings"];
    };
    // Ten significant digits. A test value must be exact within them, because the recorded number
    // is later compared with the unrounded double to about one part in 10^12.
    auto text = [](double v) {
        char s[32];
        std::snprintf(s, sizeof s, "%.10g", v);
        return std::string(s);
    };
    // Two valid values of every setting that takes one: its default and another inside its range.
    auto values = [](int id) {
        const DeessSettingInfo& r = *deess_setting_info(id);
        // 48000 is the rate take() writes by default. Some defaults move with the rate, so this
        // has to match the input that settingsOf uses.
        const double d = deess_setting_default(id, 48000.0);
        if (r.kind == DEESS_KIND_CHOICE) return std::pair<double, double>(0, 1);
        if (d == 0.0) return std::pair<double, double>(r.minimum + 1, r.minimum + 2);
        return std::pair<double, double>(d,
                                         d + 0.1 * (std::min(r.controlMaximum, 2 * std::fabs(d)) - d) + 0.5);
    };
    // Returns words, not one string: a choice takes two, as in --stereo unlinked, and a number
    // one, as in --threshold=-20, where the = keeps a negative value attached to its option.
    auto option = [&](int id, double v) {
        const DeessSettingInfo& r = *deess_setting_info(id);
        if (r.kind == DEESS_KIND_CHOICE)
            return std::vector<std::string>{std::string("--") + r.option, r.choices[static_cast<int>(v)]};
        return std::vector<std::string>{std::string("--") + r.option + "=" + text(v)};
    };
    // Works out the answer with the library instead of the tool: it starts from the defaults and
    // applies the values in the order given, so that what one setting does to another is included.
    // An empty list gives the plain default.
    auto expected = [&](const std::vector<std::pair<int, double>>& given, int id) {
        DeessSettings s;
        deess_default_settings(&s, 48000.0);
        for (const auto& [which, v] : given)
            deess_setting_set(&s, which, v, nullptr, 0);
        return deess_setting_get(&s, id);
    };
    // Brings the report's value to the number deess_setting_get uses: a choice becomes its index
    // and a boolean 1 or 0. A choice the table does not know gives -1, which is no index, so the
    // check that follows fails.
    auto recorded = [&](const json& settings, int id) {
        const DeessSettingInfo& r = *deess_setting_info(id);
        const json& v = settings[r.name];
        if (r.kind == DEESS_KIND_CHOICE) {
            for (int i = 0; r.choices[i]; ++i)
                if (v == r.choices[i]) return static_cast<double>(i);
            return -1.0;
        }
        return v.is_boolean() ? (v.get<bool>() ? 1.0 : 0.0) : v.get<double>();
    };
    size_t pairs = 0;
    for (int a = 0; a < deess_setting_count(); ++a) {
        if (deess_setting_info(a)->kind == DEESS_KIND_SWITCH) continue; // a switch is only ever turned on
        for (int b = 0; b < deess_setting_count(); ++b) {
            if (deess_setting_info(b)->kind == DEESS_KIND_SWITCH) continue;
            // The pairs: a setting given twice, or a's row touching b's value.
            const auto [a1, a2] = values(a);
            const auto [b1, b2] = values(b);
            // Two different settings are a pair only if giving a moves b away from its default.
            // The test has a direction, so (a, b) may count where (b, a) does not. A setting
            // paired with itself is kept.
            if (a != b && expected({{a, a2}}, b) == expected({}, b)) continue;
            CAPTURE(deess_setting_info(a)->name);
            CAPTURE(deess_setting_info(b)->name);
            ++pairs;
            // A setting given twice needs two different values, or either order would give the
            // same result. For another setting b2 is used.
            const double bValue = a == b ? a1 : b2;
            for (const bool aLast : {false, true}) {
                CAPTURE(aLast);
                std::vector<std::pair<int, double>> given = {{a, a2}, {b, bValue}};
                // Each pair is run in both orders, so that either side has to win once. A tool
                // that applied its options in a fixed order would pass one of them and fail the
                // other.
                if (aLast) std::swap(given[0], given[1]);
                std::vector<std::string> options;
                for (const auto& [id, v] : given)
                    for (const std::string& word : option(id, v))
                        options.push_back(word);
                const json s = settingsOf(options);
                // Both settings are checked, not just the winner: the earlier one may have been
                // cleared or changed by the later, and the library's result says to what.
                for (const int id : {a, b})
                    CHECK(recorded(s, id) == doctest::Approx(expected(given, id)).epsilon(1e-12));
                // After the swap given[1] is still the last option on the command line. Its value
                // is compared directly, without going through expected(), so a fault shared by the
                // tool and the library would show as well.
                CHECK(recorded(s, given[1].first) == doctest::Approx(given[1].second).epsilon(1e-12));
            }
        }
    }
    // Every setting that takes a value given twice, and at least two rows that touch another's value.
    size_t valued = 0;
    for (int id = 0; id < deess_setting_count(); ++id)
        valued += deess_setting_info(id)->kind != DEESS_KIND_SWITCH;
    // Guards against a loop that skips too much and passes by testing nothing. Each setting with a
    // value makes one pair with itself, and the 2 stands for pairs of different settings.
    CHECK(pairs >= valued + 2);
    // --summed is --stereo summed: the later of the two is in force.
    CHECK(settingsOf({"--summed", "--stereo", "unlinked"})["stereo"] == "unlinked");
    // The same two options in the other order. Together the checks show that the alias neither
    // outranks --stereo nor gives way to it regardless of position.
    CHECK(settingsOf({"--stereo", "unlinked", "--summed"})["stereo"] == "summed");
    // A preset stays under the options wherever it stands.
    CHECK(settingsOf({"--threshold", "-41", "--preset", "gentle"})["threshold"] == -41);
}

TEST_CASE("names that are not UTF-8: U+FFFD in JSON and SVG, the exact bytes in hex") {
    const std::string dir = freshDir("names");
    // The literal is split because b is a hex digit: written together, \xfeb would be read as one
    // escape too large for a char.
    const std::string name = dir + "/take\xff\xfe"
                                   "b.wav",
                      out = dir + "/out\xc3.wav";
    writeAudio(name, take());
    const Run r = deess({name, "-o", out, "--report", dir + "/run.json", "--manifest", dir + "/run.jsonl",
                         "--plot", dir + "/plot.svg"},
                        dir);
    REQUIRE_MESSAGE(r.status == 0, r.err);
    auto hex = [](const std::string& s) {
        std::string h;
        char b[3];
        // The bytes are taken as unsigned char. A signed 0xff would be widened to a negative int
        // and print as ffffffff, of which the three-byte buffer would keep just ff by cutting it
        // short.
        for (unsigned char c : s) {
            std::snprintf(b, sizeof b, "%02x", c);
            h += b;
        }
        return h;
    };
    // nlohmann::json refuses invalid UTF-8: both parse, so both are valid.
    const json report = readJson(dir + "/run.json");
    const json& entry = report["files"][0];
    CHECK(entry["input"] == dir + "/take\xEF\xBF\xBD\xEF\xBF\xBD"
                                  "b.wav");
    // The readable name loses information: the bytes ff fe and fe ff would both show as two
    // U+FFFD. The hex field keeps such names apart.
    CHECK(entry["inputHex"] == hex(name));
    // c3 opens a two-byte sequence, but a dot follows instead of a continuation byte, so that one
    // byte becomes one U+FFFD and the dot survives.
    CHECK(entry["output"] == dir + "/out\xEF\xBF\xBD.wav");
    CHECK(entry["outputHex"] == hex(out));
    const json line = readLines(readBytes(dir + "/run.jsonl")).at(0);
    CHECK(line["inputHex"] == hex(name));
    const std::string svg = readBytes(dir + "/plot.svg");
    CHECK(svg.find("take\xEF\xBF\xBD\xEF\xBF\xBD"
                   "b.wav") != std::string::npos);
    CHECK(svg.find('\xff') == std::string::npos);
    // A valid name carries no hex.
    writeAudio(dir + "/plain.wav", take());
    const Run plain = deess({dir + "/plain.wav", "-n", "--report", "-"}, dir);
    CHECK_FALSE(json::parse(plain.out)["files"][0].contains("inputHex"));
    // The record finds the entry by the exact bytes.
    CHECK(deess({name, "-o", dir + "/again.wav", "--settings-from", dir + "/run.json"}, dir).status == 0);
    CHECK(readBytes(dir + "/again.wav") == readBytes(out));
}

TEST_CASE("a reader that closes the pipe ends the run with one line and status 1, the report written") {
    const std::string dir = freshDir("closed-reader");
    const std::string in = dir + "/long.wav";
    // Far more than a pipe holds, so that the writer meets the closed end.
    writeAudio(in, take(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 6.0));
    // Six seconds of 16-bit stereo are 6 * 48000 * 2 * 2 = 1152000 bytes, and head leaves after
    // 1000. The tool's own status is the first entry of PIPESTATUS, which the next command must
    // read at once; it goes to a file because the status shell() returns is that of the last echo.
    const int status = shell(
        "set -o pipefail; " +
        deessCommand({in, "-o", "-", "--report", dir + "/run.json", "--manifest", dir + "/run.jsonl"}) +
        " 2>\"" + dir + "/err\" | head -c 1000 >/dev/null; echo ${PIPESTATUS[0]} >\"" + dir + "/status\"");
    (void)status;
    // The tool has to notice the closed pipe and exit by itself. Had SIGPIPE ended it, bash would
    // have recorded 141, that is 128 + 13. The newline comes from echo.
    CHECK(readBytes(dir + "/status") == "1\n");
    const std::string err = readBytes(dir + "/err");
    CHECK(err == "deess: -: closed by its reader\n");
    // The records are still completed after the failure, so a script can learn from them which
    // file was lost and why.
    const json report = readJson(dir + "/run.json");
    CHECK(report["failed"] == 1);
    CHECK(report["files"][0]["error"] == "-: closed by its reader");
    CHECK(readLines(readBytes(dir + "/run.jsonl")).at(0)["status"] == "failed");
}

TEST_CASE("a full disk is said once, whether standard output or a device is full") {
    const std::string dir = freshDir("full");
    const std::string in = dir + "/in.wav";
    writeAudio(in, take());
    for (const std::string& target : {std::string("-"), std::string("/dev/full")}) {
        CAPTURE(target);
        // /dev/full fails writes with "No space left on device". Standard output leads there in
        // both passes, so in the second one the target and standard output are both full, and
        // still one line is expected.
        const int status = shell(deessCommand({in, "-o", target}) + " >/dev/full 2>\"" + dir + "/err\"");
        CHECK(status == 1);
        const std::string err = readBytes(dir + "/err");
        // Comparing all of stderr is what checks "once": a second complaint, say when the stream
        // is flushed or closed, would fail here.
        CHECK(err == "deess: " + target + ": cannot write: No space left on device\n");
    }
}

TEST_CASE("no arguments print the usage and exit 2; the demo only with --demo") {
    const std::string dir = freshDir("usage");
    const Run none = deess({}, dir);
    CHECK(none.status == 2);
    CHECK(none.out.empty());
    // rfind with position 0 looks at the start alone, so this asks whether the text begins with
    // the usage line.
    CHECK(none.err.rfind("Usage: deess", 0) == 0);
    CHECK(none.err.find("--demo") != std::string::npos);
    // The usage text mentions the demo, but no file may have been made: without arguments the tool
    // does no work.
    CHECK(listing(dir).empty());
    // Options without an input are a different mistake from no arguments at all: the status is
    // again 2, but the message says what is lacking.
    const Run options = deess({"--threshold", "-20"}, dir);
    CHECK(options.status == 2);
    CHECK(options.err.find("no input") != std::string::npos);
    writeAudio(dir + "/a.wav", take());
    // The input exists and is valid audio, so the refusal can only be about combining it with
    // --demo.
    const Run both = deess({"--demo", dir + "/a.wav"}, dir);
    CHECK(both.status == 2);
    CHECK(both.err.find("--demo takes no input") != std::string::npos);
}
