// The per-call floating-point mode scope and the load-time denormals-are-zero probe.
// MXCSR changes only between the scope's opening and closing, only by setting bits, and the caller's exact
// value comes back on every exit; the x87 control word is never touched here.
#pragma once

#include <cstdint>

#include "DSConfig.h"

namespace ds {

inline constexpr uint32_t kMxcsrFlushToZero = 0x8000;
inline constexpr uint32_t kMxcsrDenormalsAreZero = 0x0040;
inline constexpr unsigned kFxsaveAreaSize = 512;
inline constexpr unsigned kMxcsrMaskOffset = 28;

// Decides from an FXSAVE image: MXCSR_MASK bit 6 set means the processor accepts DAZ. A zero mask comes
// from processors that predate the field, which lack DAZ.
inline bool dazSupportedByImage(const unsigned char* image) {
    const uint32_t mask = uint32_t{image[kMxcsrMaskOffset]} | uint32_t{image[kMxcsrMaskOffset + 1]} << 8 |
                          uint32_t{image[kMxcsrMaskOffset + 2]} << 16 |
                          uint32_t{image[kMxcsrMaskOffset + 3]} << 24;
    return (mask & kMxcsrDenormalsAreZero) != 0;
}

// One per engine source file, constructed when the library loads and read-only afterwards. The empty form,
// for members without the probe, runs nothing at load and never allows DAZ.
template <bool kProbe> class DAZProbe {
public:
    DAZProbe() {
        supported_ = false;
        // FXSAVE needs 16-byte alignment and leaves reserved bytes as they were, so the area starts zeroed.
        alignas(16) unsigned char area[kFxsaveAreaSize];
        for (unsigned i = 0; i < kFxsaveAreaSize; ++i)
            area[i] = 0;
        __asm__ volatile("fxsave %0" : "+m"(area));
        if (dazSupportedByImage(area)) supported_ = true;
    }
    bool supported() const { return supported_; }

private:
    bool supported_;
};

template <> class DAZProbe<false> {
public:
    constexpr bool supported() const { return false; }
};

using DAZChecker = DAZProbe<true>;

inline uint32_t readMxcsr() {
    uint32_t v;
    __asm__ volatile("stmxcsr %0" : "=m"(v) : : "memory");
    return v;
}

inline void writeMxcsr(uint32_t v) { __asm__ volatile("ldmxcsr %0" : : "m"(v) : "memory"); }

// Sets flush-to-zero (and denormals-are-zero where allowed) for the lifetime of the object, then restores
// the saved register exactly, status flags included. The empty form, for members without the scope,
// leaves MXCSR alone.
template <int kScope> class FloatModeScope {
public:
    explicit FloatModeScope(bool denormalsAreZero) : saved_(readMxcsr()) {
        writeMxcsr(saved_ | kMxcsrFlushToZero | (denormalsAreZero ? kMxcsrDenormalsAreZero : 0));
    }
    ~FloatModeScope() { writeMxcsr(saved_); }
    FloatModeScope(const FloatModeScope&) = delete;
    FloatModeScope& operator=(const FloatModeScope&) = delete;

private:
    const uint32_t saved_;
};

template <> class FloatModeScope<ZD_SCOPE_NONE> {
public:
    explicit FloatModeScope(bool) {}
    FloatModeScope(const FloatModeScope&) = delete;
    FloatModeScope& operator=(const FloatModeScope&) = delete;
};

} // namespace ds
