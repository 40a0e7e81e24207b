/*
 * Where the library has from_chars for double, realFromChars forwards to it. Otherwise numberEnd
 * finds how far the text fits the number grammar, the found text is copied, and strtod converts
 * it. An ERANGE result is reported as result_out_of_range, with the pointer past the number and
 * the value left as it was.
 */
#include "song/real_number.h"

#ifdef __cpp_lib_to_chars

std::from_chars_result realFromChars(const char* first, const char* last, double& value) {
    return std::from_chars(first, last, value);
}

#else

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

const char* afterDigits(const char* at, const char* last) {
    while (at != last && isDigit(*at)) ++at;
    return at;
}

// Whether the text at `at` begins with `word`, in any case.
bool beginsWith(const char* at, const char* last, std::string_view word) {
    if (static_cast<std::size_t>(last - at) < word.size()) return false;
    for (const char letter : word) {
        // OR-ing with 0x20 turns ASCII capitals into lower case, to match the lower-case words.
        if ((*at++ | 0x20) != letter) return false;
    }
    return true;
}

// The end of the number that begins at `first`, or `first` where none does.
const char* numberEnd(const char* first, const char* last) {
    const char* at = first;
    if (at != last && *at == '-') ++at;
    // infinity is tried before inf so that the longer word is taken whole.
    for (const std::string_view word : {"infinity", "inf", "nan"}) {
        if (beginsWith(at, last, word)) return at + word.size();
    }
    const char* integerEnd = afterDigits(at, last);
    bool anyDigit = integerEnd != at;
    at = integerEnd;
    if (at != last && *at == '.') {
        const char* fractionEnd = afterDigits(at + 1, last);
        anyDigit = anyDigit || fractionEnd != at + 1;
        at = fractionEnd;
    }
    // A lone point or sign, such as "." or "-", is no number.
    if (!anyDigit) return first;
    if (at != last && (*at == 'e' || *at == 'E')) {
        const char* exponent = at + 1;
        if (exponent != last && (*exponent == '+' || *exponent == '-')) ++exponent;
        const char* exponentEnd = afterDigits(exponent, last);
        // An exponent counts only with a digit, so "1e+" ends after the "1".
        if (exponentEnd != exponent) at = exponentEnd;
    }
    return at;
}

}  // namespace

std::from_chars_result realFromChars(const char* first, const char* last, double& value) {
    const char* end = numberEnd(first, last);
    if (end == first) return {first, std::errc::invalid_argument};
    // The copy ends the text at `last`, since the input need not be NUL-terminated.
    const std::string number(first, end);
    errno = 0;
    const double read = std::strtod(number.c_str(), nullptr);
    if (errno == ERANGE) return {end, std::errc::result_out_of_range};
    value = read;
    return {end, std::errc()};
}

#endif
