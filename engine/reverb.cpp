// Reverb taps: modulated delay reads of the channel's earlier output.
#include "reverb.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::int32_t LENGTH_MODULATION_DIVISOR = 97000;
constexpr std::int32_t LENGTH_MODULATION_VARIANT_STEP = 30;
constexpr std::int32_t LENGTH_BASE = 97;
constexpr std::int32_t GAIN_MODULATION_PHASE = 23;
constexpr std::int32_t GAIN_MODULATION_DIVISOR = 11000;
constexpr std::int32_t GAIN_MODULATION_VARIANT_STEP = 800;

// The tap's delay in interleaved elements: truncated toward zero, then made
// even so that the read stays on the chosen side.
std::int32_t tapLength(double lengthWobble, int tap, int variant, double timeScale) {
    const double length = (lengthWobble + (variant + LENGTH_BASE)) * timeScale * REVERB_TAP_FACTORS[tap];
    return static_cast<std::int32_t>(length) & ~std::int32_t{1};
}

}  // namespace

double reverbTap(const ReverbTapContext& context, int tap, int source, int variant) {
    const std::int32_t p = REVERB_PRIMES[tap];
    const std::int32_t n = context.index;

    const std::int32_t lengthDivisor = LENGTH_MODULATION_DIVISOR - LENGTH_MODULATION_VARIANT_STEP * p * variant;
    const double lengthWobble = std::sin(static_cast<double>(p * p) - n / static_cast<double>(lengthDivisor));
    const std::int32_t k = tapLength(lengthWobble, tap, variant, context.timeScale);

    if (n + source - k < 0) return 0.0;  // before the song's first frame
    const double delayed = context.ring.samples[ringElementBack(context.ring, context.ringIndex, static_cast<std::uint32_t>(k)) + source];

    const std::int32_t gainDivisor = GAIN_MODULATION_VARIANT_STEP * variant + GAIN_MODULATION_DIVISOR;
    const double gainWobble =
        std::sin(static_cast<double>((GAIN_MODULATION_PHASE - variant) * p) + n / static_cast<double>(gainDivisor));
    return std::sqrt(static_cast<double>(p)) * (gainWobble * (delayed * context.wetGain));
}

std::int32_t reverbReach(double timeScale) {
    // The length grows with the wobble, which a sine keeps at or below 1.
    constexpr double HIGHEST_WOBBLE = 1.0;
    std::int32_t reach = 0;
    for (int tap = 0; tap < REVERB_TAPS; ++tap) {
        for (const int variant : {REVERB_VARIANT_FEEDS_RIGHT, REVERB_VARIANT_FEEDS_LEFT}) {
            reach = std::max(reach, tapLength(HIGHEST_WOBBLE, tap, variant, timeScale));
        }
    }
    return reach;
}
