// Recording what is played live: the notes go into a copy of the song, in
// their channel's patterns at the rows where they were heard, and the copy
// is saved as a new text song when the player ends.
//
// A note is written at the row it began in, or at the next row when it
// began in the second half of its row (unless that lies past the orders
// played), into the first free note column of that row. Its order
// position's pattern is written in place only when no other order
// position of the channel plays it: a note played over a pattern that
// repeats belongs to that moment of the song, not to every repeat. So an
// order position with a shared pattern gets a copy of it, and one with no
// pattern (entry 0) an empty one: the first pattern that no order position
// plays and that holds nothing, or else a pattern added to every channel
// (while the song has fewer than 255). A note that finds no free column,
// or no pattern, is left out and counted.
//
// A note with a length in rows (a jam key's) is written with that length.
// A note that sounds until its release (a MIDI note) gets the rows it was
// held, as the nearest length a pattern can give, once it is released;
// one still held when the player ends is written to sound as long as its
// instrument's envelope.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/song.h"
#include "song/song_load.h"

struct SongPlace {
    std::uint8_t order = 0;
    std::uint8_t row = 0;
    bool operator==(const SongPlace&) const = default;
};

// Where a note that began `frameInRow` frames into row `row` of order
// position `order` is written.
SongPlace nearestRow(const SongHeader& selection, std::uint8_t order, std::uint8_t row, std::uint32_t frameInRow);

// A note written whose release is still to come.
struct HeldNote {
    std::uint8_t channel = 0;
    std::uint8_t note = 0;
    std::uint8_t pattern = 0;
    std::uint8_t column = 0;
    std::uint8_t row = 0;
    std::uint64_t startFrame = 0;  // frames played when it began
};

struct SongRecording {
    SongHeader header{};  // the song's, with more patterns where some were added; songData stays null
    std::vector<std::uint8_t> data;
    std::vector<HeldNote> held;
    std::uint32_t notes = 0;     // notes written
    std::uint32_t noColumn = 0;  // notes left out: every note column of their row was taken
    std::uint32_t noPattern = 0; // notes left out: no pattern was free, and none could be added
};

SongRecording startRecording(const LoadedSong& song);

// Writes a note of `channel` heard from `place`; `lengthRows` 0 for a note
// that sounds until recordRelease. `playedFrame` counts the frames played
// since the start, whatever jumps and loops, so that a note's length can
// be told at its release.
void recordNote(SongRecording& recording, std::uint8_t channel, std::uint8_t note, std::uint8_t velocity,
                std::uint16_t lengthRows, SongPlace place, std::uint64_t playedFrame);

void recordRelease(SongRecording& recording, std::uint8_t channel, std::uint8_t note, std::uint64_t playedFrame);

// The velocity step (0 loudest .. 15 silent) of a pattern's note nearest to
// a live note's velocity (1..127).
std::uint8_t velocityStep(std::uint8_t velocity);

// The index into LENGTH_TABLE (1..15) of the length nearest to `rows`.
std::uint8_t lengthIndex(std::uint32_t rows);

// The name of the `take`th recording of the song at `songPath` (a file, or
// "" or "-" for a song that has none, recorded into the current folder):
// its name without its ending and without an earlier recording's .recN,
// then .rec`take`.txt. song.txt gives song.rec1.txt.
std::string recordingName(const std::string& songPath, std::uint32_t take);

// Saves the recording as a text song, with the song's tags and comments,
// under the first recordingName that names no file, written to a
// temporary file and renamed, never over an existing one. Returns the
// name. Throws OutputFileError when it cannot be written.
std::string saveRecording(const SongRecording& recording, const LoadedSong& song, const std::string& songPath);
