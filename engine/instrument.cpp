// Instrument parameter block: decoding of its bytes.
//
// The scalings below are computed wholly in single precision, their decimal
// constants included, and only then widened: the sound is defined by those
// roundings.
#include "engine/instrument.h"

namespace {

constexpr float LEVEL_DIVISOR = 255.0f;
constexpr float CENTRED_DIVISOR = 128.0f;      // the centred depths run -1..0.99
constexpr float CUTOFF_DEPTH_DIVISOR = 24.0f;  // byte steps per octave
constexpr float FINE_TUNE_STEP = 0.01f;        // a single-precision constant, on purpose
constexpr float DRIVE_STEP = 0.4f;
constexpr float SHAPE_DEPTH_DIVISOR = 6.4f;
constexpr float SHAPE_DEPTH_OFFSET = 20.0f;
constexpr float SHAPE_OFFSET_SCALE = 10.0f;
constexpr float REVERB_WET_DIVISOR = 3825.0f;  // 15 x 255
constexpr float REVERB_SIZE_SCALE = 0.01f;     // a single-precision constant, on purpose
constexpr std::int32_t ARPEGGIO_ROWS = 4;      // the slowest arpeggio steps every 4 rows
constexpr std::int32_t RATE_DIVISOR_PER_ROW = 512;
constexpr int RATE_SHIFT_MODULUS = 32;

// Bytes 45 and 14 centre on 128.
float centred(std::uint8_t b, float divisor) {
    return static_cast<float>(b - CENTRE_BYTE) / divisor;
}

// The rate bytes: 2^b / 512 cycles per row, b modulo 32, per sample. The
// shift is done unsigned and read back as signed: b = 31 gives -2^31 and a
// negative rate, as the byte is defined.
float halfRowRate(std::uint8_t b, std::int32_t samplesPerRow) {
    const auto q = static_cast<std::int32_t>(std::uint32_t{1} << (b % RATE_SHIFT_MODULUS));
    return static_cast<float>(q) / static_cast<float>(samplesPerRow * RATE_DIVISOR_PER_ROW);
}

// A modulation source byte past the source table reads as a source of 0.
// depth x 0 equals depth 0 applied to MOD_ONE in every use, so the routing
// is resolved here once and the per-sample path indexes without a check.
void resolveRouting(std::uint8_t b, float depth, std::uint8_t& source, float& resolvedDepth) {
    if (b < MOD_SOURCE_COUNT) {
        source = b;
        resolvedDepth = depth;
    } else {
        source = MOD_ONE;
        resolvedDepth = 0.0f;
    }
}

}  // namespace

Waveform knownWaveform(std::uint8_t b) {
    return b < WAVEFORM_COUNT ? b : Waveform{WAVE_SILENCE};
}

float unitLevel(std::uint8_t b) {
    return static_cast<float>(b) / LEVEL_DIVISOR;
}

float pitchDepth(std::uint8_t b) {
    if (b < 64) {
        return static_cast<float>(b - 64);
    }
    if (b <= 192) {
        return static_cast<float>(b - CENTRE_BYTE) / 64.0f;
    }
    return static_cast<float>(b - 192);
}

double lfoRate(std::uint8_t b, std::int32_t samplesPerRow) {
    return halfRowRate(b, samplesPerRow) * 2.0f;
}

float fineTune(std::uint8_t b) {
    return static_cast<float>(b) * FINE_TUNE_STEP;
}

// Stage lengths grow with the square of the byte.
std::int32_t stageSamples(std::uint8_t b) {
    const std::int32_t doubled = 2 * b;
    return doubled * doubled;
}

std::int32_t arpeggioStep(std::uint8_t b, std::int32_t samplesPerRow) {
    return (ARPEGGIO_ROWS * samplesPerRow) >> (b % RATE_SHIFT_MODULUS);
}

float cutoffDepth(std::uint8_t b) {
    return centred(b, CUTOFF_DEPTH_DIVISOR);
}

float damping(std::uint8_t b) {
    return 1.0f - static_cast<float>(b) / LEVEL_DIVISOR;
}

float driveGain(std::uint8_t b) {
    return static_cast<float>(b) * DRIVE_STEP;
}

// The square is taken first.
float shapeOffset(std::uint8_t b) {
    const float ratio = static_cast<float>(b) / CENTRED_DIVISOR;
    return ratio * ratio * SHAPE_OFFSET_SCALE - SHAPE_OFFSET_SCALE;
}

float shapeDepth(std::uint8_t b) {
    return static_cast<float>(b) / SHAPE_DEPTH_DIVISOR - SHAPE_DEPTH_OFFSET;
}

float ampDepth(std::uint8_t b) {
    return static_cast<float>(b) / CENTRED_DIVISOR - 1.0f;
}

float dampingDepth(std::uint8_t b) {
    return centred(b, CENTRED_DIVISOR);
}

float channelGain(std::uint8_t b) {
    const float root = static_cast<float>(b) / CENTRED_DIVISOR;
    return root * root;
}

float panDepth(std::uint8_t b) {
    return centred(b, CENTRED_DIVISOR);
}

float panRate(std::uint8_t b, std::int32_t samplesPerRow) {
    return halfRowRate(b, samplesPerRow);
}

float echoGain(std::uint8_t b) {
    return unitLevel(b);
}

std::int32_t echoDistance(std::uint8_t b, std::int32_t samplesPerRow) {
    return (b * samplesPerRow) & ~std::int32_t{1};
}

float reverbWet(std::uint8_t b) {
    return static_cast<float>(b) / REVERB_WET_DIVISOR;
}

float reverbSize(std::uint8_t b, std::int32_t samplesPerRow) {
    return static_cast<float>(b * samplesPerRow) * REVERB_SIZE_SCALE;
}

std::int32_t strumDelay(std::uint8_t b, std::uint32_t column, std::int32_t samplesPerRow) {
    return b * static_cast<std::int32_t>(column) * samplesPerRow / STRUM_DIVISOR;
}

std::uint32_t readMarkPosition(const std::uint8_t* block) {
    return std::uint32_t{block[MARK_POSITION]} | std::uint32_t{block[MARK_POSITION + 1]} << 8 |
           std::uint32_t{block[MARK_POSITION + 2]} << 16 | std::uint32_t{block[MARK_POSITION + 3]} << 24;
}

void writeMarkPosition(std::uint8_t* block, std::uint32_t position) {
    for (std::uint32_t i = 0; i < 4; ++i) block[MARK_POSITION + i] = static_cast<std::uint8_t>(position >> (8 * i));
}

VoiceParams decodeVoiceParams(const std::uint8_t* params, std::int32_t samplesPerRow) {
    VoiceParams v{};
    v.osc1Wave = knownWaveform(params[OSC1_WAVE]);
    v.osc1Level = unitLevel(params[OSC1_LEVEL]);
    v.osc2Wave = knownWaveform(params[OSC2_WAVE]);
    v.osc2Level = unitLevel(params[OSC2_LEVEL]);
    v.osc2Coarse = params[OSC2_COARSE];
    v.osc2Fine = fineTune(params[OSC2_FINE]);
    v.stageLength[STAGE_ATTACK] = stageSamples(params[ATTACK_LENGTH]);
    v.stageLength[STAGE_DECAY] = stageSamples(params[DECAY_LENGTH]);
    v.stageLength[STAGE_SUSTAIN] = stageSamples(params[SUSTAIN_LENGTH]);
    v.stageLength[STAGE_RELEASE] = stageSamples(params[RELEASE_LENGTH]);
    v.sustainLevel = unitLevel(params[SUSTAIN_LEVEL]);
    v.arpStep = arpeggioStep(params[ARPEGGIO_SPEED], samplesPerRow);
    v.lfo1Wave = knownWaveform(params[LFO1_WAVE]);
    v.lfo1Rate = lfoRate(params[LFO1_RATE], samplesPerRow);
    v.lfo1Limit = params[LFO1_LIMIT] * v.lfo1Rate;  // in double, from the already widened rate
    v.lfo2Wave = knownWaveform(params[LFO2_WAVE]);
    v.lfo2Rate = lfoRate(params[LFO2_RATE], samplesPerRow);
    resolveRouting(params[OSC1_PITCH_SOURCE], pitchDepth(params[OSC1_PITCH_DEPTH]), v.osc1PitchSource,
                   v.osc1PitchDepth);
    resolveRouting(params[OSC2_PITCH_SOURCE], pitchDepth(params[OSC2_PITCH_DEPTH]), v.osc2PitchSource,
                   v.osc2PitchDepth);
    resolveRouting(params[OSC1_SHAPE_SOURCE], shapeDepth(params[OSC1_SHAPE_DEPTH]), v.osc1ShapeSource,
                   v.osc1ShapeDepth);
    resolveRouting(params[OSC1_AMP_SOURCE], ampDepth(params[OSC1_AMP_DEPTH]), v.osc1AmpSource, v.osc1AmpDepth);
    resolveRouting(params[OSC2_SHAPE_SOURCE], shapeDepth(params[OSC2_SHAPE_DEPTH]), v.osc2ShapeSource,
                   v.osc2ShapeDepth);
    resolveRouting(params[CUTOFF_SOURCE], cutoffDepth(params[CUTOFF_DEPTH]), v.cutoffSource, v.cutoffDepth);
    resolveRouting(params[DAMPING_SOURCE], dampingDepth(params[DAMPING_DEPTH]), v.dampingSource,
                   v.dampingDepth);
    v.osc1ShapeOffset = shapeOffset(params[OSC1_SHAPE_OFFSET]);
    v.osc2ShapeOffset = shapeOffset(params[OSC2_SHAPE_OFFSET]);
    v.cutoffKey = params[CUTOFF_KEY];
    v.filterMode = params[FILTER_MODE];
    v.damping = damping(params[RESONANCE]);
    v.drive = driveGain(params[DRIVE]);
    v.combineMode = params[COMBINE_MODE];
    v.pluckBlend = unitLevel(params[PLUCK_BLEND]);
    v.pluckFlipChance = unitLevel(params[PLUCK_FLIP_CHANCE]);
    return v;
}
