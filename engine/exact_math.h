// Exact shortcuts for C library maths calls on the per-sample paths.
//
// Each function returns, bit for bit, what the library call it names would
// return (signed zeros included), but avoids the call where the result is
// known without it; outside the inputs where the shortcut is proven it
// makes the call itself. tests/unit/exact_math_test.cpp compares each with the
// library call on edge values.
#pragma once

#include <cmath>
#include <cstdint>

// Below this magnitude a double converts to a 64-bit integer without
// overflow, so truncation by conversion is exact.
inline constexpr double EXACT_TRUNCATION_LIMIT = 0x1p63;

// trunc(x) with the sign of x (so -0.5 gives -0.0), for |x| < EXACT_TRUNCATION_LIMIT.
inline double truncatedWithSign(double x) {
    return std::copysign(static_cast<double>(static_cast<std::int64_t>(x)), x);
}

// fmod(x, 1.0). For finite x that is x - trunc(x), which is exact (both
// lie within a factor of two of each other, or the whole part is 0), with
// the sign of x also when it is zero.
inline double fractionOfOne(double x) {
    if (!(std::fabs(x) < EXACT_TRUNCATION_LIMIT)) return std::fmod(x, 1.0);  // huge, infinite or NaN
    return std::copysign(x - truncatedWithSign(x), x);
}

// modf(x, whole): the fraction, with *whole = trunc(x), both with the sign of x.
inline double splitWhole(double x, double* whole) {
    if (!(std::fabs(x) < EXACT_TRUNCATION_LIMIT)) return std::modf(x, whole);
    *whole = truncatedWithSign(x);
    return std::copysign(x - *whole, x);
}

// fmin(limit, x) for a limit that is a number other than zero: x where it
// lies below the limit, else the limit, also for a NaN x, as fmin gives it.
// (fmin differs from this only in choosing between two zeros.)
inline double atMost(double limit, double x) {
    return x < limit ? x : limit;
}

// pow(base, exponent). Any base, NaN included, to the power of +0 or -0 is
// exactly 1.
inline double powerSkippingZero(double base, double exponent) {
    return exponent == 0.0 ? 1.0 : std::pow(base, exponent);
}
