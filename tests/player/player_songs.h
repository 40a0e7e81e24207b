// Small songs for the player's tests, made of real instrument bytes so that
// they sound with the real synthesis: every channel plays a loud plain sine
// (no noise waveform, so that two renders agree) in a pattern of short
// notes, and every order position plays that pattern.
#pragma once

#include <cstdint>

#include "tests/unit/song_fixture.h"

struct PlayerSongShape {
    std::uint8_t channelCount = 2;
    std::uint8_t rowsPerPattern = 4;
    std::uint16_t samplesPerRow = 100;
    std::uint8_t orderLength = 8;
    std::uint8_t startOrder = 0;
    std::uint8_t endOrder = 8;
    std::uint32_t songFrames = 3200;
};

TestSong makePlayerSong(const PlayerSongShape& shape);

// About 2.2 s of two channels, long enough to reach the streaming fade-out,
// and its last row reaches 36 frames past the song's end. The program
// tests play it through SDL.
PlayerSongShape fadingSongShape();

// About 0.9 s of two channels that sound all through, ending well before
// the fade-out: a pass of the loop and watch tests.
PlayerSongShape loopSongShape();

// 11.2 s of two channels for playing live over: 14 orders of eight rows
// of 100 ms, channel 0 sounding A3 (220 Hz) and channel 1 E4 (330 Hz) all
// through, a note of one row at every row; or, `withNotes` false, with no
// pattern in the order lists, silent but for what is played live. Their
// instrument sustains a note for as long as it is held.
inline constexpr std::uint16_t JAM_SONG_ROW_FRAMES = 4410;
TestSong makeJamSong(bool withNotes);
