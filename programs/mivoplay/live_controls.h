// What the keys of live playing change: the jam channel that notes play
// on, the octave of the jam keys, and which channels are heard.
//
// A channel is heard when it is soloed, or, while none is soloed, when it
// is not muted. The channels are those the song's header chooses to play.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/row_processor.h"
#include "engine/song.h"
#include "programs/mivoplay/key_input.h"

inline constexpr std::uint32_t MAX_CHANNELS = 256;
// The octave of the jam keys' lower row: Z is C4 (middle C) at the start.
inline constexpr std::int32_t DEFAULT_JAM_OCTAVE = 4;
inline constexpr std::int32_t LOWEST_JAM_OCTAVE = 0;
inline constexpr std::int32_t HIGHEST_JAM_OCTAVE = 9;
// A jam key's note sounds as a song note of this many rows: a terminal
// tells when a key goes down, never when it comes up.
inline constexpr std::uint16_t JAM_NOTE_ROWS = 4;
// The velocity of a jam key, and the highest a MIDI note may have.
inline constexpr std::uint8_t FULL_VELOCITY = LIVE_VELOCITY_MAX;

struct LiveControls {
    std::uint8_t firstChannel = 0;  // the channels played: firstChannel .. channelEnd - 1
    std::uint8_t channelEnd = 0;
    std::uint8_t jamChannel = 0;
    std::int32_t octave = DEFAULT_JAM_OCTAVE;
    std::bitset<MAX_CHANNELS> muted;
    std::bitset<MAX_CHANNELS> soloed;
};

// The controls at the start of a song whose header is `selection`. Throws
// CommandLineError, naming the option, for a channel it does not play.
LiveControls startingControls(const SongHeader& selection, std::optional<std::uint64_t> jamChannel,
                              const std::vector<std::uint64_t>& muted, const std::vector<std::uint64_t>& soloed);

// The song note value of a jam key's semitone at the controls' octave.
std::uint8_t jamNote(const LiveControls& controls, std::uint8_t semitone);

bool channelHeard(const LiveControls& controls, std::uint32_t channel);

// Follows a key of live playing (octave, channel, mute, solo); false for
// any other key, which is left to the caller.
bool followLiveKey(LiveControls& controls, Key key);

// The channels played that are not heard, in ascending order.
std::vector<std::uint8_t> channelsNotHeard(const LiveControls& controls);

// The channels set in `channels`, in ascending order.
std::vector<std::uint8_t> channelsIn(const std::bitset<MAX_CHANNELS>& channels);
