// The library's own exp, log and tan against the C library: within a few ulps over the ranges the
// design uses (the two builds must agree with each other exactly; this pins that they are also right).
#include <doctest/doctest.h>

#include <cmath>
#include <functional>
#include <string>

#include "portable_math.h"

namespace {

double ulpsApart(double a, double b) {
    return std::fabs(a - b) / (std::nextafter(std::fabs(b), INFINITY) - std::fabs(b));
}

} // namespace

TEST_CASE("portable exp, log and tan stay within a few ulps of the C library") {
    struct Case {
        const char* name;
        std::function<double(double)> ours, theirs;
        double from, to, factor, maxUlps;
    };
    const Case cases[] = {
        {"exp", [](double x) { return deess::pm::exp(x); }, [](double x) { return std::exp(x); }, -700.0,
         700.0, 0.0, 2.0},
        {"log", [](double x) { return deess::pm::log(x); }, [](double x) { return std::log(x); }, 1e-300,
         1e300, 1.0173, 2.0},
        {"log near 1", [](double x) { return deess::pm::log(x); }, [](double x) { return std::log(x); }, 0.5,
         2.0, 1.00013, 4.0},
        {"tan", [](double x) { return deess::pm::tan(x); }, [](double x) { return std::tan(x); }, 1e-7,
         1.5707, 0.0, 16.0},
        // The rounded argument dB * ln10 / 20 costs about |argument| ulps: 40 at -200 dB.
        {"dB", [](double x) { return deess::pm::fromDb(x); },
         [](double x) { return std::pow(10.0, x / 20.0); }, -200.0, 60.0, 0.0, 64.0},
    };
    for (const Case& c : cases) {
        const std::string name = c.name;
        CAPTURE(name);
        double worst = 0.0, at = 0.0;
        const int steps = 20000;
        for (int i = 0; i <= steps; ++i) {
            const double x =
                c.factor > 0.0 ? c.from * std::pow(c.factor, i) : c.from + (c.to - c.from) * i / steps;
            if (x > c.to) break;
            const double u = ulpsApart(c.ours(x), c.theirs(x));
            if (u > worst) {
                worst = u;
                at = x;
            }
        }
        CAPTURE(at);
        CHECK(worst <= c.maxUlps);
    }
    CHECK(deess::pm::exp(0.0) == 1.0);
    CHECK(deess::pm::log(1.0) == 0.0);
    CHECK(deess::pm::exp(-800.0) == 0.0);
}
