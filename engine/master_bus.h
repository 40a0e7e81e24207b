// Master bus: turns the summed channels into the 16-bit samples of a WAV image.
//
// Per interleaved sample, in this order: a look-ahead peak compressor (one
// level follower shared by left and right, 3:1 above the threshold), a fixed
// make-up gain, a linear fade-out, scaling to 16 bits with a symmetric clamp,
// and truncation toward zero.
#pragma once

#include <cstdint>

#include "engine/song.h"

inline constexpr std::int32_t LOOKAHEAD_SAMPLES = 88;              // interleaved samples, 1 ms
inline constexpr double ATTACK_COEFF = 500.0 / SAMPLE_RATE;        // follower rising
inline constexpr double RELEASE_COEFF = 50.0 / SAMPLE_RATE;        // follower falling
inline constexpr double COMP_THRESHOLD = 0.16799999999999998;      // one ulp below 0.168, on purpose
inline constexpr double COMP_SLOPE = 0.3333333333333333;           // output slope above the threshold
inline constexpr double MAKEUP_GAIN = 2.8;
inline constexpr std::int32_t FADE_ORDERS = 4;                     // the fade-out covers the song's last order positions
inline constexpr std::int32_t PCM_LIMIT = 32767;                   // clamp bound on both sides

// Where one call of the master bus works: the interleaved indices
// first <= k < end (end also bounds the look-ahead) and the fade-out from
// fadeStart to fadeEnd, all counted from the song's first sample.
struct MasterBusSpan {
    std::int32_t first;
    std::int32_t end;
    std::int32_t fadeStart;
    std::int32_t fadeEnd;
};

// The span first <= k < end with the song's fade-out over its last
// FADE_ORDERS order positions (all of them in a shorter song), wherever the
// render starts: sample 0 is the first of order position song.startOrder,
// so a render that ends earlier does not fade. The fade is moved later by
// `fadeDelay` samples.
MasterBusSpan songMasterSpan(const SongHeader& song, std::int32_t first, std::int32_t end, std::int32_t fadeDelay);

// Reads mix[first .. end) (and the look-ahead within it) and writes
// end - first samples to `out`. The follower starts at 0 at every call.
void runMasterBus(const double* mix, const MasterBusSpan& span, std::int16_t* out);

// The master bus run over a span in pieces, as the mix becomes final piece
// by piece: the follower and the position carry over from piece to piece,
// so the samples equal those of one runMasterBus over the whole span.
struct MasterBus {
    MasterBusSpan span;
    double envelope;      // the level follower
    std::int32_t next;    // the next sample to produce
    double fadeStep;      // 1 / (fadeEnd - fadeStart), formed once
};

MasterBus startMasterBus(const MasterBusSpan& span);

// A window of the mix: window[0] is mix sample `first`, and every sample
// before `final` is final (the span's end once the whole mix is).
struct MixWindow {
    const double* samples;
    std::int32_t first;
    std::int32_t final;
};

// Produces every sample from bus.next on whose look-ahead lies within the
// final part of the window at `out`, and returns how many. The window must
// hold the samples from bus.next on. A 16-bit sample is the mastered value
// scaled to full scale, clamped to +-32767 and truncated toward zero; a
// float sample is the same before the truncation, divided by 32767.
template <typename Sample>
std::int32_t runMasterBusPiece(MasterBus& bus, const MixWindow& window, Sample* out);
