// Streaming renderer: header and lead-in, then one row at a time across all
// channels, each row summed and mastered as soon as every channel has it.
#include "programs/mivoplay/stream_song.h"

#include <algorithm>
#include <vector>

#include "engine/channel_renderer.h"
#include "engine/master_bus.h"
#include "engine/reverb_gain_table.h"
#include "output/wav.h"

namespace mivoplay {
namespace {

constexpr std::uint32_t LEAD_IN_SAMPLES = 2 * LEAD_IN_FRAMES;

// The channels firstChannel .. channelEnd - 1, as in mivo, so that the
// header options that choose channels choose what is heard. A row is summed
// before the next is rendered, so only the row itself needs to stay
// readable behind the renderer.
std::vector<ChannelRenderer> createChannels(const SongHeader& song, NoteCacheRoom& noteRoom) {
    std::vector<ChannelRenderer> channels;
    channels.reserve(renderedChannels(song));
    for (std::uint32_t k = song.firstChannel; k < song.channelEnd; ++k) {
        channels.push_back(makeChannelRenderer(song, static_cast<std::uint8_t>(k), 1, &noteRoom));
    }
    return channels;
}

void publish(RenderContext& context, std::uint32_t completeBytes) {
    context.publishedBytes.store(completeBytes, std::memory_order_release);
}

// The master bus over one row. The fade positions count the lead-in while
// the row's indices do not, so the fade starts one second of song later
// than in mivo; that is intended.
MasterBusSpan masterSpan(const SongHeader& song, std::uint32_t first, std::uint32_t end) {
    return songMasterSpan(song, static_cast<std::int32_t>(first), static_cast<std::int32_t>(end),
                          static_cast<std::int32_t>(LEAD_IN_SAMPLES));
}

// Renders the row at frame rowStart for every channel, adds each channel's
// span into the mix in channel order and masters the row into the image. The
// master bus of a row never looks into the next one, which is not rendered yet.
// The channels share the row's reverb gain sines through `gains`.
void streamRow(RenderContext& context, std::vector<ChannelRenderer>& channels, ReverbGainTable& gains,
               std::uint32_t rowStart) {
    const SongHeader& song = *context.song;
    const std::uint32_t first = 2 * rowStart;
    // The last row can reach past the song's end; that part never reaches the image.
    const std::uint32_t end = std::min(first + 2u * song.samplesPerRow, song.songSamples);
    const std::uint32_t count = first < end ? end - first : 0;
    double* mix = bufferSamples(context.mix);
    std::fill(mix, mix + count, 0.0);

    holdReverbGainRows(gains, rowStart, 1);
    for (ChannelRenderer& channel : channels) {
        renderChannelRow(channel);
        const double* samples = renderedRowSamples(channel, rowStart);
        for (std::uint32_t k = 0; k < count; ++k) mix[k] += samples[k];
    }
    if (count > 0) {
        MasterBus bus = startMasterBus(masterSpan(song, first, end));
        const std::int32_t produced = runMasterBusPiece(bus, {mix, bus.span.first, bus.span.end},
                                                        reinterpret_cast<std::int16_t*>(bufferBytes(context.image) + context.image.length));
        context.image.length += static_cast<std::uint32_t>(produced) * WAV_BYTES_PER_SAMPLE;
    }
}

}  // namespace

std::uint32_t streamedSamples(const SongHeader& song) {
    return song.songSamples + LEAD_IN_SAMPLES;
}

void initRenderContext(RenderContext& context, const SongHeader& song) {
    context.song = &song;
    allocateBuffer(context.mix, 2 * std::uint32_t{song.samplesPerRow} * sizeof(double));
    allocateBuffer(context.image, WAV_BYTES_PER_SAMPLE * streamedSamples(song) + WAV_HEADER_SIZE);
    publish(context, 0);
}

void streamSong(RenderContext& context, const StartPlayback& startPlayback) {
    const SongHeader& song = *context.song;
    writeWavHeader(context.image, WAV_BYTES_PER_SAMPLE * streamedSamples(song));
    // The lead-in's bytes are zero since allocation: appending it only moves the write position.
    context.image.length += WAV_BYTES_PER_SAMPLE * LEAD_IN_SAMPLES;
    publish(context, context.image.length);

    NoteCacheRoom noteRoom;
    std::vector<ChannelRenderer> channels = createChannels(song, noteRoom);
    ReverbGainTable gains = makeReverbGainTable(song.samplesPerRow, 1);
    for (ChannelRenderer& channel : channels) channel.sharedGains = &gains;

    const std::uint32_t firstRow = firstSongRow(song);
    const std::uint32_t endRow = endSongRow(song);
    // Playback starts after the fourth row rendered, counted from the first
    // row whatever the start order, or after the last row of a shorter song.
    const std::uint32_t playStartRow = firstRow + std::min(PLAY_START_ROW, endRow > firstRow ? endRow - firstRow : 0);

    std::uint32_t rowStart = 0;
    for (std::uint32_t row = firstRow; row < endRow; ++row) {
        if (context.stopRequested.load(std::memory_order_relaxed)) return;
        streamRow(context, channels, gains, rowStart);
        rowStart += song.samplesPerRow;
        publish(context, context.image.length);
        if (row + 1 == playStartRow) startPlayback(context);
    }
    // Bytes the rows never reached keep their zeros: they are complete too.
    publish(context, context.image.capacity);
}

}  // namespace mivoplay
