// Reverb: the eight-tap reverb of a channel's effects.
//
// Each side of a channel gathers eight taps that read the other side's
// earlier output from the channel buffer. A tap's length is spread by
// p^-0.4 over the primes below and wobbles slowly with the song position;
// its gain grows with sqrt(p) and is modulated as well. Taps feeding the
// right output use variant 10, those feeding the left variant 0, so the two
// sides differ in length, modulation speed and depth.
#pragma once

#include <cstdint>

#include "engine/channel_ring.h"

inline constexpr int REVERB_TAPS = 8;
inline constexpr std::int32_t REVERB_PRIMES[REVERB_TAPS] = {2, 7, 13, 19, 31, 41, 67, 101};
// p^-0.4 to fifteen significant digits. Written out rather than computed:
// pow(p, -0.4) differs from these in the last bit for six of the eight.
inline constexpr double REVERB_TAP_FACTORS[REVERB_TAPS] = {
    0.757858283255199, 0.459156549959434, 0.358445109233544, 0.30796301275838,
    0.253195115038775, 0.226405231252358, 0.186024471306991, 0.15785976446759,
};

// sqrt(p), the taps' gains, written out as sqrt gives them (a test checks
// each against the call).
inline constexpr double REVERB_TAP_GAINS[REVERB_TAPS] = {
    1.4142135623730951, 2.6457513110645907, 3.605551275463989, 4.358898943540674,
    5.5677643628300215, 6.4031242374328485, 8.18535277187245,  10.04987562112089,
};

inline constexpr int REVERB_SOURCE_LEFT = 0;
inline constexpr int REVERB_SOURCE_RIGHT = 1;
inline constexpr int REVERB_VARIANT_FEEDS_RIGHT = 10;
inline constexpr int REVERB_VARIANT_FEEDS_LEFT = 0;

// What one tap knows of its length k between the frames of one call: k at
// an anchor frame, where its length sine was computed, and how far from
// that frame k is proven to stay the same. Only k, the sine's value made
// into an even number of elements, is used, and it changes only every few
// dozen frames: between those changes the sine need not be computed.
struct TapLength {
    std::int32_t anchorIndex;  // interleaved index of the anchor frame
    std::int32_t length;       // k there
    std::int64_t reach;        // k holds while |index - anchorIndex| <= reach; -1 before the first anchor
};

// A tap's TapLength at the start of a call, for the reverb size timeScale.
TapLength startTapLength(int tap, int variant, double timeScale);

// The tap's length k at interleaved index `index`, bit for bit what the
// sine would give; calls sin only where the bound from the sine last
// computed leaves k open.
// `length` must have come from startTapLength with the same tap, variant
// and timeScale.
std::int32_t tapLength(TapLength& length, int tap, int variant, double timeScale, std::int32_t index);

// The sine that modulates a tap's gain at interleaved index n. It depends on
// the frame, the tap and the variant alone, never on the channel, so every
// channel of a row can share it (see reverb_gain_table.h).
double reverbGainSine(int tap, int variant, std::int32_t n);

// What the taps of both sides know of their lengths within one call.
struct ReverbTapLengths {
    TapLength feedsRight[REVERB_TAPS];
    TapLength feedsLeft[REVERB_TAPS];
};

ReverbTapLengths startReverbTapLengths(double timeScale);

// Consecutive frames of one row whose taps are added together.
struct ReverbFrames {
    ChannelRing ring;            // the channel's frames
    std::uint32_t firstFrame;    // song frame of the first
    std::size_t firstRingIndex;  // its left element's place in the ring
    std::int32_t count;          // frames
    double wetGain;
    double timeScale;            // the reverb size
};

// How many frames, at most `limit`, addReverbTapsOverFrames may take at
// once at the reverb size timeScale: so few that no tap of one of them reads
// another of them, which is still to be stored. A read of the frame's own
// elements (a length of 0) is allowed: they too are stored only afterwards.
std::int32_t reverbFramesAtOnce(double timeScale, std::int32_t limit);

// The reverb of consecutive frames, tap by tap over all of them: right[i]
// gathers the taps feeding the right output of frame i in tap order, left[i]
// those feeding the left, the very additions a frame-by-frame walk makes.
// Sine s of frame i (tap t's for the right output at s = 2t, for the left at
// 2t + 1) is gainSines[s * sineStride + i]. The frames must be no more than
// reverbFramesAtOnce allows and none of them stored yet.
void addReverbTapsOverFrames(const ReverbFrames& frames, ReverbTapLengths& lengths, const double* gainSines,
                             std::size_t sineStride, double* right, double* left);

// The longest distance, in interleaved elements, that any tap reaches back
// at the reverb size `timeScale`: what a channel must keep of its past.
std::int32_t reverbReach(double timeScale);
