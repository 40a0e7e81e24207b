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

// The ring row that holds the row starting at song frame `rowStart`.
std::uint32_t ringRow(const ChannelRenderer& renderer, std::uint32_t rowStart) {
    return rowStart % renderer.ringFrames / renderer.player.song->samplesPerRow;
}

// Marks the current row as written where the channel effects ran over it.
// Where they did not, no note sounded in it either (a note heard in a row
// keeps lastActiveRow past it), so nothing wrote it.
void markWrittenRow(ChannelRenderer& renderer) {
    const ChannelPlayer& player = renderer.player;
    if (channelEffectsRun(player.row, renderer.lastActiveRow)) {
        renderer.rowWritten[ringRow(renderer, player.rowStart)] = 1;
    }
}

ChannelOutput channelOutput(ChannelRenderer& renderer) {
    return {channelRing(renderer), &renderer.lastActiveRow, &renderer.random, &renderer.notes,
            renderer.sharedGains};
}

// Moves on to the next row and clears its place in the ring, which an
// earlier row may have written; rows past the song's end are never written.
void finishRow(ChannelRenderer& renderer) {
    ChannelPlayer& player = renderer.player;
    markWrittenRow(renderer);
    advanceRow(player);
    if (player.row >= endSongRow(*player.song)) return;
    std::uint8_t& written = renderer.rowWritten[ringRow(renderer, player.rowStart)];
    if (written != 0) {
        const ChannelRing ring = channelRing(renderer);
        std::memset(ring.samples + ringElement(ring, player.rowStart), 0,
                    CHANNEL_FRAME_BYTES * player.song->samplesPerRow);
        written = 0;
    }
}

// What the played rows' notes of a channel hold at most at one time: how
// many sound at once, and the bytes of their buffers. A note sounds for its
// length (or its envelope) and its release, the longest the channel's
// commands allow, from its row or the next when strummed. It holds its
// pluck buffer until it is rendered ahead, and then its samples ahead: all
// of its frames but those of its first call, in its own row.
struct SoundingLoad {
    std::uint32_t notes;
    std::uint64_t bytes;
};

SoundingLoad heaviestSoundingLoad(const SongHeader& song, std::uint32_t channel, std::uint32_t sustainEnd,
                                  std::uint32_t release, std::uint64_t pluckBytes, bool draws) {
    const std::int32_t samplesPerRow = song.samplesPerRow;
    const std::uint8_t strum = static_cast<std::uint8_t>(
        longestOver(song, channel, STRUM, [](std::uint8_t b) { return std::uint32_t{b}; }));
    const std::uint32_t first = firstSongRow(song);
    const std::uint32_t rows = endSongRow(song) - first;
    std::vector<SoundingLoad> starting(rows + 1, SoundingLoad{0, 0});
    std::vector<SoundingLoad> ending(rows + 1, SoundingLoad{0, 0});
    for (std::uint32_t row = first; row < endSongRow(song); ++row) {
        const std::uint8_t pattern = orderEntry(song, channel, row);
        for (std::uint32_t column = 0; pattern != 0 && column < NOTE_COLUMNS; ++column) {
            if (patternByte(song, channel, pattern, column, row) == 0) continue;
            const std::uint8_t velocityLength =
                patternByte(song, channel, pattern, VELOCITY_LENGTH_COLUMN + column, row);
            const std::uint32_t length = LENGTH_TABLE[velocityLength & 0x0F] * std::uint32_t{song.samplesPerRow};
            const std::uint32_t frames = (length != 0 ? std::min(length, sustainEnd) : sustainEnd) + release;
            const std::uint32_t end = std::min(rows, row - first + frames / song.samplesPerRow + 2);
            const std::int32_t firstCall = samplesPerRow - std::min(strumDelay(strum, column, samplesPerRow), samplesPerRow);
            const std::uint64_t ahead = frames - std::min(frames, static_cast<std::uint32_t>(firstCall));
            const std::uint64_t bytes = draws ? std::max(pluckBytes, ahead * CHANNEL_FRAME_BYTES) : pluckBytes;
            starting[row - first].notes += 1;
            starting[row - first].bytes += bytes;
            ending[end].notes += 1;
            ending[end].bytes += bytes;
        }
    }
    SoundingLoad heaviest{0, 0};
    SoundingLoad load{0, 0};
    for (std::uint32_t row = 0; row < rows; ++row) {
        load.notes += starting[row].notes - ending[row].notes;
        load.bytes += starting[row].bytes - ending[row].bytes;
        heaviest.notes = std::max(heaviest.notes, load.notes);
        heaviest.bytes = std::max(heaviest.bytes, load.bytes);
    }
    return heaviest;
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
    const std::uint32_t release = longestOver(song, channel, RELEASE_LENGTH, [](std::uint8_t b) {
        return static_cast<std::uint32_t>(stageSamples(b));
    });

    // Reverb taps and the echo read interleaved elements behind the frame.
    const std::uint32_t reverbElements = longestOver(song, channel, REVERB_SIZE, [&](std::uint8_t b) {
        return static_cast<std::uint32_t>(reverbReach(reverbSize(b, samplesPerRow)));
    });
    const std::uint32_t echoElements = longestOver(song, channel, ECHO_DISTANCE, [&](std::uint8_t b) {
        return static_cast<std::uint32_t>(echoDistance(b, samplesPerRow));
    });
    bool plucks = false;
    forEachByteValue(song, channel, PLUCK_BLEND, [&](std::uint8_t b) { plucks = plucks || b != 0; });
    bool draws = plucks;
    for (const std::uint32_t byte : WAVEFORM_BYTES) {
        forEachByteValue(song, channel, byte, [&](std::uint8_t b) { draws = draws || waveformDrawsRandomNumbers(b); });
    }
    const std::uint64_t pluckBytes = plucks ? PLUCK_BUFFER_BYTES : 0;
    const SoundingLoad load = heaviestSoundingLoad(song, channel, noteFrames - release, release, pluckBytes, draws);
    // While a note is rendered ahead it holds its pluck buffer too.
    return {std::max(reverbElements, echoElements) / 2, aheadFrames, load.notes,
            load.bytes + (draws ? pluckBytes : 0)};
}

std::uint32_t channelRingRows(const SongHeader& song, const ChannelReach& reach, std::uint32_t keptRows) {
    // Behind the current row: the rows kept for reading, or as far back as
    // the effects read.
    const std::uint32_t backRows = std::max(rowsCovering(reach.backFrames, song.samplesPerRow), keptRows);
    const std::uint32_t rows = backRows + 1;
    // A ring as long as the song never wraps; no longer one is needed.
    const std::uint32_t songRows = std::max(renderedRows(song), 1u);
    return std::min(rows, songRows);
}

std::uint64_t channelRendererBytes(const SongHeader& song, std::uint8_t channel, std::uint32_t keptRows) {
    const ChannelReach reach = channelReach(song, channel);
    const std::uint64_t ringRows = channelRingRows(song, reach, keptRows);
    const std::uint64_t ringBytes =
        ringRows * song.samplesPerRow * CHANNEL_FRAME_BYTES + ringRows * sizeof(std::uint8_t);
    return sizeof(ChannelRenderer) + ringBytes + emptyNoteCacheBytes(song.samplesPerRow) +
           reach.notesAtOnce * sizeof(SoundingNote) + reach.noteBufferBytes;
}

ChannelRenderer makeChannelRenderer(const SongHeader& song, std::uint8_t channel, std::uint32_t keptRows,
                                    NoteCacheRoom* noteRoom) {
    const ChannelReach reach = channelReach(song, channel);
    ChannelRenderer renderer{};
    renderer.player = makeChannelPlayer(song, channel);
    // Room for the song's notes that sound together; only live notes go past it.
    renderer.player.notes.reserve(reach.notesAtOnce);
    renderer.random = seedRandomSource(channel);
    renderer.lastActiveRow = 0;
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
    processRow(renderer.player, channelOutput(renderer));
    finishRow(renderer);
}

std::uint32_t renderChannelSpan(ChannelRenderer& renderer, std::uint32_t frames) {
    ChannelPlayer& player = renderer.player;
    const std::int32_t samplesPerRow = player.song->samplesPerRow;
    const auto span = static_cast<std::int32_t>(std::min<std::uint32_t>(
        frames, static_cast<std::uint32_t>(samplesPerRow - player.spanStart)));
    if (span == 0) return 0;
    renderRowSpan(player, channelOutput(renderer), player.spanStart + span);
    if (player.spanStart == samplesPerRow) finishRow(renderer);
    return static_cast<std::uint32_t>(span);
}

const double* renderedRowSamples(const ChannelRenderer& renderer, std::uint32_t frame) {
    return renderer.samples.data() + 2 * static_cast<std::size_t>(frame % renderer.ringFrames);
}
