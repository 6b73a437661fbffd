// libsndfile decides what a container can hold (sf_format_check); this file only orders the candidates
// from the one asked for outwards, so that the encoding chosen is the nearest that container holds.
#include "output_format.h"

#include <sndfile.h>

#include <cctype>
#include <vector>

namespace deess {
namespace {

constexpr Container kContainers[] = {{"wav", SF_FORMAT_WAV, {".wav", nullptr, nullptr}},
                                     {"flac", SF_FORMAT_FLAC, {".flac", nullptr, nullptr}},
                                     {"aiff", SF_FORMAT_AIFF, {".aiff", ".aif", nullptr}},
                                     {"ogg", SF_FORMAT_OGG, {".ogg", nullptr, nullptr}},
                                     {"au", SF_FORMAT_AU, {".au", nullptr, nullptr}}};

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The extension with its dot, or "".
std::string extensionOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= start) return "";
    return path.substr(dot);
}

// What an encoding is to the ear of this tool: integer PCM of some width, float, or a lossy code.
struct Wanted {
    int bits; // 8, 16, 24, 32; 0 for float
};

// The candidates, nearest first: the same kind at the next wider width, then narrower, then float (or
// integer for float), then the lossy codes, which hold anything.
std::vector<int> candidates(Wanted w) {
    switch (w.bits) {
    case 8:
        return {SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16,
                SF_FORMAT_PCM_24, SF_FORMAT_FLOAT,  SF_FORMAT_VORBIS};
    case 16:
        return {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT, SF_FORMAT_VORBIS};
    case 24:
        return {SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT, SF_FORMAT_PCM_16, SF_FORMAT_VORBIS};
    case 32:
        return {SF_FORMAT_PCM_32, SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_VORBIS};
    default:
        return {SF_FORMAT_FLOAT,  SF_FORMAT_DOUBLE, SF_FORMAT_PCM_32,
                SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_VORBIS};
    }
}

Wanted wantedOf(int subformat) {
    switch (subformat) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return {8};
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return {16};
    case SF_FORMAT_PCM_24:
        return {24};
    case SF_FORMAT_PCM_32:
        return {32};
    default:
        return {0}; // float, double, and the lossy codes, which decode to float
    }
}

std::string subName(int subformat) {
    SF_FORMAT_INFO info{};
    info.format = subformat;
    return sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 ? info.name : "?";
}

std::string majorName(int major) {
    SF_FORMAT_INFO info{};
    info.format = major;
    return sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 ? info.name : "?";
}

// An encoding as a note names it: "16-bit", "32-bit float", "Vorbis".
std::string shortName(int subformat) {
    switch (subformat) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return "8-bit";
    case SF_FORMAT_PCM_16:
        return "16-bit";
    case SF_FORMAT_PCM_24:
        return "24-bit";
    case SF_FORMAT_PCM_32:
        return "32-bit";
    case SF_FORMAT_FLOAT:
        return "32-bit float";
    case SF_FORMAT_DOUBLE:
        return "64-bit float";
    case SF_FORMAT_VORBIS:
        return "Vorbis";
    default:
        return subName(subformat);
    }
}

std::string containerName(int major) {
    for (const Container& c : kContainers)
        if (c.major == major) {
            std::string name = c.name;
            for (char& ch : name)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            return name == "OGG" ? "Ogg" : name;
        }
    return majorName(major);
}

} // namespace

const Container* containers(int& count) {
    count = static_cast<int>(sizeof kContainers / sizeof kContainers[0]);
    return kContainers;
}

const Container* containerByName(const std::string& name) {
    for (const Container& c : kContainers)
        if (lower(name) == c.name) return &c;
    return nullptr;
}

const Container* containerByExtension(const std::string& path) {
    const std::string ext = lower(extensionOf(path));
    if (ext.empty()) return nullptr;
    for (const Container& c : kContainers)
        for (const char* e : c.extensions)
            if (e && ext == e) return &c;
    return nullptr;
}

bool hasExtension(const std::string& path) { return !extensionOf(path).empty(); }

std::string withExtension(const std::string& path, const Container& container) {
    const std::string ext = extensionOf(path);
    return path.substr(0, path.size() - ext.size()) + container.extensions[0];
}

std::string containerNames() {
    std::string names;
    for (const Container& c : kContainers)
        names += std::string(names.empty() ? "" : ", ") + c.name;
    return names;
}

std::string extensionNames() {
    std::string names;
    for (const Container& c : kContainers)
        for (const char* e : c.extensions)
            if (e) names += std::string(names.empty() ? "" : ", ") + e;
    return names;
}

int outputFormat(int majorFormat, int inputFormat, int bits, bool floatSamples, int channels, int rate,
                 std::string& note) {
    note.clear();
    const int inputSub = inputFormat & SF_FORMAT_SUBMASK;
    const bool asked = bits != 0 || floatSamples;
    const Wanted wanted = floatSamples ? Wanted{0} : bits ? Wanted{bits} : wantedOf(inputSub);
    std::vector<int> order = candidates(wanted);
    // Without a request the input's own encoding comes first (8-bit unsigned, mu-law, double...).
    if (!asked) order.insert(order.begin(), inputSub);
    SF_INFO probe{};
    probe.channels = channels;
    probe.samplerate = rate;
    for (int sub : order) {
        probe.format = majorFormat | sub;
        if (!sf_format_check(&probe)) continue;
        if (sub != order.front()) {
            const std::string was = floatSamples ? "32-bit float"
                                    : bits       ? std::to_string(bits) + "-bit"
                                                 : shortName(inputSub);
            note =
                containerName(majorFormat) + " cannot hold " + was + " samples: written as " + shortName(sub);
        }
        return probe.format;
    }
    return 0;
}

std::string describeFormat(int format) {
    return majorName(format & SF_FORMAT_TYPEMASK) + ", " + subName(format & SF_FORMAT_SUBMASK);
}

} // namespace deess
