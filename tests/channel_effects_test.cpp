// Channel effects: gain, auto-pan, reverb, echo, activity tracking.
#include "channel_effects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "instrument.h"
#include "reverb.h"
#include "song.h"

namespace {

constexpr std::int32_t ROW = 100;  // frames per row in these fixtures

// One channel's block and buffer; rows are processed by index.
struct EffectsFixture {
    // Every effect byte starts at 0, so a test switches on only the effects it sets.
    std::uint8_t block[INSTRUMENT_SIZE] = {};
    // Eight rows of ROW frames as interleaved stereo: 800 frames in 1600 elements, so a row's
    // frames start at row % 8 * ROW once the ring wraps.
    std::vector<double> samples = std::vector<double>(2 * 8 * ROW, 0.0);
    // With 1, the table below puts rows 1 to 9 inside the active tail.
    std::uint16_t lastActiveRow = 1;

    // Gain 128 with pan depth 128 is neutral: the centred-pan test shows a left-only input coming
    // out at its own amplitude on both sides.
    EffectsFixture() {
        block[CHANNEL_GAIN] = 128;
        block[PAN_DEPTH] = 128;
    }
    // Input goes in the left element; the effects write their output to both elements of the
    // frame.
    double& left(std::int32_t frame) { return samples[2 * static_cast<std::size_t>(frame)]; }
    double& right(std::int32_t frame) { return samples[2 * static_cast<std::size_t>(frame) + 1]; }
    // The capacity is counted in frames, half the element count.
    ChannelRing ring() { return {samples.data(), static_cast<std::uint32_t>(samples.size() / 2)}; }
    // Row n starts at frame n * ROW, and lastActiveRow is updated through the reference.
    void process(std::uint16_t row) {
        applyChannelEffects(block, row, static_cast<std::uint32_t>(row * ROW), ROW, ring(), lastActiveRow);
    }
};

// A row runs from lastActiveRow through lastActiveRow + 8; a lastActiveRow of 0 means the channel
// never sounded.
TEST(ChannelEffects, RunsOnlyWhileTheChannelIsActive) {
    struct Case {
        std::uint16_t lastActiveRow;
        std::uint16_t row;
        bool runs;
    };
    const Case cases[] = {
        {0, 0, false},  // never sounded
        {1, 1, true},
        {1, 7, true},   // 6 rows later
        {1, 9, true},   // lastActiveRow + 8: still the tail
        {1, 10, false}, // lastActiveRow + 9: skipped
    };
    for (const Case& c : cases) {
        EffectsFixture fixture;
        fixture.lastActiveRow = c.lastActiveRow;
        fixture.block[CHANNEL_GAIN] = 64;  // gain 0.25 shows whether the row was processed
        // Row 9 lands on frame 100 and row 10 on frame 200, because the ring holds eight rows.
        const std::int32_t frame = c.row % 8 * ROW;
        fixture.left(frame) = 0.5;
        applyChannelEffects(fixture.block, c.row, static_cast<std::uint32_t>(frame), ROW, fixture.ring(),
                            fixture.lastActiveRow);
        // Processed: 0.5 * 0.25 = 0.125 on both sides; skipped: the left input stays and the right
        // stays 0.
        EXPECT_EQ(fixture.left(frame), c.runs ? 0.125 : 0.5) << c.row;
        EXPECT_EQ(fixture.right(frame), c.runs ? 0.125 : 0.0) << c.row;
    }
}

TEST(ChannelEffects, CentredPanGivesEqualSides) {
    EffectsFixture fixture;
    // A rate without depth: at depth 128 the pan never moves, so both sides stay equal to the
    // input.
    fixture.block[PAN_RATE] = 8;
    for (std::int32_t f = ROW; f < 2 * ROW; ++f) fixture.left(f) = std::sin(f * 0.1);
    fixture.process(1);
    for (std::int32_t f = ROW; f < 2 * ROW; ++f) {
        EXPECT_EQ(fixture.left(f), std::sin(f * 0.1));
        EXPECT_EQ(fixture.right(f), fixture.left(f));
    }
}

// At full depth one side can take the whole sum: an input of 0.5 gives L + R = 1.0 on every frame.
TEST(ChannelEffects, AutoPanMovesSoundBetweenSidesKeepingTheSum) {
    EffectsFixture fixture;
    fixture.block[PAN_DEPTH] = 255;
    fixture.block[PAN_RATE] = 8;  // one cycle per row
    for (std::int32_t f = ROW; f < 2 * ROW; ++f) fixture.left(f) = 0.5;
    fixture.process(1);
    // Frame 125 is a quarter of the cycle into the row.
    const std::int32_t quarter = ROW + ROW / 4;  // sin = 1: left loudest
    EXPECT_GT(fixture.left(quarter), 0.99);
    EXPECT_LT(fixture.right(quarter), 0.01);
    for (std::int32_t f = ROW; f < 2 * ROW; ++f) EXPECT_NEAR(fixture.left(f) + fixture.right(f), 1.0, 1e-12);
}

// plain leaves PAN_RATE at 0, so rate 32 must behave like rate 0.
TEST(ChannelEffects, PanRateByteWrapsAt32) {
    EffectsFixture plain;
    EffectsFixture wrapped;
    plain.block[PAN_DEPTH] = wrapped.block[PAN_DEPTH] = 200;
    wrapped.block[PAN_RATE] = 32;
    for (std::int32_t f = ROW; f < 2 * ROW; ++f) plain.left(f) = wrapped.left(f) = 0.3;
    plain.process(1);
    wrapped.process(1);
    EXPECT_EQ(plain.samples, wrapped.samples);
}

TEST(ChannelEffects, EchoRepeatsTheOtherSideOfEarlierOutput) {
    EffectsFixture fixture;
    fixture.block[ECHO_GAIN] = 255;
    // Frame 110 is echoed at frame 160.
    fixture.block[ECHO_DISTANCE] = 1;  // half a row: 50 frames, 100 elements
    fixture.block[PAN_DEPTH] = 255;
    fixture.block[PAN_RATE] = 8;
    fixture.left(ROW + 10) = 0.5;
    fixture.process(1);
    // These are read after processing, as the echo source is the processed output.
    const double earlierLeft = fixture.left(ROW + 10);
    const double earlierRight = fixture.right(ROW + 10);
    EXPECT_NE(earlierLeft, earlierRight);
    EXPECT_EQ(fixture.right(ROW + 60), earlierLeft);  // ping: left goes right
    EXPECT_EQ(fixture.left(ROW + 60), earlierRight);  // pong: right goes left
}

TEST(ChannelEffects, SilentDirectSoundStillCarriesEchoAndReverb) {
    // Byte 21 = 0 silences the frame's own input; a frame whose input is
    // exactly 0 takes another path; both still receive echo and reverb.
    for (const double input : {0.0, 0.7}) {
        EffectsFixture fixture;
        fixture.block[CHANNEL_GAIN] = 0;
        fixture.block[ECHO_GAIN] = 255;
        fixture.block[ECHO_DISTANCE] = 1;
        fixture.block[REVERB_WET] = 100;
        fixture.block[REVERB_SIZE] = 10;
        // Frames 0 to 99 give the echo and reverb earlier output to read from.
        for (std::int32_t f = 0; f < ROW; ++f) fixture.right(f) = fixture.left(f) = 0.25;  // earlier output
        fixture.left(ROW + 20) = input;
        fixture.process(1);
        EXPECT_NE(fixture.left(ROW + 20), 0.0) << input;
        EXPECT_NE(fixture.right(ROW + 20), 0.0) << input;
    }
}

// At distance 0 the echo reads the current frame: with gain 0 the left output is 0 and the right
// gets the 0.5 input.
TEST(ChannelEffects, EchoDistanceZeroSendsTheFramesOwnInputRight) {
    EffectsFixture fixture;
    fixture.block[CHANNEL_GAIN] = 0;
    fixture.block[ECHO_GAIN] = 255;
    fixture.block[ECHO_DISTANCE] = 0;
    fixture.left(ROW + 5) = 0.5;
    fixture.process(1);
    EXPECT_EQ(fixture.right(ROW + 5), 0.5);
    EXPECT_EQ(fixture.left(ROW + 5), 0.0);
}

// A reverb of size 0 reaches no earlier frame, so the 0.25 history is never read and nothing
// spreads to frame 106.
TEST(ChannelEffects, ReverbSizeZeroReadsOnlyTheCurrentFrame) {
    EffectsFixture fixture;
    fixture.block[CHANNEL_GAIN] = 0;
    fixture.block[REVERB_WET] = 255;
    fixture.block[REVERB_SIZE] = 0;
    for (std::int32_t f = 0; f < ROW; ++f) fixture.right(f) = fixture.left(f) = 0.25;  // must not be heard
    fixture.left(ROW + 5) = 0.5;
    fixture.process(1);
    EXPECT_NE(fixture.right(ROW + 5), 0.0);
    EXPECT_EQ(fixture.left(ROW + 5), 0.0);  // it reads the right element, still 0
    EXPECT_EQ(fixture.right(ROW + 6), 0.0);
}

// Taps whose place falls before frame 0 add nothing, so frame 3 keeps the neutral result of 0.5 on
// each side.
TEST(ChannelEffects, TapsBeforeTheSongStartGiveNothing) {
    EffectsFixture fixture;
    fixture.block[REVERB_WET] = 255;
    fixture.block[REVERB_SIZE] = 200;  // every tap reaches far before frame 0
    fixture.left(3) = 0.5;
    fixture.process(0);
    EXPECT_EQ(fixture.left(3), 0.5);
    EXPECT_EQ(fixture.right(3), 0.5);
}

TEST(ChannelEffects, ActivityRaisesLastActiveRowAboveTheThreshold) {
    struct Case {
        double input;
        std::uint16_t expected;
    };
    // L^2 + R^2 = 2 x^2 against 1.6e-8.
    const Case cases[] = {{1e-4, 5}, {8.9e-5, 3}, {8.95e-5, 5}, {0.0, 3}};
    for (const Case& c : cases) {
        EffectsFixture fixture;
        fixture.lastActiveRow = 3;
        fixture.left(5 * ROW) = c.input;
        // Row 5 lies within 3 + 8, so it is processed and its activity is measured.
        applyChannelEffects(fixture.block, 5, 5 * ROW, ROW, fixture.ring(), fixture.lastActiveRow);
        EXPECT_EQ(fixture.lastActiveRow, c.expected) << c.input;
    }
}

TEST(Reverb, TapFactorsArePowersOfThePrimes) {
    for (int tap = 0; tap < REVERB_TAPS; ++tap) {
        // Each tap factor is the tap's prime raised to the power -0.4.
        EXPECT_NEAR(REVERB_TAP_FACTORS[tap], std::pow(REVERB_PRIMES[tap], -0.4), 1e-15) << tap;
    }
}

TEST(Reverb, TapsReadTheChosenSideAtAnEvenDistance) {
    std::vector<double> samples(4000, 0.0);
    // Only the left elements hold sound, so a tap that reads the right source must find 0.
    for (std::size_t i = 0; i < samples.size(); i += 2) samples[i] = 1.0;  // left elements only
    for (int tap = 0; tap < REVERB_TAPS; ++tap) {
        const ReverbTapContext context{{samples.data(), 2000}, 3000, 3000, 1.0, 10.0};
        EXPECT_NE(reverbTap(context, tap, REVERB_SOURCE_LEFT, REVERB_VARIANT_FEEDS_RIGHT), 0.0) << tap;
        EXPECT_EQ(reverbTap(context, tap, REVERB_SOURCE_RIGHT, REVERB_VARIANT_FEEDS_LEFT), 0.0) << tap;
    }
}

}  // namespace
