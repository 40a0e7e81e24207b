// Recording live notes into a copy of the song, and saving it.
#include "programs/mivoplay/song_recording.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>

#include <sys/stat.h>

#include "output/output_file.h"
#include "programs/mivoplay/live_controls.h"
#include "song/song_file.h"
#include "song/song_text.h"

namespace {

// Pattern numbers are held in a byte, and 0 means no pattern, so 255 is the highest that can be
// named.
constexpr std::uint8_t MOST_PATTERNS = 255;
constexpr std::uint8_t SILENT_STEP = 15;
constexpr std::uint8_t LOUDEST_LIVE_STEP = SILENT_STEP - 1;  // a note played is never written silent
constexpr std::uint32_t VELOCITY_SHIFT = 4;  // the step is the high nibble of a velocity/length byte
constexpr std::uint8_t LENGTH_MASK = 0x0F;
constexpr std::uint8_t AS_LONG_AS_THE_ENVELOPE = 0;
constexpr const char* RECORDING_PREFIX = ".rec";
constexpr const char* RECORDING_ENDING = ".txt";
constexpr const char* NAMELESS_SONG = "song";
// Recordings of one song looked for before giving up.
constexpr std::uint32_t MOST_TAKES = 9999;

// Offset in data of one byte of a pattern: the channel's block, then the column and row within the
// pattern.
std::uint32_t byteAt(const SongRecording& recording, std::uint8_t channel, std::uint8_t pattern, std::uint32_t column,
                     std::uint8_t row) {
    return channelBlockOffset(recording.header, channel) + patternOffset(recording.header, pattern, column, row);
}

// A reference into the copy, so callers can read an order entry or rewrite it.
std::uint8_t& orderSlot(SongRecording& recording, std::uint8_t channel, std::uint8_t order) {
    return recording.data[channelBlockOffset(recording.header, channel) + orderOffset(order)];
}

// The pattern an order entry plays: entries above the patterns play none.
std::uint8_t playedPattern(const SongRecording& recording, std::uint8_t entry) {
    return entry <= recording.header.patternsPerChannel ? entry : 0;
}

// How many order positions of the channel play the pattern.
std::uint32_t positionsPlaying(SongRecording& recording, std::uint8_t channel, std::uint8_t pattern) {
    std::uint32_t count = 0;
    // The count uses raw entries. Callers pass a pattern from 1 up, so entries of 0 or above the
    // patterns never match.
    for (std::uint32_t position = 0; position < recording.header.orderLength; ++position) {
        if (orderSlot(recording, channel, static_cast<std::uint8_t>(position)) == pattern) ++count;
    }
    return count;
}

bool patternEmpty(const SongRecording& recording, std::uint8_t channel, std::uint8_t pattern) {
    const auto first = recording.data.begin() + byteAt(recording, channel, pattern, 0, 0);
    // Every byte of the pattern counts, note and velocity/length columns alike, so a pattern
    // holding only a velocity byte is not empty.
    return std::all_of(first, first + recording.header.patternSize, [](std::uint8_t byte) { return byte == 0; });
}

// A pattern no order position plays and that holds nothing, if any.
std::optional<std::uint8_t> freePattern(SongRecording& recording, std::uint8_t channel) {
    // The search starts at 1 because 0 is no pattern. The lowest free number is taken.
    for (std::uint32_t pattern = 1; pattern <= recording.header.patternsPerChannel; ++pattern) {
        const auto number = static_cast<std::uint8_t>(pattern);
        if (positionsPlaying(recording, channel, number) == 0 && patternEmpty(recording, channel, number)) {
            return number;
        }
    }
    return std::nullopt;
}

// Adds an empty pattern to every channel. An order entry that named it
// played nothing before and is made 0, so that it still plays nothing.
void addPattern(SongRecording& recording) {
    // The old header is kept because deriveSongSizes moves every channel's block. Each old block
    // is copied whole to its new offset. The rest of the zeroed data is untouched.
    const SongHeader before = recording.header;
    SongHeader& after = recording.header;
    ++after.patternsPerChannel;
    deriveSongSizes(after);
    std::vector<std::uint8_t> data(after.songDataSize, 0);
    for (std::uint32_t channel = 0; channel < before.channelCount; ++channel) {
        const auto from = recording.data.begin() + channelBlockOffset(before, channel);
        std::copy(from, from + before.channelBlockSize, data.begin() + channelBlockOffset(after, channel));
    }
    recording.data = std::move(data);
    for (std::uint32_t channel = 0; channel < after.channelCount; ++channel) {
        for (std::uint32_t position = 0; position < after.orderLength; ++position) {
            std::uint8_t& entry =
                orderSlot(recording, static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(position));
            // With 3 patterns, an entry of 4 played nothing. Once there are 4 patterns it would
            // play the new one, so it is set to 0.
            if (entry == after.patternsPerChannel) entry = 0;
        }
    }
}

// The pattern that the order position plays on its own, made so where
// needed: a copy of a shared pattern, or an empty one for no pattern.
std::optional<std::uint8_t> ownPattern(SongRecording& recording, std::uint8_t channel, std::uint8_t order) {
    const std::uint8_t played = playedPattern(recording, orderSlot(recording, channel, order));
    // A pattern played only by this position is written in place. Notes there affect no other
    // moment of the song.
    if (played != 0 && positionsPlaying(recording, channel, played) == 1) return played;
    std::optional<std::uint8_t> fresh = freePattern(recording, channel);
    // A pattern is added only below 255, so both the count and the new pattern's number still fit
    // in a byte.
    if (!fresh && recording.header.patternsPerChannel < MOST_PATTERNS) {
        addPattern(recording);
        // The added pattern is the last one, numbered as the new count.
        fresh = recording.header.patternsPerChannel;
    }
    if (!fresh) return std::nullopt;
    // A shared pattern is copied so this position keeps the notes it already had. For no pattern,
    // the fresh pattern is already empty.
    if (played != 0) {
        const auto from = recording.data.begin() + byteAt(recording, channel, played, 0, 0);
        std::copy(from, from + recording.header.patternSize,
                  recording.data.begin() + byteAt(recording, channel, *fresh, 0, 0));
    }
    orderSlot(recording, channel, order) = *fresh;
    return fresh;
}

std::optional<std::uint8_t> freeColumn(const SongRecording& recording, std::uint8_t channel, std::uint8_t pattern,
                                       std::uint8_t row) {
    // A note byte of 0 means the column holds no note. The leftmost free one is taken.
    for (std::uint32_t column = 0; column < NOTE_COLUMNS; ++column) {
        if (recording.data[byteAt(recording, channel, pattern, column, row)] == 0) {
            return static_cast<std::uint8_t>(column);
        }
    }
    return std::nullopt;
}

// A note's velocity/length byte lies VELOCITY_LENGTH_COLUMN columns after its note column, in the
// same row.
std::uint8_t& velocityLengthByte(SongRecording& recording, const HeldNote& note) {
    return recording.data[byteAt(recording, note.channel, note.pattern, VELOCITY_LENGTH_COLUMN + note.column,
                                 note.row)];
}

bool exists(const std::string& path) {
    struct stat status {};
    // lstat also finds a dangling symbolic link, so its name is skipped rather than written
    // through.
    return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace

SongPlace nearestRow(const SongHeader& selection, std::uint8_t order, std::uint8_t row, std::uint32_t frameInRow) {
    const SongPlace place{order, row};
    // With samplesPerRow 6000, frame 2999 gives 5998 and stays in its row. Frame 3000 gives 6000
    // and moves to the next row.
    if (2 * frameInRow < selection.samplesPerRow) return place;
    // After the pattern's last row comes row 0 of the next order position. If that is at endOrder
    // or beyond, the note stays where it began.
    const bool lastRow = row + 1u == selection.rowsPerPattern;
    const SongPlace next{static_cast<std::uint8_t>(lastRow ? order + 1 : order),
                         static_cast<std::uint8_t>(lastRow ? 0 : row + 1)};
    return next.order < selection.endOrder ? next : place;
}

SongRecording startRecording(const LoadedSong& song) {
    SongRecording recording;
    recording.header = song.header;
    // The recording owns its bytes in data, so the header's pointer into the loaded song is
    // dropped.
    recording.header.songData = nullptr;
    recording.data = song.data;
    return recording;
}

std::uint8_t velocityStep(std::uint8_t velocity) {
    // A velocity at or above FULL_VELOCITY gives step 0. Lower velocities give proportionally
    // higher steps, rounded. Velocity 0 would give 15, silent, and is held to 14.
    const long step = std::lround(double{SILENT_STEP} * (FULL_VELOCITY - std::min(velocity, FULL_VELOCITY)) /
                                  FULL_VELOCITY);
    return static_cast<std::uint8_t>(std::min<long>(step, LOUDEST_LIVE_STEP));
}

std::uint8_t lengthIndex(std::uint32_t rows) {
    // The difference is taken in 64 bits, so a length shorter than rows gives a positive distance
    // rather than a wrapped one. Index 0 is never chosen. On a tie the lower index wins.
    const auto distance = [rows](std::uint16_t length) { return std::abs(static_cast<std::int64_t>(length) - rows); };
    const auto nearest = std::min_element(std::begin(LENGTH_TABLE) + 1, std::end(LENGTH_TABLE),
                                          [&](std::uint16_t a, std::uint16_t b) { return distance(a) < distance(b); });
    return static_cast<std::uint8_t>(nearest - std::begin(LENGTH_TABLE));
}

void recordNote(SongRecording& recording, std::uint8_t channel, std::uint8_t note, std::uint8_t velocity,
                std::uint16_t lengthRows, SongPlace place, std::uint64_t playedFrame) {
    // A key struck again while held gets its length written before the new note is placed.
    recordRelease(recording, channel, note, playedFrame);  // a note played again ends the one before
    const std::optional<std::uint8_t> pattern = ownPattern(recording, channel, place.order);
    if (!pattern) {
        ++recording.noPattern;
        return;
    }
    const std::optional<std::uint8_t> column = freeColumn(recording, channel, *pattern, place.row);
    if (!column) {
        ++recording.noColumn;
        return;
    }
    const HeldNote written{channel, note, *pattern, *column, place.row, playedFrame};
    recording.data[byteAt(recording, channel, *pattern, *column, place.row)] = note;
    // Length 0 sounds as long as the envelope. Such a note is also kept in held, so its release
    // can write the length it really had.
    const std::uint8_t length = lengthRows > 0 ? lengthIndex(lengthRows) : AS_LONG_AS_THE_ENVELOPE;
    // For step 3 and length index 5 the byte is 0x35.
    velocityLengthByte(recording, written) = static_cast<std::uint8_t>(velocityStep(velocity) << VELOCITY_SHIFT | length);
    if (lengthRows == 0) recording.held.push_back(written);
    ++recording.notes;
}

void recordRelease(SongRecording& recording, std::uint8_t channel, std::uint8_t note, std::uint64_t playedFrame) {
    const auto found = std::find_if(recording.held.begin(), recording.held.end(), [&](const HeldNote& held) {
        return held.channel == channel && held.note == note;
    });
    if (found == recording.held.end()) return;
    // A release whose frame is not after the start counts as 0 frames.
    const std::uint64_t frames = playedFrame > found->startFrame ? playedFrame - found->startFrame : 0;
    const std::uint64_t rowFrames = recording.header.samplesPerRow;
    // Rounded to the nearest row, and at least 1. With samplesPerRow 6000, 9000 frames give (9000
    // + 3000) / 6000 = 2 rows.
    const auto rows = static_cast<std::uint32_t>(std::max<std::uint64_t>((frames + rowFrames / 2) / rowFrames, 1));
    std::uint8_t& byte = velocityLengthByte(recording, *found);
    // Only the low nibble is replaced, so the velocity step written at the start stays.
    byte = static_cast<std::uint8_t>((byte & ~LENGTH_MASK) | lengthIndex(rows));
    recording.held.erase(found);
}

std::string recordingName(const std::string& songPath, std::uint32_t take) {
    std::string base = songPath.empty() || songPath == STANDARD_STREAM_NAME ? NAMELESS_SONG : songPath;
    const std::size_t nameStart = base.rfind('/') == std::string::npos ? 0 : base.rfind('/') + 1;
    const std::size_t dot = base.rfind('.');
    // The ending is cut only when the dot lies in the file's own name. In dir.v2/song the dot
    // belongs to the folder, and nothing is cut.
    if (dot != std::string::npos && dot > nameStart) base.erase(dot);
    // A recording recorded again is a take of the song it came from.
    const std::size_t earlierTake = base.rfind(RECORDING_PREFIX);
    const std::size_t digits = earlierTake + std::char_traits<char>::length(RECORDING_PREFIX);
    // song.rec3 becomes song. song.rec, with no digits after it, and song.rec3b are kept as names
    // of their own.
    if (earlierTake != std::string::npos && earlierTake > nameStart && digits < base.size() &&
        base.find_first_not_of("0123456789", digits) == std::string::npos) {
        base.erase(earlierTake);
    }
    // song.rec3.txt recorded again as take 2 gives song.rec2.txt.
    return base + RECORDING_PREFIX + std::to_string(take) + RECORDING_ENDING;
}

std::string saveRecording(const SongRecording& recording, const LoadedSong& song, const std::string& songPath) {
    const std::string text =
        formatSongText(recording.header, recording.data.data(), TextDetail::CHANGES, song.tags, song.comments);
    // Takes are tried from 1 up. The first name with no file behind it is used.
    for (std::uint32_t take = 1; take <= MOST_TAKES; ++take) {
        const std::string name = recordingName(songPath, take);
        if (exists(name)) continue;
        try {
            writeWholeFile(name, text.data(), text.size(), std::nullopt, ExistingFile::KEEP);
            return name;
        } catch (const OutputFileError&) {
            if (!exists(name)) throw;  // made by another program meanwhile: the next name
        }
    }
    // The error names the first take beyond the ones tried.
    throw OutputFileError("cannot write " + recordingName(songPath, MOST_TAKES + 1) + ": " +
                          std::to_string(MOST_TAKES) + " recordings of the song exist already");
}
