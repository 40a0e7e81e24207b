// Channel row processor: effect commands, note columns with strum, sounding
// notes rendered span by span, notes rendered ahead where the random draws
// ask for it, and the channel effects last.
#include "engine/row_processor.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/channel_effects.h"
#include "engine/instrument.h"

namespace {

constexpr double VELOCITY_SCALE = 1.0 / 225.0;
constexpr std::uint8_t VELOCITY_STEPS = 15;  // step 15 is silent
constexpr double LIVE_VELOCITY_SCALE = 1.0 / (LIVE_VELOCITY_MAX * LIVE_VELOCITY_MAX);

std::uint8_t* playerBlock(const ChannelPlayer& player) {
    return channelBlock(*player.song, player.channel);
}

std::int32_t rowFrames(const ChannelPlayer& player) {
    return player.song->samplesPerRow;
}

// Whether a command sets an instrument byte so that notes may draw random
// numbers: a random waveform in a generator, or the pluck switched on.
bool commandMayDraw(std::uint8_t command, std::uint8_t value) {
    if (command == 0 || command == MARK_COMMAND || command > HIGHEST_EFFECT_COMMAND) return false;
    const std::uint32_t byte = command - 1u;
    if (byte == PLUCK_BLEND) return value != 0;
    const bool waveformByte = std::find(std::begin(WAVEFORM_BYTES), std::end(WAVEFORM_BYTES), byte) != std::end(WAVEFORM_BYTES);
    return waveformByte && waveformDrawsRandomNumbers(value);
}

std::uint32_t lastDrawingCommandEnd(const SongHeader& song, std::uint8_t channel) {
    std::uint32_t end = 0;
    for (std::uint32_t row = firstSongRow(song); row < endSongRow(song); ++row) {
        const std::uint8_t pattern = orderEntry(song, channel, row);
        if (pattern == 0) continue;
        if (commandMayDraw(patternByte(song, channel, pattern, COMMAND_COLUMN, row),
                           patternByte(song, channel, pattern, COMMAND_VALUE_COLUMN, row))) {
            end = row + 1;
        }
    }
    return end;
}

// Whether the note may still draw a random number: now, or after a later
// row's command.
bool mayDraw(const ChannelPlayer& player, const SoundingNote& note) {
    return voiceDrawsRandomNumbers(note.params, note.voice) || player.row < player.drawingCommandsEnd;
}

// A note set up from the channel's block, starting `startOffset` frames
// after the current row's start.
SoundingNote startNote(const ChannelPlayer& player, std::uint8_t note, double gain, std::uint16_t lengthRows,
                       std::int32_t startOffset) {
    const std::uint8_t* block = playerBlock(player);
    SoundingNote sounding{};
    VoiceState& voice = sounding.voice;
    voice.note = note;
    voice.gain = gain;
    voice.lengthRows = lengthRows;
    voice.arpWord = block[ARPEGGIO];
    voice.releaseLevel = unitLevel(block[SUSTAIN_LEVEL]);
    std::memcpy(sounding.params, block, INSTRUMENT_SIZE);
    sounding.markPosition = readMarkPosition(block);
    sounding.startOffset = startOffset;
    sounding.nextFrame = player.rowStart + static_cast<std::uint32_t>(std::max(startOffset, 0));
    return sounding;
}

// Gives the note its pluck buffer where its instrument plucks; the buffer
// is released with the note.
void allocateNoteBuffers(SoundingNote& note) {
    if (note.params[PLUCK_BLEND] != 0) allocatePluckBuffer(note.voice);
}

void startPatternNotes(ChannelPlayer& player, const ChannelOutput& output, std::uint8_t pattern) {
    const SongHeader& song = *player.song;
    const std::uint8_t* block = playerBlock(player);
    for (std::uint32_t column = 0; column < NOTE_COLUMNS; ++column) {
        const std::uint8_t note = patternByte(song, player.channel, pattern, column, player.row);
        if (note == 0) continue;
        const std::uint8_t velocityLength =
            patternByte(song, player.channel, pattern, VELOCITY_LENGTH_COLUMN + column, player.row);
        const int loudness = VELOCITY_STEPS - (velocityLength >> 4);
        SoundingNote& sounding = player.notes.emplace_back(
            startNote(player, note, loudness * loudness * VELOCITY_SCALE, LENGTH_TABLE[velocityLength & 0x0F],
                      strumDelay(block[STRUM], column, rowFrames(player))));
        sounding.voice.random = output.random;
        allocateNoteBuffers(sounding);
        sounding.playback = startNotePlayback(output.notes, sounding.voice, velocityLength);
    }
}

// Live notes join at the current span's start, from the block as it
// stands; the note cache plays no part in them (a release is no input it
// knows of).
void startPendingLiveNotes(ChannelPlayer& player, const ChannelOutput& output) {
    for (const auto& [live, released] : player.pendingLive) {
        const double velocity = live.velocity;
        const double gain = velocity * velocity * LIVE_VELOCITY_SCALE;
        SoundingNote& sounding = player.notes.emplace_back(
            startNote(player, live.note, gain, live.lengthRows, player.spanStart));
        sounding.voice.random = output.random;
        sounding.live = true;
        if (released) releaseVoiceAt(sounding.voice, 0);
        allocateNoteBuffers(sounding);
        sounding.playback = startNotePlayback(nullptr, sounding.voice, 0);
    }
    player.pendingLive.clear();
}

// The row's command reaches the block and every note already sounding (a
// note rendered ahead has taken its commands already); then the row's
// notes start.
void startRow(ChannelPlayer& player, const ChannelOutput& output) {
    const SongHeader& song = *player.song;
    const std::uint8_t pattern = orderEntry(song, player.channel, player.row);
    if (pattern == 0) return;
    applyEffectCommand(song, player.channel, player.row, player.rowStart, playerBlock(player));
    for (SoundingNote& note : player.notes) {
        if (note.started && !note.ahead) {
            applyEffectCommand(song, player.channel, player.row, player.rowStart, note.params);
        }
    }
    startPatternNotes(player, output, pattern);
}

void finishNote(SoundingNote& note) {
    finishNotePlayback(note.playback);
    releaseVoiceBuffers(note.voice);
}

// One renderVoice call of the note, through the note cache, from song
// frame `frame` on; `out` is where that frame's left element lies.
void callVoice(SoundingNote& note, double* out, std::uint32_t frame, std::int32_t frameCount,
               std::int32_t samplesPerRow) {
    const auto lfoTime = static_cast<std::int32_t>(frame - note.markPosition);
    playNoteCall(note.playback, out, note.params, note.voice, frameCount, lfoTime, samplesPerRow);
}

// Renders the note on to its end, or to the song's end, from the frame it
// renders next: the rest of the current row, then row after row, each
// later row's command reaching its working copy at the row's start.
void renderAhead(const ChannelPlayer& player, SoundingNote& note) {
    const SongHeader& song = *player.song;
    const std::int32_t samplesPerRow = rowFrames(player);
    AheadSamples& ahead = note.aheadSamples;
    ahead.firstFrame = note.nextFrame;
    std::uint32_t row = player.row;
    std::uint32_t rowStart = player.rowStart;
    std::uint32_t frame = note.nextFrame;
    // Room for the note as it stands; only a later command that lengthens
    // its envelope makes the samples grow past it.
    ahead.frames.reserve(2 * static_cast<std::size_t>(voiceFramesLeft(note.params, note.voice, samplesPerRow)));
    for (;;) {
        if (frame == rowStart + static_cast<std::uint32_t>(samplesPerRow)) {
            ++row;
            rowStart = frame;
            if (row >= endSongRow(song)) break;  // cut at the song's end
            applyEffectCommand(song, player.channel, row, rowStart, note.params);
        }
        const std::uint32_t frameCount = rowStart + static_cast<std::uint32_t>(samplesPerRow) - frame;
        const std::size_t first = 2 * static_cast<std::size_t>(frame - ahead.firstFrame);
        // -0.0 plus the voice's sample is exactly the sample, whatever its sign.
        ahead.frames.resize(first + 2 * std::size_t{frameCount}, -0.0);
        const std::int32_t positionBefore = note.voice.position;
        callVoice(note, ahead.frames.data() + first, frame, static_cast<std::int32_t>(frameCount), samplesPerRow);
        if (note.voice.finished) {
            frame += static_cast<std::uint32_t>(note.voice.position - positionBefore);
            ++row;
            break;
        }
        frame += frameCount;
    }
    ahead.endFrame = frame;
    ahead.endRow = static_cast<std::uint16_t>(std::min(row, endSongRow(song)));
    note.ahead = true;
    finishNote(note);
}

// Before `starting` draws its first random number, every other sounding
// note that may still draw is rendered to its end, so that its numbers are
// all drawn first. Live notes are left to sound row by row: their release
// is not known in advance.
void drawEarlierNotesFirst(ChannelPlayer& player, const SoundingNote& starting) {
    if (!mayDraw(player, starting)) return;
    for (SoundingNote& note : player.notes) {
        if (&note == &starting || note.live || !note.started || note.ahead || note.voice.finished) continue;
        if (mayDraw(player, note)) renderAhead(player, note);
    }
}

// Adds the note's samples rendered ahead that fall in frames first .. end - 1.
void addAheadSamples(const SoundingNote& note, const ChannelRing& ring, std::uint32_t first, std::uint32_t end) {
    const AheadSamples& ahead = note.aheadSamples;
    first = std::max(first, ahead.firstFrame);
    end = std::min(end, ahead.endFrame);
    if (first >= end) return;
    double* out = ring.samples + ringElement(ring, first);
    const double* samples = ahead.frames.data() + 2 * static_cast<std::size_t>(first - ahead.firstFrame);
    for (std::uint32_t k = 0; k < end - first; ++k) out[2 * k] += samples[2 * k];
}

// Renders the note's part of the current span. Returns whether the note
// was heard in this row, which keeps the channel's effects running.
bool renderNoteSpan(ChannelPlayer& player, const ChannelOutput& output, SoundingNote& note, std::int32_t spanEnd) {
    const std::int32_t samplesPerRow = rowFrames(player);
    const std::uint32_t rowStart = player.rowStart;
    const std::uint32_t spanEndFrame = rowStart + static_cast<std::uint32_t>(spanEnd);
    if (note.ahead) {
        addAheadSamples(note, output.ring, rowStart + static_cast<std::uint32_t>(player.spanStart), spanEndFrame);
        return true;
    }
    std::int32_t from = player.spanStart;
    std::int32_t frameCount = spanEnd - from;
    const bool strummedPastRow = !note.started && note.startOffset >= samplesPerRow;
    if (!note.started) {
        // A note strummed by a row or more makes an empty first call in its
        // own row and sounds from the next row's start; its LFO 2 clock
        // starts where the strum puts it.
        if (note.startOffset < samplesPerRow && note.startOffset >= spanEnd) return false;
        drawEarlierNotesFirst(player, note);
        note.started = true;
        from = note.startOffset;
        frameCount = spanEnd - note.startOffset;
    } else if (note.nextFrame >= spanEndFrame) {
        return true;  // strummed past this row: nothing to render before the next
    }
    const std::uint32_t clock = rowStart + static_cast<std::uint32_t>(from);
    const std::uint32_t frame = frameCount > 0 ? clock : rowStart;
    callVoice(note, output.ring.samples + ringElement(output.ring, frame), clock, frameCount, samplesPerRow);
    note.nextFrame = strummedPastRow ? rowStart + static_cast<std::uint32_t>(samplesPerRow) : spanEndFrame;
    if (note.voice.finished) finishNote(note);
    return true;
}

// Whether the note is over once the current span is rendered.
bool noteOver(const ChannelPlayer& player, const SoundingNote& note, std::int32_t spanEnd) {
    if (note.ahead) return spanEnd == rowFrames(player) && player.row + 1u >= note.aheadSamples.endRow;
    return note.voice.finished != 0;
}

void renderNotes(ChannelPlayer& player, const ChannelOutput& output, std::int32_t spanEnd) {
    bool heard = false;
    // Indices, not iterators: a note started here may render others ahead,
    // which never adds or removes notes.
    for (std::size_t i = 0; i < player.notes.size(); ++i) {
        heard = renderNoteSpan(player, output, player.notes[i], spanEnd) || heard;
    }
    std::erase_if(player.notes, [&](const SoundingNote& note) { return noteOver(player, note, spanEnd); });
    // A note heard in this row lasts at least to its end: the channel is
    // active up to the row just past it.
    if (heard) *output.lastActiveRow = std::max<std::uint16_t>(*output.lastActiveRow, player.row + 1);
}

}  // namespace

ChannelPlayer makeChannelPlayer(const SongHeader& song, std::uint8_t channel) {
    ChannelPlayer player{};
    player.song = &song;
    player.channel = channel;
    player.row = static_cast<std::uint16_t>(firstSongRow(song));
    player.drawingCommandsEnd = lastDrawingCommandEnd(song, channel);
    return player;
}

void applyEffectCommand(const SongHeader& song, std::uint8_t channel, std::uint32_t row, std::uint32_t rowStart,
                        std::uint8_t* target) {
    const std::uint8_t pattern = orderEntry(song, channel, row);
    if (pattern == 0) return;
    const std::uint8_t command = patternByte(song, channel, pattern, COMMAND_COLUMN, row);
    if (command == 0) return;

    if (command == MARK_COMMAND) {
        writeMarkPosition(target, rowStart);
    } else if (command <= HIGHEST_EFFECT_COMMAND) {
        // Commands past the instrument's bytes would write outside it: ignored.
        target[command - 1] = patternByte(song, channel, pattern, COMMAND_VALUE_COLUMN, row);
    }
}

void renderRowSpan(ChannelPlayer& player, const ChannelOutput& output, std::int32_t spanEnd) {
    if (player.spanStart == 0) startRow(player, output);
    startPendingLiveNotes(player, output);
    renderNotes(player, output, spanEnd);
    applyChannelEffects(playerBlock(player), player.row, player.rowStart, player.spanStart, spanEnd,
                        rowFrames(player), output.ring, *output.lastActiveRow, output.sharedGains);
    player.spanStart = spanEnd;
}

void processRow(ChannelPlayer& player, const ChannelOutput& output) {
    renderRowSpan(player, output, rowFrames(player));
}

void advanceRow(ChannelPlayer& player) {
    player.rowStart += static_cast<std::uint32_t>(rowFrames(player));
    player.row = static_cast<std::uint16_t>(player.row + 1);
    player.spanStart = 0;
    if (player.row >= endSongRow(*player.song)) releaseSoundingNotes(player);
}

void releaseLiveNotes(ChannelPlayer& player, std::uint8_t note) {
    for (PendingLiveNote& pending : player.pendingLive) {
        if (pending.note.note == note) pending.released = true;
    }
    for (SoundingNote& sounding : player.notes) {
        if (sounding.live && sounding.voice.note == note) releaseVoiceAt(sounding.voice, sounding.voice.position);
    }
}

void releaseSoundingNotes(ChannelPlayer& player) {
    for (SoundingNote& note : player.notes) {
        if (!note.ahead) finishNote(note);
    }
    player.notes.clear();
}
