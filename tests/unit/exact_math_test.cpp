// Exact shortcuts: each must return the very bits of the library call it
// replaces, signed zeros included, on the edge values of its input.
#include "engine/exact_math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

// Equal bits, or NaN on both sides.
::testing::AssertionResult sameBits(double expected, double actual) {
    if ((std::isnan(expected) && std::isnan(actual)) ||
        std::bit_cast<std::uint64_t>(expected) == std::bit_cast<std::uint64_t>(actual)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << std::hexfloat << "expected " << expected << ", got " << actual;
}

// Phases and other arguments at the edges: signed zeros, subnormals, whole
// numbers of either sign, the ends of exact truncation, huge, infinite, NaN.
std::vector<double> edgeValues() {
    std::vector<double> values = {
        0.0, -0.0, 5e-324, -5e-324, 0x1p-1022, -0x1.8p-1021, 1e-300, 0.25, -0.25, 0.5, -0.5,
        std::nextafter(1.0, 0.0), -std::nextafter(1.0, 0.0), 1.0, -1.0, 1.5, -1.5, 2.75, -2.75, 3.0, -3.0,
        123456.789, -123456.789, 0x1p52 - 0.5, -(0x1p52 - 0.5), 0x1p52, 0x1p52 + 1, 0x1p53, -0x1p53,
        std::nextafter(0x1p63, 0.0), -std::nextafter(0x1p63, 0.0), 0x1p63, -0x1p63, 1e300, -1e300,
        std::numeric_limits<double>::max(), INF, -INF, NOT_A_NUMBER,
    };
    // A sweep of ordinary phases, as the oscillators reach them.
    for (double phase = -40.0; phase < 40.0; phase += 0.37) values.push_back(phase);
    return values;
}

TEST(ExactMath, FractionOfOneIsFmodByOne) {
    for (const double x : edgeValues()) {
        EXPECT_TRUE(sameBits(std::fmod(x, 1.0), fractionOfOne(x))) << std::hexfloat << x;
    }
}

TEST(ExactMath, SplitWholeIsModf) {
    for (const double x : edgeValues()) {
        double libraryWhole = 0.0;
        double whole = 0.0;
        const double libraryFraction = std::modf(x, &libraryWhole);
        const double fraction = splitWhole(x, &whole);
        EXPECT_TRUE(sameBits(libraryFraction, fraction)) << std::hexfloat << x;
        EXPECT_TRUE(sameBits(libraryWhole, whole)) << std::hexfloat << x;
    }
}

TEST(ExactMath, AtMostIsFminWithANonZeroLimit) {
    // The limits the filter uses, and one below zero.
    for (const double limit : {0.8, 1.0, -2.5}) {
        for (const double x : edgeValues()) {
            EXPECT_TRUE(sameBits(std::fmin(limit, x), atMost(limit, x))) << limit << ", " << std::hexfloat << x;
        }
    }
}

TEST(ExactMath, PowerSkippingZeroIsPow) {
    const double exponents[] = {0.0, -0.0, 5e-324, 1.0, -1.0, 0.5, 64.0, -64.0, INF, NOT_A_NUMBER};
    const double bases[] = {1.0594630943592953, 2.0, 0.0, -0.0, -2.0, 1.0, INF, -INF, NOT_A_NUMBER};
    for (const double base : bases) {
        for (const double exponent : exponents) {
            EXPECT_TRUE(sameBits(std::pow(base, exponent), powerSkippingZero(base, exponent)))
                << base << " ^ " << exponent;
        }
    }
}

}  // namespace
