// What both engine source files need around their frame loops: the export attribute, and the opening of
// the call (mode scope, frame count, coefficients, format check) in the order a host may rely on.
#pragma once

#if defined(DS_RECORDS_H)
#error "include DSEntry.h before the records, so that DS_API marks the entry points"
#endif
#if defined(_WIN32)
// The Windows export tables come from the .def files, with fixed ordinals.
#define DS_API
#else
#define DS_API __attribute__((visibility("default")))
#endif

#include "DSChain.h"
#include "DSFloatMode.h"

namespace ds {

using MemberProbe = DAZProbe<ZD_DAZ_PROBE != 0>;

inline bool isKnownFormat(int32_t format) {
    return format == kSampleFormatInt16 || format == kSampleFormatFloat32;
}

// Opens the mode scope before anything else happens in the call (it closes when this returns), reports the
// frame count, reads the parameter block once, and hands a known format with frames to process to `paths`.
template <typename Paths>
DS_INLINE void runCall(const MemberProbe& probe, const ChannelBuffer* inputs, int32_t frameCount,
                       int32_t* framesProcessed, const ProcessParams* params,
                       const float* const* gainTableRef, Paths paths) {
    const FloatModeScope<ZD_SCOPE> scope(ZD_SCOPE == ZD_SCOPE_FTZ_DAZ && probe.supported());
    *framesProcessed = frameCount;
    const WorkingCoefficients c = prepareCoefficients(params, gainTableRef);
    const int32_t format = inputs[0].format;
    if (!isKnownFormat(format) || frameCount <= 0) return;
    paths(format == kSampleFormatInt16, c);
}

} // namespace ds
