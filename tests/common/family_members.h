// The family as the tests see it: the rows generated from builds/, the members this program can load (its
// own platform's), their files below a dist folder, and each row's flush-to-zero scope as MXCSR bits.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fpu_control.h"
#include "members_table.h"

namespace members {

inline bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

#if defined(_WIN32)
inline constexpr const char* kOwnPlatform = "windows";
#elif defined(__x86_64__)
inline constexpr const char* kOwnPlatform = "linux64";
#else
inline constexpr const char* kOwnPlatform = "linux";
#endif

// Rows of this program's platform; rows of any other platform, known or new, are skipped.
inline std::vector<const Row*> ownRows() {
    std::vector<const Row*> v;
    for (const Row& r : kRows)
        if (is(r.platform, kOwnPlatform) && r.distPath[0] != '\0') v.push_back(&r);
    return v;
}

inline const Row* findRow(const std::string& key) {
    for (const Row& r : kRows)
        if (key == r.key) return &r;
    return nullptr;
}

inline std::string memberPath(const std::string& dist, const Row& r) { return dist + "/" + r.distPath; }

inline bool x87Double(const Row& r) { return !is(r.profile, "sse2"); }
inline bool hasScope(const Row& r) { return !is(r.scope, "none"); }

// MXCSR bits of a row's scope on this processor: FTZ, and DAZ where the probe finds support.
inline constexpr uint32_t kMxcsrFtz = 0x8000, kMxcsrDaz = 0x0040;
inline uint32_t scopeBits(const Row& r) {
    if (is(r.scope, "ftz")) return kMxcsrFtz;
    if (is(r.scope, "ftz_daz")) return kMxcsrFtz | (processorHasDaz() ? kMxcsrDaz : 0);
    return 0;
}

} // namespace members
