// The reverb gain table: the sines it holds are the taps' own, for its rows
// only, and threads asking for one row at once get it whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "engine/reverb_gain_table.h"

namespace {

constexpr std::uint32_t ROW_FRAMES = 600;  // more than two chunks, the last one short

void expectTheTapsSines(const double* sines, std::uint32_t rowStart) {
    for (std::uint32_t i = 0; i < ROW_FRAMES; ++i) {
        const auto n = static_cast<std::int32_t>(2 * (rowStart + i));
        for (int tap = 0; tap < REVERB_TAPS; ++tap) {
            ASSERT_EQ(sines[2 * tap * ROW_FRAMES + i], reverbGainSine(tap, REVERB_VARIANT_FEEDS_RIGHT, n));
            ASSERT_EQ(sines[(2 * tap + 1) * ROW_FRAMES + i], reverbGainSine(tap, REVERB_VARIANT_FEEDS_LEFT, n));
        }
    }
}

}  // namespace

TEST(ReverbGainTable, HoldsTheSinesOfItsRowsOnly) {
    ReverbGainTable table = makeReverbGainTable(ROW_FRAMES, 2);
    holdReverbGainRows(table, 3 * ROW_FRAMES, 2);
    for (const std::uint32_t rowStart : {3 * ROW_FRAMES, 4 * ROW_FRAMES}) {
        const double* sines = reverbGainSines(table, rowStart);
        ASSERT_NE(sines, nullptr) << rowStart;
        expectTheTapsSines(sines, rowStart);
    }
    // Rows before, after, and a frame that starts no row of the table.
    for (const std::uint32_t rowStart : {2 * ROW_FRAMES, 5 * ROW_FRAMES, 3 * ROW_FRAMES + 1}) {
        EXPECT_EQ(reverbGainSines(table, rowStart), nullptr) << rowStart;
    }
}

// The renderer holds the rows of a new block in the slots of the
// block it has just mixed, while the channels go on reading the others.
TEST(ReverbGainTable, HoldingRowsReplacesOnlyTheRowsInTheirSlots) {
    ReverbGainTable table = makeReverbGainTable(ROW_FRAMES, 4);
    holdReverbGainRows(table, 0, 4);
    const double* kept = reverbGainSines(table, 2 * ROW_FRAMES);
    holdReverbGainRows(table, 4 * ROW_FRAMES, 2);
    for (const std::uint32_t row : {0u, 1u}) EXPECT_EQ(reverbGainSines(table, row * ROW_FRAMES), nullptr) << row;
    EXPECT_EQ(reverbGainSines(table, 2 * ROW_FRAMES), kept);
    for (const std::uint32_t row : {2u, 3u, 4u, 5u}) {
        expectTheTapsSines(reverbGainSines(table, row * ROW_FRAMES), row * ROW_FRAMES);
    }
}

TEST(ReverbGainTable, RowsAreFilledAfreshAfterEachStart) {
    ReverbGainTable table = makeReverbGainTable(ROW_FRAMES, 1);
    for (const std::uint32_t rowStart : {0u, 7 * ROW_FRAMES, 0u}) {
        holdReverbGainRows(table, rowStart, 1);
        expectTheTapsSines(reverbGainSines(table, rowStart), rowStart);
    }
}

TEST(ReverbGainTable, ThreadsAskingForOneRowAtOnceEachGetItWhole) {
    constexpr int THREADS = 4;
    constexpr std::uint32_t ROW_START = 11 * ROW_FRAMES;
    ReverbGainTable table = makeReverbGainTable(ROW_FRAMES, 1);
    holdReverbGainRows(table, ROW_START, 1);
    std::vector<const double*> seen(THREADS, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            seen[static_cast<std::size_t>(t)] = reverbGainSines(table, ROW_START);
            // Each thread reads the whole row at once, as a channel does.
            expectTheTapsSines(seen[static_cast<std::size_t>(t)], ROW_START);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const double* sines : seen) EXPECT_EQ(sines, seen[0]);
}
