// Master bus: compressor, make-up gain, fade-out and 16-bit conversion.
#include "engine/master_bus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "output/wav.h"

namespace {

// Runs the master bus over a mix and returns the samples it appended.
std::vector<std::int16_t> master(const std::vector<double>& mix, MasterBusSpan span) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(span.end - span.first));
    runMasterBus(mix.data(), span, samples.data());
    return samples;
}

// A span without fade over the whole mix.
MasterBusSpan wholeSpan(const std::vector<double>& mix) {
    const auto end = static_cast<std::int32_t>(mix.size());
    return {0, end, end + 1, end + 2};
}

TEST(MasterBus, ConstantInputs) {
    struct Case {
        double level;
        std::int16_t first;
        std::int16_t settled;
    };
    const Case cases[] = {
        {0.0, 0, 0},
        {0.1, 9174, 9174},       // below the threshold: 0.1 x 2.8 x 32767, truncated
        {0.5, 32767, 25566},     // clamped until the follower rises, then compressed 3:1
        {-0.5, -32767, -25566},  // symmetric
        {100.0, 32767, 32767},
        {-100.0, -32767, -32767},  // never -32768
    };
    for (const Case& c : cases) {
        const std::vector<double> mix(200000, c.level);
        const auto out = master(mix, wholeSpan(mix));
        EXPECT_EQ(out.front(), c.first) << c.level;
        EXPECT_EQ(out[150000], c.settled) << c.level;
    }
}

TEST(MasterBus, ExactlyFullScaleNegativePassesThrough) {
    const std::vector<double> mix(4, -32767.0 / 32767.0 / MAKEUP_GAIN);
    EXPECT_EQ(master(mix, wholeSpan(mix)).front(), -32767);
}

TEST(MasterBus, SpanShorterThanLookAheadNeverCompresses) {
    const std::vector<double> mix(88, 0.5);
    for (const std::int16_t s : master(mix, wholeSpan(mix))) EXPECT_EQ(s, 32767);
}

TEST(MasterBus, FollowerStartsAtZeroInEveryCall) {
    const std::vector<double> mix(20000, 0.5);
    const auto first = master(mix, {0, 10000, 100000, 100001});
    const auto second = master(mix, {10000, 20000, 100000, 100001});
    EXPECT_LT(first.back(), 32767);
    EXPECT_EQ(second.front(), 32767);
    EXPECT_EQ(first, second);
}

TEST(MasterBus, FadeFactorsOfBothPrograms) {
    constexpr std::int32_t PATTERN_FRAMES = 5168 * 32;
    constexpr std::int32_t LEAD_IN = 88200;
    // The compiled-in song's fade: its last four of 64 order positions, in interleaved samples.
    constexpr std::int32_t OFFLINE_START = 2 * 60 * PATTERN_FRAMES;  // 19,845,120
    constexpr std::int32_t OFFLINE_END = 2 * 64 * PATTERN_FRAMES;    // 21,168,128
    struct Case {
        std::int32_t fadeStart;
        std::int32_t fadeEnd;
        std::int32_t k;
        std::int16_t expected;  // 0.16 x 2.8 x fade factor x 32767, truncated
    };
    const Case cases[] = {
        {OFFLINE_START, OFFLINE_END, 19845120, 14679},                   // factor 1: not yet fading
        {OFFLINE_START, OFFLINE_END, 21167999, 1},                       // factor about 0.0000975
        {OFFLINE_START + LEAD_IN, OFFLINE_END + LEAD_IN, 21167999, 980},  // mivoplay: about 0.0668
        {OFFLINE_START, OFFLINE_END, OFFLINE_END, 0},                    // past the fade: silent
    };
    for (const Case& c : cases) {
        std::vector<double> mix(static_cast<std::size_t>(c.k) + 1, 0.0);
        mix[static_cast<std::size_t>(c.k)] = 0.16;
        EXPECT_EQ(master(mix, {c.k, c.k + 1, c.fadeStart, c.fadeEnd}).front(), c.expected) << c.k;
    }
}

TEST(MasterBus, FirstFadedSampleIsScaledByOneStep) {
    // Level chosen so that one fade step, 1/1,323,008, moves the truncated value.
    constexpr std::int32_t START = 1000;
    std::vector<double> mix(START + 2, 0.0);
    mix[START] = mix[START + 1] = 1.0 / MAKEUP_GAIN;  // 32767 unfaded
    const auto out = master(mix, {START, START + 2, START, START + 1323008});
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], 32766);
}

// A voice whose filter blew up leaves infinities and NaN in the mix: each
// such sample has a defined value, and the compressor, which sees them 88
// samples ahead, settles afterwards as if they had not been there.
TEST(MasterBus, NonFiniteSamples) {
    struct Case {
        const char* name;
        double value;
        std::int16_t out;
    };
    const Case cases[] = {
        {"NaN", std::numeric_limits<double>::quiet_NaN(), 0},
        {"+inf", std::numeric_limits<double>::infinity(), 32767},
        {"-inf", -std::numeric_limits<double>::infinity(), -32767},
    };
    const std::vector<double> clean(200000, 0.5);
    const auto expected = master(clean, wholeSpan(clean));
    for (const Case& c : cases) {
        std::vector<double> mix = clean;
        std::fill(mix.begin() + 1000, mix.begin() + 5000, c.value);
        const auto out = master(mix, wholeSpan(mix));
        EXPECT_EQ(out[1000], c.out) << c.name;
        EXPECT_EQ(out[4999], c.out) << c.name;
        EXPECT_EQ(out[150000], expected[150000]) << c.name;  // settled at 25566 again
    }
}

// FNV-1a over the samples: one number that pins the output to the bit.
std::uint64_t fingerprint(const std::vector<std::int16_t>& samples) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const std::int16_t s : samples) {
        for (const int shift : {0, 8}) {
            hash ^= (static_cast<std::uint16_t>(s) >> shift) & 0xFF;
            hash *= 1099511628211ULL;
        }
    }
    return hash;
}

// Bursts of noise at levels below, around and far above the threshold, with
// a fade over the second half: the samples the master bus gave before it
// learnt about non-finite input, fixed by their fingerprint.
TEST(MasterBus, FiniteOutputIsUnchanged) {
    std::mt19937 random(15);
    std::vector<double> mix(400000);
    for (std::size_t k = 0; k < mix.size(); ++k) {
        const double level = std::ldexp(1.0, static_cast<int>(k / 20000 % 8) - 5);  // 1/32 .. 4
        mix[k] = (static_cast<double>(random()) / 4294967295.0 * 2.0 - 1.0) * level;
    }
    const auto out = master(mix, {0, 400000, 200000, 400100});
    EXPECT_EQ(fingerprint(out), 2145758902707291326ULL);
}

}  // namespace
