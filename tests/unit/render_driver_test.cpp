// Offline render driver: the pipeline of row blocks gives the one-pass
// master of the channels summed in channel order, rendered with their whole
// history, whatever the number of workers and the block length; channel
// rings sized by the computed reach lose nothing.
#include "render/render_driver.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "engine/channel_effects.h"
#include "engine/channel_renderer.h"
#include "engine/reverb.h"
#include "output/wav.h"
#include "tests/unit/song_fixture.h"

namespace {

struct DriverRun {
    std::vector<std::uint8_t> image;
    std::map<int, std::vector<double>> channelFrames;  // what the frames sink got, per channel
};

DriverRun runDriver(const SongHeader& header, const std::vector<std::uint8_t>& data, int workers,
                    std::uint32_t blockRows) {
    SongHeader song = header;
    std::vector<std::uint8_t> copy = data;
    song.songData = copy.data();
    DriverRun run;
    RenderContext context;
    context.workerCount = workers;
    context.blockRows = blockRows;
    initRenderContext(context, song);
    context.writeImage = [&](const std::uint8_t* bytes, std::size_t size) {
        run.image.insert(run.image.end(), bytes, bytes + size);
    };
    context.channelRendered = [&](std::uint8_t channel, const double* samples, std::uint32_t frames) {
        auto& frames_ = run.channelFrames[channel];
        frames_.insert(frames_.end(), samples, samples + 2 * std::size_t{frames});
    };
    renderSong(context);
    return run;
}

// Each channel rendered alone into a buffer that holds the whole song.
std::vector<double> wholeHistoryChannel(const TestSong& testSong, std::uint8_t channel) {
    SongHeader song = testSong.header;
    std::vector<std::uint8_t> data = testSong.data;
    song.songData = data.data();
    std::vector<double> samples(testSong.bufferElements(), 0.0);
    ChannelPlayer player = makeChannelPlayer(song, channel);
    std::uint16_t lastActiveRow = 0;
    RandomSource random = seedRandomSource(channel);
    for (; player.row < endSongRow(song); ++player.row, player.rowStart += song.samplesPerRow) {
        processRow(player, wholeSongRing(samples), lastActiveRow, random);
    }
    samples.resize(song.songSamples);
    return samples;
}

// The channels summed in ascending order and mastered in one pass.
std::vector<std::uint8_t> referenceImage(const TestSong& testSong) {
    const SongHeader& song = testSong.header;
    std::vector<double> mix(song.songSamples, 0.0);
    for (std::uint32_t channel = song.firstChannel; channel < song.channelEnd; ++channel) {
        const std::vector<double> samples = wholeHistoryChannel(testSong, static_cast<std::uint8_t>(channel));
        for (std::size_t k = 0; k < mix.size(); ++k) mix[k] += samples[k];
    }
    return masteredInOnePass(mix, song);
}

// Six channels of plain sines at different pitches, each playing its own
// notes, in a song whose output ends 64 frames before the last row does;
// channel 2 plays noise, channel 4 a plucked string.
TestSong sixChannelSong() {
    TestSong song(6, 2, 4, 700);
    song.header.songFrames -= 64;
    deriveSongSizes(song.header);
    for (std::uint8_t channel = 0; channel < 6; ++channel) {
        setPlainSine(song.instrument(channel));
        song.order(channel, 0, 1);
        song.order(channel, 1, 1);
        song.note(channel, 1, channel % 4, 0, static_cast<std::uint8_t>(110 + 3 * channel));
        song.note(channel, 1, 3, 1, static_cast<std::uint8_t>(125 + channel));  // rings past the song's end
    }
    song.instrument(2)[OSC1_WAVE] = WAVE_NOISE;
    song.instrument(4)[PLUCK_BLEND] = 200;
    song.instrument(4)[PLUCK_FLIP_CHANCE] = 40;
    song.instrument(3)[REVERB_WET] = 150;
    song.instrument(3)[REVERB_SIZE] = 3;
    song.instrument(5)[ECHO_GAIN] = 120;
    song.instrument(5)[ECHO_DISTANCE] = 3;
    return song;
}

TEST(RenderDriver, ImageIsTheOnePassMasterOfTheChannelsInOrder) {
    const TestSong song = sixChannelSong();
    const std::vector<std::uint8_t> expected = referenceImage(song);
    struct Case {
        int workers;
        std::uint32_t blockRows;
    };
    // The last case asks for no worker: one renders all the same.
    const Case cases[] = {{1, 16}, {2, 16}, {4, 16}, {4, 1}, {3, 3}, {4, 64}, {0, 4}};
    for (const Case& c : cases) {
        const DriverRun run = runDriver(song.header, song.data, c.workers, c.blockRows);
        ASSERT_EQ(run.image.size(), expected.size()) << c.workers << " workers, " << c.blockRows << " rows a block";
        EXPECT_TRUE(run.image == expected) << c.workers << " workers, " << c.blockRows << " rows a block";
    }
}

TEST(RenderDriver, FramesSinkGetsEveryChannelInRangeUpToTheSongsEnd) {
    struct Case {
        std::uint8_t firstChannel;
        std::uint8_t channelEnd;
    };
    const Case cases[] = {{0, 6}, {2, 5}, {0, 1}, {4, 4}, {5, 2}};
    for (const Case& c : cases) {
        TestSong song = sixChannelSong();
        song.header.firstChannel = c.firstChannel;
        song.header.channelEnd = c.channelEnd;
        const DriverRun run = runDriver(song.header, song.data, WORKER_COUNT, 3);
        std::vector<int> rendered;
        for (const auto& [channel, frames] : run.channelFrames) {
            rendered.push_back(channel);
            EXPECT_TRUE(frames == wholeHistoryChannel(song, static_cast<std::uint8_t>(channel))) << channel;
        }
        std::vector<int> expected;
        for (int channel = c.firstChannel; channel < c.channelEnd; ++channel) expected.push_back(channel);
        EXPECT_EQ(rendered, expected) << int{c.firstChannel} << ".." << int{c.channelEnd};
    }
}

TEST(RenderDriver, NoChannelsGiveAFullLengthSilentImage) {
    TestSong song = sixChannelSong();
    song.header.channelEnd = 0;
    const DriverRun run = runDriver(song.header, song.data, WORKER_COUNT, BLOCK_ROWS);
    ASSERT_EQ(run.image.size(), WAV_HEADER_SIZE + 2 * std::size_t{song.header.songSamples});
    for (std::size_t i = WAV_HEADER_SIZE; i < run.image.size(); ++i) ASSERT_EQ(run.image[i], 0) << i;
}

// Output frames past the last row are silence, and stems carry them too.
TEST(RenderDriver, FramesPastTheLastRowAreSilent) {
    TestSong song = sixChannelSong();
    song.header.songFrames += 5000;
    deriveSongSizes(song.header);
    const DriverRun run = runDriver(song.header, song.data, 2, 3);
    EXPECT_TRUE(run.image == referenceImage(song));
    for (const auto& [channel, frames] : run.channelFrames) EXPECT_EQ(frames.size(), song.header.songSamples);
}

// One channel whose reach ends exactly at the edge of its ring: what the
// ring keeps must give the same samples as the whole history.
TestSong oneLongNoteSong(std::uint16_t samplesPerRow = 100) {
    TestSong song(1, 8, 8, samplesPerRow);
    setPlainSine(song.instrument(0));
    song.instrument(0)[SUSTAIN_LENGTH] = 8;
    for (std::uint32_t position = 0; position < 8; ++position) song.order(0, position, 1);
    song.note(0, 1, 0, 0, 130);
    song.note(0, 1, 5, 3, 137);
    return song;
}

// A reverb size and row length at which the longest tap reaches back a whole
// number of rows.
TestSong reverbToTheRowEdge() {
    for (std::uint16_t samplesPerRow = 100; samplesPerRow < 400; ++samplesPerRow) {
        for (std::uint8_t size = 1; size < 64; ++size) {
            const std::int32_t frames = reverbReach(reverbSize(size, samplesPerRow)) / 2;
            if (frames % samplesPerRow != 0 || frames / samplesPerRow > 16) continue;
            TestSong song = oneLongNoteSong(samplesPerRow);
            song.instrument(0)[REVERB_WET] = 255;
            song.instrument(0)[REVERB_SIZE] = size;
            song.instrument(0)[SUSTAIN_LENGTH] = 20;
            return song;
        }
    }
    ADD_FAILURE() << "no reverb size ends on a row boundary";
    return oneLongNoteSong();
}

struct ReachCase {
    const char* what;
    TestSong (*song)();
};

const ReachCase REACH_CASES[] = {
    // An echo of exactly one row, raised to three rows by a command mid-song.
    {"echo raised by a command",
     [] {
         TestSong song = oneLongNoteSong();
         song.instrument(0)[ECHO_GAIN] = 200;
         song.instrument(0)[ECHO_DISTANCE] = 2;
         song.order(0, 2, 2);
         song.command(0, 2, 4, ECHO_DISTANCE + 1, 6);
         song.note(0, 2, 0, 0, 125);
         return song;
     }},
    {"reverb", reverbToTheRowEdge},
    // Notes of exactly one row, strummed to start anywhere in the row or at the next one.
    {"note tails",
     [] {
         TestSong song = oneLongNoteSong();
         song.instrument(0)[ATTACK_LENGTH] = 5;  // (2 x 5)^2 = 100 frames, one row
         song.instrument(0)[DECAY_LENGTH] = 0;
         song.instrument(0)[SUSTAIN_LENGTH] = 0;
         song.instrument(0)[RELEASE_LENGTH] = 0;
         song.instrument(0)[STRUM] = 255;
         for (std::uint32_t column = 0; column < 4; ++column) song.note(0, 1, 2, column, 140);
         return song;
     }},
    // Two rests longer than the tails: rows nothing writes are left
    // uncleared, and must still read as silence when the notes come back.
    {"rests longer than the tails",
     [] {
         TestSong song = oneLongNoteSong();
         song.instrument(0)[ECHO_GAIN] = 200;
         song.instrument(0)[ECHO_DISTANCE] = 2;
         for (const std::uint32_t position : {1u, 2u, 5u, 6u}) song.order(0, position, 0);
         return song;
     }},
    {"sustain raised by a command during a note",
     [] {
         TestSong song = oneLongNoteSong();
         song.instrument(0)[SUSTAIN_LENGTH] = 5;
         song.command(0, 1, 1, SUSTAIN_LENGTH + 1, 14);
         return song;
     }},
};

TEST(RenderDriver, RingsReachingToTheirEdgeMatchTheWholeHistory) {
    for (const ReachCase& c : REACH_CASES) {
        const TestSong song = c.song();
        const ChannelRenderer renderer = makeChannelRenderer(song.header, 0, 1, nullptr);
        EXPECT_LT(renderer.ringFrames, song.header.songFrames) << c.what << ": the ring must wrap to be tested";
        const DriverRun run = runDriver(song.header, song.data, 1, 1);
        EXPECT_TRUE(run.channelFrames.at(0) == wholeHistoryChannel(song, 0)) << c.what;
        EXPECT_TRUE(run.image == referenceImage(song)) << c.what;
    }
}

// The reach follows every value that a byte can take, in the block or by a command.
TEST(ChannelReach, CoversTheBytesLargestValues) {
    TestSong song = oneLongNoteSong();
    song.instrument(0)[ECHO_DISTANCE] = 2;
    song.instrument(0)[REVERB_SIZE] = 0;
    const ChannelReach before = channelReach(song.header, 0);
    EXPECT_EQ(before.backFrames, 100u);  // two half rows of elements: one row of frames
    EXPECT_EQ(before.aheadFrames, 100u + 400 + 400 + 256 + 400 - 1);  // a row and the note's envelope
    song.command(0, 1, 6, ECHO_DISTANCE + 1, 9);
    song.command(0, 1, 7, SUSTAIN_LENGTH + 1, 255);
    const ChannelReach after = channelReach(song.header, 0);
    EXPECT_EQ(after.backFrames, 450u);
    EXPECT_EQ(after.aheadFrames, before.aheadFrames + 510u * 510 - 256);
}

}  // namespace
