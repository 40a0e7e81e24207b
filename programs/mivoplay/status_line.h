// The status line of mivoplay: one line on a terminal, redrawn in place,
// that shows where playback is and how far rendering is ahead.
//
//   order 17 row 05   0:04.3 / 0:15.0   rendering 2.1 s ahead   -3 dB   loop watch
//
// or, when notes are played live, the jam channel and what is heard:
//
//   order 17 row 05   0:04.3 / 0:15.0   jam 2 octave 4   mute 1,3   solo 5   recorded 12
//
// It goes to standard error only when that is a terminal; it is cut to the
// terminal's width, so that it never wraps, and cleared when the player ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct LiveView {
    std::uint8_t jamChannel = 0;
    std::optional<std::int32_t> octave;          // of the jam keys, where they play
    std::vector<std::uint8_t> muted;
    std::vector<std::uint8_t> soloed;
    std::optional<std::uint32_t> recordedNotes;  // while recording
};

struct StatusView {
    std::uint32_t order = 0;              // order position heard
    std::uint32_t row = 0;                // row heard within its pattern
    double heardSeconds = 0.0;            // from the start of the orders played
    double totalSeconds = 0.0;            // of the orders played
    std::optional<double> aheadSeconds;   // rendering's lead over playback; none once all is rendered
    std::optional<LiveView> live;         // notes played live: shown in place of rendering's lead
    std::int32_t volumeDecibels = 0;      // the volume keys' gain; 0 is the song as mastered
    bool paused = false;
    bool looping = false;
    bool watching = false;
    std::string problem;                  // the first error of the last save, if any
};

std::string formatStatus(const StatusView& view);

// What redraws the line: a carriage return, `text` cut to `width` - 1
// characters, and an erase to the line's end.
std::string statusLineOutput(const std::string& text, std::uint32_t width);

// The terminal's width, or a common default when it cannot be told.
std::uint32_t terminalWidth(int descriptor);

void drawStatusLine(int descriptor, const std::string& text);
void clearStatusLine(int descriptor);
