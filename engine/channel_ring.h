// Channel ring: where a channel's frames live while they can still be read
// or written.
//
// A channel buffer holds interleaved stereo doubles: frame f at elements
// 2f (left) and 2f + 1 (right). Rather than the whole song, a channel keeps a
// ring of `frames` frames, a whole number of rows, addressed by the song
// frame modulo the ring's length. A row therefore never straddles the ring's
// end: the frames of one row, and so every span a voice or the channel
// effects touch in one go, lie back to back. Reads that reach back across the
// ring's start wrap around to its end. A buffer that covers the whole song is
// a ring that never wraps.
#pragma once

#include <cstddef>
#include <cstdint>

struct ChannelRing {
    double* samples;      // 2 x frames doubles
    std::uint32_t frames;  // a whole number of rows
};

// The element of the left sample of song frame `frame`.
inline std::size_t ringElement(const ChannelRing& ring, std::uint32_t frame) {
    return 2 * static_cast<std::size_t>(frame % ring.frames);
}

// An element index of the ring moved back by `distance` elements (at most
// the ring's length), wrapping across the ring's start.
inline std::size_t ringElementBack(const ChannelRing& ring, std::size_t element, std::uint32_t distance) {
    return element >= distance ? element - distance : element + 2 * std::size_t{ring.frames} - distance;
}
