// Song layout and timing: the working copy and the addressing of channel
// blocks, order lists and pattern bytes.
#include "engine/song.h"

std::vector<std::uint8_t> copySongData(SongHeader& song, const std::uint8_t* embedded) {
    std::vector<std::uint8_t> copy(embedded, embedded + song.songDataSize);
    song.songData = copy.data();
    return copy;
}

std::uint32_t firstSongRow(const SongHeader& song) {
    // Widening before the product keeps it in 32-bit unsigned arithmetic; startOrder 3 with 64
    // rows per pattern gives song row 192.
    return std::uint32_t{song.startOrder} * song.rowsPerPattern;
}

std::uint32_t endSongRow(const SongHeader& song) {
    return std::uint32_t{song.endOrder} * song.rowsPerPattern;
}

std::uint32_t renderedRows(const SongHeader& song) {
    return static_cast<std::uint32_t>(rowsBetweenOrders(song.startOrder, song.endOrder, song.rowsPerPattern));
}

std::uint32_t framesBeforeOrder(const SongHeader& song, std::uint8_t order) {
    return static_cast<std::uint32_t>(framesBetweenOrders(song.startOrder, order, song.rowsPerPattern, song.samplesPerRow));
}

SongHeader selectionFromOrder(const SongHeader& song, std::uint8_t order) {
    SongHeader later = song;
    const std::uint32_t skipped = framesBeforeOrder(song, order);
    later.startOrder = order;
    // Clamped to 0 so that skipping more frames than the song has cannot wrap the unsigned count;
    // 1500 skipped of 1000 frames leaves 0.
    later.songFrames = song.songFrames > skipped ? song.songFrames - skipped : 0;
    // Only songSamples changes, following the new songFrames; the layout fields are copied
    // unchanged, so the other sizes come out as before.
    deriveSongSizes(later);
    return later;
}

std::uint32_t renderedChannels(const SongHeader& song) {
    return song.channelEnd > song.firstChannel ? std::uint32_t{song.channelEnd} - song.firstChannel : 0;
}

std::uint32_t patternFrames(const SongHeader& song) {
    return std::uint32_t{song.samplesPerRow} * song.rowsPerPattern;
}

std::uint32_t renderedFrames(const SongHeader& song) {
    return static_cast<std::uint32_t>(
        framesBetweenOrders(song.startOrder, song.endOrder, song.rowsPerPattern, song.samplesPerRow));
}

std::uint32_t channelBufferFrames(const SongHeader& song) {
    const std::uint32_t rendered = renderedFrames(song);
    // The larger of the two: with 64 frames of the last row past a 1000-frame output, the buffer
    // gets 1064 frames.
    return rendered > song.songFrames ? rendered : song.songFrames;
}

std::uint8_t* channelBlock(const SongHeader& song, std::uint32_t channel) {
    return song.songData + channelBlockOffset(song, channel);
}

std::uint8_t orderEntry(const SongHeader& song, std::uint32_t channel, std::uint32_t songRow) {
    // The order position is the pattern-sized slice the row falls in: row 130 with 64 rows per
    // pattern reads position 2.
    const std::uint32_t position = songRow / song.rowsPerPattern;
    const std::uint8_t entry = channelBlock(song, channel)[orderOffset(position)];
    return entry <= song.patternsPerChannel ? entry : 0;
}

std::uint32_t patternOffset(const SongHeader& song, std::uint32_t pattern, std::uint32_t column, std::uint32_t row) {
    // Patterns start after the instrument and the whole order list. With orderLength 10,
    // rowsPerPattern 64, pattern 2, column 8 and row 5, this gives 79 + 640 + 512 + 5 = 1236.
    return orderOffset(song.orderLength) + (pattern - 1u) * song.patternSize + column * song.rowsPerPattern + row;
}

std::uint8_t patternByte(const SongHeader& song, std::uint32_t channel, std::uint8_t pattern,
                         std::uint32_t column, std::uint32_t songRow) {
    return channelBlock(song, channel)[patternOffset(song, pattern, column, songRow % song.rowsPerPattern)];
}
