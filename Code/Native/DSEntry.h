// What both engine source files need around their frame loops: the export attribute, and the opening of
// the call (mode scope, frame count, coefficients) in the order a host may rely on.
#pragma once

#include "DSChain.h"
#include "DSFloatMode.h"

#if defined(_WIN32)
// The Windows export tables come from the .def files, with fixed ordinals.
#define DS_EXPORT extern "C"
#else
#define DS_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace ds {

inline bool isKnownFormat(int32_t format) {
    return format == kSampleFormatInt16 || format == kSampleFormatFloat32;
}

} // namespace ds

// Each source file defines one probe of its own, constructed at load.
#if ZD_DAZ_PROBE
#define DS_DEFINE_PROBE static const ds::DAZChecker GDAZChecker
#define DS_DAZ_ALLOWED GDAZChecker.supported()
#else
#define DS_DEFINE_PROBE static_assert(true)
#define DS_DAZ_ALLOWED false
#endif

// Opens the mode scope before anything else happens in the call; it closes when the function returns.
#if ZD_SCOPE != ZD_SCOPE_NONE
#define DS_OPEN_MODE_SCOPE const ds::FloatModeScope floatModeScope((ZD_SCOPE == ZD_SCOPE_FTZ_DAZ) && DS_DAZ_ALLOWED)
#else
#define DS_OPEN_MODE_SCOPE static_assert(true)
#endif
