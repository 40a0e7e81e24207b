// Streaming image of mivoplay: a song's frames, pulled row by row from the
// renderer with every row mastered on its own, into a WAV image that
// begins with one second of silence, with playback started once the first
// rows are in it.
//
// The image is written once, front to back, into a ring that holds
// IMAGE_RING_BYTES of it: header and lead-in, then the song as the sound
// layer plays it. After every row the number of complete bytes is
// published, so that the sound layer, reading on its own thread, touches
// only bytes that are finished; once the ring is full, rendering waits for
// the sound layer to play what it holds, so that it runs ahead of playback
// by at most the ring's length.
//
// The types live in namespace mivoplay because mivo's offline driver has a
// RenderContext of its own, and a program (the test binary) can link both.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/song.h"
#include "output/wav.h"
#include "programs/mivoplay/image_ring.h"

namespace mivoplay {

inline constexpr std::uint32_t LEAD_IN_FRAMES = SAMPLE_RATE;  // one second of silence before the song
inline constexpr std::uint32_t PLAY_START_ROW = 4;      // rows in the image when playback starts
inline constexpr std::uint32_t IMAGE_FRAME_BYTES = 2 * WAV_BYTES_PER_SAMPLE;  // stereo
// Image bytes where the song's first sample lies, behind header and lead-in.
inline constexpr std::uint32_t SONG_START_BYTE = WAV_HEADER_SIZE + LEAD_IN_FRAMES * IMAGE_FRAME_BYTES;
// Ten seconds of the image are held: the most that rendering runs ahead of
// playback, and enough for the header, the lead-in and the rows before
// playback starts in the longest rows a song can have.
inline constexpr std::uint32_t IMAGE_RING_BYTES = 10 * SAMPLE_RATE * IMAGE_FRAME_BYTES;

struct RenderContext {
    const SongHeader* song = nullptr;
    std::uint32_t imageBytes = 0;  // the whole image's length
    ImageRing image;  // the part of the WAV image being played that is held
    // Channels left out of the mix from the start (--mute, --solo); those
    // the song does not play are passed over.
    std::vector<std::uint8_t> mutedChannels;
    // Set through requestStop to end the stream: streamSong returns before the next row.
    std::atomic<bool> stopRequested{false};
};

// Interleaved samples of the image's data: the lead-in and the song.
std::uint32_t streamedSamples(const SongHeader& song);

// The fewest bytes a ring must hold to stream `song`: its header, lead-in
// and rows up to the start of playback, which nothing reads before.
std::uint32_t smallestRingBytes(const SongHeader& song);

// Allocates the zeroed ring for `song`: `ringBytes`, a whole number of
// frames and at least smallestRingBytes (std::invalid_argument otherwise).
void initRenderContext(RenderContext& context, const SongHeader& song, std::uint32_t ringBytes = IMAGE_RING_BYTES);

// Ends the stream from another thread, also while it waits for room.
void requestStop(RenderContext& context);

// Called once, when the lead-in and the first PLAY_START_ROW rows (or all
// rows of a shorter song) are published; the image keeps filling afterwards.
using StartPlayback = std::function<void(const RenderContext& context)>;

// Writes the header and the lead-in, then renders the song's rows into the
// image, each row once the ring has room for it. Returns when the last row
// is in the image; all of the image is published then. When a stop is
// requested it returns before the next row instead, with the rows so far
// published.
void streamSong(RenderContext& context, const StartPlayback& startPlayback);

}  // namespace mivoplay
