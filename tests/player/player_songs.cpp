// Small songs for the player's tests.
#include "tests/player/player_songs.h"

TestSong makePlayerSong(const PlayerSongShape& shape) {
    TestSong song(shape.channelCount, shape.orderLength, shape.rowsPerPattern, shape.samplesPerRow, 1);
    song.header.startOrder = shape.startOrder;
    song.header.endOrder = shape.endOrder;
    song.header.songFrames = shape.songFrames;
    deriveSongSizes(song.header);

    for (std::uint32_t channel = 0; channel < shape.channelCount; ++channel) {
        setPlainSine(song.instrument(channel));
        song.instrument(channel)[CHANNEL_GAIN] = 200;  // (200 / 128)^2: loud enough to drive the compressor
        for (std::uint32_t position = 0; position < shape.orderLength; ++position) song.order(channel, position, 1);
        // A note every other row, at full velocity for two rows, one pitch per channel.
        for (std::uint32_t row = 0; row < shape.rowsPerPattern; row += 2) {
            song.note(channel, 1, row, 0, static_cast<std::uint8_t>(132 + 7 * channel + row), 0x02);
        }
    }
    return song;
}

PlayerSongShape fadingSongShape() {
    // Order positions of 12,000 frames, so that the fade over the last four
    // starts within the song although mivoplay's starts a second late: it
    // runs from interleaved sample 2 x 4 x 12,000 + 88,200 (frame 92,100,
    // of 95,964) to 2 x 8 x 12,000 + 88,200.
    PlayerSongShape shape;
    shape.orderLength = 8;
    shape.endOrder = 8;
    shape.samplesPerRow = 3000;
    shape.songFrames = 8 * 4 * 3000 - 36;
    return shape;
}

PlayerSongShape loopSongShape() {
    PlayerSongShape shape;
    shape.orderLength = 100;
    shape.endOrder = 100;
    shape.songFrames = 100 * 4 * 100;
    return shape;
}

TestSong makeJamSong(bool withNotes) {
    constexpr std::uint8_t ORDERS = 14;
    constexpr std::uint8_t ROWS = 8;
    constexpr std::uint8_t NOTES[] = {132, 139};  // A3 and E4
    constexpr std::uint8_t ONE_ROW_AT_FULL_VELOCITY = 0x01;
    // The longest sustain, 5.9 s: a note sounds as long as it is held, and
    // the song's notes of a row each run into the next one's attack, so
    // that the tones never stop.
    constexpr std::uint8_t LONGEST_SUSTAIN = 255;
    constexpr std::uint8_t QUARTER_GAIN = 64;  // (64 / 128)^2: two channels well below full scale
    TestSong song(2, ORDERS, ROWS, JAM_SONG_ROW_FRAMES, 1);
    for (std::uint32_t channel = 0; channel < 2; ++channel) {
        setPlainSine(song.instrument(channel));
        song.instrument(channel)[SUSTAIN_LENGTH] = LONGEST_SUSTAIN;
        song.instrument(channel)[CHANNEL_GAIN] = QUARTER_GAIN;
        for (std::uint32_t position = 0; position < ORDERS; ++position) song.order(channel, position, withNotes ? 1 : 0);
        for (std::uint32_t row = 0; row < ROWS; ++row) {
            song.note(channel, 1, row, 0, NOTES[channel], ONE_ROW_AT_FULL_VELOCITY);
        }
    }
    return song;
}
