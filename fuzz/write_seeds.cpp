// Writes the committed seed corpora from the test cases: engine calls on every path of both entry points
// with the host's own parameters and test signal, the edges of the call contract, and one short string
// sequence per string operation. Usage: write_seeds <fuzz/corpus>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine_case.h"
#include "robust_host.h"

namespace {

// Replaces the whole file, and ends the program with status 1 on a failed open or short write.
// fopen creates no directories, so engine and strings must already exist under the corpus root.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fclose(f);
}

struct EngineSeed {
    const char* name;
    bool stereo;
    // These are the header's selector codes, not counts or formats: channelChoice 1 means two
    // channels, and formatChoice 2 selects rawFormat, which engineSeed leaves at 0.
    uint8_t channelChoice, formatChoice;
    uint16_t frames;
    int8_t stride;
    // Combined into the header's flags: 2 is in place, 4 and 8 are the two NaN probes, 16 makes
    // the frame count negative.
    uint8_t extraFlags;
    bool listen;
};

std::vector<uint8_t> engineSeed(const EngineSeed& s, uint32_t index) {
    fuzzcase::Header h;
    // Fields not set below stay zero, tableMode among them, so the target builds the smooth gain
    // curve from tableSeed.
    std::memset(&h, 0, sizeof h);
    h.flags = static_cast<uint8_t>((s.stereo ? 1 : 0) | s.extraFlags);
    h.channelChoice = s.channelChoice;
    h.formatChoice = s.formatChoice;
    h.frames = s.frames;
    for (int8_t& st : h.strides)
        st = s.stride;
    h.tableOffset = static_cast<uint16_t>(index % 3 == 0 ? 100 : 0);
    // The usual start-up values of both control words; the target's masks leave them as they are.
    h.mxcsr = 0x1F80;
    h.x87Control = 0x037F;
    h.tableSeed = 64 + index;
    testdesign::Settings settings = testdesign::defaultSettings();
    settings.listen = s.listen;
    const ProcessParams p = testdesign::design(settings).params;
    std::memcpy(h.params, &p, sizeof p);
    const ProcessState st = testdesign::freshState();
    std::memcpy(h.state, &st, sizeof st);
    std::vector<uint8_t> bytes(sizeof h);
    std::memcpy(bytes.data(), &h, sizeof h);
    // 64 frames of the test signal, in the call's format, read cyclically by the target.
    for (int i = 0; i < 64; ++i) {
        const double v = robust::testSignal(index, i % 2, i / 2);
        if (s.formatChoice == 1) {
            const float f = static_cast<float>(v);
            const uint8_t* b = reinterpret_cast<const uint8_t*>(&f);
            bytes.insert(bytes.end(), b, b + 4);
        } else {
            // Scaling 1.0 would give 32768, one more than int16_t holds, so values above 0.99997
            // become 32767. The rest is truncated towards zero: 0.5 gives 16384. Every
            // formatChoice but 1 takes this branch, the unknown format included.
            const int16_t q = static_cast<int16_t>(v > 0.99997 ? 32767 : v < -1.0 ? -32768 : v * 32768.0);
            const uint8_t* b = reinterpret_cast<const uint8_t*>(&q);
            bytes.insert(bytes.end(), b, b + 2);
        }
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_seeds <corpus directory>\n");
        return 2;
    }
    const std::string root = argv[1];
    // A row's position becomes the index in engineSeed, which sets the table offset, table seed
    // and test signal, so a row inserted in the middle changes the seeds after it.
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
        // The first byte picks the capacity, the next eight hold op with its lowest byte first,
        // and 24 varied bytes follow. For op 6 the first byte is 2, which selects capacity 4.
        std::vector<uint8_t> bytes = {static_cast<uint8_t>(op % 4)};
        for (int i = 0; i < 8; ++i)
            bytes.push_back(static_cast<uint8_t>(op >> (8 * i)));
        for (int i = 0; i < 24; ++i)
            bytes.push_back(static_cast<uint8_t>(i * 37 + op));
        char name[32];
        std::snprintf(name, sizeof name, "seed-op%02u", static_cast<unsigned>(op));
        writeFile(root + "/strings/" + name, bytes);
    }
    // The fixed seed makes each run write the same files. One generator serves all four, so a
    // change of length alters the later ones.
    std::mt19937 random(9);
    for (int k = 0; k < 4; ++k) {
        std::vector<uint8_t> bytes = {static_cast<uint8_t>(k)};
        for (int i = 0; i < 600; ++i)
            bytes.push_back(static_cast<uint8_t>(random()));
        writeFile(root + "/strings/seed-sequence" + std::to_string(k), bytes);
    }
    return 0;
}
