// The rows and frames that a selection of order positions renders.
#include "engine/song.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Each case is checked against the free functions, which take plain 64-bit counts. When endOrder
// fits a byte, it is also checked against renderedRows and renderedFrames, which read the same
// values from a SongHeader.
TEST(SongRows, BetweenOrders) {
    struct Case {
        const char* what;
        std::uint64_t startOrder;
        std::uint64_t endOrder;
        std::uint64_t rowsPerPattern;
        std::uint64_t samplesPerRow;
        std::uint64_t rows;
        std::uint64_t frames;
    };
    // rows = (endOrder - startOrder) x rowsPerPattern, and frames = rows x samplesPerRow. For
    // example, (20 - 16) x 32 = 128 rows and 128 x 5168 = 661504 frames, while 300 x 255 x 65535
    // frames needs more than 32 bits.
    const Case cases[] = {
        {"the compiled-in song's shape", 0, 64, 32, 5168, 2048, 10584064},
        {"a later start", 16, 20, 32, 5168, 128, 661504},
        {"an empty selection", 3, 3, 4, 100, 0, 0},
        {"an end before the start: none, not a count that wrapped", 8, 4, 4, 100, 0, 0},
        {"header values past their fields, before the check", 0, 300, 255, 65535, 76500, 5013427500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rowsBetweenOrders(c.startOrder, c.endOrder, c.rowsPerPattern), c.rows);
        EXPECT_EQ(framesBetweenOrders(c.startOrder, c.endOrder, c.rowsPerPattern, c.samplesPerRow), c.frames);
        // An endOrder of 300 cannot be stored in the header's byte field, so that case checks only
        // the free functions.
        if (c.endOrder > UINT8_MAX) continue;
        SongHeader song{};
        song.startOrder = static_cast<std::uint8_t>(c.startOrder);
        song.endOrder = static_cast<std::uint8_t>(c.endOrder);
        song.rowsPerPattern = static_cast<std::uint8_t>(c.rowsPerPattern);
        song.samplesPerRow = static_cast<std::uint16_t>(c.samplesPerRow);
        EXPECT_EQ(renderedRows(song), c.rows);
        EXPECT_EQ(renderedFrames(song), c.frames);
    }
}

}  // namespace
