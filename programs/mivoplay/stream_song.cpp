// Streaming image: header and lead-in, then the song's frames row by row,
// each row published as soon as the renderer hands it out.
#include "programs/mivoplay/stream_song.h"

#include <algorithm>

#include "output/wav.h"
#include "render/renderer.h"

namespace mivoplay {
namespace {

constexpr std::uint32_t LEAD_IN_SAMPLES = 2 * LEAD_IN_FRAMES;

void publish(RenderContext& context, std::uint32_t completeBytes) {
    context.publishedBytes.store(completeBytes, std::memory_order_release);
}

// The channels firstChannel .. channelEnd - 1, as in mivo, so that the
// header options that choose channels choose what is heard; every row
// mastered on its own, as it is played.
RendererHandle rowByRowRenderer(const SongHeader& song) {
    RenderSettings settings;
    settings.mastering = Mastering::PER_ROW;
    return makeRenderer(song, song.songData, settings);
}

// Renders the next row into the image; returns its frames, fewer at the
// song's end and 0 past it.
std::uint32_t streamRow(RenderContext& context, Renderer& renderer) {
    SizedBuffer& image = context.image;
    auto* out = reinterpret_cast<std::int16_t*>(bufferBytes(image) + image.length);
    const std::uint32_t frames = renderFrames(renderer, out, context.song->samplesPerRow);
    image.length += frames * wavFrameBytes(WavFormat::PCM16);
    return frames;
}

}  // namespace

std::uint32_t streamedSamples(const SongHeader& song) {
    return song.songSamples + LEAD_IN_SAMPLES;
}

void initRenderContext(RenderContext& context, const SongHeader& song) {
    context.song = &song;
    allocateBuffer(context.image, WAV_BYTES_PER_SAMPLE * streamedSamples(song) + WAV_HEADER_SIZE);
    publish(context, 0);
}

void streamSong(RenderContext& context, const StartPlayback& startPlayback) {
    const SongHeader& song = *context.song;
    SizedBuffer& image = context.image;
    writeWavHeader(bufferBytes(image), WavFormat::PCM16, streamedSamples(song) / 2);
    // The lead-in's bytes are zero since allocation: appending it only moves the write position.
    image.length = WAV_HEADER_SIZE + WAV_BYTES_PER_SAMPLE * LEAD_IN_SAMPLES;
    publish(context, image.length);

    // Playback starts after the fourth row, or after the last of a shorter
    // song; a selection without rows has nothing to play.
    bool started = endSongRow(song) <= firstSongRow(song);
    const RendererHandle renderer = rowByRowRenderer(song);
    for (std::uint32_t rows = 1;; ++rows) {
        if (context.stopRequested.load(std::memory_order_relaxed)) return;
        const std::uint32_t frames = streamRow(context, *renderer);
        publish(context, image.length);
        const bool ended = frames < song.samplesPerRow;
        if (!started && (rows == PLAY_START_ROW || ended)) {
            startPlayback(context);
            started = true;
        }
        if (ended) break;
    }
    // The image ends where the song does.
    publish(context, image.capacity);
}

}  // namespace mivoplay
