// Compile-time settings of one member of the family, checked against the compiler's own flags.
// Every setting comes from the member's build definition; nothing here is chosen at run time.
#pragma once

#define ZD_PROFILE_SSE2 1    // double and single precision on SSE2
#define ZD_PROFILE_X87_SSE 2 // double precision on the x87 unit, single precision on SSE
#define ZD_PROFILE_X87 3     // everything on the x87 unit, no SSE, no conditional moves

#define ZD_SCOPE_NONE 0    // MXCSR left alone
#define ZD_SCOPE_FTZ 1     // flush-to-zero during each call
#define ZD_SCOPE_FTZ_DAZ 2 // flush-to-zero, and denormals-are-zero where the load-time probe found it

#if !defined(ZD_PROFILE) || !defined(ZD_BIAS) || !defined(ZD_SCOPE) || !defined(ZD_DAZ_PROBE) ||             \
    !defined(ZD_HELD_PRECISION)
#error "a member needs ZD_PROFILE, ZD_BIAS, ZD_SCOPE, ZD_DAZ_PROBE and ZD_HELD_PRECISION"
#endif

// Fast-math reorders, contracts and drops the special cases that fix every output bit.
#if defined(__FAST_MATH__) || __FINITE_MATH_ONLY__
#error "the engine must not be built with -ffast-math or -ffinite-math-only"
#endif

// ZD_X86_64 comes from the build definition of the one x86-64 member; every other member is 32-bit x86.
#if defined(ZD_X86_64) && ZD_X86_64
#if !defined(__x86_64__) || defined(__ILP32__)
#error "an x86-64 member needs the 64-bit x86 ABI (-m64)"
#endif
#if ZD_PROFILE != ZD_PROFILE_SSE2
#error "an x86-64 member computes on SSE2, the architecture's own floating-point unit"
#endif
#elif !defined(__i386__)
#error "the engine is built for 32-bit x86 (and x86-64 for its one 64-bit member) only"
#endif

#if ZD_PROFILE == ZD_PROFILE_SSE2
#if !defined(__SSE2_MATH__)
#error "the SSE2 profile needs -msse2 -mfpmath=sse"
#endif
#elif ZD_PROFILE == ZD_PROFILE_X87_SSE
#if !defined(__SSE_MATH__) || defined(__SSE2_MATH__) || defined(__SSE2__)
#error "the x87-with-SSE profile needs SSE for single precision and no SSE2 (-march=pentium3 -mfpmath=sse)"
#endif
#elif ZD_PROFILE == ZD_PROFILE_X87
#if defined(__SSE__) || defined(__SSE_MATH__) || defined(__i686__)
#error "the x87 profile allows neither SSE nor conditional moves (-march=pentium -mno-sse -mfpmath=387)"
#endif
#else
#error "unknown ZD_PROFILE"
#endif

#if ZD_SCOPE != ZD_SCOPE_NONE && ZD_SCOPE != ZD_SCOPE_FTZ && ZD_SCOPE != ZD_SCOPE_FTZ_DAZ
#error "unknown ZD_SCOPE"
#endif
#if ZD_SCOPE != ZD_SCOPE_NONE && ZD_PROFILE == ZD_PROFILE_X87
#error "the flush-to-zero scope needs MXCSR, which the x87 profile does not use"
#endif
#if ZD_DAZ_PROBE != (ZD_SCOPE == ZD_SCOPE_FTZ_DAZ)
#error "the denormals-are-zero probe goes exactly with the FTZ and DAZ scope"
#endif
#if ZD_HELD_PRECISION && ZD_PROFILE != ZD_PROFILE_X87
#error "only the x87 profile can hold intermediates at working precision"
#endif
#if (ZD_BIAS != 0 && ZD_BIAS != 1) || (ZD_HELD_PRECISION != 0 && ZD_HELD_PRECISION != 1)
#error "ZD_BIAS and ZD_HELD_PRECISION are 0 or 1"
#endif
#if defined(ZD_X86_64) && ZD_X86_64 != 0 && ZD_X86_64 != 1
#error "ZD_X86_64 is 0 or 1"
#endif
#if !ZD_BIAS && ZD_PROFILE != ZD_PROFILE_SSE2
#error "the x87 unit is outside flush-to-zero, so a member using it must have the bias"
#endif

// The x87 unit does the double-precision arithmetic.
#define ZD_X87_DOUBLE (ZD_PROFILE != ZD_PROFILE_SSE2)
// Single-precision results may sit in x87 registers with extra precision.
#define ZD_X87_SINGLE (ZD_PROFILE == ZD_PROFILE_X87)
