// Channel renderer: the reach of a channel's rows, its ring, and the row step.
#include "engine/channel_renderer.h"

#include <algorithm>
#include <cstring>

#include "engine/channel_effects.h"
#include "engine/instrument.h"
#include "engine/reverb.h"
#include "engine/voice.h"

namespace {

constexpr std::uint32_t ENVELOPE_BYTES[] = {ATTACK_LENGTH, DECAY_LENGTH, SUSTAIN_LENGTH, RELEASE_LENGTH};

// Every value an instrument byte can take while the channel plays: its value
// in the block and the value of every effect command aimed at it, in any of
// the channel's patterns (played or not; a pattern left out only makes the
// reach a little longer).
template <typename Visit>
void forEachByteValue(const SongHeader& song, std::uint32_t channel, std::uint32_t byte, Visit visit) {
    visit(channelBlock(song, channel)[byte]);
    for (std::uint32_t pattern = 1; pattern <= song.patternsPerChannel; ++pattern) {
        for (std::uint32_t row = 0; row < song.rowsPerPattern; ++row) {
            const auto p = static_cast<std::uint8_t>(pattern);
            if (patternByte(song, channel, p, COMMAND_COLUMN, row) == byte + 1) {
                visit(patternByte(song, channel, p, COMMAND_VALUE_COLUMN, row));
            }
        }
    }
}

template <typename Measure>
std::uint32_t longestOver(const SongHeader& song, std::uint32_t channel, std::uint32_t byte, Measure measure) {
    std::uint32_t longest = 0;
    forEachByteValue(song, channel, byte, [&](std::uint8_t b) { longest = std::max(longest, measure(b)); });
    return longest;
}

std::uint32_t rowsCovering(std::uint32_t frames, std::uint32_t samplesPerRow) {
    return (frames + samplesPerRow - 1) / samplesPerRow;
}

std::uint32_t aheadRowsOf(const SongHeader& song, const ChannelReach& reach) {
    return reach.aheadFrames / song.samplesPerRow;
}

// The ring row that holds the row starting at song frame `rowStart`.
std::uint32_t ringRow(const ChannelRenderer& renderer, std::uint32_t rowStart) {
    return rowStart % renderer.ringFrames / renderer.player.song->samplesPerRow;
}

// Marks the current row as written where the channel effects ran over it.
// Where they did not, no note sounded in it either (a note keeps
// lastActiveRow at or past its end), so nothing wrote it.
void markWrittenRow(ChannelRenderer& renderer) {
    const ChannelPlayer& player = renderer.player;
    if (channelEffectsRun(player.row, renderer.lastActiveRow)) {
        renderer.rowWritten[ringRow(renderer, player.rowStart)] = 1;
    }
}

}  // namespace

ChannelReach channelReach(const SongHeader& song, std::uint32_t channel) {
    const std::int32_t samplesPerRow = song.samplesPerRow;
    // A note sounds at most for the longest attack, decay, sustain and
    // release together, whatever commands change them while it plays.
    std::uint32_t noteFrames = 0;
    for (const std::uint32_t byte : ENVELOPE_BYTES) {
        noteFrames += longestOver(song, channel, byte,
                                  [](std::uint8_t b) { return static_cast<std::uint32_t>(stageSamples(b)); });
    }
    // It starts in its row, or at the next row's start when strummed by a
    // whole row or more; aheadFrames counts to its last frame.
    const std::uint32_t aheadFrames = noteFrames == 0 ? 0 : song.samplesPerRow + noteFrames - 1;

    // Reverb taps and the echo read interleaved elements behind the frame.
    const std::uint32_t reverbElements = longestOver(song, channel, REVERB_SIZE, [&](std::uint8_t b) {
        return static_cast<std::uint32_t>(reverbReach(reverbSize(b, samplesPerRow)));
    });
    const std::uint32_t echoElements = longestOver(song, channel, ECHO_DISTANCE, [&](std::uint8_t b) {
        return static_cast<std::uint32_t>(echoDistance(b, samplesPerRow));
    });
    return {std::max(reverbElements, echoElements) / 2, aheadFrames};
}

std::uint32_t channelRingRows(const SongHeader& song, const ChannelReach& reach, std::uint32_t keptRows) {
    const std::uint32_t backRows = std::max(rowsCovering(reach.backFrames, song.samplesPerRow), keptRows);
    const std::uint32_t rows = backRows + 1 + aheadRowsOf(song, reach);
    // A ring as long as the song never wraps; no longer one is needed.
    const std::uint32_t songRows = std::max(renderedRows(song), 1u);
    return std::min(rows, songRows);
}

std::uint64_t channelRendererBytes(const SongHeader& song, std::uint8_t channel, std::uint32_t keptRows) {
    const std::uint64_t ringRows = channelRingRows(song, channelReach(song, channel), keptRows);
    const std::uint64_t ringBytes =
        ringRows * song.samplesPerRow * CHANNEL_FRAME_BYTES + ringRows * sizeof(std::uint8_t);
    return sizeof(ChannelRenderer) + ringBytes + emptyNoteCacheBytes(song.samplesPerRow) + PLUCK_BUFFER_BYTES;
}

ChannelRenderer makeChannelRenderer(const SongHeader& song, std::uint8_t channel, std::uint32_t keptRows,
                                    NoteCacheRoom* noteRoom) {
    const ChannelReach reach = channelReach(song, channel);
    ChannelRenderer renderer{};
    renderer.player = makeChannelPlayer(song, channel);
    renderer.random = seedRandomSource(channel);
    renderer.lastActiveRow = 0;
    renderer.aheadRows = aheadRowsOf(song, reach);
    renderer.ringFrames = channelRingRows(song, reach, keptRows) * song.samplesPerRow;
    renderer.samples.assign(2 * static_cast<std::size_t>(renderer.ringFrames), 0.0);
    renderer.rowWritten.assign(renderer.ringFrames / song.samplesPerRow, 0);
    renderer.notes = makeNoteCache(noteRoom, song.samplesPerRow);
    return renderer;
}

ChannelRing channelRing(ChannelRenderer& renderer) {
    return {renderer.samples.data(), renderer.ringFrames};
}

void renderChannelRow(ChannelRenderer& renderer) {
    ChannelPlayer& player = renderer.player;
    const SongHeader& song = *player.song;
    const ChannelRing ring = channelRing(renderer);
    processRow(player, ring, renderer.lastActiveRow, renderer.random, &renderer.notes, renderer.sharedGains);
    markWrittenRow(renderer);

    player.rowStart += song.samplesPerRow;
    player.row = static_cast<std::uint16_t>(player.row + 1);
    // The farthest row the next row's notes can reach takes the ring slot of
    // a row that nobody reads any more; rows past the song's end are never
    // written, and their slot may still be in use.
    const std::uint32_t farthestRow = player.row + renderer.aheadRows;
    if (farthestRow < endSongRow(song)) {
        const std::uint32_t farthestFrame = player.rowStart + renderer.aheadRows * song.samplesPerRow;
        std::uint8_t& written = renderer.rowWritten[ringRow(renderer, farthestFrame)];
        if (written != 0) {
            std::memset(ring.samples + ringElement(ring, farthestFrame), 0, CHANNEL_FRAME_BYTES * song.samplesPerRow);
            written = 0;
        }
    }
}

const double* renderedRowSamples(const ChannelRenderer& renderer, std::uint32_t frame) {
    return renderer.samples.data() + 2 * static_cast<std::size_t>(frame % renderer.ringFrames);
}
