// Key input from a terminal (POSIX termios), or from whatever else the
// standard input is.
#include "programs/mivoplay/key_input.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <poll.h>
#include <unistd.h>

namespace {

constexpr char ESCAPE = '\x1b';
// How long the rest of a key sequence may take to arrive after its Esc.
constexpr int SEQUENCE_WAIT_MS = 30;
constexpr std::size_t READ_CHUNK = 64;
constexpr char TAB = '\t';
// Shift-Tab: ESC [ Z.
constexpr char BACK_TAB_FINAL = 'Z';
// The jam keys, lower octave then upper octave, each from C to B: the
// index of a key in this string is its semitone.
constexpr const char* JAM_KEYS = "zsxdcvgbhnjmq2w3er5t6y7u";
static_assert(std::char_traits<char>::length(JAM_KEYS) == JAM_KEY_SEMITONES);

// A terminal that is not ours to read: its foreground is another process
// group (we run in the background). A terminal that is not the controlling
// one has no foreground to ask for, and is read.
bool inBackground() {
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    return foreground >= 0 && foreground != getpgrp();
}

bool readableWithin(int milliseconds) {
    struct pollfd input {STDIN_FILENO, POLLIN, 0};
    return poll(&input, 1, milliseconds) > 0 && (input.revents & (POLLIN | POLLHUP)) != 0;
}

// Raw key by key: no line editing, no echo. Ctrl-C still sends SIGINT.
bool captureTerminal(KeyInput& keys) {
    if (!isatty(STDIN_FILENO) || inBackground() || tcgetattr(STDIN_FILENO, &keys.saved) != 0) return false;
    struct termios raw = keys.saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

// An input that is no terminal: at its end already, no key will come; a
// byte already there is a key pressed at the start.
void captureStream(KeyInput& keys) {
    if (isatty(STDIN_FILENO)) return;  // a terminal in the background: not ours to read
    struct pollfd input {STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 0) < 0 || (input.revents & POLLNVAL) != 0) return;
    keys.open = true;
    if ((input.revents & (POLLIN | POLLHUP)) == 0) return;
    char byte = 0;
    const ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got == 1) keys.early.push_back({Key::QUIT});
    else if (got == 0) keys.open = false;
}

std::vector<KeyPress> takeTerminalKeys(KeyInput& keys) {
    char chunk[READ_CHUNK];
    const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
    if (got > 0) keys.pending.append(chunk, static_cast<std::size_t>(got));
    else if (got == 0 || errno != EINTR) keys.open = false;  // the terminal has gone

    std::vector<KeyPress> taken;
    while (!keys.pending.empty()) {
        KeyPress key;
        std::size_t used = parseKey(keys.pending, keys.layout, key);
        if (used == 0 && readableWithin(SEQUENCE_WAIT_MS)) break;  // the rest comes with the next read
        if (used == 0) {
            // Nothing more came: a lone Esc, or a sequence cut short.
            key.key = keys.pending == std::string(1, ESCAPE) ? Key::QUIT : Key::OTHER;
            used = keys.pending.size();
        }
        taken.push_back(key);
        keys.pending.erase(0, used);
    }
    return taken;
}

std::vector<KeyPress> takeStreamKeys(KeyInput& keys) {
    char byte = 0;
    const ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got < 0 && errno == EINTR) return {};
    keys.open = false;  // one key ends playback; nothing more is read
    return {KeyPress{Key::QUIT}};
}

// The last byte of a control sequence: ESC [ parameters, then 0x40..0x7E.
std::size_t controlSequenceLength(std::string_view bytes) {
    for (std::size_t at = 2; at < bytes.size(); ++at) {
        if (bytes[at] >= 0x40 && bytes[at] <= 0x7E) return at + 1;
    }
    return 0;
}

// The jam key of a letter or digit, either case, if it is one.
bool jamKey(char byte, KeyPress& key) {
    const char lower = byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
    const char* found = lower != '\0' ? std::strchr(JAM_KEYS, lower) : nullptr;
    if (!found) return false;
    key = {Key::NOTE, static_cast<std::uint8_t>(found - JAM_KEYS)};
    return true;
}

// The keys of live playing, where the layout has them.
Key liveKey(char byte) {
    switch (byte) {
    case '[':
        return Key::OCTAVE_DOWN;
    case ']':
        return Key::OCTAVE_UP;
    case TAB:
        return Key::NEXT_CHANNEL;
    case ';':
        return Key::MUTE;
    case '\'':
        return Key::SOLO;
    default:
        return Key::OTHER;
    }
}

// The key of one byte that is no escape sequence; '=' is '+' without Shift.
KeyPress plainKey(char byte, KeyLayout layout) {
    KeyPress key;
    if (layout == KeyLayout::JAM && jamKey(byte, key)) return key;
    switch (byte) {
    case 'q':
    case 'Q':
        return {Key::QUIT};
    case ' ':
        return {Key::PAUSE};
    case '+':
    case '=':
        return {Key::LOUDER};
    case '-':
        return {Key::SOFTER};
    default:
        return {layout == KeyLayout::PLAYER ? Key::OTHER : liveKey(byte)};
    }
}

// The key of a sequence of three bytes, by its last: an arrow, or Shift-Tab.
Key shortSequenceKey(char last, KeyLayout layout) {
    switch (last) {
    case 'A':
        return Key::LOUDER;
    case 'B':
        return Key::SOFTER;
    case 'C':
        return Key::AHEAD;
    case 'D':
        return Key::BACK;
    case BACK_TAB_FINAL:
        return layout == KeyLayout::PLAYER ? Key::OTHER : Key::PREVIOUS_CHANNEL;
    default:
        return Key::OTHER;
    }
}

}  // namespace

std::size_t parseKey(std::string_view bytes, KeyLayout layout, KeyPress& key) {
    if (bytes.empty()) return 0;
    if (bytes[0] != ESCAPE) {
        key = plainKey(bytes[0], layout);
        return 1;
    }
    if (bytes.size() < 2) return 0;
    if (bytes[1] != '[' && bytes[1] != 'O') {
        key = {Key::OTHER};  // Alt with a key
        return 2;
    }
    // Arrows come as ESC [ C or, in the terminal's application mode, ESC O C.
    const std::size_t length = bytes[1] == 'O' ? (bytes.size() >= 3 ? 3 : 0) : controlSequenceLength(bytes);
    if (length == 0) return 0;
    const std::string_view sequence = bytes.substr(0, length);
    key = {sequence.size() == 3 ? shortSequenceKey(sequence[2], layout) : Key::OTHER};
    return length;
}

void captureKeys(KeyInput& keys, KeyLayout layout) {
    keys.layout = layout;
    keys.terminal = captureTerminal(keys);
    if (keys.terminal) keys.open = true;
    else captureStream(keys);
}

int keyDescriptor(const KeyInput& keys) {
    return keys.open ? STDIN_FILENO : -1;
}

std::vector<KeyPress> takeKeys(KeyInput& keys) {
    if (!keys.early.empty()) return std::exchange(keys.early, {});
    if (!keys.open) return {};
    return keys.terminal ? takeTerminalKeys(keys) : takeStreamKeys(keys);
}

void releaseKeys(KeyInput& keys) {
    if (keys.terminal) tcsetattr(STDIN_FILENO, TCSANOW, &keys.saved);
    keys.terminal = false;
    keys.open = false;
}
