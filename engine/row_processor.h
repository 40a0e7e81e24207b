// Channel row processor: renders one row of one channel.
//
// processRow applies the row's effect command to the channel's instrument in
// the song's working copy, starts the notes of the four note columns (with
// strum) and renders each of them to its very end, row by row, letting the
// commands of later rows reach the sounding note through the player's working
// copy `params`; then it runs the channel effects over the row's own frames.
#pragma once

#include <cstdint>

#include "engine/channel_ring.h"
#include "engine/note_cache.h"
#include "engine/random_source.h"
#include "engine/reverb_gain_table.h"
#include "engine/song.h"

inline constexpr std::uint32_t PARAMS_WORKING_SIZE = 72;  // the instrument's 69 bytes and 3 never read

// The render cursor of one channel, owned by the front end.
struct ChannelPlayer {
    const SongHeader* song;
    std::uint8_t channel;
    std::uint16_t row;                        // current song row index
    std::uint32_t rowStart;                   // frame of the current row's first frame
    std::uint8_t params[PARAMS_WORKING_SIZE]; // working copy handed to the voices
    std::uint32_t savedRowStart;
    std::uint16_t savedRow;
};

// A player at the song's first row, frame 0, with an all-zero working copy.
ChannelPlayer makeChannelPlayer(const SongHeader& song, std::uint8_t channel);

// Where an effect command writes: the channel's instrument in the song's
// working copy, or the player's params.
enum class EffectTarget { Block, Params };

void applyEffectCommand(ChannelPlayer& player, EffectTarget target);

// Renders row player.row at frame player.rowStart into the channel's ring,
// which must keep every frame the row's notes and effects reach (see
// channel_renderer.h). The notes draw their noise from `random`; with a
// note cache, notes whose samples it already holds are replayed from it;
// with a gain table shared by the channels, the reverb reads its sines there.
// player.row and player.rowStart are as on entry when it returns.
void processRow(ChannelPlayer& player, const ChannelRing& ring, std::uint16_t& lastActiveRow, RandomSource& random,
                NoteCache* notes = nullptr, ReverbGainTable* sharedGains = nullptr);
