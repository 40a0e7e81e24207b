// Channel row processor: renders a channel row by row, its notes included.
//
// A channel keeps its sounding notes, each with its own voice and its own
// working copy of the instrument. At the start of every row the row's
// effect command reaches the channel's instrument in the song's working
// copy, and every note already sounding in its own copy; then the row's
// note columns start new notes (with strum). Over the row's frames every
// sounding note renders its part, in the order the notes were triggered, so
// that each frame sums the notes in the same order however long they
// sound; the channel effects run last. A row may be rendered in several
// spans; live notes join at the start of a span.
//
// Random numbers are drawn in the order the notes were triggered: a note
// draws all of its numbers before a later note of the channel draws its
// first. Where a note that may draw starts while an earlier one that may
// draw still sounds, the earlier note is rendered on to its end at once,
// into samples of its own that later rows add in their turn.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/channel_ring.h"
#include "engine/note_cache.h"
#include "engine/random_source.h"
#include "engine/reverb_gain_table.h"
#include "engine/song.h"
#include "engine/voice.h"

inline constexpr std::uint32_t PARAMS_WORKING_SIZE = 72;  // the instrument's 69 bytes and 3 never read

// A note played live: the velocity is 1..LIVE_VELOCITY_MAX, the length 0
// for a note that sounds until released or until its envelope ends.
inline constexpr std::uint8_t LIVE_VELOCITY_MAX = 127;

struct LiveNote {
    std::uint8_t channel;      // song channel
    std::uint8_t note;         // note value 1..255, as in a pattern
    std::uint8_t velocity;     // 1..LIVE_VELOCITY_MAX
    std::uint16_t lengthRows;  // 0: until released, else as a pattern note of that length
};

// A live note asked for and not yet started; `released` when its release
// was asked for before it started.
struct PendingLiveNote {
    LiveNote note;
    bool released;
};

// The samples of a note rendered on to its end ahead of its rows.
struct AheadSamples {
    std::vector<double> frames;  // interleaved; only the left elements hold the note
    std::uint32_t firstFrame;    // song frame of frames[0]
    std::uint32_t endFrame;      // song frame just past its last sample
    std::uint16_t endRow;        // song row just past its last rendered row
};

// One sounding note of a channel.
struct SoundingNote {
    VoiceState voice;
    NotePlayback playback;
    std::uint8_t params[PARAMS_WORKING_SIZE];  // its working copy of the instrument
    std::uint32_t markPosition;  // the channel's LFO 2 zero when it started
    std::int32_t startOffset;    // frames from its row's start to its first one (a row or more: the next row)
    std::uint32_t nextFrame;     // the song frame it renders next
    bool started;                // its first call is made
    bool live;
    bool ahead;                  // rendered to its end into aheadSamples
    AheadSamples aheadSamples;
};

// The render cursor of one channel, owned by the front end.
struct ChannelPlayer {
    const SongHeader* song;
    std::uint8_t channel;
    std::uint16_t row;           // current song row index
    std::uint32_t rowStart;      // frame of the current row's first frame
    std::int32_t spanStart;      // frames of the current row rendered so far
    std::vector<SoundingNote> notes;      // in the order they were triggered
    std::vector<PendingLiveNote> pendingLive;  // live notes that start with the next span
    // The song row just past the last one whose command can make a note
    // draw random numbers (a random waveform, or the pluck).
    std::uint32_t drawingCommandsEnd;
};

// A player at the song's first row, frame 0, with nothing sounding.
ChannelPlayer makeChannelPlayer(const SongHeader& song, std::uint8_t channel);

// Applies the command of song row `row` (whose first frame is `rowStart`)
// to `target`: the channel's block, or a note's working copy.
void applyEffectCommand(const SongHeader& song, std::uint8_t channel, std::uint32_t row, std::uint32_t rowStart,
                        std::uint8_t* target);

// What a row's rendering works with besides the player.
struct ChannelOutput {
    ChannelRing ring;                 // must keep the current row and what the effects read behind it
    std::uint16_t* lastActiveRow;
    RandomSource* random;             // the channel's noise
    NoteCache* notes;                 // replays notes heard before; may be null
    ReverbGainTable* sharedGains;     // the reverb's gain sines of the rows in flight; may be null
};

// Renders frames player.spanStart .. spanEnd - 1 of the current row
// (spanEnd at most samplesPerRow) and moves spanStart there; the row's
// command and notes start with its first span. The caller moves on to the
// next row once a span has reached the row's end.
void renderRowSpan(ChannelPlayer& player, const ChannelOutput& output, std::int32_t spanEnd);

// Renders the whole current row (what is left of it).
void processRow(ChannelPlayer& player, const ChannelOutput& output);

// Moves the player to the next row's start. Past the song's end the notes
// still sounding are cut.
void advanceRow(ChannelPlayer& player);

// Releases every live note of `note` that sounds on the channel, or is to
// start with the next span: its release starts with the next frame it renders.
void releaseLiveNotes(ChannelPlayer& player, std::uint8_t note);

// Lets go of every sounding note's buffers.
void releaseSoundingNotes(ChannelPlayer& player);
