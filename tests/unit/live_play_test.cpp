// Live playing through the renderer: a live note sounds as the same note
// written in a pattern at the row where it starts, a release ends it as a
// note length would, and a channel left out of the mix is not heard,
// live notes included.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "render/renderer.h"
#include "tests/unit/song_fixture.h"

namespace {

constexpr std::uint16_t ROW = 1000;
constexpr std::uint8_t NOTE = 132;

// Two channels of sines over two orders of four rows; channel 0 plays a
// note at row 0, channel 1 nothing unless a case writes it.
TestSong twoChannelSong() {
    TestSong song(2, 2, 4, ROW);
    for (std::uint8_t channel = 0; channel < 2; ++channel) {
        setPlainSine(song.instrument(channel));
        song.instrument(channel)[SUSTAIN_LENGTH] = 60;  // 14,400 frames: longer than the song
        song.order(channel, 0, 1);
        song.order(channel, 1, 2);
    }
    song.instrument(1)[REVERB_WET] = 150;
    song.instrument(1)[REVERB_SIZE] = 3;
    song.note(0, 1, 0, 0, 120);
    return song;
}

RendererHandle liveRenderer(const TestSong& song) {
    RenderSettings settings;
    settings.workers = 0;
    settings.live = true;
    return makeRenderer(song.header, song.data.data(), settings);
}

// Pulls `frames` frames (all that are left for 0) and appends them to `into`.
void pull(Renderer& renderer, std::vector<std::int16_t>& into, std::uint32_t frames = 0) {
    std::int16_t buffer[2 * 256];
    std::uint32_t left = frames == 0 ? UINT32_MAX : frames;
    while (left > 0) {
        const std::uint32_t got = renderFrames(renderer, buffer, std::min<std::uint32_t>(left, 256));
        if (got == 0) break;
        into.insert(into.end(), buffer, buffer + 2 * got);
        left -= got;
    }
}

std::vector<std::int16_t> wholeRender(const TestSong& song) {
    std::vector<std::int16_t> frames;
    pull(*liveRenderer(song), frames);
    return frames;
}

// The frames to pull before a live note asked for lands on the start of
// row `row`: a live render renders a span of up to LIVE_SPAN_FRAMES ahead
// of what the master bus hands out, whose look-ahead reaches 44 frames past
// it; 900 frames into a row of 1,000 the next span ends at the row's end.
std::uint32_t framesBeforeRow(std::uint32_t row) {
    return row * ROW - 100;
}

TEST(LivePlay, ALiveNoteSoundsAsThePatternNoteOfItsRow) {
    struct Case {
        const char* what;
        std::uint8_t channel;
        std::uint32_t row;            // where the note starts
        std::uint8_t velocityStep;    // of the pattern note; the live velocity is its match
        std::uint8_t liveVelocity;
        std::uint32_t releaseRow;     // 0: never released; else the pattern note's length ends there
        std::uint8_t lengthIndex;
    };
    const Case cases[] = {
        {"a note over a silent channel, with reverb", 1, 2, 0, 127, 0, 0},
        {"a note beside the channel's own note", 0, 1, 0, 127, 0, 0},
        {"a release two rows on, as a length of 2 rows", 1, 1, 0, 127, 3, 2},
        {"a release four rows on, as a length of 4 rows", 0, 2, 0, 127, 6, 4},
    };
    for (const Case& c : cases) {
        TestSong written = twoChannelSong();
        const std::uint8_t pattern = c.row < 4 ? 1 : 2;
        written.note(c.channel, pattern, c.row % 4, 1, NOTE,
                     static_cast<std::uint8_t>(c.velocityStep << 4 | c.lengthIndex));
        const std::vector<std::int16_t> expected = wholeRender(written);

        const TestSong song = twoChannelSong();
        const RendererHandle renderer = liveRenderer(song);
        std::vector<std::int16_t> frames;
        pull(*renderer, frames, framesBeforeRow(c.row));
        startLiveNote(*renderer, {c.channel, NOTE, c.liveVelocity, 0});
        if (c.releaseRow != 0) {
            pull(*renderer, frames, (c.releaseRow - c.row) * ROW);
            releaseLiveNote(*renderer, c.channel, NOTE);
        }
        pull(*renderer, frames);
        EXPECT_TRUE(frames == expected) << c.what;
    }
}

TEST(LivePlay, ChannelsLeftOutOfTheMixAreNotHeard) {
    // The song's channel 0 alone, as a selection of one channel renders it.
    TestSong alone = twoChannelSong();
    alone.header.channelEnd = 1;
    const std::vector<std::int16_t> channel0 = wholeRender(alone);

    const TestSong song = twoChannelSong();
    const RendererHandle renderer = liveRenderer(song);
    setChannelHeard(*renderer, 1, false);
    std::vector<std::int16_t> frames;
    pull(*renderer, frames, framesBeforeRow(1));
    startLiveNote(*renderer, {1, NOTE, 127, 0});
    pull(*renderer, frames);
    EXPECT_TRUE(frames == channel0);

    // Heard again from the next row mixed on: the note and its reverb come back.
    const RendererHandle again = liveRenderer(song);
    setChannelHeard(*again, 1, false);
    startLiveNote(*again, {1, NOTE, 127, 0});
    std::vector<std::int16_t> heard;
    pull(*again, heard, 2 * ROW);
    setChannelHeard(*again, 1, true);
    pull(*again, heard);
    EXPECT_TRUE(std::equal(heard.begin(), heard.begin() + 2 * ROW, channel0.begin()));
    EXPECT_FALSE(std::equal(heard.begin() + 4 * ROW, heard.end(), channel0.begin() + 4 * ROW));
}

TEST(LivePlay, BadLiveNotesAreRefused) {
    const TestSong song = twoChannelSong();
    const RendererHandle renderer = liveRenderer(song);
    EXPECT_THROW(startLiveNote(*renderer, {2, NOTE, 100, 0}), std::out_of_range);
    EXPECT_THROW(startLiveNote(*renderer, {0, 0, 100, 0}), std::invalid_argument);
    EXPECT_THROW(startLiveNote(*renderer, {0, NOTE, 0, 0}), std::invalid_argument);
    EXPECT_THROW(startLiveNote(*renderer, {0, NOTE, LIVE_VELOCITY_MAX + 1, 0}), std::invalid_argument);
    EXPECT_THROW(releaseLiveNote(*renderer, 5, NOTE), std::out_of_range);
    EXPECT_THROW(setChannelHeard(*renderer, 2, false), std::out_of_range);
}

}  // namespace
