// The CLAP plugins' saved state: every parameter a host may set, by its id, with the value's exact bits,
// in a small versioned record. Decoding checks everything before anything is used, so that a damaged or
// foreign stream is refused whole. Pure functions, no allocation beyond the caller's vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zd::clap_state {

// The record: "ZDds", version, count, count x (parameter id, value bits), a checksum of all before it;
// every word little-endian. Version 1 is this layout; a later version may append words to an entry or
// fields after the list, never change these, and is refused by a release that does not know it.
constexpr uint32_t kVersion = 1;
constexpr size_t kMaxBytes = 4096; // far above any state of this plugin: a longer stream is not ours

struct Entry {
    uint32_t id;
    float value;
};

std::vector<unsigned char> encode(const std::vector<Entry>& entries);

// False for anything but a whole record of a version this release reads: wrong magic or version, a
// length that is not the count's, a checksum that does not match. The entries are not checked against
// the plugin's parameters; the caller does that.
bool decode(const unsigned char* bytes, size_t size, std::vector<Entry>& entries);

} // namespace zd::clap_state
