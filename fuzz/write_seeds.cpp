// Writes the committed seed corpora from the test cases: engine calls on every path of both entry points
// with the host's own parameters and test signal, the edges of the call contract, one short string
// sequence per string operation, the design library's settings at every rate, preset and edge with
// blocks for the voice follower, the settings table's texts, and audio files of every container and
// sample format the tool reads (whole, cut short, with the sizes a pipe leaves unknown) for the file
// job. Usage: write_seeds <fuzz/corpus>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "deess_design.h"
#include "deess_plugin.h"
#include "deess_settings.h"
#include "engine_case.h"
#include "plugin_events.h"
#include "robust_host.h"
#include "settings_case.h"

namespace {

// The directory has to exist already, because fopen creates only the file. An existing seed of the
// same name is overwritten, and a failed open or short write ends the whole run with status 1, so
// no later seeds are written.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fclose(f);
}

// One row of the engine table in main. engineSeed turns it into a complete fuzzer input.
struct EngineSeed {
    const char* name;
    bool stereo;
    // These are selector bytes for the target, not a channel count or a format code. The rows in
    // main pair channelChoice 0 with one channel, 1 with two, and 2, 3 and 4 with counts of 0, 3
    // and -1. Format 0 goes with 16-bit, 1 with float, 2 with an unknown format.
    uint8_t channelChoice, formatChoice;
    uint16_t frames;
    // Copied into every entry of the header's strides, so a single row cannot give different
    // strides to different channels.
    int8_t stride;
    // ORed with the stereo bit, so bit 0 must stay clear here. The rows use 2, 4, 8 and 16.
    uint8_t extraFlags;
    // Unlike the flags, this acts through the design: it changes the settings from which the
    // parameters are computed.
    bool listen;
};

// The input is the raw header followed by 64 sample values, which take 256 bytes as float and 128
// otherwise. The index varies the table offset, the table seed and the test signal, so a row's
// position in main's table is part of its content.
std::vector<uint8_t> engineSeed(const EngineSeed& s, uint32_t index) {
    fuzzcase::Header h;
    // The header is later copied out whole, padding included, so clearing it first keeps stray
    // stack bytes out of the seed.
    std::memset(&h, 0, sizeof h);
    h.flags = static_cast<uint8_t>((s.stereo ? 1 : 0) | s.extraFlags);
    h.channelChoice = s.channelChoice;
    h.formatChoice = s.formatChoice;
    h.frames = s.frames;
    for (int8_t& st : h.strides)
        st = s.stride;
    // Indexes 0, 3, 6 and so on get an offset of 100, the others 0, so both cases occur throughout
    // the table.
    h.tableOffset = static_cast<uint16_t>(index % 3 == 0 ? 100 : 0);
    // The usual start-up values of the SSE and x87 control registers: all exceptions masked,
    // rounding to nearest, and 64-bit precision for x87.
    h.mxcsr = 0x1F80;
    h.x87Control = 0x037F;
    h.tableSeed = 64 + index;
    testdesign::Settings settings = testdesign::defaultSettings();
    settings.listen = s.listen;
    const ProcessParams p = testdesign::design(settings).params;
    // Parameters and state go in as raw memory images, so the seeds depend on the layout of these
    // structs and must be written again when it changes.
    std::memcpy(h.params, &p, sizeof p);
    const ProcessState st = testdesign::freshState();
    std::memcpy(h.state, &st, sizeof st);
    std::vector<uint8_t> bytes(sizeof h);
    std::memcpy(bytes.data(), &h, sizeof h);
    // 64 frames of the test signal, in the call's format, read cyclically by the target.
    for (int i = 0; i < 64; ++i) {
        // Even values belong to channel 0 and odd ones to channel 1 at the same time step: i = 5
        // is channel 1 at time 2.
        const double v = robust::testSignal(index, i % 2, i / 2);
        // Only choice 1 stores floats. The unknown format 2 falls into the other branch and
        // carries 16-bit samples.
        if (s.formatChoice == 1) {
            const float f = static_cast<float>(v);
            const uint8_t* b = reinterpret_cast<const uint8_t*>(&f);
            bytes.insert(bytes.end(), b, b + 4);
        } else {
            // The clamp keeps the cast in range: 1.0 * 32768 would be 32768, one more than int16_t
            // holds, so it becomes 32767. A value of 0.5 gives 16384, and exactly -1.0 gives
            // -32768 without clamping.
            const int16_t q = static_cast<int16_t>(v > 0.99997 ? 32767 : v < -1.0 ? -32768 : v * 32768.0);
            const uint8_t* b = reinterpret_cast<const uint8_t*>(&q);
            bytes.insert(bytes.end(), b, b + 2);
        }
    }
    return bytes;
}

// Settings, then the short message buffer's size and voice-follower blocks of the test signal: one
// block per settle interval, at a level that climbs through the threshold.
std::vector<uint8_t> designSeed(const DeessSettings& s, uint8_t shortSize, int blocks) {
    // The encoded settings come first, then the size byte, then the blocks. With no blocks the
    // input ends after the size byte.
    std::vector<uint8_t> bytes = fuzzcase::encodeSettings(s);
    bytes.push_back(shortSize);
    // The block number goes into the upper five bits of the head byte: block 0 gives 2 | 8 << 3 =
    // 66 and block 7 gives 122. From block 24 on the value would no longer fit in the byte.
    for (int b = 0; b < blocks; ++b) {
        // Scaled 8-bit samples, one channel, the scale rising by 6 dB per block.
        bytes.push_back(static_cast<uint8_t>(2 | ((8 + b) << 3)));
        // The frame count travels in one byte, so DEESS_SETTLE_FRAMES has to stay below 256.
        bytes.push_back(DEESS_SETTLE_FRAMES);
        for (int i = 0; i < DEESS_SETTLE_FRAMES; ++i) {
            const double v = robust::testSignal(static_cast<uint32_t>(b), 0, i);
            // Each frame takes three bytes, the scaled sample and two zeros. A signal value of 0.5
            // is stored as 63.
            bytes.push_back(static_cast<uint8_t>(static_cast<int8_t>(v * 127.0)));
            bytes.push_back(0);
            bytes.push_back(0);
        }
        // Twelve filler bytes that differ between blocks. They wrap at 256: in block 0 the last is
        // 11 * 29 = 319, stored as 63.
        for (int i = 0; i < 12; ++i)
            bytes.push_back(static_cast<uint8_t>(i * 29 + b));
    }
    return bytes;
}

void writeDesignSeeds(const std::string& dir) {
    int index = 0;
    // The buffer size runs through 0 to 23 in call order, so a seed inserted in the middle shifts
    // the size used by every later one.
    auto seed = [&](const char* name, const DeessSettings& s, int blocks = 0) {
        writeFile(dir + "/seed-" + name, designSeed(s, static_cast<uint8_t>(index++ % 24), blocks));
    };
    for (const double rate : {8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
        DeessSettings s;
        deess_default_settings(&s, rate);
        seed(("defaults_" + std::to_string(static_cast<int>(rate))).c_str(), s);
        // Only the detection changes; everything else keeps the defaults for this rate, so the two
        // seeds of a rate differ in that setting and in the buffer size.
        s.detection = DEESS_DETECT_BANDPASS;
        seed(("bandpass_" + std::to_string(static_cast<int>(rate))).c_str(), s);
    }
    // The list of names ends with a null pointer. Each preset is laid over fresh defaults, so
    // nothing carries over from the one before.
    for (const char* const* preset = deess_preset_names(); *preset != nullptr; ++preset) {
        DeessSettings s;
        deess_default_settings(&s, 44100.0);
        deess_apply_preset(&s, *preset);
        seed((std::string("preset_") + *preset).c_str(), s);
    }
    // Changes from the defaults at 48 kHz.
    struct Variant {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(DeessSettings&);
        int blocks;
    };
    const Variant variants[] = {
        {"q_lowest",
         [](DeessSettings& t) { t.detection = DEESS_DETECT_BANDPASS, t.bandwidth = 0.0, t.q = 0.2; }, 0},
        {"q_highest",
         [](DeessSettings& t) { t.detection = DEESS_DETECT_BANDPASS, t.bandwidth = 0.0, t.q = 20.0; }, 0},
        {"wide_deepest", [](DeessSettings& t) { t.mode = DEESS_MODE_WIDE, t.rangeDb = 40.0; }, 0},
        {"split_given", [](DeessSettings& t) { t.splitFrequency = 2000.0; }, 0},
        {"relative_follower",
         [](DeessSettings& t) { t.relative = 1, t.thresholdDb = DEESS_RELATIVE_FLOOR_DB; }, 8},
        {"absolute_follower", [](DeessSettings&) {}, 4},
        {"listen", [](DeessSettings& t) { t.listen = 1; }, 0},
        {"listen_and_delta", [](DeessSettings& t) { t.listen = 1, t.delta = 1; }, 0},
        {"ratio_1_any_range", [](DeessSettings& t) { t.ratio = 1.0, t.rangeDb = 40.0; }, 0},
        {"range_beyond_the_ceiling", [](DeessSettings& t) { t.ratio = 1.5, t.rangeDb = 40.0; }, 0},
        {"longest_times",
         [](DeessSettings& t) {
             // The rate set here replaces the 48 kHz the defaults were made for. Fields not named
             // here keep their 48 kHz defaults.
             t.attackMs = 500.0, t.releaseMs = 5000.0, t.sampleRate = 192000.0, t.frequency = 1000.0;
         },
         0},
        {"shortest_times",
         [](DeessSettings& t) {
             t.attackMs = 0.0, t.releaseMs = 0.0, t.kneeDb = 24.0, t.thresholdDb = -80.0;
         },
         0},
        {"threshold_nan", [](DeessSettings& t) { t.thresholdDb = NAN; }, 0},
        {"rate_below", [](DeessSettings& t) { t.sampleRate = 7999.0; }, 0},
        // A high-pass detector within a hertz of Nyquist, whose poles once rounded onto the unit circle.
        {"frequency_below_nyquist",
         [](DeessSettings& t) { t.detection = DEESS_DETECT_HIGHPASS, t.frequency = 23999.0; }, 0},
    };
    // Every variant starts from new defaults, so its change is the only difference from the plain
    // 48 kHz settings.
    for (const Variant& v : variants) {
        DeessSettings t;
        deess_default_settings(&t, 48000.0);
        v.change(t);
        seed(v.name, t, v.blocks);
    }
}

// The settings target: an id, a short buffer's size, a value to format, then text to parse.
void writeSettingsSeeds(const std::string& dir) {
    int index = 0;
    auto seed = [&](int id, double value, const std::string& text) {
        // Adding 2 lets the ids outside the table fit in an unsigned byte: -1, used for presets,
        // becomes 1, and setting 0 becomes 2. The running index serves both as the buffer size,
        // modulo 32, and as the file name.
        std::vector<uint8_t> bytes = {static_cast<uint8_t>(id + 2), static_cast<uint8_t>(index % 32)};
        // The double is stored as its raw bytes, so NaN and infinity arrive unchanged. The text
        // after it has no terminator and runs to the end of the input.
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&value);
        bytes.insert(bytes.end(), b, b + sizeof value);
        bytes.insert(bytes.end(), text.begin(), text.end());
        writeFile(dir + "/seed-" + std::to_string(index++), bytes);
    };
    // Ordinary numbers next to the hard cases of parsing: hexadecimal (0x1p4 is 16), blanks before
    // and after, an empty text, a word, non-finite names, 1e999, which overflows a double, and
    // negative zero.
    const char* numbers[] = {"6500", "-30",  "1e-3", "0x1p4", " 7",    "7 ",
                             "",     "loud", "inf",  "nan",   "1e999", "-0"};
    for (int id = 0; id < deess_setting_count(); ++id) {
        const DeessSettingInfo& r = *deess_setting_info(id);
        // The value to format and the text to parse are independent parts of the input, so each
        // seed pairs one edge of the value range with one kind of text. The name, option and
        // keyword must not be null, since each is turned into a std::string.
        seed(id, r.defaultValue, "");
        seed(id, r.maximum, r.name);
        seed(id, r.minimum, r.option);
        seed(id, -r.controlMaximum, r.keyword);
        // Settings without a list of choices have a null pointer here; a list itself ends with a
        // null entry. The value to format is the index of the choice.
        for (int c = 0; r.choices != nullptr && r.choices[c] != nullptr; ++c)
            seed(id, c, r.choices[c]);
        if (r.kind == DEESS_KIND_SWITCH)
            for (const char* word : {"on", "off", "yes", "no", "true", "false", "1", "0", "maybe"})
                seed(id, 1.0, word);
        if (r.kind == DEESS_KIND_NUMBER)
            for (const char* text : numbers)
                seed(id, r.controlMinimum, text);
    }
    for (const char* const* preset = deess_preset_names(); *preset != nullptr; ++preset)
        seed(-1, NAN, *preset);
    // The count is one past the last valid id, so this seed asks for a setting that does not
    // exist.
    seed(deess_setting_count(), INFINITY, "quiet");
}

// An audio file as libsndfile writes it, its bytes read back (through a file: some formats seek back to
// fill in their header).
std::vector<uint8_t> audioFile(int format, int channels, int rate, int frames, uint32_t signal) {
    // mkstemp replaces the X characters in place, so the path must be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/zd-write-seeds-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        std::perror("mkstemp");
        std::exit(1);
    }
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    // SF_FALSE leaves the descriptor open when sf_close runs, which is why it is closed separately
    // at the end.
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr) {
        std::fprintf(stderr, "cannot write format %#x: %s\n", format, sf_strerror(nullptr));
        std::exit(1);
    }
    // The PEAK chunk libsndfile adds to float files holds a time stamp, which would change the
    // bytes with the time of the run. The command has to come before the first samples are
    // written.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // 16-bit words: libsndfile's float writers for some encodings misbehave in this build.
    std::vector<short> samples(static_cast<size_t>(frames) * channels);
    // Samples are interleaved, frame by frame. The signal is asked for channel 0 or 1 only, so a
    // third channel repeats the first.
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[static_cast<size_t>(i) * channels + c] =
                static_cast<short>(0.7 * 32767.0 * robust::testSignal(signal, c % 2, i)); // within full scale
    sf_writef_short(file, samples.data(), frames);
    // Closing completes the header, so it must happen before the file is read back.
    sf_close(file);
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path, "rb")) {
        int c;
        // The int keeps a data byte of 0xFF distinct from EOF; in a char the two could look the
        // same and end the loop early.
        while ((c = std::fgetc(f)) != EOF)
            bytes.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
    }
    close(fd);
    unlink(path);
    return bytes;
}

// Stores v in little-endian order, as WAV headers do: 0x7FFFF000 becomes 00 F0 FF 7F. The caller
// must make sure that at + 4 does not exceed the size.
void put32At(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
    for (int b = 0; b < 4; ++b)
        bytes[at + b] = static_cast<uint8_t>(v >> (8 * b));
}

// The job target: how it runs (standard input or a file, which output, a plot), the settings, the file.
void writeJobSeeds(const std::string& dir) {
    int index = 0;
    // The first byte packs three choices from the index: bit 0 is its parity, the bits above hold
    // index / 2 modulo 6, and every fifth seed sets 0x10. Index 5 gives 1 | 2 << 1 | 0x10 = 0x15.
    auto seed = [&](const std::string& name, const std::vector<uint8_t>& file) {
        // Every input runs from a file and from standard input, into each kind of output in turn.
        const uint8_t how =
            static_cast<uint8_t>((index % 2) | ((index / 2 % 6) << 1) | (index % 5 == 0 ? 0x10 : 0));
        // 37 shares no factor with 128, so 128 seeds in a row would each get a different settings
        // byte: 0, 37, 74, 111, 20 and so on.
        const uint8_t settings = static_cast<uint8_t>(index * 37 % 128);
        std::vector<uint8_t> bytes = {how, settings};
        bytes.insert(bytes.end(), file.begin(), file.end());
        writeFile(dir + "/seed-" + name, bytes);
        ++index;
    };
    struct Format {
        const char* name;
        int format;
    };
    // Each entry joins a container with a sample encoding. A pair libsndfile cannot write makes
    // audioFile end the program, so an entry must be supported by the installed library.
    const Format formats[] = {
        {"wav16", SF_FORMAT_WAV | SF_FORMAT_PCM_16},     {"wav24", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"wav32", SF_FORMAT_WAV | SF_FORMAT_PCM_32},     {"wavfloat", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"wavdouble", SF_FORMAT_WAV | SF_FORMAT_DOUBLE}, {"wavu8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
        {"wavulaw", SF_FORMAT_WAV | SF_FORMAT_ULAW},     {"wavima", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM},
        {"wavex16", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16}, {"wavexfloat", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT},
        {"aiff16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},   {"aiff24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
        {"aiff8", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8},    {"aifffloat", SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
        {"flac16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},   {"flac24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"flac8", SF_FORMAT_FLAC | SF_FORMAT_PCM_S8},    {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"au16", SF_FORMAT_AU | SF_FORMAT_PCM_16},       {"aufloat", SF_FORMAT_AU | SF_FORMAT_FLOAT},
        {"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},       {"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
        {"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16},
    };
    uint32_t signal = 0;
    for (const Format& f : formats)
        for (const int channels : {1, 2}) {
            // A new signal number for each file gives no two of them the same audio. The cut copy
            // below keeps two thirds of the bytes: a 644-byte mono 16-bit WAV is cut to 429.
            const std::vector<uint8_t> file = audioFile(f.format, channels, 48000, 300, signal++);
            seed(std::string(f.name) + (channels == 1 ? "_mono" : "_stereo"), file);
            // Cut short inside the samples, and inside the header.
            seed(std::string(f.name) + (channels == 1 ? "_mono" : "_stereo") + "_cut",
                 std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(file.size() * 2 / 3)));
        }
    const std::vector<uint8_t> wav = audioFile(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 400, 77);
    // 30 bytes end inside the format chunk, before the data chunk's header at offset 36.
    seed("wav16_cut_in_header", std::vector<uint8_t>(wav.begin(), wav.begin() + 30));
    // The sizes a WAV written into a pipe carries: ffmpeg's unknown size, 0, and sox's largest whole frames.
    for (const uint32_t unknown : {0xFFFFFFFFu, 0u, 0x7FFFF000u / 4u * 4u}) {
        std::vector<uint8_t> piped = wav;
        // Offsets 4 and 40 are the RIFF size and the data size of a plain 44-byte PCM header. They
        // hold only while no other chunk comes before the data, as in this file.
        put32At(piped, 4, unknown);
        put32At(piped, 40, unknown);
        seed("wav16_size_" + std::to_string(unknown), piped);
    }
    seed("wav16_no_frames", audioFile(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 48000, 0, 3));
    seed("flac_no_frames", audioFile(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 48000, 0, 3));
    seed("three_channels", audioFile(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3, 48000, 100, 4));
    // 8000 and 7999 Hz lie on either side of the rate limit that the design seeds probe with
    // rate_below.
    seed("rate_8000", audioFile(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 8000, 500, 5));
    seed("rate_7999", audioFile(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 7999, 100, 6));
    seed("rate_192000", audioFile(SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 2, 192000, 500, 7));
    // Longer than the job's blocks, so that blocks circulate between its threads.
    seed("wav16_long", audioFile(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 17000, 8));
    // Only the two leading choice bytes are written, with no audio after them.
    seed("empty", {});
    // The output of mt19937 is fixed by the C++ standard, so a constant seed gives the same noise
    // on every machine.
    std::mt19937 random(32);
    std::vector<uint8_t> noise(700);
    for (uint8_t& b : noise)
        b = static_cast<uint8_t>(random());
    seed("noise", noise);
}

// The plugin target: an instance, then events (plugin_events.h).
struct Events {
    // Each method appends one event and returns the object, so the order of the chained calls is
    // the order in which the target meets them.
    std::vector<uint8_t> bytes;
    Events(int channels, double rate) {
        bytes.push_back(static_cast<uint8_t>(channels - 1));
        fuzzcase::encodeRawDouble(bytes, rate);
    }
    // A control at a share of its range.
    Events& set(uint32_t id, double share) {
        // The share must lie between 0 and 1, and it is stored low byte first: 0.9 becomes 58981,
        // or 0xE665, written as 65 E6.
        const uint16_t u = static_cast<uint16_t>(share * 65535.0);
        bytes.insert(bytes.end(), {fuzzcase::kSetControl, static_cast<uint8_t>(id), 0,
                                   static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)});
        return *this;
    }
    // A control at one of the edge values (NaN 5, infinity 6).
    Events& edge(uint32_t id, uint8_t pick) {
        // The third byte is 2 where set() writes 0, and a single pick byte follows instead of two
        // value bytes.
        bytes.insert(bytes.end(), {fuzzcase::kSetControl, static_cast<uint8_t>(id), 2, pick});
        return *this;
    }
    // A block of whole settle blocks (1 to 8) of a sine, or of one value all along (NaN 3, infinity 4).
    Events& block(uint8_t settleBlocks, uint8_t value = 0xFF) {
        // One settle block is coded as 1, three as 9 and eight as 29. Descriptors for two channels
        // are written even for a mono instance, so the event has a fixed length of 7 bytes.
        bytes.insert(bytes.end(), {fuzzcase::kProcess, static_cast<uint8_t>(1 + 4 * (settleBlocks - 1)), 0});
        for (int c = 0; c < 2; ++c) {
            // 0xFF is the mark for a sine and so cannot be asked for as a value. The sine's second
            // byte is 50 on the first channel and 60 on the second, so the channels differ.
            if (value == 0xFF)
                bytes.insert(bytes.end(),
                             {static_cast<uint8_t>(1 | (15 << 3)), static_cast<uint8_t>(50 + 10 * c)});
            else
                bytes.insert(bytes.end(), {4, value});
        }
        return *this;
    }
    // The size byte 3 is one that block() cannot produce, since its values leave a remainder of 1
    // when divided by 4.
    Events& longest() {
        bytes.insert(bytes.end(), {fuzzcase::kProcess, 3, 1, 1 | (14 << 3), 55, 1 | (14 << 3), 60});
        return *this;
    }
    Events& empty() {
        bytes.insert(bytes.end(), {fuzzcase::kProcess, 0, 0, 0, 0});
        return *this;
    }
    // Meant for kinds that carry no further bytes. With kSetControl or kProcess, the bytes of the
    // next event would be taken as operands.
    Events& event(uint8_t kind) {
        bytes.push_back(kind);
        return *this;
    }
};

void writePluginSeeds(const std::string& dir) {
    using namespace zd::plugin;
    int index = 0;
    auto seed = [&](const std::string& name, const Events& e) {
        writeFile(dir + "/seed-" + std::to_string(index++) + "-" + name, e.bytes);
    };
    for (const int channels : {1, 2})
        for (const double rate : {44100.0, 48000.0, 96000.0}) {
            Events e(channels, rate);
            e.block(8).block(1).empty().block(3).event(fuzzcase::kReadMeters);
            seed("defaults_" + std::to_string(channels) + "_" + std::to_string(static_cast<int>(rate)), e);
        }
    // Every control to either end and back, a design between each, audio throughout.
    for (uint32_t id = 0; id < kControlCount; ++id) {
        // Even ids run in mono and odd ones in stereo, so each control is seen with one channel
        // count.
        Events e(id % 2 + 1, 48000.0);
        // At the low end a block runs between the change and the design; at the high end the
        // design follows at once. Both orders are covered, and the NaN and infinity steps below
        // repeat the pattern.
        e.block(2)
            .set(id, 0.0)
            .block(1)
            .event(fuzzcase::kDesign)
            .block(4)
            .set(id, 1.0)
            .event(fuzzcase::kDesign);
        e.block(4)
            .edge(id, 5)
            .block(1)
            .event(fuzzcase::kDesign)
            .block(2)
            .edge(id, 6)
            .event(fuzzcase::kDesign)
            .block(2);
        seed("control_" + std::to_string(id), e);
    }
    Events bypass(2, 48000.0);
    bypass.block(2).set(kEnabled, 0.0).block(8).block(8).set(kEnabled, 1.0).block(1).block(8).block(8);
    seed("bypass_both_ways", bypass);
    Events cycles(1, 44100.0);
    // The threshold changes without a design before the instance is deactivated, while the ratio
    // below gets its design first. Reactivation is thus met with a change still outstanding and
    // with one already designed.
    cycles.block(2).set(kThreshold, 0.2).event(fuzzcase::kDeactivate).event(fuzzcase::kActivate).block(2);
    cycles.set(kRatio, 0.9)
        .event(fuzzcase::kDesign)
        .event(fuzzcase::kDeactivate)
        .event(fuzzcase::kActivate)
        .block(4);
    seed("activation_cycles", cycles);
    Events crossfade(2, 48000.0);
    // Two single settle blocks follow the new design, so its first audio arrives in short calls
    // before a long one.
    crossfade.block(4).set(kMode, 1.0).event(fuzzcase::kDesign).block(1).block(1).block(8).set(kListen, 1.0);
    crossfade.event(fuzzcase::kDesign)
        .block(8)
        .set(kDelta, 1.0)
        .set(kListen, 0.0)
        .event(fuzzcase::kDesign)
        .block(8);
    seed("crossfades", crossfade);
    Events relative(2, 48000.0);
    // The threshold mode changes before any audio has run, the relative threshold only after two
    // long blocks.
    relative.set(kThresholdMode, 1.0).event(fuzzcase::kDesign).block(8).block(8).set(kRelative, 1.0);
    relative.event(fuzzcase::kDesign).block(8);
    seed("relative", relative);
    for (const uint8_t value : {0, 2, 3, 4, 6, 7}) {
        // Even values, infinity among them, run in mono and odd ones, such as NaN, in stereo. The
        // last block of the value comes right after the control is switched off, so it meets that
        // change too.
        Events e(value % 2 + 1, 48000.0);
        e.block(2).block(1, value).block(4).block(1, value).set(kEnabled, 0.0).block(1, value).block(8);
        seed("samples_" + std::to_string(value), e);
    }
    Events longest(2, 192000.0);
    longest.longest().set(kFrequency, 1.0).event(fuzzcase::kDesign).longest().longest();
    seed("longest_blocks", longest);
    Events rate(1, 8000.0);
    rate.block(2).set(kFrequency, 1.0).event(fuzzcase::kDesign).block(2);
    seed("rate_8000", rate);
}

// The stream target: channels, a rate, then events (stream_fuzzer.cpp), each followed by the byte that
// may reset the block meters.
struct StreamEvents {
    std::vector<uint8_t> bytes;
    // The rate is a selector byte, not hertz; the seed named for 192000 Hz passes 4.
    StreamEvents(int channels, uint8_t rate) : bytes{static_cast<uint8_t>(channels - 1), rate} {}
    // settleBlocks whole settle blocks of a sine (or of one value: NaN 2, infinity 3, 3.4e38 5), in a
    // layout: 0 16-bit, 1 float interleaved, 2 planar in place, 3 planar.
    StreamEvents& block(uint8_t settleBlocks, uint8_t layout, int value = -1) {
        bytes.insert(bytes.end(), {0, static_cast<uint8_t>(1 + 4 * (settleBlocks - 1))});
        // Any negative value means a sine. Otherwise the value sits above the low three bits, so
        // NaN, number 2, is stored as 4 | 2 << 3 = 20.
        for (int c = 0; c < 2; ++c)
            bytes.push_back(value < 0 ? static_cast<uint8_t>(1 | (15 << 3))
                                      : static_cast<uint8_t>(4 | (value << 3)));
        bytes.insert(bytes.end(), {layout, 0});
        return *this;
    }
    // Four times the frame count leaves the low two bits at 0, where block() leaves 1: 5 frames
    // are stored as 20 and 17 as 68. More than 63 would not fit in the byte. The closing 1 is the
    // meter byte, which the other events leave at 0.
    StreamEvents& odd(uint8_t frames, uint8_t layout) {
        bytes.insert(bytes.end(),
                     {0, static_cast<uint8_t>(4 * frames), 1 | (14 << 3), 1 | (14 << 3), layout, 1});
        return *this;
    }
    // A new path from settings; fade or not.
    StreamEvents& path(const DeessSettings& s, bool fade) {
        bytes.push_back(2);
        const std::vector<uint8_t> slots = fuzzcase::encodeSettings(s);
        bytes.insert(bytes.end(), slots.begin(), slots.end());
        bytes.insert(bytes.end(), {static_cast<uint8_t>(fade ? 1 : 0), 0});
        return *this;
    }
    // Every stream event ends with the meter byte, so even one without operands takes two bytes.
    StreamEvents& event(uint8_t kind) {
        bytes.insert(bytes.end(), {kind, 0});
        return *this;
    }
};

void writeStreamSeeds(const std::string& dir) {
    int index = 0;
    auto seed = [&](const std::string& name, const StreamEvents& e) {
        writeFile(dir + "/seed-" + std::to_string(index++) + "-" + name, e.bytes);
    };
    DeessSettings wide, unlinked, delta, relative, listen;
    deess_default_settings(&wide, 48000.0);
    // The copies are taken before any field is changed, so all five start from the same defaults.
    // Setting wide.mode earlier would put every path in wide mode.
    listen = relative = delta = unlinked = wide;
    wide.mode = DEESS_MODE_WIDE;
    unlinked.stereo = DEESS_STEREO_UNLINKED;
    delta.delta = 1;
    delta.stereo = DEESS_STEREO_SUMMED;
    relative.relative = 1;
    relative.thresholdDb = DEESS_RELATIVE_FLOOR_DB;
    listen.listen = 1;
    for (const int channels : {1, 2})
        for (uint8_t layout = 0; layout < 4; ++layout) {
            StreamEvents e(channels, 1);
            e.block(2, layout).odd(5, layout).path(wide, true).block(1, layout).block(8, layout);
            // Only 17 frames separate the path for delta from the one for relative, so two fading
            // changes follow each other closely. The unlinked path is the one that comes in
            // without a fade.
            e.path(unlinked, false).block(3, layout).path(delta, true).odd(17, layout).path(relative, true);
            e.block(8, layout)
                .event(4)
                .event(5)
                .event(3)
                .block(1, layout)
                .path(listen, true)
                .block(4, layout);
            seed("paths_" + std::to_string(channels) + "_layout" + std::to_string(layout), e);
        }
    for (const int value : {2, 3, 5}) {
        StreamEvents e(2, 0);
        // The value is fed through layouts 3, 2 and 1 in turn, with a fading path change after its
        // first use and ordinary sine blocks at both ends.
        e.block(1, 3).block(2, 3, value).path(wide, true).block(1, 2, value).block(4, 1, value).block(2, 3);
        seed("samples_" + std::to_string(value), e);
    }
    StreamEvents rates(1, 4);
    rates.block(8, 1).event(4).odd(3, 1).event(5);
    seed("rate_192000", rates);
}

} // namespace

// The corpus directory must already contain engine, strings, design, settings, job, plugin and
// stream; the first missing one ends the run. A wrong number of arguments returns 2.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_seeds <corpus directory>\n");
        return 2;
    }
    const std::string root = argv[1];
    // The row's position is passed to engineSeed as the index, so new rows belong at the end: one
    // inserted earlier changes the signal and table seed of all that follow.
    const EngineSeed engine[] = {
        {"mono_1ch_16bit", false, 0, 0, 256, 1, 0, false},
        {"mono_1ch_float", false, 0, 1, 256, 1, 0, false},
        {"mono_2ch_16bit", false, 1, 0, 256, 2, 0, false},
        {"mono_2ch_float", false, 1, 1, 256, 2, 0, false},
        {"stereo_1ch_16bit", true, 0, 0, 256, 1, 0, false},
        {"stereo_1ch_float", true, 0, 1, 256, 1, 0, false},
        {"stereo_2ch_16bit", true, 1, 0, 256, 2, 0, false},
        {"stereo_2ch_float", true, 1, 1, 256, 2, 0, false},
        {"mono_listen", false, 1, 0, 300, 1, 0, true},
        {"stereo_listen", true, 1, 1, 300, 1, 0, true},
        {"stereo_in_place", true, 1, 0, 128, 1, 2, false},
        {"mono_backwards", false, 1, 1, 100, -1, 0, false},
        {"stereo_stride_0", true, 1, 0, 50, 0, 0, false},
        {"stereo_nan_split_16bit", true, 1, 0, 64, 1, 4, false},
        {"mono_nan_listen_float", false, 0, 1, 64, 1, 8, false},
        {"unknown_format", true, 1, 2, 64, 1, 0, false},
        {"no_frames", false, 0, 0, 0, 1, 0, false},
        {"negative_frames", true, 1, 1, 5, 1, 16, false},
        {"channel_count_0", false, 2, 0, 64, 1, 0, false},
        {"channel_count_3", true, 3, 1, 64, 1, 0, false},
        {"channel_count_minus_1", true, 4, 0, 64, 1, 0, false},
        {"longest_block", true, 1, 1, 1024, 1, 0, false},
    };
    uint32_t index = 0;
    for (const EngineSeed& s : engine)
        writeFile(root + "/engine/seed-" + s.name, engineSeed(s, index++));

    // One step of each string operation, at each capacity in turn, then a few longer random sequences.
    for (uint64_t op = 0; op < 53; ++op) {
        // The first byte picks the capacity: op 0, 1, 2 and 3 select 0, 1, 4 and 31, and op 4
        // starts over. Eight bytes of the operation number follow, lowest first, then 24 operand
        // bytes.
        std::vector<uint8_t> bytes = {static_cast<uint8_t>(op % 4)};
        for (int i = 0; i < 8; ++i)
            bytes.push_back(static_cast<uint8_t>(op >> (8 * i)));
        for (int i = 0; i < 24; ++i)
            bytes.push_back(static_cast<uint8_t>(i * 37 + op));
        char name[32];
        std::snprintf(name, sizeof name, "seed-op%02u", static_cast<unsigned>(op));
        writeFile(root + "/strings/" + name, bytes);
    }
    std::mt19937 random(9);
    for (int k = 0; k < 4; ++k) {
        // k is also the capacity choice, so each of the four capacities gets one sequence of 600
        // random bytes.
        std::vector<uint8_t> bytes = {static_cast<uint8_t>(k)};
        for (int i = 0; i < 600; ++i)
            bytes.push_back(static_cast<uint8_t>(random()));
        writeFile(root + "/strings/seed-sequence" + std::to_string(k), bytes);
    }
    writeDesignSeeds(root + "/design");
    writeSettingsSeeds(root + "/settings");
    writeJobSeeds(root + "/job");
    writePluginSeeds(root + "/plugin");
    writeStreamSeeds(root + "/stream");
    return 0;
}
