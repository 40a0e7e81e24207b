// Renderer: the pipeline of row blocks gives the one-pass master of the
// channels summed in channel order, rendered with their whole history,
// whatever the number of workers, the block length and the pulls; seeking
// starts afresh as a later start order would; the fade follows the song's
// end; channel rings sized by the computed reach lose nothing.
#include "render/renderer.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <vector>

#include "engine/channel_effects.h"
#include "engine/channel_renderer.h"
#include "engine/reverb.h"
#include "output/wav.h"
#include "tests/unit/song_fixture.h"

namespace {

struct DriverRun {
    std::vector<std::uint8_t> image;  // a WAV file of the frames pulled
    std::map<int, std::vector<double>> channelFrames;  // what the frames sink got, per channel
};

// Pulls every frame, `pull` at a time, into a 16-bit WAV image.
std::vector<std::uint8_t> pullImage(Renderer& renderer, std::uint32_t pull) {
    std::vector<std::uint8_t> image;
    const WavWriter wav{WavFormat::PCM16, [&image](const void* bytes, std::size_t size) {
                            const auto* from = static_cast<const std::uint8_t*>(bytes);
                            image.insert(image.end(), from, from + size);
                        }};
    writeWavStart(wav, selectionFrames(renderer));
    std::vector<std::int16_t> samples(2 * std::size_t{pull});
    while (const std::uint32_t frames = renderFrames(renderer, samples.data(), pull)) {
        writeWavFrames(wav, samples.data(), frames);
    }
    return image;
}

DriverRun runDriver(const SongHeader& song, const std::vector<std::uint8_t>& data, int workers,
                    std::uint32_t blockRows, std::uint32_t pull = 1000, bool live = false) {
    RenderSettings settings;
    settings.workers = workers;
    settings.blockRows = blockRows;
    settings.live = live;
    const RendererHandle renderer = makeRenderer(song, data.data(), settings);
    DriverRun run;
    setChannelFramesSink(*renderer, [&](std::uint8_t channel, const double* samples, std::uint32_t frames) {
        auto& frames_ = run.channelFrames[channel];
        frames_.insert(frames_.end(), samples, samples + 2 * std::size_t{frames});
    });
    run.image = pullImage(*renderer, pull);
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
    const ChannelOutput output{wholeSongRing(samples), &lastActiveRow, &random, nullptr, nullptr};
    for (; player.row < endSongRow(song); advanceRow(player)) processRow(player, output);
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

TEST(Renderer, ImageIsTheOnePassMasterOfTheChannelsInOrder) {
    const TestSong song = sixChannelSong();
    const std::vector<std::uint8_t> expected = referenceImage(song);
    struct Case {
        int workers;  // 0: the pulling thread renders
        std::uint32_t blockRows;
        std::uint32_t pull;  // frames a pull asks for
        bool live;           // rendered in spans of a part of a row, as far as the pulls need
    };
    const Case cases[] = {{1, 16, 1000, false}, {2, 16, 1, false},    {4, 16, 65536, false}, {4, 1, 699, false},
                          {3, 3, 701, false},   {4, 64, 1000, false}, {0, 4, 333, false},    {0, 4, 333, true},
                          {0, 1, 1, true},      {0, 4, 65536, true}};
    for (const Case& c : cases) {
        const DriverRun run = runDriver(song.header, song.data, c.workers, c.blockRows, c.pull, c.live);
        ASSERT_EQ(run.image.size(), expected.size()) << c.workers << " workers, " << c.blockRows << " rows a block";
        EXPECT_TRUE(run.image == expected) << c.workers << " workers, " << c.blockRows << " rows a block, pulls of "
                                           << c.pull;
    }
}

// Pulls past the end give nothing; the 16-bit and float variants refuse a
// renderer of the other format; bad settings are refused at once.
TEST(Renderer, EndFormatsAndSettings) {
    const TestSong song = sixChannelSong();
    const RendererHandle renderer = makeRenderer(song.header, song.data.data(), RenderSettings{});
    pullImage(*renderer, 4096);
    std::int16_t pcm[2];
    EXPECT_EQ(renderFrames(*renderer, pcm, 1), 0u);
    EXPECT_EQ(renderFrames(*renderer, pcm, 1), 0u);
    float floats[2];
    EXPECT_THROW(renderFrames(*renderer, floats, 1), std::logic_error);

    RenderSettings bad;
    bad.workers = MAX_WORKERS + 1;
    EXPECT_THROW(makeRenderer(song.header, song.data.data(), bad), std::invalid_argument);
    bad = RenderSettings{};
    bad.blockRows = 0;
    EXPECT_THROW(makeRenderer(song.header, song.data.data(), bad), std::invalid_argument);
    bad = RenderSettings{};
    bad.live = true;  // with the default workers
    EXPECT_THROW(makeRenderer(song.header, song.data.data(), bad), std::invalid_argument);
    bad.workers = 0;
    bad.mastering = Mastering::PER_ROW;
    EXPECT_THROW(makeRenderer(song.header, song.data.data(), bad), std::invalid_argument);
}

// A float is the 16-bit sample before its truncation: the two agree to
// within one step, and floats reach between the steps.
TEST(Renderer, FloatFramesAreTheSixteenBitOnesUntruncated) {
    const TestSong song = sixChannelSong();
    RenderSettings settings;
    settings.format = SampleFormat::FLOAT32;
    const RendererHandle floatRenderer = makeRenderer(song.header, song.data.data(), settings);
    const RendererHandle pcmRenderer = makeRenderer(song.header, song.data.data(), RenderSettings{});
    const std::uint32_t frames = song.header.songFrames;
    std::vector<float> floats(2 * std::size_t{frames});
    std::vector<std::int16_t> pcm(2 * std::size_t{frames});
    ASSERT_EQ(renderFrames(*floatRenderer, floats.data(), frames), frames);
    ASSERT_EQ(renderFrames(*pcmRenderer, pcm.data(), frames), frames);
    bool between = false;
    for (std::size_t k = 0; k < pcm.size(); ++k) {
        const double scaled = double{floats[k]} * 32767.0;
        ASSERT_LE(std::abs(scaled - pcm[k]), 1.01) << k;  // a float's rounding adds a little
        between = between || scaled != pcm[k];
    }
    EXPECT_TRUE(between);
}

// A seek starts afresh at the order as a renderer whose selection starts
// there does; the position follows the frames pulled.
TEST(Renderer, SeekingRendersAsALaterStartOrder) {
    const TestSong song = sixChannelSong();
    const RendererHandle renderer = makeRenderer(song.header, song.data.data(), RenderSettings{});
    const std::uint32_t orderFrames = patternFrames(song.header);
    for (const std::uint8_t order : {1, 0, 1}) {
        seekToOrder(*renderer, order);
        const RenderPosition start = renderPosition(*renderer);
        EXPECT_EQ(start.frame, order * orderFrames);
        EXPECT_EQ(start.order, order);
        EXPECT_EQ(start.row, 0);

        SongHeader later = song.header;
        later.startOrder = order;
        later.songFrames -= order * orderFrames;
        deriveSongSizes(later);
        const RendererHandle fresh = makeRenderer(later, song.data.data(), RenderSettings{});
        const std::vector<std::uint8_t> expected = pullImage(*fresh, 1000);
        const std::vector<std::uint8_t> seeked = pullImage(*renderer, 1000);
        // The WAV headers differ in length; the frames must not.
        EXPECT_TRUE(std::equal(seeked.begin() + WAV_HEADER_SIZE, seeked.end(), expected.begin() + WAV_HEADER_SIZE,
                               expected.end()))
            << "order " << int{order};
    }
    std::int16_t pcm[2 * 750];
    seekToOrder(*renderer, 0);
    renderFrames(*renderer, pcm, 750);
    const RenderPosition position = renderPosition(*renderer);
    EXPECT_EQ(position.frame, 750u);
    EXPECT_EQ(position.order, 0);
    EXPECT_EQ(position.row, 1);  // rows of 700 frames
    EXPECT_THROW(seekToOrder(*renderer, 2), std::out_of_range);
}

// The fade covers the song's last four order positions, however many the
// song has: before it the mix passes unfaded, at its end it is near zero.
TEST(Renderer, FadeFollowsTheSongsEnd) {
    struct Case {
        std::uint8_t orders;
        std::uint8_t startOrder;
    };
    const Case cases[] = {{96, 0}, {32, 0}, {96, 70}, {3, 0}};
    for (const Case& c : cases) {
        // One channel holding a steady sine, one row of 100 frames a position.
        TestSong song(1, c.orders, 1, 100);
        setPlainSine(song.instrument(0));
        song.instrument(0)[SUSTAIN_LENGTH] = 255;
        for (std::uint32_t position = 0; position < c.orders; ++position) song.order(0, position, 1);
        song.note(0, 1, 0, 0, 130);
        song.header.startOrder = c.startOrder;
        song.header.songFrames = (c.orders - c.startOrder) * 100u;
        deriveSongSizes(song.header);
        const MasterBusSpan span = songMasterSpan(song.header, 0, static_cast<std::int32_t>(song.header.songSamples), 0);
        const std::int32_t fadeOrders = std::min<std::int32_t>(4, c.orders);
        EXPECT_EQ(span.fadeEnd, 2 * (c.orders - c.startOrder) * 100) << int{c.orders};
        EXPECT_EQ(span.fadeStart, span.fadeEnd - 2 * fadeOrders * 100) << int{c.orders};
    }
    // A 96-position song sounds past position 64 and fades at its end.
    TestSong song(1, 96, 1, 100);
    setPlainSine(song.instrument(0));
    for (std::uint32_t position = 0; position < 96; ++position) {
        song.order(0, position, 1);
    }
    song.note(0, 1, 0, 0, 130, 0x01);  // a one-row note at every position
    const DriverRun run = runDriver(song.header, song.data, 2, 4);
    auto peakOfPosition = [&run](std::uint32_t position) {
        int peak = 0;
        for (std::uint32_t k = 2 * 100 * position; k < 2 * 100 * (position + 1); ++k) {
            const std::size_t at = WAV_HEADER_SIZE + 2 * k;
            peak = std::max(peak, std::abs(static_cast<std::int16_t>(run.image[at] | run.image[at + 1] << 8)));
        }
        return peak;
    };
    EXPECT_GT(peakOfPosition(70), 500);
    EXPECT_EQ(peakOfPosition(70), peakOfPosition(91));
    EXPECT_LT(peakOfPosition(95), peakOfPosition(92) / 2);
}

TEST(Renderer, FramesSinkGetsEveryChannelInRangeUpToTheSongsEnd) {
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

TEST(Renderer, NoChannelsGiveAFullLengthSilentImage) {
    TestSong song = sixChannelSong();
    song.header.channelEnd = 0;
    const DriverRun run = runDriver(song.header, song.data, WORKER_COUNT, BLOCK_ROWS);
    ASSERT_EQ(run.image.size(), WAV_HEADER_SIZE + 2 * std::size_t{song.header.songSamples});
    for (std::size_t i = WAV_HEADER_SIZE; i < run.image.size(); ++i) ASSERT_EQ(run.image[i], 0) << i;
}

// Output frames past the last row are silence, and stems carry them too.
TEST(Renderer, FramesPastTheLastRowAreSilent) {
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

TEST(Renderer, RingsReachingToTheirEdgeMatchTheWholeHistory) {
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
