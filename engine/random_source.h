// Random source: the noise of one channel.
//
// The noise waveforms, the random-walk triangle and the pluck stage draw
// integers from 0 to RANDOM_MAX, all equally likely. Every channel renderer
// owns one RandomSource and hands it to its voices, so a channel's noise
// depends on nothing but the channel and the song: the same bytes on every
// run, whatever the threads do. The generator is a 32-bit linear
// congruential generator whose top 15 bits are drawn (its low bits have
// short periods); docs/random-source.md gives it exactly enough to be
// reproduced elsewhere.
#pragma once

#include <cstdint>

inline constexpr int RANDOM_MAX = 32767;  // draws lie in 0..RANDOM_MAX

inline constexpr std::uint32_t RANDOM_MULTIPLIER = 1664525u;
inline constexpr std::uint32_t RANDOM_INCREMENT = 1013904223u;
inline constexpr int RANDOM_DRAW_SHIFT = 17;  // keeps the top 15 of the 32 bits
// Spreads neighbouring channel numbers far apart in the generator's cycle,
// so that channels with the same noise instrument do not sound alike.
inline constexpr std::uint32_t RANDOM_SEED_MULTIPLIER = 0x9E3779B9u;

struct RandomSource {
    std::uint32_t state;
};

inline RandomSource seedRandomSource(std::uint32_t channel) {
    return {(channel + 1u) * RANDOM_SEED_MULTIPLIER};  // wraps modulo 2^32 on purpose
}

inline int drawRandom(RandomSource& random) {
    random.state = random.state * RANDOM_MULTIPLIER + RANDOM_INCREMENT;  // modulo 2^32
    return static_cast<int>(random.state >> RANDOM_DRAW_SHIFT);
}
