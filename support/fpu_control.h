// The calling thread's floating-point control registers, read and set by the tests around a call:
// MXCSR of the SSE unit and the x87 control word; and the processor's own FXSAVE image, from which the
// tests learn its denormals-are-zero support independently of the engine's probe.
#pragma once

#include <cstdint>
#include <cstring>

inline uint32_t readMxcsr() {
    uint32_t v;
    __asm__ volatile("stmxcsr %0" : "=m"(v) : : "memory");
    return v;
}
inline void writeMxcsr(uint32_t v) { __asm__ volatile("ldmxcsr %0" : : "m"(v) : "memory"); }
inline uint16_t readX87Control() {
    uint16_t v;
    __asm__ volatile("fnstcw %0" : "=m"(v) : : "memory");
    return v;
}
inline void writeX87Control(uint16_t v) { __asm__ volatile("fldcw %0" : : "m"(v) : "memory"); }

// x87 precision control (bits 8 and 9) with all exceptions masked and rounding to nearest: 53 bits is a
// Windows thread's usual setting, 64 bits a Linux thread's.
inline constexpr uint16_t kX87Control53 = 0x027F, kX87Control64 = 0x037F;

// FXSAVE of the calling thread: a zeroed, 16-byte-aligned 512-byte area.
struct FxsaveImage {
    alignas(16) unsigned char bytes[512];
};
inline FxsaveImage fxsave() {
    FxsaveImage image;
    std::memset(image.bytes, 0, sizeof image.bytes);
    __asm__ volatile("fxsave %0" : "+m"(image.bytes) : : "memory");
    return image;
}
// MXCSR_MASK: the little-endian word at byte 28. Zero (a processor older than the field) means no DAZ.
inline uint32_t mxcsrMask(const FxsaveImage& image) {
    uint32_t mask;
    std::memcpy(&mask, image.bytes + 28, sizeof mask);
    return mask;
}
inline bool processorHasDaz() { return (mxcsrMask(fxsave()) & 0x0040) != 0; }
