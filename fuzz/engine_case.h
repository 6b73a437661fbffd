// The layout of one engine fuzz input: a fixed header of raw words (call shape, floating-point control
// words, the whole parameter block and state block), then sample bytes. Short inputs read as zeros. The
// seed writer and the fuzz target share it, so the committed seeds decode as they were written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzzcase {

struct Header {
    uint8_t
        flags; // bit 0: DSSproc; bit 1: outputs are the inputs; bits 2-3: NaN probe; bit 4: negative frames
    uint8_t channelChoice; // 0: 1, 1: 2, 2: 0, 3: 3, 4: -1, other: rawChannelCount
    uint8_t formatChoice;  // 0: 16-bit, 1: float, other: rawFormat
    uint8_t tableMode; // 0: the gains given by tableSeed's curve, 1: raw random words, 2: one word everywhere
    int8_t strides[4]; // input 0, input 1, output 0, output 1; folded into -4 to 4
    uint16_t frames;   // folded into 0 to 1024
    uint16_t tableOffset; // folded into 0 to 4096
    int32_t rawChannelCount;
    int32_t rawFormat;
    uint32_t mxcsr; // rounding, flush-to-zero, denormals-are-zero and status bits; exceptions stay masked
    uint16_t x87Control; // precision and rounding bits; exceptions stay masked
    uint16_t reserved;
    uint32_t tableSeed;
    uint32_t params[30];
    uint32_t state[23];
};
static_assert(sizeof(Header) == 244);

enum NanProbe : uint8_t { kNoProbe = 0, kSplitNaN = 1, kListenNaN = 2 };

inline Header readHeader(const uint8_t* data, size_t size) {
    Header h;
    std::memset(&h, 0, sizeof h);
    std::memcpy(&h, data, size < sizeof h ? size : sizeof h);
    return h;
}

inline int32_t channelCount(const Header& h) {
    static const int32_t counts[] = {1, 2, 0, 3, -1};
    return h.channelChoice < 5 ? counts[h.channelChoice] : h.rawChannelCount;
}
inline int32_t format(const Header& h) {
    return h.formatChoice == 0 ? 3 : h.formatChoice == 1 ? 1 : h.rawFormat;
}
inline int32_t frameCount(const Header& h) {
    const int32_t n = h.frames % 1025;
    return (h.flags & 16) ? -n : n;
}
inline int32_t stride(const Header& h, int which) { return h.strides[which] % 5; }
inline int32_t tableOffset(const Header& h) { return h.tableOffset % 4097; }

} // namespace fuzzcase
