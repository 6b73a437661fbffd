// Failure reports of the test programs that run without a test framework (under wine): each failure is
// printed with its reason, the count decides the exit status.
#pragma once

#include <cstdarg>
#include <cstdio>

inline int GFailures = 0;
inline constexpr int kMaxReported = 40;

__attribute__((format(printf, 1, 2))) inline void fail(const char* format, ...) {
    if (++GFailures <= kMaxReported) {
        std::printf("FAIL: ");
        va_list args;
        va_start(args, format);
        std::vprintf(format, args);
        va_end(args);
        std::printf("\n");
    } else if (GFailures == kMaxReported + 1) {
        std::printf("(further failures not shown)\n");
    }
}
