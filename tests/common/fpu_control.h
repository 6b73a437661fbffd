// The calling thread's floating-point control registers, read and set by the tests around a call:
// MXCSR of the SSE unit and the x87 control word.
#pragma once

#include <cstdint>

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
