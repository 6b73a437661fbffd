// Replaces the C allocator's entry points for the whole process, so that a host test can count the calls
// a plugin makes where it must make none. Include it in exactly one source file of a program, which
// defines countAllocatorCall(): called before every malloc, calloc, realloc, free and aligned allocation,
// on whatever thread makes it. glibc only (its __libc_ functions do the work); the program must export
// these symbols (-rdynamic) so that a plugin it loads calls them.
#pragma once

#include <cstddef>

void countAllocatorCall();

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t n) {
    countAllocatorCall();
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    countAllocatorCall();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
    countAllocatorCall();
    return __libc_realloc(p, n);
}
void free(void* p) {
    countAllocatorCall();
    __libc_free(p);
}
void* memalign(size_t alignment, size_t n) {
    countAllocatorCall();
    return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) {
    countAllocatorCall();
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
    countAllocatorCall();
    *out = __libc_memalign(alignment, n);
    return *out != nullptr ? 0 : 12;
}
}
