// Channel effects: gain, auto-pan, reverb and ping-pong echo of one row.
#include "engine/channel_effects.h"

#include <algorithm>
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

// Frames taken together: their sums are kept while the reverb's taps are
// added tap by tap, and stored at the end.
constexpr std::int32_t FRAMES_PER_CHUNK = 128;

struct Chunk {
    std::uint32_t firstFrame;  // song frame
    std::size_t element;       // its left element in the ring
    std::int32_t count;        // frames
};

std::int32_t frameIndex(std::uint32_t frame) {
    return static_cast<std::int32_t>(2 * frame);
}

// Gain and auto-pan: where each frame's two sums start.
void startFrameSums(const ChannelEffectSettings& settings, const ChannelRing& ring, const Chunk& chunk, double* left,
                    double* right) {
    const double* frames = ring.samples + chunk.element;
    for (std::int32_t i = 0; i < chunk.count; ++i) {
        const double x = frames[2 * i];
        left[i] = 0.0;
        right[i] = 0.0;
        if (x != 0.0) {
            const double y = x * settings.gain;
            const std::int32_t n = frameIndex(chunk.firstFrame + static_cast<std::uint32_t>(i));
            const double m = autoPanLevel(settings.panDepth, settings.panRate, n);
            left[i] = y * m;
            right[i] = y * (2.0 - m);
        }
    }
}

// Echo, then the store, frame by frame: a frame's echo may read the output
// of a frame just before it. Whether any frame came out audible.
bool finishFrames(const ChannelEffectSettings& settings, const ChannelRing& ring, const Chunk& chunk, double* left,
                  double* right) {
    bool audible = false;
    for (std::int32_t i = 0; i < chunk.count; ++i) {
        const std::int32_t n = frameIndex(chunk.firstFrame + static_cast<std::uint32_t>(i));
        const std::size_t element = chunk.element + 2 * static_cast<std::size_t>(i);
        if (settings.echoOn && n >= settings.echoDistance) {
            const double* echoed =
                ring.samples + ringElementBack(ring, element, static_cast<std::uint32_t>(settings.echoDistance));
            right[i] += settings.echoGain * echoed[0];
            left[i] += settings.echoGain * echoed[1];
        }
        audible = audible || left[i] * left[i] + right[i] * right[i] > ACTIVITY_THRESHOLD;
        ring.samples[element] = left[i];
        ring.samples[element + 1] = right[i];
    }
    return audible;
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

void applyChannelEffects(const std::uint8_t* block, std::uint16_t row, std::uint32_t rowStart, std::int32_t spanFirst,
                         std::int32_t spanEnd, std::int32_t samplesPerRow, const ChannelRing& ring,
                         std::uint16_t& lastActiveRow, ReverbGainTable* sharedGains) {
    if (!channelEffectsRun(row, lastActiveRow)) return;

    const ChannelEffectSettings settings = decodeChannelEffects(block, samplesPerRow);
    std::uint16_t activeRow = lastActiveRow;
    // A row lies back to back in the ring; only reads into the past wrap.
    const std::size_t rowElement = ringElement(ring, rowStart);
    ReverbTapLengths tapLengths = startReverbTapLengths(settings.reverbSize);
    const double* rowGainSines =
        settings.reverbOn && sharedGains != nullptr ? reverbGainSines(*sharedGains, rowStart) : nullptr;
    const std::int32_t chunkFrames =
        settings.reverbOn ? reverbFramesAtOnce(settings.reverbSize, FRAMES_PER_CHUNK) : FRAMES_PER_CHUNK;
    double left[FRAMES_PER_CHUNK];
    double right[FRAMES_PER_CHUNK];
    double chunkGainSines[REVERB_GAIN_SINES * FRAMES_PER_CHUNK];

    for (std::int32_t first = spanFirst; first < spanEnd; first += chunkFrames) {
        const Chunk chunk{rowStart + static_cast<std::uint32_t>(first),
                          rowElement + 2 * static_cast<std::size_t>(first),
                          std::min(chunkFrames, spanEnd - first)};
        startFrameSums(settings, ring, chunk, left, right);
        if (settings.reverbOn) {
            const ReverbFrames frames{ring,        chunk.firstFrame,   chunk.element,
                                      chunk.count, settings.reverbWet, settings.reverbSize};
            if (rowGainSines != nullptr) {
                addReverbTapsOverFrames(frames, tapLengths, rowGainSines + first,
                                        static_cast<std::size_t>(samplesPerRow), right, left);
            } else {
                fillReverbGainSines(chunkGainSines, FRAMES_PER_CHUNK, chunk.firstFrame,
                                    static_cast<std::uint32_t>(chunk.count));
                addReverbTapsOverFrames(frames, tapLengths, chunkGainSines, FRAMES_PER_CHUNK, right, left);
            }
        }
        if (finishFrames(settings, ring, chunk, left, right) && row > activeRow) activeRow = row;
    }
    lastActiveRow = activeRow;
}
