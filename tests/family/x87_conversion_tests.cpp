// The x87 members' conversions to integer, through the engine's own header compiled with an x87 profile's
// settings: truncation toward zero under every rounding mode and precision the caller may set, the edges of
// the int32 range, NaN and the gain index's clamping, with the caller's control word left as it was.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <cmath>
#include <limits>

#include "DSChain.h"
#include "fpu_control.h"

namespace {

// What the SSE2 members compute: truncation, and INT32_MIN for NaN and for what lies outside the int32 range.
int32_t truncated(long double v) {
    if (!(v > -2147483649.0L && v < 2147483648.0L)) return INT32_MIN;
    return static_cast<int32_t>(std::truncl(v));
}

int32_t clampedIndex(long double x) {
    const int32_t i = truncated(x);
    return i > kMaxGainIndex - 1 ? kMaxGainIndex : i < 0 ? 0 : i;
}

// The x87 status word's sticky exception flags; invalid operation is bit 0.
void clearX87Exceptions() { __asm__ volatile("fnclex" : : : "memory"); }
uint16_t readX87Status() {
    uint16_t v;
    __asm__ volatile("fnstsw %0" : "=m"(v) : : "memory");
    return v;
}
constexpr uint16_t kX87Invalid = 0x0001;

// Every rounding mode with 24-, 53- and 64-bit precision, all exceptions masked.
constexpr uint16_t kRoundings[] = {0x0000, 0x0400, 0x0800, 0x0C00};
constexpr uint16_t kPrecisions[] = {0x0000, 0x0200, 0x0300};

} // namespace

TEST_CASE("x87 conversions truncate toward zero whatever the caller's rounding and precision") {
    const long double nan = std::numeric_limits<long double>::quiet_NaN();
    const long double inf = std::numeric_limits<long double>::infinity();
    // Integers, halves and values a hair to either side, where each rounding mode picks differently; the
    // 16-bit output range; the gain index's ends; the int32 range's ends.
    const long double values[] = {0.0L,
                                  -0.0L,
                                  0.25L,
                                  0.5L,
                                  0.75L,
                                  1.0L,
                                  1.5L,
                                  2.5L,
                                  -0.25L,
                                  -0.5L,
                                  -1.0L,
                                  -1.5L,
                                  -2.5L,
                                  5.0L - 0x1p-60L,
                                  5.0L + 0x1p-60L,
                                  -5.0L + 0x1p-60L,
                                  -5.0L - 0x1p-60L,
                                  32767.0L,
                                  32767.96875L,
                                  -32768.0L,
                                  -32767.96875L,
                                  1021.5L,
                                  1022.0L,
                                  1022.75L,
                                  1023.0L - 0x1p-53L,
                                  1023.0L,
                                  1023.5L,
                                  1024.0L,
                                  2147483646.5L,
                                  2147483647.0L,
                                  2147483647.5L,
                                  2147483648.0L - 0x1p-32L,
                                  2147483648.0L,
                                  -2147483647.5L,
                                  -2147483648.0L,
                                  -2147483648.5L,
                                  -2147483649.0L + 0x1p-31L,
                                  -2147483649.0L,
                                  1e300L,
                                  -1e300L,
                                  inf,
                                  -inf,
                                  nan};
    const uint16_t saved = readX87Control();
    for (uint16_t rounding : kRoundings)
        for (uint16_t precision : kPrecisions) {
            const uint16_t control = static_cast<uint16_t>(0x007F | rounding | precision);
            for (long double value : values) {
                volatile long double held = value;
                writeX87Control(control);
                clearX87Exceptions();
                const int32_t converted = ds::truncToInt32(held);
                const int32_t index = ds::gainIndex(held);
                const uint16_t status = readX87Status();
                // The output conversion's shortcut, for what lies strictly inside the range (and NaN).
                const bool inRange = value > -2147483648.0L && value < 2147483647.0L;
                clearX87Exceptions();
                const int32_t inRangeConverted =
                    inRange || std::isnan(value) ? ds::truncInRangeToInt32(held) : 0;
                const uint16_t inRangeStatus = readX87Status();
                const uint16_t after = readX87Control();
                writeX87Control(saved);
                INFO("control word 0x" << std::hex << control << std::dec << ", value " << double(value)
                                       << " + " << double(value - (long double)(double)value));
                CHECK(converted == truncated(value));
                CHECK(index == clampedIndex(value));
                CHECK(after == control);
                // Only a comparison with NaN may signal; an integer store of a value out of range would too.
                CHECK(((status & kX87Invalid) != 0) == std::isnan(value));
                if (inRange || std::isnan(value)) {
                    CHECK(inRangeConverted == truncated(value));
                    CHECK(((inRangeStatus & kX87Invalid) != 0) == std::isnan(value));
                }
            }
        }
}
