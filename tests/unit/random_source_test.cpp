// Random source: the documented sequence, its range and spread, and
// channels that do not share their noise.
#include "engine/random_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// The first draws of channels 0 and 1 as docs/random-source.md derives
// them: another implementation that follows the document draws these too.
TEST(RandomSource, FirstDrawsAsDocumented) {
    struct Case {
        std::uint32_t channel;
        int draws[5];
    };
    const Case cases[] = {
        {0, {8552, 29843, 8140, 12374, 27340}},
        {1, {9369, 17789, 22194, 2863, 9327}},
    };
    for (const Case& c : cases) {
        RandomSource random = seedRandomSource(c.channel);
        for (const int expected : c.draws) EXPECT_EQ(drawRandom(random), expected) << "channel " << c.channel;
    }
}

// Over 2^22 draws every value of 0..RANDOM_MAX turns up about 128 times;
// a generator that lost bits or skewed its range would leave gaps.
TEST(RandomSource, DrawsCoverTheRangeEvenly) {
    RandomSource random = seedRandomSource(3);
    std::vector<int> counts(RANDOM_MAX + 1, 0);
    constexpr int DRAWS = 1 << 22;
    for (int k = 0; k < DRAWS; ++k) {
        const int r = drawRandom(random);
        ASSERT_GE(r, 0);
        ASSERT_LE(r, RANDOM_MAX);
        ++counts[static_cast<std::size_t>(r)];
    }
    const auto [fewest, most] = std::minmax_element(counts.begin(), counts.end());
    EXPECT_GT(*fewest, 64);
    EXPECT_LT(*most, 192);
}

// Two channels with the same noise instrument must not play the same noise.
TEST(RandomSource, ChannelsDrawDifferentSequences) {
    for (std::uint32_t channel = 0; channel < 255; ++channel) {
        RandomSource a = seedRandomSource(channel);
        RandomSource b = seedRandomSource(channel + 1);
        int equal = 0;
        for (int k = 0; k < 1000; ++k) equal += drawRandom(a) == drawRandom(b) ? 1 : 0;
        EXPECT_LT(equal, 5) << "channels " << channel << " and " << channel + 1;
    }
}

}  // namespace
