// Reading a real number from text as std::from_chars does for a double
// (chars_format::general): an optional minus sign, digits with an optional
// point and exponent, or inf, infinity or nan, in any case; no plus sign
// and no leading space. Where the C++ library has no from_chars for
// floating point (libc++ 14, under the WebAssembly module), the same
// grammar is read here and strtod converts what it found, correctly
// rounded like from_chars.
#pragma once

#include <charconv>

std::from_chars_result realFromChars(const char* first, const char* last, double& value);
