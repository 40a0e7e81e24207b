// Streaming image of mivoplay: a song's frames, pulled row by row from the
// renderer with every row mastered on its own, into a WAV image that
// begins with one second of silence, with playback started once the first
// rows are in it.
//
// The image is written once, front to back, and never changed afterwards.
// After every row the number of complete bytes is published through an
// atomic counter, so that the sound layer, reading on its own thread,
// touches only bytes that are finished.
//
// The types live in namespace mivoplay because mivo's offline driver has a
// RenderContext of its own, and a program (the test binary) can link both.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "engine/sized_buffer.h"
#include "engine/song.h"

namespace mivoplay {

inline constexpr std::uint32_t LEAD_IN_FRAMES = SAMPLE_RATE;  // one second of silence before the song
inline constexpr std::uint32_t PLAY_START_ROW = 4;      // rows in the image when playback starts

struct RenderContext {
    const SongHeader* song = nullptr;
    SizedBuffer image;  // the WAV image being played; length is the write position
    // Bytes at the image's start that are complete and never written again.
    std::atomic<std::uint32_t> publishedBytes{0};
    // Set by another thread to end the stream: streamSong returns before the next row.
    std::atomic<bool> stopRequested{false};
};

// Interleaved samples of the image's data: the lead-in and the song.
std::uint32_t streamedSamples(const SongHeader& song);

// Allocates the zeroed image for `song`.
void initRenderContext(RenderContext& context, const SongHeader& song);

// Called once, when the lead-in and the first PLAY_START_ROW rows (or all
// rows of a shorter song) are published; the image keeps filling afterwards.
using StartPlayback = std::function<void(const RenderContext& context)>;

// Writes the header and the lead-in, then renders the song's rows into the
// image. Returns when the last row is in the image; all of the image is
// published then. When stopRequested is set it returns before the next row
// instead, with the rows so far published.
void streamSong(RenderContext& context, const StartPlayback& startPlayback);

}  // namespace mivoplay
