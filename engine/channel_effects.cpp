// Channel effects: gain, auto-pan, reverb and ping-pong echo of one row.
#include "engine/channel_effects.h"

#include <cmath>

#include "engine/instrument.h"
#include "engine/reverb.h"
#include "engine/reverb_gain_table.h"
#include "engine/waveform.h"

namespace {

// The settings of one row, decoded once from the channel's block.
struct ChannelEffectSettings {
    float gain;
    float panDepth;
    float panRate;          // cycles per interleaved element
    bool echoOn;
    float echoGain;
    std::int32_t echoDistance;  // interleaved elements, even
    bool reverbOn;
    double reverbWet;
    double reverbSize;
};

ChannelEffectSettings decodeChannelEffects(const std::uint8_t* block, std::int32_t samplesPerRow) {
    ChannelEffectSettings settings{};
    settings.gain = channelGain(block[CHANNEL_GAIN]);
    settings.panDepth = panDepth(block[PAN_DEPTH]);
    settings.panRate = panRate(block[PAN_RATE], samplesPerRow);
    settings.echoOn = block[ECHO_GAIN] != 0;
    settings.echoGain = echoGain(block[ECHO_GAIN]);
    settings.echoDistance = echoDistance(block[ECHO_DISTANCE], samplesPerRow);
    settings.reverbOn = block[REVERB_WET] != 0;
    settings.reverbWet = reverbWet(block[REVERB_WET]);
    settings.reverbSize = reverbSize(block[REVERB_SIZE], samplesPerRow);
    return settings;
}

}  // namespace

double autoPanLevel(float depth, float rate, std::int32_t n) {
    // Depth 0 leaves exactly 1: n and the rate are finite, so is the sine,
    // and sine x 0 is a zero.
    if (depth == 0.0f) return 1.0;
    // The pan phase is formed in single precision from the absolute position.
    const float panPhase = static_cast<float>(n) * rate;
    return std::sin((2.0 * panPhase) * PI) * depth + 1.0;
}

void applyChannelEffects(const std::uint8_t* block, std::uint16_t row, std::uint32_t rowStart,
                         std::int32_t samplesPerRow, const ChannelRing& ring, std::uint16_t& lastActiveRow,
                         ReverbGainTable* sharedGains) {
    if (!channelEffectsRun(row, lastActiveRow)) return;

    const ChannelEffectSettings settings = decodeChannelEffects(block, samplesPerRow);
    std::uint16_t activeRow = lastActiveRow;
    // A row lies back to back in the ring; only reads into the past wrap.
    const std::size_t rowElement = ringElement(ring, rowStart);
    ReverbTapLengths tapLengths = startReverbTapLengths(settings.reverbSize);
    const double* rowGainSines =
        settings.reverbOn && sharedGains != nullptr ? reverbGainSines(*sharedGains, rowStart) : nullptr;
    double frameGainSines[REVERB_GAIN_SINES];

    for (std::int32_t i = 0; i < samplesPerRow; ++i) {
        const auto n = static_cast<std::int32_t>(2 * (rowStart + static_cast<std::uint32_t>(i)));
        const std::size_t local = rowElement + 2 * static_cast<std::size_t>(i);
        double* const frame = ring.samples + local;
        const double x = frame[0];

        double left = 0.0;
        double right = 0.0;
        if (x != 0.0) {
            const double y = x * settings.gain;
            const double m = autoPanLevel(settings.panDepth, settings.panRate, n);
            left = y * m;
            right = y * (2.0 - m);
        }

        if (settings.reverbOn) {
            const ReverbTapContext context{ring, n, local, settings.reverbWet, settings.reverbSize};
            const double* gainSines = frameGainSines;
            if (rowGainSines != nullptr) {
                gainSines = rowGainSines + static_cast<std::size_t>(i) * REVERB_GAIN_SINES;
            } else {
                fillReverbGainSines(frameGainSines, rowStart + static_cast<std::uint32_t>(i), 1);
            }
            addReverbTaps(context, tapLengths, gainSines, right, left);
        }

        if (settings.echoOn && n >= settings.echoDistance) {
            const double* echoed = ring.samples + ringElementBack(ring, local, static_cast<std::uint32_t>(settings.echoDistance));
            right += settings.echoGain * echoed[0];
            left += settings.echoGain * echoed[1];
        }

        if (left * left + right * right > ACTIVITY_THRESHOLD && row > activeRow) activeRow = row;

        frame[0] = left;
        frame[1] = right;
    }
    lastActiveRow = activeRow;
}
