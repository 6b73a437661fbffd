// The four memory routines GCC expects of a freestanding environment (it emits calls to them for struct
// copies and zero fills), for DLLs linked without a C runtime. Built without loop-to-library-call rewriting,
// which would make each of them call itself.
#include <cstddef>
#include <cstdint>

extern "C" {

void* memset(void* dst, int value, size_t count) {
    unsigned char* d = static_cast<unsigned char*>(dst);
    for (size_t i = 0; i < count; ++i)
        d[i] = static_cast<unsigned char>(value);
    return dst;
}

void* memcpy(void* __restrict dst, const void* __restrict src, size_t count) {
    unsigned char* d = static_cast<unsigned char*>(dst);
    const unsigned char* s = static_cast<const unsigned char*>(src);
    for (size_t i = 0; i < count; ++i)
        d[i] = s[i];
    return dst;
}

void* memmove(void* dst, const void* src, size_t count) {
    unsigned char* d = static_cast<unsigned char*>(dst);
    const unsigned char* s = static_cast<const unsigned char*>(src);
    // Copies upwards when the destination starts below the source, so overlapping bytes are read first.
    if (reinterpret_cast<uintptr_t>(d) < reinterpret_cast<uintptr_t>(s))
        for (size_t i = 0; i < count; ++i)
            d[i] = s[i];
    else
        for (size_t i = count; i > 0; --i)
            d[i - 1] = s[i - 1];
    return dst;
}

int memcmp(const void* a, const void* b, size_t count) {
    const unsigned char* p = static_cast<const unsigned char*>(a);
    const unsigned char* q = static_cast<const unsigned char*>(b);
    for (size_t i = 0; i < count; ++i)
        if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
    return 0;
}

} // extern "C"
