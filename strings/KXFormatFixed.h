// The "%.*f" conversion behind the floating-point appends: exact, locale-free and self-contained.
// Integer arithmetic on the bits of the double only, in bounded stack storage; never allocates and calls
// nothing from the C runtime, so that it gives the same text on x87 and SSE builds and without a libc.
#pragma once

namespace kx {

// Longest text formatFixed writes; its buffer holds one byte more for the terminator.
const unsigned int kFormatFixedMaxLength = 31;

// Writes the first 31 characters (or fewer) of the text that "%.*f" gives for value and precision in the
// "C" locale, and a terminator, into out; returns the number of characters written. A negative precision
// means 6. Rounds to nearest, ties to even, on the exact binary value, whatever the rounding mode.
unsigned int formatFixed(char (&out)[kFormatFixedMaxLength + 1], double value, int precision);

} // namespace kx
