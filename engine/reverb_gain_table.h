// Reverb gain table: the reverb taps' gain sines of a few rows, shared by
// every channel that renders those rows.
//
// A tap's gain wobbles with a sine of the frame's position, the tap and the
// side it feeds (reverbGainSine), never of the channel. Every channel whose
// reverb is on in a row needs the same sixteen sines per frame, so a table
// holds them for the rows being rendered and each is computed once. A row is
// filled when a channel first asks for it, in chunks of frames: any other
// thread that asks for the same row meanwhile fills chunks as well, then
// waits for the chunks still being filled. Rows nobody asks for cost nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/reverb.h"

// Sines per frame: tap t's for the right output is sine 2t, for the left 2t + 1.
inline constexpr int REVERB_GAIN_SINES = 2 * REVERB_TAPS;

inline constexpr std::uint32_t NO_GAIN_ROW = UINT32_MAX;

// One slot of the table: the row it holds and how far it is filled.
struct ReverbGainRowState {
    std::uint32_t rowStart = NO_GAIN_ROW;         // first frame of the row held
    std::atomic<std::uint32_t> claimedChunks{0};  // chunks handed out to be filled
    std::atomic<std::uint32_t> filledChunks{0};   // chunks written
};

// Row r of the song (the one from frame r x samplesPerRow) has slot
// r modulo `rows`, so any `rows` consecutive rows can be held at once.
struct ReverbGainTable {
    std::uint32_t samplesPerRow = 0;
    std::uint32_t rows = 0;     // rows the table can hold at once
    std::vector<double> sines;  // rows x REVERB_GAIN_SINES x samplesPerRow: a sine's frames back to back
    std::unique_ptr<ReverbGainRowState[]> states;
};

// A table for `rows` rows, holding none yet.
ReverbGainTable makeReverbGainTable(std::uint32_t samplesPerRow, std::uint32_t rows);

// The bytes such a table holds.
std::uint64_t reverbGainTableBytes(std::uint32_t samplesPerRow, std::uint32_t rows);

// Makes the table hold the `rowCount` rows that follow one another from
// frame `firstFrame` (a row's start), all still to be filled, in place of
// the rows their slots held. No thread may read those slots meanwhile.
void holdReverbGainRows(ReverbGainTable& table, std::uint32_t firstFrame, std::uint32_t rowCount);

// Whether any of the `rowCount` held rows from frame `firstFrame` has been
// asked for since it was held.
bool reverbGainRowsAsked(const ReverbGainTable& table, std::uint32_t firstFrame, std::uint32_t rowCount);

// The gain sines of the row that starts at frame `rowStart`, sine s of the
// row's frame i at s x samplesPerRow + i, filled by this call if no other
// has; null when the row is not one the table holds. Safe to call from
// several threads at once.
const double* reverbGainSines(ReverbGainTable& table, std::uint32_t rowStart);

// The gain sines of `frames` frames from `firstFrame`: sine s of frame
// firstFrame + i at sines[s x sineStride + i].
void fillReverbGainSines(double* sines, std::size_t sineStride, std::uint32_t firstFrame, std::uint32_t frames);
