// Reverb taps: modulated delay reads of the channel's earlier output.
//
// A tap's length follows a slow sine of the song position, but only its
// truncation to an even number of elements is used. tapLength bounds the
// sine from the frame where it was last computed: a sine moves by no more
// than its argument, and the argument moves by a known amount per frame, so
// k is often known without the call.
#include "engine/reverb.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr std::int32_t LENGTH_MODULATION_DIVISOR = 97000;
constexpr std::int32_t LENGTH_MODULATION_VARIANT_STEP = 30;
constexpr std::int32_t LENGTH_BASE = 97;
constexpr std::int32_t GAIN_MODULATION_PHASE = 23;
constexpr std::int32_t GAIN_MODULATION_DIVISOR = 11000;
constexpr std::int32_t GAIN_MODULATION_VARIANT_STEP = 800;

// How far the sine computed at one frame may be from the true sine there,
// plus how far the argument computed for any frame may be from its exact
// value (2^-53 of |p^2| + 2 x |n / divisor| for |n| < 2^31, about 1e-11):
// the library's sine is within an ulp or two, this is a thousand times more.
constexpr double WOBBLE_MARGIN = 1e-9;
// The estimated room of a sine value within its k is shrunk by this much
// before it is checked, so that rounding rarely makes the check fail.
constexpr double ROOM_SHRINK = 1.0 - 0x1p-20;
// Room beyond the sine's whole range proves nothing more.
constexpr double LARGEST_ROOM = 4.0;
constexpr std::int64_t NO_ANCHOR = -1;
constexpr std::int64_t EVERYWHERE = std::numeric_limits<std::int64_t>::max();

std::int32_t lengthDivisor(int tap, int variant) {
    return LENGTH_MODULATION_DIVISOR - LENGTH_MODULATION_VARIANT_STEP * REVERB_PRIMES[tap] * variant;
}

double lengthArgument(int tap, int variant, std::int32_t n) {
    const std::int32_t p = REVERB_PRIMES[tap];
    return static_cast<double>(p * p) - n / static_cast<double>(lengthDivisor(tap, variant));
}

double unroundedLength(double wobble, int tap, int variant, double timeScale) {
    return (wobble + (variant + LENGTH_BASE)) * timeScale * REVERB_TAP_FACTORS[tap];
}

// k for a value of the length sine. Every step is a rounding of a product
// or sum with non-negative factors, so k never falls as the wobble rises.
std::int32_t lengthOfWobble(double wobble, int tap, int variant, double timeScale) {
    // Truncated toward zero, then made even so that the read stays on the chosen side.
    return static_cast<std::int32_t>(unroundedLength(wobble, tap, variant, timeScale)) & ~std::int32_t{1};
}

// Computes the sine at index n and how far the wobble may move either way
// with k unchanged: estimated from the slope of the length, then checked at
// both ends (k being monotonic, equal ends prove everything between). The
// sine moves no more than its argument, which moves |index - n| / divisor,
// so that room, less the margin, becomes a reach in elements. Kept out of
// line: it runs for a few frames in a hundred, the check before it for all.
[[gnu::noinline]] TapLength anchorAt(int tap, int variant, double timeScale, std::int32_t n) {
    const double wobble = std::sin(lengthArgument(tap, variant, n));
    const std::int32_t length = lengthOfWobble(wobble, tap, variant, timeScale);
    const double unrounded = unroundedLength(wobble, tap, variant, timeScale);
    const double slope = timeScale * REVERB_TAP_FACTORS[tap];
    const double estimate = std::min(unrounded - length, length + 2 - unrounded) / slope * ROOM_SHRINK;
    const double room = std::min(estimate, LARGEST_ROOM);
    const bool proven = room > WOBBLE_MARGIN && lengthOfWobble(wobble - room, tap, variant, timeScale) == length &&
                        lengthOfWobble(wobble + room, tap, variant, timeScale) == length;
    const std::int64_t reach =
        proven ? static_cast<std::int64_t>((room - WOBBLE_MARGIN) * lengthDivisor(tap, variant) * ROOM_SHRINK)
               : NO_ANCHOR;
    return {n, length, reach};
}

// Frames in a row over which a tap keeps one length.
struct TapRun {
    std::int32_t length;  // k
    std::int32_t frames;
};

// k at `index` and how many frames from there, at most maxFrames, keep it,
// the index rising by 2 a frame without leaving the 32-bit range.
TapRun tapRunAt(TapLength& length, int tap, int variant, double timeScale, std::int32_t index,
                std::int32_t maxFrames) {
    const std::int32_t k = tapLength(length, tap, variant, timeScale, index);
    // Elements past `index` over which k is proven; below 0 when only this frame's sine decides it.
    const std::int64_t proven =
        length.reach == EVERYWHERE ? EVERYWHERE : length.reach - (std::int64_t{index} - length.anchorIndex);
    const std::int64_t beforeWrap = std::int64_t{std::numeric_limits<std::int32_t>::max()} - index;
    const std::int64_t frames = std::max(std::min(proven, beforeWrap), std::int64_t{0}) / 2 + 1;
    return {k, static_cast<std::int32_t>(std::min(frames, std::int64_t{maxFrames}))};
}

// Two doubles in one register: each operation on it is the same operation
// on both, rounded the same way.
using DoublePair = double __attribute__((vector_size(2 * sizeof(double))));

// sums[i] += gain x (sines[i] x (reads[2i] x wetGain)) for each frame i: one
// tap over frames of the same length whose reads lie back to back in the
// ring, two frames at a time.
void addTapReads(double* __restrict sums, const double* __restrict sines, const double* __restrict reads,
                 std::int32_t frames, double gain, double wetGain) {
    std::int32_t i = 0;
    for (; i + 1 < frames; i += 2) {
        DoublePair sum;
        DoublePair sine;
        std::memcpy(&sum, sums + i, sizeof sum);
        std::memcpy(&sine, sines + i, sizeof sine);
        const DoublePair delayed = {reads[2 * i], reads[2 * i + 2]};
        sum += gain * (sine * (delayed * wetGain));
        std::memcpy(sums + i, &sum, sizeof sum);
    }
    if (i < frames) sums[i] += gain * (sines[i] * (reads[2 * i] * wetGain));
}

// One tap over the frames first .. first + run.frames - 1 of `frames`, all of
// length run.length: first those that read before the song's first frame,
// then those whose read wraps across the ring's start, then the rest.
// `index` is the first frame's interleaved index in the song.
void addTapRun(const ReverbFrames& frames, int tap, int source, std::int32_t first, std::int32_t index, TapRun run,
               const double* sines, double* sums) {
    const std::int64_t firstRead = std::int64_t{index} + source - run.length;
    const std::int32_t beforeSong =
        firstRead >= 0 ? 0 : static_cast<std::int32_t>(std::min(std::int64_t{run.frames}, (1 - firstRead) / 2));
    // A tap before the song gives +0.0, still added: it turns a sum of -0.0 into +0.0.
    for (std::int32_t i = first; i < first + beforeSong; ++i) sums[i] += 0.0;

    const std::size_t element = frames.firstRingIndex + 2 * static_cast<std::size_t>(first);
    const std::size_t k = static_cast<std::size_t>(run.length);
    const std::int32_t wrapping =
        element >= k ? 0 : static_cast<std::int32_t>(std::min<std::size_t>(run.frames, (k - element) / 2));
    const std::size_t ringElements = 2 * std::size_t{frames.ring.frames};
    const double gain = REVERB_TAP_GAINS[tap];
    for (std::int32_t i = first + beforeSong; i < first + run.frames;) {
        const bool wraps = i - first < wrapping;
        const std::int32_t end = wraps ? first + wrapping : first + run.frames;
        const std::size_t read = frames.firstRingIndex + 2 * static_cast<std::size_t>(i) + (wraps ? ringElements : 0) -
                                 k + static_cast<std::size_t>(source);
        addTapReads(sums + i, sines + i, frames.ring.samples + read, end - i, gain, frames.wetGain);
        i = end;
    }
}

void addTapOverFrames(const ReverbFrames& frames, int tap, int source, int variant, TapLength& length,
                      const double* sines, double* sums) {
    for (std::int32_t i = 0; i < frames.count;) {
        const auto index = static_cast<std::int32_t>(2 * (frames.firstFrame + static_cast<std::uint32_t>(i)));
        const TapRun run = tapRunAt(length, tap, variant, frames.timeScale, index, frames.count - i);
        addTapRun(frames, tap, source, i, index, run, sines, sums);
        i += run.frames;
    }
}

}  // namespace

TapLength startTapLength(int tap, int variant, double timeScale) {
    // The sine never leaves [-1, 1]: when both ends give the same k (a size
    // of 0, say) no sine is ever needed.
    const std::int32_t shortest = lengthOfWobble(-1.0, tap, variant, timeScale);
    if (shortest == lengthOfWobble(1.0, tap, variant, timeScale)) return {0, shortest, EVERYWHERE};
    return {0, 0, NO_ANCHOR};
}

std::int32_t tapLength(TapLength& length, int tap, int variant, double timeScale, std::int32_t index) {
    if (length.reach != NO_ANCHOR && std::llabs(std::int64_t{index} - length.anchorIndex) <= length.reach) {
        return length.length;
    }
    length = anchorAt(tap, variant, timeScale, index);
    return length.length;
}

ReverbTapLengths startReverbTapLengths(double timeScale) {
    ReverbTapLengths lengths;
    for (int tap = 0; tap < REVERB_TAPS; ++tap) {
        lengths.feedsRight[tap] = startTapLength(tap, REVERB_VARIANT_FEEDS_RIGHT, timeScale);
        lengths.feedsLeft[tap] = startTapLength(tap, REVERB_VARIANT_FEEDS_LEFT, timeScale);
    }
    return lengths;
}

std::int32_t reverbFramesAtOnce(double timeScale, std::int32_t limit) {
    for (int tap = 0; tap < REVERB_TAPS; ++tap) {
        for (const int variant : {REVERB_VARIANT_FEEDS_RIGHT, REVERB_VARIANT_FEEDS_LEFT}) {
            // A tap that always reads its own frame never reads another.
            if (lengthOfWobble(1.0, tap, variant, timeScale) == 0) continue;
            // The shortest read reaches half its length in frames back.
            limit = std::min(limit, std::max(lengthOfWobble(-1.0, tap, variant, timeScale) / 2, 1));
        }
    }
    return limit;
}

void addReverbTapsOverFrames(const ReverbFrames& frames, ReverbTapLengths& lengths, const double* gainSines,
                             std::size_t sineStride, double* right, double* left) {
    for (int tap = 0; tap < REVERB_TAPS; ++tap) {
        addTapOverFrames(frames, tap, REVERB_SOURCE_LEFT, REVERB_VARIANT_FEEDS_RIGHT, lengths.feedsRight[tap],
                         gainSines + 2 * tap * sineStride, right);
        addTapOverFrames(frames, tap, REVERB_SOURCE_RIGHT, REVERB_VARIANT_FEEDS_LEFT, lengths.feedsLeft[tap],
                         gainSines + (2 * tap + 1) * sineStride, left);
    }
}

double reverbGainSine(int tap, int variant, std::int32_t n) {
    const std::int32_t gainDivisor = GAIN_MODULATION_VARIANT_STEP * variant + GAIN_MODULATION_DIVISOR;
    return std::sin(static_cast<double>((GAIN_MODULATION_PHASE - variant) * REVERB_PRIMES[tap]) +
                    n / static_cast<double>(gainDivisor));
}

std::int32_t reverbReach(double timeScale) {
    // The length grows with the wobble, which a sine keeps at or below 1.
    constexpr double HIGHEST_WOBBLE = 1.0;
    std::int32_t reach = 0;
    for (int tap = 0; tap < REVERB_TAPS; ++tap) {
        for (const int variant : {REVERB_VARIANT_FEEDS_RIGHT, REVERB_VARIANT_FEEDS_LEFT}) {
            reach = std::max(reach, lengthOfWobble(HIGHEST_WOBBLE, tap, variant, timeScale));
        }
    }
    return reach;
}
