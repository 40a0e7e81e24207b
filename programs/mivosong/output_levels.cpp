// Output levels: measuring samples and saying what they come to.
#include "programs/mivosong/output_levels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::int32_t FULL_SCALE = 32767;
constexpr double DECIBELS_PER_DECADE = 20.0;

}  // namespace

void measureOutput(OutputLevels& levels, const std::int16_t* samples, std::size_t count) {
    for (std::size_t at = 0; at < count; ++at) {
        // The sample is widened to 32 bits before std::abs because -32768 has no positive 16-bit
        // counterpart; it becomes 32768, which is above FULL_SCALE and so is counted as full
        // scale.
        const std::int32_t magnitude = std::abs(std::int32_t{samples[at]});
        levels.peak = std::max(levels.peak, magnitude);
        if (magnitude >= FULL_SCALE) ++levels.fullScale;
    }
}

std::string levelsReport(const OutputLevels& levels) {
    // A zero peak would take the log of 0, so the silent case returns before any decibels are
    // computed.
    if (levels.peak == 0) return "silent: every sample is 0";
    char text[96];
    // A peak of 23197 gives 20·log10(23197/32767) ≈ -3.0 dBFS; a peak of 32768, from -32768,
    // prints as 0.0.
    std::snprintf(text, sizeof text, "peak %.1f dBFS, ",
                  DECIBELS_PER_DECADE * std::log10(static_cast<double>(levels.peak) / FULL_SCALE));
    const std::string clipped = levels.fullScale == 0 ? "no sample at full scale"
                                                      : std::to_string(levels.fullScale) + " samples at full scale";
    return text + clipped;
}

std::string fullScaleWarning(const OutputLevels& levels, const std::string& output) {
    // The count is summed over every call of measureOutput on the same levels.
    if (levels.fullScale == 0) return "";
    return output + ": warning: " + std::to_string(levels.fullScale) +
           " samples reached full scale and were clipped; lower the loudest channels' channel-gain";
}
