// The exact "%.*f" conversion: the double's bits become a big integer, scaled by a power of ten and
// rounded once, then written out in decimal. No floating-point operation, no C runtime call, no allocation;
// all storage is a bounded array on the stack (well under a page, so no stack probe is needed either).
#include "KXFormatFixed.h"

#include <stdint.h>

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the bits of a double are read as a little-endian 64-bit word"
#endif
#if __DBL_MANT_DIG__ != 53 || __DBL_MAX_EXP__ != 1024 || __DBL_MIN_EXP__ != -1021
#error "double must be IEEE 754 binary64"
#endif

namespace {

// A finite double is m * 2^e with m < 2^53 and -1074 <= e <= 971. The largest integer formed is
// m * 10^q with q <= 1074, which has fewer than 53 + 1074 * log2(10) < 3621 bits; m * 2^e for e > 0 has
// at most 1024.
const unsigned int kMaxLimbs = 114;
// Decimal digits of the scaled value: at most 16 before the point and 1074 after it (or 309 digits for
// a large integer), rounded up to whole groups of four.
const unsigned int kMaxDigits = 1092;
const int kMaxFractionBits = 1074;

// An unsigned integer in 32-bit limbs, least significant first; size counts the limbs in use, and the top
// one is nonzero (size 0 is the value 0).
struct BigUint {
    uint32_t limb[kMaxLimbs];
    unsigned int size;
};

void setValue(BigUint& x, uint64_t value) {
    x.size = 0;
    while (value != 0) {
        x.limb[x.size++] = static_cast<uint32_t>(value);
        value >>= 32;
    }
}

void trim(BigUint& x) {
    while (x.size > 0 && x.limb[x.size - 1] == 0)
        --x.size;
}

void multiplySmall(BigUint& x, uint32_t factor) {
    uint32_t carry = 0;
    for (unsigned int i = 0; i < x.size; ++i) {
        const uint64_t product = static_cast<uint64_t>(x.limb[i]) * factor + carry;
        x.limb[i] = static_cast<uint32_t>(product);
        carry = static_cast<uint32_t>(product >> 32);
    }
    if (carry != 0) x.limb[x.size++] = carry;
}

void multiplyPow10(BigUint& x, unsigned int exponent) {
    static const uint32_t kPow10[10] = {1,      10,      100,      1000,      10000,
                                        100000, 1000000, 10000000, 100000000, 1000000000};
    for (; exponent >= 9; exponent -= 9)
        multiplySmall(x, kPow10[9]);
    multiplySmall(x, kPow10[exponent]);
}

void shiftLeft(BigUint& x, unsigned int bits) {
    const unsigned int words = bits / 32;
    const unsigned int shift = bits % 32;
    x.limb[x.size + words] = 0;
    for (unsigned int i = x.size; i-- > 0;) {
        if (shift != 0) x.limb[i + words + 1] |= x.limb[i] >> (32 - shift);
        x.limb[i + words] = x.limb[i] << shift;
    }
    for (unsigned int i = 0; i < words; ++i)
        x.limb[i] = 0;
    x.size += words + 1;
    trim(x);
}

bool testBit(const BigUint& x, unsigned int bit) {
    return bit / 32 < x.size && ((x.limb[bit / 32] >> (bit % 32)) & 1) != 0;
}

// True when any bit below the given one is set.
bool anyBitBelow(const BigUint& x, unsigned int bit) {
    const unsigned int word = bit / 32;
    for (unsigned int i = 0; i < word && i < x.size; ++i)
        if (x.limb[i] != 0) return true;
    return word < x.size && (x.limb[word] & ((uint32_t(1) << (bit % 32)) - 1)) != 0;
}

void addOne(BigUint& x) {
    for (unsigned int i = 0; i < x.size; ++i)
        if (++x.limb[i] != 0) return;
    x.limb[x.size++] = 1;
}

// x := x / 2^bits rounded to nearest, ties to even: the one rounding of the whole conversion.
void shiftRightRounded(BigUint& x, unsigned int bits) {
    if (bits == 0) return;
    const bool half = testBit(x, bits - 1);
    const bool beyondHalf = anyBitBelow(x, bits - 1);
    const unsigned int words = bits / 32;
    const unsigned int shift = bits % 32;
    if (words >= x.size) {
        x.size = 0;
    } else {
        const unsigned int size = x.size - words;
        for (unsigned int i = 0; i < size; ++i) {
            uint32_t word = x.limb[i + words] >> shift;
            if (shift != 0 && i + 1 < size) word |= x.limb[i + words + 1] << (32 - shift);
            x.limb[i] = word;
        }
        x.size = size;
        trim(x);
    }
    if (half && (beyondHalf || (x.size > 0 && (x.limb[0] & 1) != 0))) addOne(x);
}

// x := x / 10000, returning the remainder. Works on 16-bit halves so that every division is 32 by 32
// bits: no 64-bit division, which would need a runtime helper on 32-bit x86.
uint32_t divideBy10000(BigUint& x) {
    uint32_t remainder = 0;
    for (unsigned int i = x.size; i-- > 0;) {
        const uint32_t word = x.limb[i];
        uint32_t part = (remainder << 16) | (word >> 16);
        const uint32_t high = part / 10000;
        remainder = part % 10000;
        part = (remainder << 16) | (word & 0xFFFF);
        const uint32_t low = part / 10000;
        remainder = part % 10000;
        x.limb[i] = (high << 16) | low;
    }
    trim(x);
    return remainder;
}

uint64_t bitsOf(double value) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&value);
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | bytes[i];
    return bits;
}

// Keeps the first kFormatFixedMaxLength characters and drops the rest.
struct Output {
    char* text;
    unsigned int length;

    bool full() const { return length == kx::kFormatFixedMaxLength; }
    void put(char ch) {
        if (!full()) text[length++] = ch;
    }
    void put(const char* s) {
        for (; *s != '\0'; ++s)
            put(*s);
    }
    void putRepeated(char ch, unsigned int count) {
        for (unsigned int i = 0; i < count && !full(); ++i)
            put(ch);
    }
};

} // namespace

namespace kx {

unsigned int formatFixed(char (&out)[kFormatFixedMaxLength + 1], double value, int precision) {
    Output output = {out, 0};
    const uint64_t bits = bitsOf(value);
    const unsigned int biasedExponent = static_cast<unsigned int>(bits >> 52) & 0x7FF;
    uint64_t mantissa = bits & ((uint64_t(1) << 52) - 1);

    if ((bits >> 63) != 0) output.put('-');
    if (biasedExponent == 0x7FF) {
        output.put(mantissa == 0 ? "inf" : "nan");
        out[output.length] = '\0';
        return output.length;
    }

    // value = mantissa * 2^exponent exactly; dropping trailing zero bits keeps the numbers small.
    int exponent = -kMaxFractionBits;
    if (biasedExponent != 0) {
        mantissa |= uint64_t(1) << 52;
        exponent = static_cast<int>(biasedExponent) - 1075;
    }
    if (mantissa == 0) exponent = 0;
    while (mantissa != 0 && (mantissa & 1) == 0 && exponent < 0) {
        mantissa >>= 1;
        ++exponent;
    }

    // A value with fractionBits binary places has exactly that many decimal places, so decimals beyond
    // them are zeros and need no arithmetic; below them the value is rounded once, at the precision.
    // The cut to 31 characters comes only after that rounding, so a carry from decimals that are cut
    // off still reaches the characters that are kept.
    const unsigned int decimals = precision < 0 ? 6u : static_cast<unsigned int>(precision);
    const unsigned int fractionBits = exponent < 0 ? static_cast<unsigned int>(-exponent) : 0;
    const unsigned int exactDecimals = decimals < fractionBits ? decimals : fractionBits;

    BigUint scaled;
    setValue(scaled, mantissa);
    if (exponent > 0) {
        shiftLeft(scaled, static_cast<unsigned int>(exponent));
    } else if (fractionBits > 0) {
        // round(mantissa * 10^exactDecimals / 2^fractionBits)
        multiplyPow10(scaled, exactDecimals);
        shiftRightRounded(scaled, fractionBits);
    }

    char digits[kMaxDigits];
    unsigned int first = kMaxDigits;
    do {
        uint32_t group = divideBy10000(scaled);
        for (int i = 0; i < 4; ++i) {
            digits[--first] = static_cast<char>('0' + group % 10);
            group /= 10;
        }
    } while (scaled.size != 0);
    while (first < kMaxDigits - 1 && digits[first] == '0')
        ++first;
    const unsigned int digitCount = kMaxDigits - first;

    // The scaled value's last exactDecimals digits are the decimals; there is always an integer digit.
    const unsigned int integerDigits = digitCount > exactDecimals ? digitCount - exactDecimals : 0;
    if (integerDigits == 0) output.put('0');
    for (unsigned int i = 0; i < integerDigits && !output.full(); ++i)
        output.put(digits[first + i]);
    if (decimals > 0) {
        output.put('.');
        if (exactDecimals > digitCount) output.putRepeated('0', exactDecimals - digitCount);
        for (unsigned int i = integerDigits; i < digitCount && !output.full(); ++i)
            output.put(digits[first + i]);
        output.putRepeated('0', decimals - exactDecimals);
    }
    out[output.length] = '\0';
    return output.length;
}

} // namespace kx
