/*
 * Turns a list of entries into a flat byte record and back. Both directions build words by shifts,
 * so the bytes do not depend on the machine's own order. decode tests size, magic, version, count
 * and checksum in turn before it fills the list.
 */
#include "clap_state.h"

#include <cstring>

namespace zd::clap_state {
namespace {

constexpr unsigned char kMagic[4] = {'Z', 'D', 'd', 's'};

void put(std::vector<unsigned char>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
// Each byte is widened before its shift, since p[3] << 24 as an int could reach the sign bit.
uint32_t get(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// FNV-1a: enough to tell a damaged record from a whole one; no one forges a de-esser's settings.
uint32_t checksum(const unsigned char* p, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

} // namespace

std::vector<unsigned char> encode(const std::vector<Entry>& entries) {
    std::vector<unsigned char> b(kMagic, kMagic + 4);
    put(b, kVersion);
    put(b, static_cast<uint32_t>(entries.size()));
    for (const Entry& e : entries) {
        uint32_t bits;
        std::memcpy(&bits, &e.value, 4);
        put(b, e.id);
        put(b, bits);
    }
    // The sum is taken before put appends it, so it covers just the bytes ahead of it.
    put(b, checksum(b.data(), b.size()));
    return b;
}

bool decode(const unsigned char* bytes, size_t size, std::vector<Entry>& entries) {
    // Cleared first, so a refused record leaves the list empty.
    entries.clear();
    if (bytes == nullptr || size < 16 || size > kMaxBytes) return false;
    if (std::memcmp(bytes, kMagic, 4) != 0 || get(bytes + 4) != kVersion) return false;
    const uint32_t count = get(bytes + 8);
    // The bound, 510 entries, is tested before the multiplication so that a huge count cannot wrap
    // a 32-bit size_t. Two entries need 16 + 16 = 32 bytes.
    if (count > (kMaxBytes - 16) / 8 || size != 16 + 8 * static_cast<size_t>(count)) return false;
    if (get(bytes + size - 4) != checksum(bytes, size - 4)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* p = bytes + 12 + 8 * static_cast<size_t>(i);
        const uint32_t bits = get(p + 4);
        Entry e;
        e.id = get(p);
        std::memcpy(&e.value, &bits, 4);
        entries.push_back(e);
    }
    return true;
}

} // namespace zd::clap_state
