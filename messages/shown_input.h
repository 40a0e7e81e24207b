// Input quoted in error messages: escaped and cut short.
//
// A message echoes the word or argument it is about. Taken from a hostile
// file, that word may hold control characters that a terminal would obey,
// or run for megabytes; shown here, every byte outside printable ASCII
// becomes \xNN and a long word ends after its first SHOWN_INPUT_LENGTH
// characters with "...".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::size_t SHOWN_INPUT_LENGTH = 40;

std::string shownInput(std::string_view text);

// shownInput in single quotes: 'osc1-wav'.
std::string quotedInput(std::string_view text);
