// Channel effects: the last stage of a channel's row.
//
// Turns the mono sum that the voices left in the row's left elements into
// the channel's stereo output, in place: gain, an auto-pan that follows the
// song position, the eight-tap reverb per side and a ping-pong echo. Reverb
// and echo read earlier, already processed frames, so both feed back. The
// stage keeps lastActiveRow up while the output is audible and skips a
// channel that has been silent for more than TAIL_ROWS rows.
#pragma once

#include <cstdint>

#include "engine/channel_ring.h"

inline constexpr std::uint16_t TAIL_ROWS = 8;
inline constexpr double ACTIVITY_THRESHOLD = 1.6e-8;  // compared with L^2 + R^2 of a frame

struct ReverbGainTable;

// Whether the effects process row `row` of a channel, given its
// lastActiveRow: not before the channel has sounded, nor once it has been
// silent for longer than the tails last. Where they do not, they leave the
// row's frames as the voices left them.
inline bool channelEffectsRun(std::uint16_t row, std::uint16_t lastActiveRow) {
    return lastActiveRow != 0 && row <= lastActiveRow + TAIL_ROWS;
}

// Processes the frames rowStart + spanFirst .. rowStart + spanEnd - 1 of
// row `row` in the channel's ring with the settings of the channel's
// instrument `block`. The reverb's gain sines come from `sharedGains` where
// it holds the row, and are computed here otherwise.
void applyChannelEffects(const std::uint8_t* block, std::uint16_t row, std::uint32_t rowStart, std::int32_t spanFirst,
                         std::int32_t spanEnd, std::int32_t samplesPerRow, const ChannelRing& ring,
                         std::uint16_t& lastActiveRow, ReverbGainTable* sharedGains = nullptr);

// The whole row: frames rowStart .. rowStart + samplesPerRow - 1.
inline void applyChannelEffects(const std::uint8_t* block, std::uint16_t row, std::uint32_t rowStart,
                                std::int32_t samplesPerRow, const ChannelRing& ring, std::uint16_t& lastActiveRow,
                                ReverbGainTable* sharedGains = nullptr) {
    applyChannelEffects(block, row, rowStart, 0, samplesPerRow, samplesPerRow, ring, lastActiveRow, sharedGains);
}

// The auto-pan's level m for the frame at interleaved index n, with the
// pan depth and rate (cycles per element) of the channel's settings: the
// frame's left output is y x m, its right output y x (2 - m).
double autoPanLevel(float depth, float rate, std::int32_t n);
