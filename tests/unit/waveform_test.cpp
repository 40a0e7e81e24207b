// Waveform generators: shapes at the cycle edges and for negative phases,
// the random mappings, the harmonic tables and phaseShape.
#include "engine/waveform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace {

// The cases show the phase is reduced by a remainder that keeps its sign: -0.25 stays -0.25 rather
// than becoming 0.75. The saw (2f - 1 at the listed points) therefore gives -1.5 and the triangle
// -2.0, outside the range that positive phases reach.
TEST(Waveforms, ShapesAtEdgesAndNegativePhases) {
    struct Case {
        Waveform wave;
        double phase;
        double expected;
    };
    const Case cases[] = {
        {WAVE_SILENCE, 0.3, 0.0},      {WAVE_SILENCE, -7.0, 0.0},
        {WAVE_SQUARE, 0.4999, 1.0},    {WAVE_SQUARE, 0.5, -1.0},     {WAVE_SQUARE, 1.0, 1.0},
        {WAVE_SQUARE, -0.25, 1.0},     {WAVE_SQUARE, -0.75, 1.0},    // fmod keeps the sign: f < 0.5
        {WAVE_SAW, 0.0, -1.0},         {WAVE_SAW, 0.75, 0.5},        {WAVE_SAW, 3.25, -0.5},
        {WAVE_SAW, -0.25, -1.5},
        {WAVE_TRIANGLE, 0.0, -1.0},    {WAVE_TRIANGLE, 0.25, 0.0},   {WAVE_TRIANGLE, 0.5, 1.0},
        {WAVE_TRIANGLE, 0.75, 0.0},    {WAVE_TRIANGLE, -0.25, -2.0},
        {WAVE_SINE, 0.25, 1.0},        {WAVE_SINE, 0.75, -1.0},      {WAVE_SINE, -0.25, -1.0},
    };
    for (const Case& c : cases) {
        // 0.375 is a value that none of these shapes needs to write, so the check below can tell
        // whether a generator touched its memory.
        double state = 0.375;
        RandomSource random = seedRandomSource(0);
        EXPECT_DOUBLE_EQ(WaveformTable[c.wave](c.phase, &state, random), c.expected)
            << "wave " << int{c.wave} << " at " << c.phase;
        EXPECT_EQ(state, 0.375) << "wave " << int{c.wave} << " must leave its memory alone";
    }
}

// What the table says of each generator, held against the generator itself:
// a waveform flagged as drawing nothing must leave the random source as it
// was (the note cache replays its notes), and none may pass its peak at any
// phase, negative ones included (the filter check bounds the LFOs by it).
TEST(WaveformTable, EachRowTellsTheTruthAboutItsGenerator) {
    // The sweep runs from -3 to 3 in steps of 1/512, which is 3073 phases. Because 1/512 is a
    // power of two, each phase -3 + k/512 is exact and the loop reaches 3 itself.
    constexpr double PHASE_RANGE = 3.0;
    constexpr double PHASE_STEP = 1.0 / 512;
    for (std::uint32_t wave = 0; wave < WAVEFORM_COUNT; ++wave) {
        const WaveformInfo& row = WAVEFORMS[wave];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(WaveformTable[wave], row.generate);
        // Seeding with the wave's index gives each generator its own draws. The flag check only
        // asks whether the state moved.
        RandomSource random = seedRandomSource(wave);
        // One level is kept across the whole sweep, so a generator with memory carries it from
        // phase to phase.
        double walkLevel = 0.0;
        bool drew = false;
        double largest = 0.0;
        for (double phase = -PHASE_RANGE; phase <= PHASE_RANGE; phase += PHASE_STEP) {
            const std::uint32_t before = random.state;
            largest = std::max(largest, std::fabs(row.generate(phase, &walkLevel, random)));
            drew = drew || random.state != before;
        }
        // A row flagged DRAWS must draw at least once in the 3073 calls. Any other flag must leave
        // the state unchanged on every call.
        EXPECT_EQ(drew, row.random == RandomUse::DRAWS);
        // The peak is a bound, not the maximum, so reaching it is allowed.
        EXPECT_LE(largest, row.peak);
    }
}

// r is a raw random value from 0 to 32767. The sign cases follow bit 1 of r: 0 and 1 give -1, 2
// and 3 give +1, and 16384 (bit 1 clear) gives -1. The noise is linear, -1 + r·RANDOM_SCALE, and r
// = 32767 lands on 1.0, so the step is 2/32767.
TEST(Waveforms, RandomValueMappings) {
    struct Case {
        int r;
        double sign;
        double noise;
    };
    const Case cases[] = {
        {0, -1.0, -1.0},
        {1, -1.0, -1.0 + RANDOM_SCALE},
        {2, 1.0, -1.0 + 2 * RANDOM_SCALE},
        {3, 1.0, -1.0 + 3 * RANDOM_SCALE},
        {16383, 1.0, -3.0518509475997192e-05},
        {16384, -1.0, 3.0518509475997192e-05},
        {32767, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(randomSign(c.r), c.sign) << c.r;
        EXPECT_NEAR(noiseValue(c.r), c.noise, 1e-15) << c.r;
        // 32767 is odd, so the middle values 16383 and 16384 sit at -1/32767 and +1/32767 and no r
        // gives exactly 0.
        EXPECT_NE(noiseValue(c.r), 0.0) << c.r;
    }
}

// The level moves by 1/9, down for r = 0 and up for r = 32767, is clamped to [-1, 1] and stored.
// The result is the new level times the plain triangle. For example, from 0.0 with r = 0 the level
// becomes -1/9, and at phase 0.5, where the triangle is 1, the result is -1/9.
TEST(Waveforms, WalkTriangleClampsItsLevel) {
    struct Case {
        double level;
        int r;
        double phase;
        double storedLevel;
        double result;
    };
    const Case cases[] = {
        {0.95, 32767, 0.5, 1.0, 1.0},     // a step of +1/9 clamps at 1: the plain triangle
        {0.95, 32767, 0.0, 1.0, -1.0},
        {-1.0, 0, 0.5, -1.0, -1.0},       // a step of -1/9 stays at -1: the negated triangle
        {0.0, 0, 0.5, -1.0 / 9.0, -1.0 / 9.0},
        {0.5, 0, -0.25, 0.5 - 1.0 / 9.0, -2.0 * (0.5 - 1.0 / 9.0)},  // the triangle's negative-phase value
    };
    for (const Case& c : cases) {
        // This is a copy, because walkTriangle writes the new level back through the pointer.
        double level = c.level;
        EXPECT_DOUBLE_EQ(walkTriangle(c.phase, &level, c.r), c.result) << c.level << " r " << c.r;
        EXPECT_DOUBLE_EQ(level, c.storedLevel) << c.level << " r " << c.r;
    }
}

// Pair counts and sums of absolute amplitudes, as listed with the tables:
// a slip in transcription changes one of them.
TEST(Waveforms, HarmonicTablesAsTranscribed) {
    struct Case {
        Waveform wave;
        int pairs;
        int absoluteSum;
    };
    const Case cases[] = {
        {WAVE_ADDITIVE_8, 5, 9990},   {WAVE_ADDITIVE_9, 4, 9994},   {WAVE_ADDITIVE_10, 4, 9995},
        {WAVE_ADDITIVE_11, 4, 9996},  {WAVE_ADDITIVE_12, 7, 9996},  {WAVE_ADDITIVE_13, 7, 9994},
        {WAVE_ADDITIVE_14, 2, 9996},  {WAVE_ADDITIVE_15, 14, 9998}, {WAVE_ADDITIVE_16, 5, 9995},
        {WAVE_ADDITIVE_17, 41, 9994}, {WAVE_ADDITIVE_18, 6, 9995},  {WAVE_ADDITIVE_19, 64, 10002},
        {WAVE_ADDITIVE_20, 2, 9995},  {WAVE_ADDITIVE_21, 26, 9977}, {WAVE_ADDITIVE_22, 11, 9997},
        {WAVE_ADDITIVE_23, 9, 9993},  {WAVE_ADDITIVE_24, 28, 9995}, {WAVE_ADDITIVE_25, 9, 9993},
        {WAVE_ADDITIVE_26, 7, 15708},
    };
    for (const Case& c : cases) {
        const HarmonicTable table = harmonicTable(c.wave);
        EXPECT_EQ(table[0].harmonic, 1) << int{c.wave};
        int pairs = 0;
        int absoluteSum = 0;
        // The table ends at the first pair whose harmonic is 0, and the loop counts the pairs
        // before it. Each harmonic must exceed the one before, so none is listed twice or out of
        // order.
        for (; table[pairs].harmonic != 0; ++pairs) {
            absoluteSum += std::abs(table[pairs].amplitude);
            if (pairs > 0) {
                EXPECT_GT(table[pairs].harmonic, table[pairs - 1].harmonic) << int{c.wave} << " pair " << pairs;
            }
        }
        // The end marker must have amplitude 0 as well as harmonic 0.
        EXPECT_EQ(table[pairs].amplitude, 0) << int{c.wave};
        EXPECT_EQ(pairs, c.pairs) << int{c.wave};
        EXPECT_EQ(absoluteSum, c.absoluteSum) << int{c.wave};
        double state = 0.0;
        RandomSource random = seedRandomSource(0);
        // At phase 0 each additive wave must give exactly 0.0, not merely a small value.
        EXPECT_EQ(WaveformTable[c.wave](0.0, &state, random), 0.0) << int{c.wave};
    }
}

TEST(Waveforms, AdditiveValues) {
    double state = 0.0;
    RandomSource random = seedRandomSource(0);
    // Phase -0.75 lies one whole cycle below 0.25, and this shape must give the same value at
    // both.
    EXPECT_NEAR(WaveformTable[WAVE_ADDITIVE_20](0.25, &state, random), 0.8478, 1e-12);
    EXPECT_NEAR(WaveformTable[WAVE_ADDITIVE_20](-0.75, &state, random), 0.8478, 1e-12);

    // This uses 16384 evenly spaced phases over one cycle. The absolute amplitudes of this table
    // sum to 15708, yet the sampled peak must stay within 0.0001 of 1.0005.
    double peak = 0.0;
    for (int k = 0; k < 16384; ++k) {
        peak = std::max(peak, std::fabs(WaveformTable[WAVE_ADDITIVE_26](k / 16384.0, &state, random)));
    }
    EXPECT_NEAR(peak, 1.0005, 0.0001);
}

// Worked through the curve below: at phase 0.5 and exponent 1, q = 0.125 and p = 0.875,
// cos(1.875π) ≈ 0.92388, and (0.92388 + 3)·0.125 ≈ 0.490485. At -0.5, q = -0.125 and p = 0.625,
// which gives ≈ -0.42284. At 2.5 the whole part 2 is added back.
TEST(PhaseShape, Examples) {
    struct Case {
        double phase;
        double exponent;
        double expected;
    };
    const Case cases[] = {
        {0.5, 1.0, 0.4904849415639108},  {0.5, 20.0, 0.2529430003104171},
        {2.5, 1.0, 2.4904849415639108},  {-0.5, 1.0, -0.42283542904563626},  // negative fraction and q
        {3.0, 1.0, 3.0},                 {3.0, 20.0, 3.0},                     // whole phases stay put
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(phaseShape(c.phase, c.exponent), c.expected, 1e-15) << c.phase << " ^ " << c.exponent;
    }
}

TEST(PhaseShape, ExponentZeroLeavesThePhaseExactly) {
    for (const double phase : {-2.75, -0.5, 0.0, 0.3, 1.0, 7.125, 123456.789}) {
        EXPECT_EQ(phaseShape(phase, 0.0), phase);
    }
}

// The curve as defined, with every library call made: the shortcuts of
// phaseShape (exponent 0, the cheaper split into whole and fraction) must
// give the same bits.
double plainPhaseShape(double phase, double exponent) {
    // modf keeps the sign in both parts: -2.75 splits into whole -2 and fraction -0.75.
    double whole;
    const double fraction = std::modf(phase, &whole);
    const double q = fraction * 0.25;
    const double p = std::pow(q + 0.75, exponent);
    const double c = std::cos(p * PI + PI);
    // With exponent 0, p = 1 and the cosine of about 2π rounds to 1, so the result is 4q + whole,
    // which is the phase again. For a subnormal such as 5e-324, though, fraction·0.25 rounds to 0
    // and the curve gives 0 instead.
    return (c + 3.0) * q + whole;
}

TEST(PhaseShape, MatchesThePlainCurveBitForBit) {
    const double inf = std::numeric_limits<double>::infinity();
    const double phases[] = {
        0.0, -0.0, 5e-324, -5e-324, 0x1.8p-1021, -0x1.8p-1021, 0x1p-1020, 1e-300, 0.3, -0.3, 0.5, -0.5,
        std::nextafter(1.0, 0.0), 1.0, -1.0, 2.5, -2.75, 7.125, -7.0, 123456.789, 0x1p52 + 1, -0x1p53,
        std::nextafter(0x1p63, 0.0), 0x1p63, -1e300, inf, -inf, std::numeric_limits<double>::quiet_NaN(),
    };
    for (const double exponent : {0.0, -0.0, 1.0, 20.0, -3.5, 1e-9}) {
        for (const double phase : phases) {
            const double expected = plainPhaseShape(phase, exponent);
            const double actual = phaseShape(phase, exponent);
            // Bit patterns are compared, so 0.0 and -0.0 count as different, while NaN results
            // only need to be NaN on both sides. The exponent 1e-9 is close to 0 but must not take
            // the exponent-0 path.
            EXPECT_TRUE((std::isnan(expected) && std::isnan(actual)) ||
                        std::bit_cast<std::uint64_t>(expected) == std::bit_cast<std::uint64_t>(actual))
                << std::hexfloat << phase << " ^ " << exponent << ": " << expected << " against " << actual;
        }
    }
}

}  // namespace
