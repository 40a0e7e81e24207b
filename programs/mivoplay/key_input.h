// Key input of mivoplay, from the standard input.
//
// On a terminal in the foreground the keys are read one by one, without
// line editing or echo, until releaseKeys gives the terminal its settings
// back. Anything else that the standard input is gives one key per byte,
// and its end counts as a key too, unless it has ended already when the
// player starts (`mivoplay < /dev/null`, a script): then no key comes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <termios.h>

enum class Key {
    QUIT,   // q or Esc
    PAUSE,  // space
    BACK,   // Left: one order position back
    AHEAD,  // Right: one order position ahead
    LOUDER, // Up or +: one decibel louder
    SOFTER, // Down or -: one decibel softer
    OTHER,  // any other key, and the end of an input that is no terminal
};

struct KeyInput {
    bool terminal = false;  // a terminal, captured
    bool open = false;      // keys can still come
    std::string pending;    // bytes of a key sequence read in part
    std::vector<Key> early; // a key already there when the input was captured
    struct termios saved {};
};

// Takes the standard input for keys.
void captureKeys(KeyInput& keys);

// The descriptor to wait on for keys, or -1 when no key can come.
int keyDescriptor(const KeyInput& keys);

// The keys that have come; call when keyDescriptor is readable, or at any
// time for keys that were there from the start.
std::vector<Key> takeKeys(KeyInput& keys);

// Gives the terminal its settings back.
void releaseKeys(KeyInput& keys);

// One key from the start of `bytes`, as a terminal sends it. Returns the
// bytes it takes, or 0 when they may be the start of a longer sequence
// that has not fully arrived (a lone Esc, for instance).
std::size_t parseKey(std::string_view bytes, Key& key);
