// Input quoted in error messages: escaped, and cut short where it may be huge.
//
// A message echoes the word, argument or file name it is about. Taken from
// a hostile file or a name someone else chose, that text may hold control
// characters that a terminal would obey, or run for megabytes.
//
// shownInput, for words of a song and arguments: every byte outside
// printable ASCII becomes \xNN, and a long word ends after its first
// SHOWN_INPUT_LENGTH characters with "...".
//
// shownName, for file names, which are shown whole so that the user can
// find the file: control characters (C0, DEL, C1), the invisible characters
// that reorder or break a line on screen (bidirectional controls, line and
// paragraph separators) and bytes that are not valid UTF-8 become \xNN for
// each byte; every other character, ASCII or not, stays as typed.
//
// Both show a backslash as \x5C, so that nothing shown reads as an escape
// that is not one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::size_t SHOWN_INPUT_LENGTH = 40;

std::string shownInput(std::string_view text);

// shownInput in single quotes: 'osc1-wav'.
std::string quotedInput(std::string_view text);

std::string shownName(std::string_view name);
