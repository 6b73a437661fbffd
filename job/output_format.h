// The container and encoding an output is written in: the container --type names, else the one a file's
// extension names, else the input's; the encoding -b/--bits or --float asks for, else the input's; and
// where the container cannot hold that encoding, the nearest it holds, said in one line.
#pragma once

#include <string>

namespace deess {

struct Container {
    const char* name;          // as --type takes it
    int major;                 // SF_FORMAT_*
    const char* extensions[3]; // lower case, with the dot; the first is the one new names get
};

// Every container the tool writes by name, in the order --help lists them.
const Container* containers(int& count);
const Container* containerByName(const std::string& name);
// By the path's extension (any case); nullptr when the path has none or an unknown one.
const Container* containerByExtension(const std::string& path);
// Whether the path's last component has an extension (a dot not at its start).
bool hasExtension(const std::string& path);
// The path with its extension replaced by (or given) the container's first.
std::string withExtension(const std::string& path, const Container& container);
// "wav, flac, aiff, ogg, au" and ".wav, .flac, .aiff, .aif, .ogg, .au", for messages and --help.
std::string containerNames();
std::string extensionNames();

// The libsndfile format of an output: majorFormat's container with the encoding asked for (bits 16, 24
// or 32, or floatSamples; neither: the input's encoding inputFormat), or the nearest the container
// holds. note says, when the encoding had to change, what was written instead; "" otherwise.
int outputFormat(int majorFormat, int inputFormat, int bits, bool floatSamples, int channels, int rate,
                 std::string& note);

// "WAV, Signed 16 bit PCM": a format as people read it.
std::string describeFormat(int format);

} // namespace deess
