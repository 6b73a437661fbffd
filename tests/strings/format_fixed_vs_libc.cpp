// The floating-point appends against the C library's "%.*f" over a million random (value, precision)
// pairs, first in the "C" locale, then under a locale whose decimal separator is a comma, where the class
// must still write a full stop. Deterministic: the pairs come from fixed seeds.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include "KXFixedString.h"

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

const char* const kCommaLocale = "de_DE.UTF-8";

double fromBits(uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Draws the pairs: mostly uniform bit patterns, which cover huge, tiny, subnormal and special values,
// and then the families where a formatter goes wrong: exact ties at the chosen precision and their
// neighbours, powers of two and of ten, integers around 2^53, and the ends of the range.
class PairSource {
public:
    explicit PairSource(uint64_t seed) : m_random(seed) {}

    void next(double& value, int& precision) {
        precision = drawPrecision();
        const unsigned int family = static_cast<unsigned int>(m_random() % 100);
        if (family < 55) {
            value = fromBits(m_random());
        } else if (family < 60) {
            value = fromBits((m_random() & 0x800FFFFFFFFFFFFFULL)); // subnormal or zero
        } else if (family < 65) {
            value = neighbour(std::ldexp(1.0, static_cast<int>(m_random() % 2098) - 1074), 1);
        } else if (family < 80) {
            value = tieAt(precision);
        } else if (family < 85) {
            // k / 2^m with a small k: short exact expansions
            value = std::ldexp(static_cast<double>(m_random() % 100000), -static_cast<int>(m_random() % 64));
        } else if (family < 92) {
            // powers of ten and their neighbours: long runs of 9s and 0s in the exact expansion
            value = neighbour(std::pow(10.0, static_cast<int>(m_random() % 632) - 323), 3);
        } else if (family < 96) {
            value = static_cast<double>((1ULL << 53) + (m_random() % 64) - 32) * (m_random() % 2 ? 1 : 0.5);
        } else {
            static const double ends[] = {DBL_MAX, DBL_MIN,  0x1p-1074, 0x1.fffffffffffffp-1022,
                                          0.0,     HUGE_VAL, NAN,       1.0,
                                          0.5,     1e15,     1e16,      1e17,
                                          1e22,    1e23};
            value = neighbour(ends[m_random() % (sizeof ends / sizeof ends[0])], 1);
        }
        if (m_random() % 2) value = -value;
    }

private:
    int drawPrecision() {
        const unsigned int pick = static_cast<unsigned int>(m_random() % 1000);
        if (pick < 970) return static_cast<int>(m_random() % 44) - 3; // -3 to 40
        if (pick < 990) return 41 + static_cast<int>(m_random() % 40);
        static const int large[] = {100, 330, 400, 767, 1074, 1075, 1076, 1100, 2000};
        // 100000 makes the C library write 100000 digits; keep it rare.
        if (m_random() % 50 == 0) return 100000;
        return large[m_random() % (sizeof large / sizeof large[0])];
    }

    // An odd multiple of 2^-(p+1) lies exactly halfway between two p-decimal neighbours.
    double tieAt(int precision) {
        const int p = precision < 0 ? 6 : (precision > 1000 ? 1000 : precision);
        const int bits = 1 + static_cast<int>(m_random() % 53);
        const uint64_t odd = ((m_random() & ((1ULL << (bits - 1)) - 1)) << 1) | 1;
        return neighbour(std::ldexp(static_cast<double>(odd), -(p + 1)), 1);
    }

    // The value itself most of the time, otherwise one of the nearest doubles within reach ulps.
    double neighbour(double value, int reach) {
        const int steps = static_cast<int>(m_random() % (4 * reach + 1)) - 2 * reach;
        if (steps < -reach || steps > reach) return value;
        for (int i = 0; i < steps; ++i)
            value = std::nextafter(value, HUGE_VAL);
        for (int i = 0; i > steps; --i)
            value = std::nextafter(value, -HUGE_VAL);
        return value;
    }

    std::mt19937_64 m_random;
};

std::string viaClass(double value, int precision) {
    KXFixedString<31> s;
    s.append_double_with_precision(value, precision);
    return s.c_str();
}

std::string viaLibc(double value, int precision) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", precision, value);
    return text;
}

// Runs count pairs; returns the number of mismatches and reports the first few. Under the comma locale
// the C library's comma is put back to a full stop, and a text without a comma where a separator belongs
// counts as a mismatch: the locale must really be in force, or the run proves nothing.
long compareAll(uint64_t seed, long count, bool commaLocale) {
    PairSource source(seed);
    long mismatches = 0;
    for (long i = 0; i < count; ++i) {
        double value;
        int precision;
        source.next(value, precision);
        std::string expected = viaLibc(value, precision);
        if (commaLocale) {
            const size_t separator = expected.find_first_of(",.");
            if (separator != std::string::npos) expected[separator] = expected[separator] == ',' ? '.' : '?';
        }
        const std::string actual = viaClass(value, precision);
        if (actual != expected && ++mismatches <= 20) {
            uint64_t bits; // shown as a bit pattern, which no locale changes
            std::memcpy(&bits, &value, sizeof bits);
            char hex[24];
            std::snprintf(hex, sizeof hex, "0x%016llx", static_cast<unsigned long long>(bits));
            MESSAGE("value bits ", hex, " precision ", precision, ": expected \"", expected, "\", got \"",
                    actual, "\"");
        }
    }
    return mismatches;
}

} // namespace

TEST_CASE("a million pairs agree with snprintf in the \"C\" locale") {
    REQUIRE(std::setlocale(LC_ALL, "C") != nullptr);
    CHECK(compareAll(20240613, 1000000, false) == 0);
}

TEST_CASE("a comma locale changes nothing") {
    // Without the locale this test would prove nothing: it fails and says why.
    if (std::setlocale(LC_ALL, kCommaLocale) == nullptr)
        FAIL("locale ", kCommaLocale, " is not installed (scripts/install-deps.sh --test generates it)");
    CHECK(viaLibc(1.5, 1) == "1,5");
    CHECK(viaClass(1.5, 1) == "1.5");
    CHECK(compareAll(77031, 250000, true) == 0);

    // Case folding and comparison stay ASCII-only here too.
    for (int b = 0; b < 256; ++b) {
        CAPTURE(b);
        KXFixedString<1> upper;
        upper = static_cast<char>(b);
        upper.to_upper();
        CHECK(static_cast<unsigned char>(upper[0]) == ((b >= 'a' && b <= 'z') ? b - 32 : b));
        KXFixedString<1> lower;
        lower = static_cast<char>(b);
        lower.to_lower();
        CHECK(static_cast<unsigned char>(lower[0]) == ((b >= 'A' && b <= 'Z') ? b + 32 : b));
    }
    std::setlocale(LC_ALL, "C");
}
