// Key input of mivoplay, from the standard input.
//
// On a terminal in the foreground the keys are read one by one, without
// line editing or echo, until releaseKeys gives the terminal its settings
// back. Anything else that the standard input is gives one key, which
// quits, at its first byte or at its end, unless it has ended already when
// the player starts (`mivoplay < /dev/null`, a script): then no key comes.
//
// What a key means depends on the layout: the player's own keys; the same
// with the keys of live playing (channel, mute, solo), where no key stops;
// or those with the two octaves of jam keys, where q is a note and Esc
// alone quits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <termios.h>

enum class Key {
    QUIT,   // q or Esc (Esc alone in the jam layout); a byte of an input that is no terminal
    PAUSE,  // space
    BACK,   // Left: one order position back
    AHEAD,  // Right: one order position ahead
    LOUDER, // Up or +: one decibel louder
    SOFTER, // Down or -: one decibel softer
    NOTE,   // a jam key: its semitone in KeyPress
    OCTAVE_DOWN,       // [
    OCTAVE_UP,         // ]
    NEXT_CHANNEL,      // Tab
    PREVIOUS_CHANNEL,  // Shift-Tab
    MUTE,   // ;
    SOLO,   // '
    OTHER,  // any other key
};

enum class KeyLayout {
    PLAYER,  // the player's keys
    LIVE,    // and the channel, mute and solo keys
    JAM,     // and the jam keys
};

// The jam keys' two octaves, lower row first: semitones above the lower
// row's C, 0 .. JAM_KEY_SEMITONES - 1.
inline constexpr std::uint8_t JAM_KEY_SEMITONES = 24;

struct KeyPress {
    Key key = Key::OTHER;
    std::uint8_t semitone = 0;  // of a NOTE
    bool operator==(const KeyPress&) const = default;
};

struct KeyInput {
    KeyLayout layout = KeyLayout::PLAYER;
    bool terminal = false;  // a terminal, captured
    bool open = false;      // keys can still come
    std::string pending;    // bytes of a key sequence read in part
    std::vector<KeyPress> early;  // a key already there when the input was captured
    struct termios saved {};
};

// Takes the standard input for keys, read in `layout`.
void captureKeys(KeyInput& keys, KeyLayout layout = KeyLayout::PLAYER);

// The descriptor to wait on for keys, or -1 when no key can come.
int keyDescriptor(const KeyInput& keys);

// The keys that have come; call when keyDescriptor is readable, or at any
// time for keys that were there from the start.
std::vector<KeyPress> takeKeys(KeyInput& keys);

// Gives the terminal its settings back.
void releaseKeys(KeyInput& keys);

// One key from the start of `bytes`, as a terminal sends it, in `layout`.
// Returns the bytes it takes, or 0 when they may be the start of a longer
// sequence that has not fully arrived (a lone Esc, for instance).
std::size_t parseKey(std::string_view bytes, KeyLayout layout, KeyPress& key);
