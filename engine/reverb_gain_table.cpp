// Reverb gain table: rows filled on demand, in chunks that several threads
// can share.
#include "engine/reverb_gain_table.h"

#include <algorithm>

namespace {

// Small enough that two threads asking for a row at once both find work,
// large enough that the counters stay out of the way.
constexpr std::uint32_t CHUNK_FRAMES = 256;

// The count of doubles a table of `rows` rows needs: 2 rows of 1000 frames hold 2 × 1000 × 16 =
// 32000 sines.
std::size_t tableSines(std::uint32_t samplesPerRow, std::uint32_t rows) {
    return std::size_t{rows} * samplesPerRow * REVERB_GAIN_SINES;
}

std::uint32_t chunkCount(const ReverbGainTable& table) {
    // Rounds up, so a partial last chunk still counts: 1000 frames give (1000 + 255) / 256 = 4
    // chunks.
    return (table.samplesPerRow + CHUNK_FRAMES - 1) / CHUNK_FRAMES;
}

double* rowSines(ReverbGainTable& table, std::uint32_t slot) {
    return table.sines.data() + std::size_t{slot} * table.samplesPerRow * REVERB_GAIN_SINES;
}

void fillChunk(ReverbGainTable& table, std::uint32_t slot, std::uint32_t chunk) {
    const std::uint32_t first = chunk * CHUNK_FRAMES;
    // Clips the last chunk to the row: chunk 3 of a 1000-frame row starts at frame 768 and takes
    // 232 frames, not 256.
    const std::uint32_t frames = std::min(CHUNK_FRAMES, table.samplesPerRow - first);
    const std::uint32_t rowStart = table.states[slot].rowStart;
    // The stride is samplesPerRow, so this chunk's frames of every sine land at s × samplesPerRow
    // + first + i within the slot's block.
    fillReverbGainSines(rowSines(table, slot) + first, table.samplesPerRow, rowStart + first, frames);
}

std::uint32_t slotOf(const ReverbGainTable& table, std::uint32_t rowStart) {
    // The song row number modulo the slot count: with 1000 frames per row and 4 slots, rowStart
    // 5000 is row 5 and takes slot 1.
    return rowStart / table.samplesPerRow % table.rows;
}

}  // namespace

ReverbGainTable makeReverbGainTable(std::uint32_t samplesPerRow, std::uint32_t rows) {
    ReverbGainTable table;
    table.samplesPerRow = samplesPerRow;
    table.rows = rows;
    table.sines.assign(tableSines(samplesPerRow, rows), 0.0);
    table.states = std::make_unique<ReverbGainRowState[]>(rows);
    return table;
}

std::uint64_t reverbGainTableBytes(std::uint32_t samplesPerRow, std::uint32_t rows) {
    return tableSines(samplesPerRow, rows) * sizeof(double) + std::uint64_t{rows} * sizeof(ReverbGainRowState);
}

void holdReverbGainRows(ReverbGainTable& table, std::uint32_t firstFrame, std::uint32_t rowCount) {
    // Past `rows` rows the slots would wrap onto rows already set in this call, so only the first
    // `rows` are held.
    for (std::uint32_t row = 0; row < std::min(rowCount, table.rows); ++row) {
        const std::uint32_t rowStart = firstFrame + row * table.samplesPerRow;
        ReverbGainRowState& state = table.states[slotOf(table, rowStart)];
        state.rowStart = rowStart;
        // Both counters restart at zero, so the next ask fills the row anew.
        state.claimedChunks.store(0, std::memory_order_relaxed);
        state.filledChunks.store(0, std::memory_order_relaxed);
    }
}

bool reverbGainRowsAsked(const ReverbGainTable& table, std::uint32_t firstFrame, std::uint32_t rowCount) {
    for (std::uint32_t row = 0; row < std::min(rowCount, table.rows); ++row) {
        const std::uint32_t rowStart = firstFrame + row * table.samplesPerRow;
        const ReverbGainRowState& state = table.states[slotOf(table, rowStart)];
        // A claim count above zero means some reverbGainSines call reached the claim loop for this
        // row.
        if (state.rowStart == rowStart && state.claimedChunks.load(std::memory_order_relaxed) > 0) return true;
    }
    return false;
}

const double* reverbGainSines(ReverbGainTable& table, std::uint32_t rowStart) {
    // An empty table holds no row; this check also keeps slotOf from dividing by zero.
    if (table.rows == 0 || table.samplesPerRow == 0) return nullptr;
    const std::uint32_t slot = slotOf(table, rowStart);
    ReverbGainRowState& state = table.states[slot];
    if (state.rowStart != rowStart) return nullptr;

    const std::uint32_t chunks = chunkCount(table);
    // Each fetch_add hands one chunk to exactly one caller. Once the count passes the chunk total,
    // every later call skips filling, though it still adds one.
    for (std::uint32_t chunk = state.claimedChunks.fetch_add(1, std::memory_order_relaxed); chunk < chunks;
         chunk = state.claimedChunks.fetch_add(1, std::memory_order_relaxed)) {
        fillChunk(table, slot, chunk);
        // The release pairs with the acquire loads below, so a waiting thread sees the sines
        // written here. The thread that fills the last chunk wakes the waiters.
        if (state.filledChunks.fetch_add(1, std::memory_order_release) + 1 == chunks) {
            state.filledChunks.notify_all();
        }
    }
    // Every chunk is handed out; wait for those other threads are still filling.
    for (std::uint32_t filled = state.filledChunks.load(std::memory_order_acquire); filled < chunks;
         filled = state.filledChunks.load(std::memory_order_acquire)) {
        // wait returns once the count differs from `filled`; the loop then reads it again.
        state.filledChunks.wait(filled, std::memory_order_acquire);
    }
    return rowSines(table, slot);
}

void fillReverbGainSines(double* sines, std::size_t sineStride, std::uint32_t firstFrame, std::uint32_t frames) {
    for (int tap = 0; tap < REVERB_TAPS; ++tap) {
        double* feedsRight = sines + 2 * tap * sineStride;
        double* feedsLeft = feedsRight + sineStride;
        for (std::uint32_t i = 0; i < frames; ++i) {
            // The interleaved index of the frame's left element, as reverbGainSine expects.
            const auto n = static_cast<std::int32_t>(2 * (firstFrame + i));
            feedsRight[i] = reverbGainSine(tap, REVERB_VARIANT_FEEDS_RIGHT, n);
            feedsLeft[i] = reverbGainSine(tap, REVERB_VARIANT_FEEDS_LEFT, n);
        }
    }
}
