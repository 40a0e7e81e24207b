// Song layout and timing.
//
// A song is one block of bytes, SongData, described by a small record of
// constants, SongHeader. SongData holds one ChannelBlock per channel, back to
// back: the channel's 69-byte instrument, its order list (one pattern number
// per order position, 0 = nothing plays) and its patterns. A pattern stores
// PATTERN_COLUMNS columns of rowsPerPattern bytes each, column after column.
// Rendering walks a song row index that counts rows from the song's start;
// this header turns such an index into the bytes of a channel's pattern.
#pragma once

#include <cstdint>
#include <vector>

inline constexpr std::int32_t SAMPLE_RATE = 44100;

// Layout of a ChannelBlock: the instrument, then the order list, then the patterns.
inline constexpr std::uint32_t INSTRUMENT_SIZE = 69;

// Pattern columns: four notes, their four velocity/length bytes, the effect
// command and its value.
inline constexpr std::uint32_t PATTERN_COLUMNS = 10;
inline constexpr std::uint32_t NOTE_COLUMNS = 4;
inline constexpr std::uint32_t VELOCITY_LENGTH_COLUMN = 4;
inline constexpr std::uint32_t COMMAND_COLUMN = 8;
inline constexpr std::uint32_t COMMAND_VALUE_COLUMN = 9;

// Effect command 66 ("B") stores the row's frame position in instrument bytes
// 65..68; any other command c writes instrument byte c - 1.
inline constexpr std::uint8_t MARK_COMMAND = 66;
inline constexpr std::uint8_t HIGHEST_EFFECT_COMMAND = 69;

// Note lengths in rows, indexed by the low nibble of a velocity/length byte.
inline constexpr std::uint16_t LENGTH_TABLE[16] = {0, 1, 2, 3, 4, 6, 8, 10, 12, 16, 20, 24, 28, 32, 40, 48};

struct SongHeader {
    std::uint8_t channelCount;
    std::uint8_t orderLength;         // entries in each order list
    std::uint8_t patternsPerChannel;  // patterns stored in each channel block
    std::uint8_t spareByte;           // carries no meaning
    std::uint8_t rowsPerPattern;
    std::uint16_t samplesPerRow;      // frames per row
    std::uint8_t startOrder;          // first order position rendered
    std::uint8_t endOrder;            // order position where rendering stops (exclusive)
    std::uint8_t firstChannel;        // channels firstChannel <= c < channelEnd go to mivo's workers
    std::uint8_t channelEnd;
    std::uint32_t songDataSize;
    std::uint32_t channelBlockSize;
    std::uint32_t patternSize;
    std::uint32_t songFrames;         // frames of output
    std::uint32_t songSamples;        // interleaved samples of output, 2 x songFrames
    std::uint8_t* songData;           // the working copy that rendering reads and writes
};

// The sizes that follow from the other header fields: patternSize,
// channelBlockSize, songDataSize and songSamples (from songFrames). A
// constant expression, so that a compiled-in song can check its block's
// length against its header at compile time.
constexpr void deriveSongSizes(SongHeader& song) {
    song.patternSize = PATTERN_COLUMNS * song.rowsPerPattern;
    song.channelBlockSize = INSTRUMENT_SIZE + song.orderLength + song.patternsPerChannel * song.patternSize;
    song.songDataSize = song.channelCount * song.channelBlockSize;
    song.songSamples = 2 * song.songFrames;
}

// Where a channel's block begins within SongData.
constexpr std::uint32_t channelBlockOffset(const SongHeader& song, std::uint32_t channel) {
    return channel * song.channelBlockSize;
}

// Where, within a channel block, the order list's entry at `position` lies.
constexpr std::uint32_t orderOffset(std::uint32_t position) {
    return INSTRUMENT_SIZE + position;
}

// Copies songDataSize bytes of the embedded song into a new heap block,
// points song.songData at it and returns the block, which owns the copy:
// song.songData stays valid while the block (moved anywhere) lives. Effect
// commands write into this copy while the song plays; the embedded bytes
// stay unchanged.
[[nodiscard]] std::vector<std::uint8_t> copySongData(SongHeader& song, const std::uint8_t* embedded);

// The rows of order positions startOrder .. endOrder - 1, the rows a render
// of them walks, and the frames those rows cover: none when endOrder is not
// past startOrder. Header values arrive wider than their fields, before they
// are checked, so these take and give 64 bits.
constexpr std::uint64_t rowsBetweenOrders(std::uint64_t startOrder, std::uint64_t endOrder,
                                          std::uint64_t rowsPerPattern) {
    return endOrder > startOrder ? (endOrder - startOrder) * rowsPerPattern : 0;
}

constexpr std::uint64_t framesBetweenOrders(std::uint64_t startOrder, std::uint64_t endOrder,
                                            std::uint64_t rowsPerPattern, std::uint64_t samplesPerRow) {
    return rowsBetweenOrders(startOrder, endOrder, rowsPerPattern) * samplesPerRow;
}

// The first row rendered and the row bound (exclusive), as song row indices.
std::uint32_t firstSongRow(const SongHeader& song);
std::uint32_t endSongRow(const SongHeader& song);

// How many rows are rendered: the rows between startOrder and endOrder.
std::uint32_t renderedRows(const SongHeader& song);

// The same selection begun later, at order position `order` (startOrder
// .. endOrder - 1): it ends where `song` ends, so its frames are those left
// after the orders skipped. songData is left as it is.
SongHeader selectionFromOrder(const SongHeader& song, std::uint8_t order);

// The frames of `song` before order position `order`, from its start order.
std::uint32_t framesBeforeOrder(const SongHeader& song, std::uint8_t order);

// How many channels are rendered: firstChannel .. channelEnd - 1, or none.
std::uint32_t renderedChannels(const SongHeader& song);

// Frames of one pattern, and frames covered by all rows rendered; the latter
// can exceed songFrames (the compiled-in song's last row reaches 64 frames
// past the output).
std::uint32_t patternFrames(const SongHeader& song);
std::uint32_t renderedFrames(const SongHeader& song);

// Frames of a ChannelBuffer: every frame the rows reach, and at least the
// song's output. The tail of the last row thus always has room.
std::uint32_t channelBufferFrames(const SongHeader& song);

// Bytes of one ChannelBuffer frame: a left and a right double.
inline constexpr std::uint32_t CHANNEL_FRAME_BYTES = 2 * sizeof(double);

// The channel's block inside the working copy; its first INSTRUMENT_SIZE
// bytes are the channel's instrument.
std::uint8_t* channelBlock(const SongHeader& song, std::uint32_t channel);

// The pattern number that the channel's order list holds for a song row.
// Entries above patternsPerChannel would address bytes past the channel's
// patterns; they read as 0, an order position where nothing plays.
std::uint8_t orderEntry(const SongHeader& song, std::uint32_t channel, std::uint32_t songRow);

// Where, within a channel block, the byte of one pattern column lies at row
// `row` (0 .. rowsPerPattern - 1) of pattern `pattern` (1-based).
std::uint32_t patternOffset(const SongHeader& song, std::uint32_t pattern, std::uint32_t column, std::uint32_t row);

// The byte of one pattern column at a song row of pattern `pattern` (1-based).
std::uint8_t patternByte(const SongHeader& song, std::uint32_t channel, std::uint8_t pattern,
                         std::uint32_t column, std::uint32_t songRow);
