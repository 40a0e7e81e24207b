// Streaming image: header and lead-in, then the song's frames row by row,
// each row published as soon as the renderer hands it out.
#include "programs/mivoplay/stream_song.h"

#include <limits>
#include <stdexcept>
#include <string>

#include "output/wav.h"
#include "render/renderer.h"

namespace mivoplay {
namespace {

constexpr std::uint32_t LEAD_IN_SAMPLES = 2 * LEAD_IN_FRAMES;
constexpr std::uint32_t LONGEST_ROW_BYTES = std::numeric_limits<decltype(SongHeader::samplesPerRow)>::max() *
                                            IMAGE_FRAME_BYTES;
static_assert(IMAGE_RING_BYTES >= SONG_START_BYTE + PLAY_START_ROW * LONGEST_ROW_BYTES);
static_assert(IMAGE_RING_BYTES % IMAGE_FRAME_BYTES == 0);

std::uint32_t rowBytes(const SongHeader& song) {
    return song.samplesPerRow * IMAGE_FRAME_BYTES;
}

// The channels firstChannel .. channelEnd - 1, as in mivo, so that the
// header options that choose channels choose what is heard, less those
// muted; every row mastered on its own, as it is played.
RendererHandle rowByRowRenderer(const SongHeader& song, const std::vector<std::uint8_t>& mutedChannels) {
    RenderSettings settings;
    settings.mastering = Mastering::PER_ROW;
    RendererHandle renderer = makeRenderer(song, song.songData, settings);
    for (const std::uint8_t channel : mutedChannels) {
        if (channel >= song.firstChannel && channel < song.channelEnd) setChannelHeard(*renderer, channel, false);
    }
    return renderer;
}

// Renders the next row into the ring at `position`, in two pulls where the
// ring wraps inside it; returns its frames, fewer at the song's end and 0
// past it.
std::uint32_t streamRow(RenderContext& context, Renderer& renderer, std::uint32_t position) {
    const std::uint32_t rowFrames = context.song->samplesPerRow;
    std::uint32_t frames = 0;
    while (frames < rowFrames) {
        const std::span<std::uint8_t> piece =
            ringPiece(context.image, position + frames * IMAGE_FRAME_BYTES, (rowFrames - frames) * IMAGE_FRAME_BYTES);
        const auto pieceFrames = static_cast<std::uint32_t>(piece.size() / IMAGE_FRAME_BYTES);
        const std::uint32_t rendered =
            renderFrames(renderer, reinterpret_cast<std::int16_t*>(piece.data()), pieceFrames);
        frames += rendered;
        if (rendered < pieceFrames) break;
    }
    return frames;
}

}  // namespace

std::uint32_t streamedSamples(const SongHeader& song) {
    return song.songSamples + LEAD_IN_SAMPLES;
}

std::uint32_t smallestRingBytes(const SongHeader& song) {
    return SONG_START_BYTE + PLAY_START_ROW * rowBytes(song);
}

void initRenderContext(RenderContext& context, const SongHeader& song, std::uint32_t ringBytes) {
    if (ringBytes < smallestRingBytes(song) || ringBytes % IMAGE_FRAME_BYTES != 0) {
        throw std::invalid_argument("image ring of " + std::to_string(ringBytes) + " bytes");
    }
    context.song = &song;
    context.imageBytes = WAV_BYTES_PER_SAMPLE * streamedSamples(song) + WAV_HEADER_SIZE;
    allocateRing(context.image, ringBytes);
}

void requestStop(RenderContext& context) {
    context.stopRequested.store(true, std::memory_order_relaxed);
    wakeRing(context.image);
}

void streamSong(RenderContext& context, const StartPlayback& startPlayback) {
    const SongHeader& song = *context.song;
    ImageRing& image = context.image;
    writeWavHeader(ringPiece(image, 0, WAV_HEADER_SIZE).data(), WavFormat::PCM16, streamedSamples(song) / 2);
    // The lead-in's bytes are zero since allocation, and the ring holds all
    // of them: appending it only moves the write position.
    std::uint32_t position = SONG_START_BYTE;
    publishRing(image, position);

    // Playback starts after the fourth row, or after the last of a shorter
    // song; a selection without rows has nothing to play.
    bool started = endSongRow(song) <= firstSongRow(song);
    const RendererHandle renderer = rowByRowRenderer(song, context.mutedChannels);
    for (std::uint32_t rows = 1;; ++rows) {
        if (!waitForRoom(image, position, rowBytes(song), context.stopRequested)) return;
        const std::uint32_t frames = streamRow(context, *renderer, position);
        position += frames * IMAGE_FRAME_BYTES;
        publishRing(image, position);
        const bool ended = frames < song.samplesPerRow;
        if (!started && (rows == PLAY_START_ROW || ended)) {
            startPlayback(context);
            started = true;
        }
        if (ended) return;
    }
}

}  // namespace mivoplay
