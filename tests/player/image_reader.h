// Reads a whole streaming image through its ring, as the sound device does,
// for the player's tests and the helper that renders the expected image.
#pragma once

#include <cstdint>
#include <functional>

#include "programs/mivoplay/stream_song.h"

// Receives the image's bytes in order, a piece at a time.
using TakeImageBytes = std::function<void(const std::uint8_t* bytes, std::uint32_t size)>;

// Streams the song of `context` (initialised) on a thread of its own while
// this thread reads the ring behind it, at most `pieceBytes` at a time, hands
// each piece to `take` and releases it. Returns once the whole image is
// read; throws what the stream or `take` threw, with the stream ended.
void pullImage(mivoplay::RenderContext& context, const mivoplay::StartPlayback& startPlayback,
               std::uint32_t pieceBytes, const TakeImageBytes& take);
