// The output side's small parts: the container and encoding chosen for a name and a request, the WAV
// stream's sizes filled in where standard output is a file, and the progress line on narrow terminals.
#include <doctest/doctest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "output_format.h"
#include "progress_line.h"
#include "wav_stream.h"

TEST_CASE("a container is named by its extension in any case, or by --type") {
    // A dot counts only inside the last path component and not as its first character, so
    // "dir.wav/a" and ".wav" have no extension.
    const struct {
        const char* path;
        const char* container; // nullptr: none known
    } cases[] = {
        {"a.wav", "wav"},  {"dir.d/A.WAV", "wav"}, {"a.flac", "flac"},     {"a.aiff", "aiff"},
        {"a.AIF", "aiff"}, {"a.ogg", "ogg"},       {"a.au", "au"},         {"a.mp3", nullptr},
        {"a", nullptr},    {".wav", nullptr},      {"dir.wav/a", nullptr},
    };
    for (const auto& c : cases) {
        CAPTURE(c.path);
        const deess::Container* found = deess::containerByExtension(c.path);
        // Both sides turn a null pointer into an empty string first, because building or comparing
        // a std::string with a null pointer is undefined.
        CHECK((found ? std::string(found->name) : "") == (c.container ? c.container : ""));
    }
    // Having an extension is separate from having a known container: "a.mp3" has the first and not
    // the second.
    CHECK(deess::hasExtension("a.mp3"));
    CHECK_FALSE(deess::hasExtension("dir.d/a"));
    CHECK(deess::withExtension("dir.d/take.wav", *deess::containerByName("flac")) == "dir.d/take.flac");
    CHECK(deess::withExtension("take", *deess::containerByName("aiff")) == "take.aiff");
    // These are pointers, so equality means that both spellings find the same entry, not merely an
    // equal one.
    CHECK(deess::containerByName("FLAC") == deess::containerByName("flac"));
    CHECK(deess::containerByName("mp3") == nullptr);
}

TEST_CASE("the encoding asked for, or the nearest the container holds, with a note only then") {
    const int in16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16, in24 = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    const int inFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT, inVorbis = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    const struct {
        const char* what;
        // With bits 0 and floatSamples false nothing was asked for, and the input's own encoding
        // decides.
        int major, input, bits;
        bool floatSamples;
        int expected; // the subformat
        bool noted;
    } cases[] = {
        {"as the input", SF_FORMAT_WAV, in24, 0, false, SF_FORMAT_PCM_24, false},
        {"as the input, into FLAC", SF_FORMAT_FLAC, in16, 0, false, SF_FORMAT_PCM_16, false},
        {"-b 24", SF_FORMAT_WAV, in16, 24, false, SF_FORMAT_PCM_24, false},
        {"-b 16 from 24-bit", SF_FORMAT_AIFF, in24, 16, false, SF_FORMAT_PCM_16, false},
        {"--float", SF_FORMAT_AU, in16, 0, true, SF_FORMAT_FLOAT, false},
        {"-b 32 into FLAC", SF_FORMAT_FLAC, in16, 32, false, SF_FORMAT_PCM_24, true},
        {"--float into FLAC", SF_FORMAT_FLAC, in16, 0, true, SF_FORMAT_PCM_24, true},
        {"float input into FLAC", SF_FORMAT_FLAC, inFloat, 0, false, SF_FORMAT_PCM_24, true},
        {"16-bit into Ogg", SF_FORMAT_OGG, in16, 0, false, SF_FORMAT_VORBIS, true},
        {"-b 24 into Ogg", SF_FORMAT_OGG, in16, 24, false, SF_FORMAT_VORBIS, true},
        {"Vorbis into Ogg", SF_FORMAT_OGG, inVorbis, 0, false, SF_FORMAT_VORBIS, false},
        {"Vorbis into WAV", SF_FORMAT_WAV, inVorbis, 0, false, SF_FORMAT_FLOAT, true},
    };
    for (const auto& c : cases) {
        CAPTURE(c.what);
        std::string note;
        const int format = deess::outputFormat(c.major, c.input, c.bits, c.floatSamples, 2, 48000, note);
        // The result combines container and encoding in one integer; the two masks take it apart.
        CHECK((format & SF_FORMAT_TYPEMASK) == c.major);
        CHECK((format & SF_FORMAT_SUBMASK) == c.expected);
        // The note must stay empty when the container holds the wanted encoding, so a caller can
        // tell a substitution by the note alone.
        CHECK(note.empty() == !c.noted);
        if (c.noted) CHECK(note.find("cannot hold") != std::string::npos);
    }
    std::string note;
    CHECK(deess::outputFormat(SF_FORMAT_FLAC, in16, 32, false, 2, 48000, note) != 0);
    CHECK(note == "FLAC cannot hold 32-bit samples: written as 24-bit");
}

TEST_CASE("a stream written into a regular file gets its sizes, from wherever it starts") {
    for (const long long offset : {0LL, 5LL}) {
        for (const int frames : {0, 3, 1000}) {
            CAPTURE(offset);
            CAPTURE(frames);
            char path[] = "/tmp/wav_stream_sizesXXXXXX";
            const int fd = mkstemp(path);
            REQUIRE(fd >= 0);
            // The offset is also the number of junk bytes: 0 writes nothing and 5 writes the whole
            // word. Either way the descriptor is left where the stream is to begin.
            REQUIRE(write(fd, "junk!", static_cast<size_t>(offset)) == offset);
            deess::WavStreamWriter w(fd, 44100, 1, deess::WavSample::Int24);
            std::vector<int32_t> samples(static_cast<size_t>(frames));
            for (int i = 0; i < frames; ++i)
                samples[static_cast<size_t>(i)] = static_cast<int32_t>(static_cast<uint32_t>(i) << 12);
            REQUIRE(w.write(samples.data(), frames));
            // finish is told where the stream began, since the size fields lie at offsets 4 and 40
            // from there and not from the start of the file.
            REQUIRE(w.finish(offset));
            close(fd);
            FILE* f = std::fopen(path, "rb");
            std::string bytes;
            // c is an int so that a byte of 0xFF stays distinct from EOF.
            for (int c; (c = std::fgetc(f)) != EOF;)
                bytes += static_cast<char>(c);
            std::fclose(f);
            const std::string wav = bytes.substr(static_cast<size_t>(offset));
            // WAV sizes are little-endian. Going through unsigned char keeps bytes of 0x80 and
            // above from being sign-extended into the higher bits.
            auto le32 = [&](size_t at) {
                return static_cast<unsigned>(static_cast<unsigned char>(wav[at])) |
                       static_cast<unsigned>(static_cast<unsigned char>(wav[at + 1])) << 8 |
                       static_cast<unsigned>(static_cast<unsigned char>(wav[at + 2])) << 16 |
                       static_cast<unsigned>(static_cast<unsigned char>(wav[at + 3])) << 24;
            };
            // A mono 24-bit frame takes 3 bytes. Three frames give 9 data bytes and one pad byte,
            // so the WAV is 54 bytes long and its RIFF size is 46, while the data size stays 9.
            const unsigned data = 3u * static_cast<unsigned>(frames);
            CHECK(le32(40) == data);
            // An odd data chunk is padded to an even length, and RIFF counts the pad.
            CHECK(wav.size() == 44 + data + (data & 1));
            CHECK(le32(4) == wav.size() - 8);
            // With junk in front the file no longer starts with a RIFF header, so the library
            // reads back only the stream at offset 0.
            if (offset == 0) {
                SF_INFO info{};
                SNDFILE* s = sf_open(path, SFM_READ, &info);
                REQUIRE(s);
                CHECK(info.frames == frames);
                sf_close(s);
            }
            unlink(path);
        }
    }
}

TEST_CASE("the progress line never reaches a terminal's last column") {
    deess::ProgressFigures p;
    p.doneMicros = 37'000'000;
    p.totalMicros = 100'000'000;
    p.filesDone = 3;
    p.files = 120;
    p.elapsed = 2;
    for (const bool known : {true, false}) {
        p.totalKnown = known;
        for (int columns = 1; columns <= 200; ++columns) {
            CAPTURE(columns);
            // The line may fill at most columns - 1 cells. At a width of 1 the bound becomes 2,
            // which allows a single character.
            CHECK(static_cast<int>(deess::progressLine(p, columns).size()) < std::max(columns, 2));
        }
    }
    // Wide enough: the whole bar; narrower: a narrower bar, then the share without one.
    p.totalKnown = true;
    const std::string wide = deess::progressLine(p, 120), narrow = deess::progressLine(p, 60);
    // The bar has 30 cells, and 37 % of them is 11.1, drawn as 11.
    CHECK(wide.find("[###########                   ]  37 %") == 0);
    // 37 seconds of audio in 2 seconds is 18.5 times real time, shown as 18x. The remaining 63
    // seconds then take about 3.4, shown as 0:03.
    CHECK(wide.find("3/120 files  18x real time, 0:03 left") != std::string::npos);
    CHECK(narrow.find('[') == 0);
    CHECK(narrow.size() < wide.size());
    // rfind with position 0 can match only at the start, so this tests that the line begins with
    // the share and has no bar before it.
    CHECK(deess::progressLine(p, 50).rfind(" 37 %", 0) == 0);
}
