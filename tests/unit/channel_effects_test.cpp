// Channel effects: gain, auto-pan, reverb, echo, activity tracking.
#include "engine/channel_effects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/instrument.h"
#include "engine/reverb.h"
#include "engine/reverb_gain_table.h"
#include "engine/song.h"

namespace {

constexpr std::int32_t ROW = 100;  // frames per row in these fixtures

// One channel's block and buffer; rows are processed by index.
struct EffectsFixture {
    std::uint8_t block[INSTRUMENT_SIZE] = {};
    std::vector<double> samples = std::vector<double>(2 * 8 * ROW, 0.0);
    std::uint16_t lastActiveRow = 1;

    EffectsFixture() {
        block[CHANNEL_GAIN] = 128;
        block[PAN_DEPTH] = 128;
    }
    double& left(std::int32_t frame) { return samples[2 * static_cast<std::size_t>(frame)]; }
    double& right(std::int32_t frame) { return samples[2 * static_cast<std::size_t>(frame) + 1]; }
    ChannelRing ring() { return {samples.data(), static_cast<std::uint32_t>(samples.size() / 2)}; }
    void process(std::uint16_t row) {
        applyChannelEffects(block, row, static_cast<std::uint32_t>(row * ROW), ROW, ring(), lastActiveRow);
    }
};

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
        const std::int32_t frame = c.row % 8 * ROW;
        fixture.left(frame) = 0.5;
        applyChannelEffects(fixture.block, c.row, static_cast<std::uint32_t>(frame), ROW, fixture.ring(),
                            fixture.lastActiveRow);
        EXPECT_EQ(fixture.left(frame), c.runs ? 0.125 : 0.5) << c.row;
        EXPECT_EQ(fixture.right(frame), c.runs ? 0.125 : 0.0) << c.row;
    }
}

TEST(ChannelEffects, CentredPanGivesEqualSides) {
    EffectsFixture fixture;
    fixture.block[PAN_RATE] = 8;
    for (std::int32_t f = ROW; f < 2 * ROW; ++f) fixture.left(f) = std::sin(f * 0.1);
    fixture.process(1);
    for (std::int32_t f = ROW; f < 2 * ROW; ++f) {
        EXPECT_EQ(fixture.left(f), std::sin(f * 0.1));
        EXPECT_EQ(fixture.right(f), fixture.left(f));
    }
}

TEST(ChannelEffects, AutoPanMovesSoundBetweenSidesKeepingTheSum) {
    EffectsFixture fixture;
    fixture.block[PAN_DEPTH] = 255;
    fixture.block[PAN_RATE] = 8;  // one cycle per row
    for (std::int32_t f = ROW; f < 2 * ROW; ++f) fixture.left(f) = 0.5;
    fixture.process(1);
    const std::int32_t quarter = ROW + ROW / 4;  // sin = 1: left loudest
    EXPECT_GT(fixture.left(quarter), 0.99);
    EXPECT_LT(fixture.right(quarter), 0.01);
    for (std::int32_t f = ROW; f < 2 * ROW; ++f) EXPECT_NEAR(fixture.left(f) + fixture.right(f), 1.0, 1e-12);
}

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
    fixture.block[ECHO_DISTANCE] = 1;  // half a row: 50 frames, 100 elements
    fixture.block[PAN_DEPTH] = 255;
    fixture.block[PAN_RATE] = 8;
    fixture.left(ROW + 10) = 0.5;
    fixture.process(1);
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
        for (std::int32_t f = 0; f < ROW; ++f) fixture.right(f) = fixture.left(f) = 0.25;  // earlier output
        fixture.left(ROW + 20) = input;
        fixture.process(1);
        EXPECT_NE(fixture.left(ROW + 20), 0.0) << input;
        EXPECT_NE(fixture.right(ROW + 20), 0.0) << input;
    }
}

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
        applyChannelEffects(fixture.block, 5, 5 * ROW, ROW, fixture.ring(), fixture.lastActiveRow);
        EXPECT_EQ(fixture.lastActiveRow, c.expected) << c.input;
    }
}

TEST(Reverb, TapFactorsArePowersOfThePrimes) {
    for (int tap = 0; tap < REVERB_TAPS; ++tap) {
        EXPECT_NEAR(REVERB_TAP_FACTORS[tap], std::pow(REVERB_PRIMES[tap], -0.4), 1e-15) << tap;
    }
}

// The taps feeding the right output read the left elements, those feeding
// the left read the right ones, always an even number of elements back.
TEST(Reverb, TapsReadTheChosenSideAtAnEvenDistance) {
    std::vector<double> samples(4000, 0.0);
    for (std::size_t i = 0; i < samples.size(); i += 2) samples[i] = 1.0;  // left elements only
    constexpr std::uint32_t FRAME = 1500;
    const ReverbFrames frames{{samples.data(), 2000}, FRAME, 2 * FRAME, 1, 1.0, 10.0};
    ReverbTapLengths lengths = startReverbTapLengths(frames.timeScale);
    double sines[REVERB_GAIN_SINES];
    fillReverbGainSines(sines, 1, FRAME, 1);
    double right = 0.0;
    double left = 0.0;
    addReverbTapsOverFrames(frames, lengths, sines, 1, &right, &left);
    EXPECT_NE(right, 0.0);
    EXPECT_EQ(left, 0.0);
}

TEST(Reverb, TapGainsAreTheSquareRootsOfThePrimes) {
    for (int tap = 0; tap < REVERB_TAPS; ++tap) {
        EXPECT_EQ(REVERB_TAP_GAINS[tap], std::sqrt(static_cast<double>(REVERB_PRIMES[tap]))) << tap;
    }
}

// k as defined for a value of the length sine.
std::int32_t plainLengthOfWobble(double wobble, int tap, int variant, double timeScale) {
    return static_cast<std::int32_t>((wobble + (variant + 97)) * timeScale * REVERB_TAP_FACTORS[tap]) & ~1;
}

// k as defined: the sine computed at every frame.
std::int32_t plainTapLength(int tap, int variant, double timeScale, std::int32_t n) {
    const std::int32_t p = REVERB_PRIMES[tap];
    const double wobble = std::sin(static_cast<double>(p * p) - n / static_cast<double>(97000 - 30 * p * variant));
    return plainLengthOfWobble(wobble, tap, variant, timeScale);
}

// The sine is left out wherever its bounds decide k; k must never differ.
// Runs of frames as a call walks them, from the song's start, the middle,
// the far end of the 32-bit index range and wrapped negative indices, and
// back again, over every tap and variant and sizes from 0 to the largest.
TEST(Reverb, TapLengthsWithoutMostSinesMatchThePlainComputation) {
    const double timeScales[] = {
        reverbSize(0, 5168),
        reverbSize(1, 1),                       // so small that k never changes
        reverbSize(1, 100),
        reverbSize(12, 5168),                   // the song's pad
        reverbSize(16, 5168),
        reverbSize(255, 5168),                  // the largest size at the song's row length
        2.0 / (REVERB_TAP_FACTORS[0] * 107.0),  // k lands on even boundaries for tap 0
    };
    const std::int32_t starts[] = {0, 4000000, std::numeric_limits<std::int32_t>::max() - 8001,
                                   std::numeric_limits<std::int32_t>::min()};
    constexpr std::int32_t FRAMES = 4000;
    for (const double timeScale : timeScales) {
        for (int tap = 0; tap < REVERB_TAPS; ++tap) {
            for (const int variant : {REVERB_VARIANT_FEEDS_RIGHT, REVERB_VARIANT_FEEDS_LEFT}) {
                for (const std::int32_t start : starts) {
                    TapLength length = startTapLength(tap, variant, timeScale);
                    std::int32_t mismatches = 0;
                    for (std::int32_t frame = 0; frame < 2 * FRAMES; ++frame) {
                        // Forwards through the run, then backwards over it.
                        const std::int32_t step = frame < FRAMES ? frame : 2 * FRAMES - 1 - frame;
                        const std::int32_t n = start + 2 * step;
                        mismatches += tapLength(length, tap, variant, timeScale, n) !=
                                      plainTapLength(tap, variant, timeScale, n);
                    }
                    EXPECT_EQ(mismatches, 0) << "size " << timeScale << " tap " << tap << " variant " << variant
                                             << " from " << start;
                }
            }
        }
    }
}

// Frames whose taps are added together must not read one another: every
// length other than 0 that a tap can have over the whole range of its sine
// reaches back at least as many frames as are taken at once. Among the sizes,
// ones where a single tap moves between 0 and 2 elements.
TEST(Reverb, FramesTakenAtOnceReadNoneOfEachOther) {
    constexpr std::int32_t LIMIT = 128;
    constexpr int WOBBLE_STEPS = 4096;
    const double timeScales[] = {
        reverbSize(0, 5168),
        2.0 / (REVERB_TAP_FACTORS[0] * 107.0),  // only tap 0, feeding the right, reaches 2
        2.0 / (REVERB_TAP_FACTORS[7] * 97.0),   // tap 7 feeding the left reaches 2, the others 2 or more
        reverbSize(1, 20),
        reverbSize(2, 20),
        reverbSize(16, 5168),
    };
    for (const double timeScale : timeScales) {
        const std::int32_t atOnce = reverbFramesAtOnce(timeScale, LIMIT);
        EXPECT_GE(atOnce, 1) << timeScale;
        for (int tap = 0; tap < REVERB_TAPS; ++tap) {
            for (const int variant : {REVERB_VARIANT_FEEDS_RIGHT, REVERB_VARIANT_FEEDS_LEFT}) {
                for (int step = 0; step <= WOBBLE_STEPS; ++step) {
                    const double wobble = -1.0 + 2.0 * step / WOBBLE_STEPS;
                    const std::int32_t k = plainLengthOfWobble(wobble, tap, variant, timeScale);
                    if (k != 0) {
                        ASSERT_GE(k / 2, atOnce) << "size " << timeScale << " tap " << tap << " variant " << variant;
                    }
                }
            }
        }
    }
}

// One tap as defined, at interleaved index n of a buffer that holds the whole song.
double plainTap(const std::vector<double>& song, int tap, int source, int variant, std::int32_t n, double wetGain,
                double timeScale) {
    const std::int32_t p = REVERB_PRIMES[tap];
    const std::int32_t idx = n + source - plainTapLength(tap, variant, timeScale, n);
    if (idx < 0) return 0.0;
    const double gainSine =
        std::sin(static_cast<double>((23 - variant) * p) + n / static_cast<double>(800 * variant + 11000));
    return std::sqrt(static_cast<double>(p)) * (gainSine * (song[static_cast<std::size_t>(idx)] * wetGain));
}

// The whole stage for one row, frame by frame, as defined, on the whole song.
void plainEffectsRow(const std::uint8_t* block, std::int32_t rowFrames, std::uint32_t rowStart,
                     std::vector<double>& song) {
    const double wetGain = reverbWet(block[REVERB_WET]);
    const double timeScale = reverbSize(block[REVERB_SIZE], rowFrames);
    const std::int32_t distance = echoDistance(block[ECHO_DISTANCE], rowFrames);
    for (std::int32_t i = 0; i < rowFrames; ++i) {
        const auto n = static_cast<std::int32_t>(2 * (rowStart + static_cast<std::uint32_t>(i)));
        const auto element = static_cast<std::size_t>(n);
        const double x = song[element];
        double left = 0.0;
        double right = 0.0;
        if (x != 0.0) {
            const double y = x * channelGain(block[CHANNEL_GAIN]);
            const double m = autoPanLevel(panDepth(block[PAN_DEPTH]), panRate(block[PAN_RATE], rowFrames), n);
            left = y * m;
            right = y * (2.0 - m);
        }
        if (block[REVERB_WET] != 0) {
            for (int tap = 0; tap < REVERB_TAPS; ++tap) {
                right += plainTap(song, tap, REVERB_SOURCE_LEFT, REVERB_VARIANT_FEEDS_RIGHT, n, wetGain, timeScale);
                left += plainTap(song, tap, REVERB_SOURCE_RIGHT, REVERB_VARIANT_FEEDS_LEFT, n, wetGain, timeScale);
            }
        }
        if (block[ECHO_GAIN] != 0 && n >= distance) {
            right += echoGain(block[ECHO_GAIN]) * song[element - static_cast<std::size_t>(distance)];
            left += echoGain(block[ECHO_GAIN]) * song[element - static_cast<std::size_t>(distance) + 1];
        }
        song[element] = left;
        song[element + 1] = right;
    }
}

// A frame's mono input: silence now and then, the smallest negative number
// (its panned product rounds to -0.0, which only a tap's +0.0 turns into
// +0.0) and a sine otherwise.
double monoInput(std::uint32_t frame) {
    switch (frame % 13) {
        case 0: return 0.0;
        case 1: return -std::numeric_limits<double>::denorm_min();
        default: return 0.3 * std::sin(0.05 * frame);
    }
}

std::vector<std::uint64_t> bitsOf(const double* samples, std::size_t count) {
    std::vector<std::uint64_t> bits(count);
    for (std::size_t i = 0; i < count; ++i) bits[i] = std::bit_cast<std::uint64_t>(samples[i]);
    return bits;
}

// Rows of a channel through a ring that wraps, bit for bit against the walk
// as defined. Several frames may take their taps together only while none of
// them reads another still to be stored: sizes whose shortest taps reach 0,
// 1, 3 and 6 frames back catch a group too long for them; the song's sizes
// and the largest one test the taps' runs of equal length, the reads that
// wrap across the ring's start and those before the song's first frame.
TEST(ChannelEffects, ReverbAndEchoMatchTheFrameByFrameWalk) {
    struct Case {
        const char* what;
        std::int32_t rowFrames;
        std::uint8_t size;
        std::uint8_t echoDistance;  // half rows
    };
    const Case cases[] = {
        {"size 0: every tap reads its own frame", 100, 0, 1},
        {"some taps always 0 elements, others 2 or more", 10, 1, 1},
        {"shortest tap 2 elements", 20, 1, 0},
        {"shortest tap 6 elements", 20, 2, 1},
        {"shortest tap 12 elements", 40, 2, 3},
        {"the song's pad", 5168, 12, 2},
        {"the song's widest", 5168, 16, 1},
        {"the largest size", 100, 255, 40},
    };
    for (const Case& c : cases) {
        std::uint8_t block[INSTRUMENT_SIZE] = {};
        block[CHANNEL_GAIN] = 128;
        block[PAN_DEPTH] = 255;
        block[PAN_RATE] = 5;
        block[REVERB_WET] = 120;
        block[REVERB_SIZE] = c.size;
        block[ECHO_GAIN] = 60;
        block[ECHO_DISTANCE] = c.echoDistance;
        const auto rowFrames = static_cast<std::uint32_t>(c.rowFrames);
        const auto backFrames = static_cast<std::uint32_t>(
            std::max(reverbReach(reverbSize(c.size, c.rowFrames)), echoDistance(c.echoDistance, c.rowFrames)) / 2);
        const std::uint32_t ringRows = backFrames / rowFrames + 2;
        const std::uint32_t rows = 2 * ringRows + 1;  // the ring wraps twice

        std::vector<double> ringSamples(2 * std::size_t{ringRows} * rowFrames, 0.0);
        const ChannelRing ring{ringSamples.data(), ringRows * rowFrames};
        std::vector<double> song(2 * std::size_t{rows} * rowFrames, 0.0);
        std::uint16_t lastActiveRow = 1;
        for (std::uint32_t row = 0; row < rows; ++row) {
            const std::uint32_t rowStart = row * rowFrames;
            double* rowSamples = ring.samples + ringElement(ring, rowStart);
            std::fill(rowSamples, rowSamples + 2 * rowFrames, 0.0);
            for (std::uint32_t i = 0; i < rowFrames; ++i) {
                rowSamples[2 * i] = song[2 * std::size_t{rowStart + i}] = monoInput(rowStart + i);
            }
            applyChannelEffects(block, static_cast<std::uint16_t>(row), rowStart, c.rowFrames, ring, lastActiveRow);
            lastActiveRow = static_cast<std::uint16_t>(row + 1);  // keeps the stage running
            plainEffectsRow(block, c.rowFrames, rowStart, song);
            ASSERT_EQ(bitsOf(rowSamples, 2 * rowFrames), bitsOf(song.data() + 2 * std::size_t{rowStart}, 2 * rowFrames))
                << c.what << ", row " << row;
        }
    }
}

TEST(ChannelEffects, PanDepthZeroGivesExactlyOneWithoutTheSine) {
    const std::int32_t indices[] = {0,        2,           1000,       1 << 24,
                                    1 << 30,  21168128,    std::numeric_limits<std::int32_t>::max() - 1,
                                    -2,       std::numeric_limits<std::int32_t>::min()};
    for (const std::int32_t samplesPerRow : {5168, 100, 1}) {
        for (std::uint8_t rateByte = 0; rateByte < 32; ++rateByte) {
            const float rate = panRate(rateByte, samplesPerRow);
            for (const float depth : {panDepth(128), -0.0f, panDepth(160)}) {
                for (const std::int32_t n : indices) {
                    const float phase = static_cast<float>(n) * rate;
                    const double plain = std::sin((2.0 * phase) * 3.141592653589793) * depth + 1.0;
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(autoPanLevel(depth, rate, n)),
                              std::bit_cast<std::uint64_t>(plain))
                        << "rate byte " << int{rateByte} << " depth " << depth << " index " << n;
                }
            }
        }
    }
}

}  // namespace
