// Instrument parameter block: the 69 bytes at the head of every channel
// block that hold the channel's whole sound, and their decoding.
//
// Three stages read the block: the voice renderer (from the player's 72-byte
// working copy), the row processor at a note's start and the channel effects
// (both from the block in the song's working copy). Effect commands rewrite
// single bytes while the song plays. INSTRUMENT_BYTES describes every byte
// once: its name in text songs, the values it may hold and how it is decoded.
#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>

#include "engine/song.h"
#include "engine/waveform.h"

// Byte offsets within the block.
enum InstrumentByte : std::uint32_t {
    OSC1_WAVE = 0,            // waveform of oscillator 1
    OSC1_LEVEL = 1,
    OSC1_PITCH_DEPTH = 2,     // per unit of the source in byte 28
    OSC2_WAVE = 3,            // waveform of oscillator 2
    OSC2_LEVEL = 4,
    OSC2_COARSE = 5,          // transpose, b - 128 semitones
    OSC2_FINE = 6,            // fine tune, (b - 50) hundredths of a semitone
    OSC2_PITCH_DEPTH = 7,     // per unit of the source in byte 29
    ATTACK_LENGTH = 8,
    SUSTAIN_LENGTH = 9,
    RELEASE_LENGTH = 10,
    ARPEGGIO = 11,            // 0xXY: offsets 0, X, Y semitones
    ARPEGGIO_SPEED = 12,
    LFO1_WAVE = 13,
    CUTOFF_DEPTH = 14,        // per unit of the source in byte 16
    LFO1_RATE = 15,
    CUTOFF_SOURCE = 16,
    FILTER_MODE = 17,         // FilterModeBit flags
    CUTOFF_KEY = 18,          // cutoff b semitones above the note
    RESONANCE = 19,
    DRIVE = 20,
    CHANNEL_GAIN = 21,
    PAN_DEPTH = 22,
    PAN_RATE = 23,
    ECHO_GAIN = 24,           // 0 = off
    ECHO_DISTANCE = 25,
    DECAY_LENGTH = 26,
    SUSTAIN_LEVEL = 27,
    OSC1_PITCH_SOURCE = 28,
    OSC2_PITCH_SOURCE = 29,
    REVERB_WET = 30,          // 0 = off
    REVERB_SIZE = 31,
    LFO2_WAVE = 32,
    LFO2_RATE = 33,
    COMBINE_MODE = 34,        // CombineMode; 5..255 = oscillator 2 off
    LFO1_LIMIT = 35,          // LFO 1 runs 1/b cycles, then holds; 0 = throughout
    OSC1_SHAPE_OFFSET = 36,
    OSC2_SHAPE_OFFSET = 37,
    OSC1_SHAPE_SOURCE = 38,
    OSC1_SHAPE_DEPTH = 39,
    OSC1_AMP_SOURCE = 40,
    OSC1_AMP_DEPTH = 41,
    OSC2_SHAPE_SOURCE = 42,
    OSC2_SHAPE_DEPTH = 43,
    DAMPING_SOURCE = 44,
    DAMPING_DEPTH = 45,
    STRUM = 46,
    PLUCK_BLEND = 47,         // 0 = no plucked-string stage
    PLUCK_FLIP_CHANCE = 48,
    MARK_POSITION = 65,       // bytes 65..68: u32 little-endian frame of the last mark command
};

// The neutral value of the centred bytes: no transpose, no modulation, no
// pan movement, plain phase, channel gain 1.
inline constexpr std::uint8_t CENTRE_BYTE = 128;

// Indices into VoiceState::modSources, as the routing bytes select them.
enum ModSource : std::uint8_t {
    MOD_ONE = 0,
    MOD_ENVELOPE_MINUS_ONE = 1,
    MOD_LFO1 = 2,
    MOD_ENVELOPE = 3,
    MOD_LFO2 = 4,
    MOD_VELOCITY = 5,
};
inline constexpr std::uint32_t MOD_SOURCE_COUNT = 6;

// How a byte's value is decoded; mivosong describes values by it too.
enum ByteDecoding : std::uint8_t {
    DECODE_WAVEFORM,       // knownWaveform
    DECODE_MOD_SOURCE,     // a ModSource; an unknown one is a source of 0
    DECODE_LEVEL,          // unitLevel
    DECODE_PITCH_DEPTH,    // pitchDepth
    DECODE_TRANSPOSE,      // b - CENTRE_BYTE semitones, as the byte itself
    DECODE_FINE_TUNE,      // fineTune
    DECODE_STAGE_LENGTH,   // stageSamples
    DECODE_ARPEGGIO,       // the byte itself, two offsets in its nibbles
    DECODE_ARPEGGIO_SPEED, // arpeggioStep
    DECODE_CUTOFF_DEPTH,   // cutoffDepth
    DECODE_LFO_RATE,       // lfoRate
    DECODE_FILTER_MODE,    // FilterModeBit flags
    DECODE_CUTOFF_KEY,     // semitones above the note, as the byte itself
    DECODE_RESONANCE,      // damping
    DECODE_DRIVE,          // driveGain
    DECODE_CHANNEL_GAIN,   // channelGain
    DECODE_PAN_DEPTH,      // panDepth
    DECODE_PAN_RATE,       // panRate
    DECODE_ECHO_GAIN,      // echoGain; 0 = off
    DECODE_ECHO_DISTANCE,  // echoDistance
    DECODE_REVERB_WET,     // reverbWet; 0 = off
    DECODE_REVERB_SIZE,    // reverbSize
    DECODE_COMBINE_MODE,   // CombineMode
    DECODE_LFO_LIMIT,      // b x lfoRate of LFO 1
    DECODE_SHAPE_OFFSET,   // shapeOffset
    DECODE_SHAPE_DEPTH,    // shapeDepth
    DECODE_AMP_DEPTH,      // ampDepth
    DECODE_DAMPING_DEPTH,  // dampingDepth
    DECODE_STRUM,          // strumDelay
    DECODE_PLUCK_BLEND,    // unitLevel; 0 = no plucked-string stage
    DECODE_FLIP_CHANCE,    // unitLevel
    DECODE_NOTHING,        // no stage reads the byte
    DECODE_MARK_POSITION,  // one byte of readMarkPosition
};

// One byte of the block.
struct InstrumentByteInfo {
    std::uint32_t offset;
    const char* name;       // in text songs, also as the effect command that sets the byte
    std::uint8_t limit;     // the values a song may hold are 0..limit
    ByteDecoding decoding;
};

inline constexpr std::uint8_t ANY_BYTE = 255;
inline constexpr std::uint8_t WAVEFORM_LIMIT = WAVEFORM_COUNT - 1;
inline constexpr std::uint8_t MOD_SOURCE_LIMIT = MOD_SOURCE_COUNT - 1;

// Every byte of the block, in the order of the offsets.
inline constexpr InstrumentByteInfo INSTRUMENT_BYTES[] = {
    {OSC1_WAVE, "osc1-wave", WAVEFORM_LIMIT, DECODE_WAVEFORM},
    {OSC1_LEVEL, "osc1-level", ANY_BYTE, DECODE_LEVEL},
    {OSC1_PITCH_DEPTH, "osc1-pitch-depth", ANY_BYTE, DECODE_PITCH_DEPTH},
    {OSC2_WAVE, "osc2-wave", WAVEFORM_LIMIT, DECODE_WAVEFORM},
    {OSC2_LEVEL, "osc2-level", ANY_BYTE, DECODE_LEVEL},
    {OSC2_COARSE, "osc2-coarse", ANY_BYTE, DECODE_TRANSPOSE},
    {OSC2_FINE, "osc2-fine", ANY_BYTE, DECODE_FINE_TUNE},
    {OSC2_PITCH_DEPTH, "osc2-pitch-depth", ANY_BYTE, DECODE_PITCH_DEPTH},
    {ATTACK_LENGTH, "attack", ANY_BYTE, DECODE_STAGE_LENGTH},
    {SUSTAIN_LENGTH, "sustain", ANY_BYTE, DECODE_STAGE_LENGTH},
    {RELEASE_LENGTH, "release", ANY_BYTE, DECODE_STAGE_LENGTH},
    {ARPEGGIO, "arpeggio", ANY_BYTE, DECODE_ARPEGGIO},
    {ARPEGGIO_SPEED, "arpeggio-speed", ANY_BYTE, DECODE_ARPEGGIO_SPEED},
    {LFO1_WAVE, "lfo1-wave", WAVEFORM_LIMIT, DECODE_WAVEFORM},
    {CUTOFF_DEPTH, "cutoff-depth", ANY_BYTE, DECODE_CUTOFF_DEPTH},
    {LFO1_RATE, "lfo1-rate", ANY_BYTE, DECODE_LFO_RATE},
    {CUTOFF_SOURCE, "cutoff-source", MOD_SOURCE_LIMIT, DECODE_MOD_SOURCE},
    {FILTER_MODE, "filter-mode", ANY_BYTE, DECODE_FILTER_MODE},
    {CUTOFF_KEY, "cutoff-key", ANY_BYTE, DECODE_CUTOFF_KEY},
    {RESONANCE, "resonance", ANY_BYTE, DECODE_RESONANCE},
    {DRIVE, "drive", ANY_BYTE, DECODE_DRIVE},
    {CHANNEL_GAIN, "channel-gain", ANY_BYTE, DECODE_CHANNEL_GAIN},
    {PAN_DEPTH, "pan-depth", ANY_BYTE, DECODE_PAN_DEPTH},
    {PAN_RATE, "pan-rate", ANY_BYTE, DECODE_PAN_RATE},
    {ECHO_GAIN, "echo-gain", ANY_BYTE, DECODE_ECHO_GAIN},
    {ECHO_DISTANCE, "echo-distance", ANY_BYTE, DECODE_ECHO_DISTANCE},
    {DECAY_LENGTH, "decay", ANY_BYTE, DECODE_STAGE_LENGTH},
    {SUSTAIN_LEVEL, "sustain-level", ANY_BYTE, DECODE_LEVEL},
    {OSC1_PITCH_SOURCE, "osc1-pitch-source", MOD_SOURCE_LIMIT, DECODE_MOD_SOURCE},
    {OSC2_PITCH_SOURCE, "osc2-pitch-source", MOD_SOURCE_LIMIT, DECODE_MOD_SOURCE},
    {REVERB_WET, "reverb-wet", ANY_BYTE, DECODE_REVERB_WET},
    {REVERB_SIZE, "reverb-size", ANY_BYTE, DECODE_REVERB_SIZE},
    {LFO2_WAVE, "lfo2-wave", WAVEFORM_LIMIT, DECODE_WAVEFORM},
    {LFO2_RATE, "lfo2-rate", ANY_BYTE, DECODE_LFO_RATE},
    {COMBINE_MODE, "combine-mode", ANY_BYTE, DECODE_COMBINE_MODE},
    {LFO1_LIMIT, "lfo1-limit", ANY_BYTE, DECODE_LFO_LIMIT},
    {OSC1_SHAPE_OFFSET, "osc1-shape-offset", ANY_BYTE, DECODE_SHAPE_OFFSET},
    {OSC2_SHAPE_OFFSET, "osc2-shape-offset", ANY_BYTE, DECODE_SHAPE_OFFSET},
    {OSC1_SHAPE_SOURCE, "osc1-shape-source", MOD_SOURCE_LIMIT, DECODE_MOD_SOURCE},
    {OSC1_SHAPE_DEPTH, "osc1-shape-depth", ANY_BYTE, DECODE_SHAPE_DEPTH},
    {OSC1_AMP_SOURCE, "osc1-amp-source", MOD_SOURCE_LIMIT, DECODE_MOD_SOURCE},
    {OSC1_AMP_DEPTH, "osc1-amp-depth", ANY_BYTE, DECODE_AMP_DEPTH},
    {OSC2_SHAPE_SOURCE, "osc2-shape-source", MOD_SOURCE_LIMIT, DECODE_MOD_SOURCE},
    {OSC2_SHAPE_DEPTH, "osc2-shape-depth", ANY_BYTE, DECODE_SHAPE_DEPTH},
    {DAMPING_SOURCE, "damping-source", MOD_SOURCE_LIMIT, DECODE_MOD_SOURCE},
    {DAMPING_DEPTH, "damping-depth", ANY_BYTE, DECODE_DAMPING_DEPTH},
    {STRUM, "strum", ANY_BYTE, DECODE_STRUM},
    {PLUCK_BLEND, "pluck-blend", ANY_BYTE, DECODE_PLUCK_BLEND},
    {PLUCK_FLIP_CHANCE, "pluck-flip-chance", ANY_BYTE, DECODE_FLIP_CHANCE},
    {49, "unused-49", ANY_BYTE, DECODE_NOTHING},
    {50, "unused-50", ANY_BYTE, DECODE_NOTHING},
    {51, "unused-51", ANY_BYTE, DECODE_NOTHING},
    {52, "unused-52", ANY_BYTE, DECODE_NOTHING},
    {53, "unused-53", ANY_BYTE, DECODE_NOTHING},
    {54, "unused-54", ANY_BYTE, DECODE_NOTHING},
    {55, "unused-55", ANY_BYTE, DECODE_NOTHING},
    {56, "unused-56", ANY_BYTE, DECODE_NOTHING},
    {57, "unused-57", ANY_BYTE, DECODE_NOTHING},
    {58, "unused-58", ANY_BYTE, DECODE_NOTHING},
    {59, "unused-59", ANY_BYTE, DECODE_NOTHING},
    {60, "unused-60", ANY_BYTE, DECODE_NOTHING},
    {61, "unused-61", ANY_BYTE, DECODE_NOTHING},
    {62, "unused-62", ANY_BYTE, DECODE_NOTHING},
    {63, "unused-63", ANY_BYTE, DECODE_NOTHING},
    {64, "unused-64", ANY_BYTE, DECODE_NOTHING},
    {MARK_POSITION, "mark-byte-0", ANY_BYTE, DECODE_MARK_POSITION},
    {MARK_POSITION + 1, "mark-byte-1", ANY_BYTE, DECODE_MARK_POSITION},
    {MARK_POSITION + 2, "mark-byte-2", ANY_BYTE, DECODE_MARK_POSITION},
    {MARK_POSITION + 3, "mark-byte-3", ANY_BYTE, DECODE_MARK_POSITION},
};

static_assert(std::size(INSTRUMENT_BYTES) == INSTRUMENT_SIZE, "one entry per byte of the block");
static_assert(
    [] {
        for (std::uint32_t offset = 0; offset < INSTRUMENT_SIZE; ++offset) {
            if (INSTRUMENT_BYTES[offset].offset != offset) return false;
        }
        return true;
    }(),
    "entries in the order of their offsets");
static_assert(
    [] {
        for (std::uint32_t a = 0; a < INSTRUMENT_SIZE; ++a) {
            for (std::uint32_t b = a + 1; b < INSTRUMENT_SIZE; ++b) {
                if (std::string_view(INSTRUMENT_BYTES[a].name) == INSTRUMENT_BYTES[b].name) return false;
            }
        }
        return true;
    }(),
    "every byte has a name of its own");

// markPosition, bytes 65..68, a little-endian u32.
std::uint32_t readMarkPosition(const std::uint8_t* block);
void writeMarkPosition(std::uint8_t* block, std::uint32_t position);

// Envelope stages, in the order they run.
enum EnvelopeStage : std::uint32_t {
    STAGE_ATTACK = 0,
    STAGE_DECAY = 1,
    STAGE_SUSTAIN = 2,
    STAGE_RELEASE = 3,
};
inline constexpr std::uint32_t ENVELOPE_STAGE_COUNT = 4;

// The voice bytes in engine units, decoded once per renderVoice call. Levels,
// depths and offsets are single precision on purpose: that is how the sound
// is defined; the voice widens them to double where it uses them.
//
// Waveform numbers are always valid (unknown ones read as WAVE_SILENCE) and
// every modulation source is a valid index: a routing from an unknown source
// is read from MOD_ONE with depth 0, which is the same as a source of 0.
struct VoiceParams {
    std::uint8_t osc1Wave;
    float osc1Level;                     // 0..1
    float osc1PitchDepth;                // semitones per unit of osc1PitchSource
    std::uint8_t osc2Wave;
    float osc2Level;                     // 0..1
    std::uint8_t osc2Coarse;             // transpose + 128 semitones
    float osc2Fine;                      // 0..2.55; 0.5 is in tune
    float osc2PitchDepth;                // semitones per unit of osc2PitchSource
    std::int32_t stageLength[ENVELOPE_STAGE_COUNT];  // samples, 0..260100, indexed by EnvelopeStage
    float sustainLevel;                  // 0..1
    std::int32_t arpStep;                // samples per arpeggio step; 0 = never steps
    std::uint8_t lfo1Wave;
    double lfo1Rate;                     // cycles per sample; negative runs backwards
    double lfo1Limit;                    // LFO 1 runs while lfo1Limit x position < 1
    std::uint8_t lfo2Wave;
    double lfo2Rate;                     // cycles per sample
    std::uint8_t osc1PitchSource;        // ModSource indices, 0..5
    std::uint8_t osc2PitchSource;
    std::uint8_t osc1ShapeSource;
    std::uint8_t osc1AmpSource;
    std::uint8_t osc2ShapeSource;
    std::uint8_t cutoffSource;
    std::uint8_t dampingSource;
    float osc1ShapeOffset;               // phaseShape exponent, -10..29.69; 0 = plain phase
    float osc1ShapeDepth;                // -20..19.84
    float osc1AmpDepth;                  // -1..0.99
    float osc2ShapeOffset;
    float osc2ShapeDepth;
    float cutoffDepth;                   // octaves per unit of cutoffSource
    std::uint8_t cutoffKey;              // semitones of the cutoff above the note
    std::uint8_t filterMode;             // FilterModeBit flags
    float damping;                       // 0..1; 0 = undamped
    float dampingDepth;                  // -1..0.99
    float drive;                         // 0..102
    std::uint8_t combineMode;            // CombineMode; 5..255 = oscillator 2 off
    float pluckBlend;                    // 0 = no plucked-string stage
    float pluckFlipChance;               // 0..1
};

// The filter's damping before it is limited to 1, with the damping source at `level`.
inline double modulatedDamping(const VoiceParams& params, double level) {
    return params.dampingDepth * level + params.damping;
}

// Bits of filterMode.
enum FilterModeBit : std::uint8_t {
    FILTER_HIGH_PASS = 1,
    FILTER_LOW_PASS = 2,
    FILTER_BAND_PASS = 4,
    FILTER_DRIVE_BEFORE = 8,
    FILTER_DRIVE_AFTER = 16,
};

// How oscillator 2 joins oscillator 1; any higher value leaves it out.
enum CombineMode : std::uint8_t {
    COMBINE_ADD = 0,
    COMBINE_MULTIPLY = 1,
    COMBINE_WAVESHAPE = 2,
    COMBINE_PHASE_MODULATION = 3,
    COMBINE_FOLD = 4,
};

// Decodes the voice bytes of the working copy `params` for a song of
// samplesPerRow frames per row.
VoiceParams decodeVoiceParams(const std::uint8_t* params, std::int32_t samplesPerRow);

// ---- Single bytes ------------------------------------------------------------
// What one byte's value b means, computed exactly as the stage that reads it
// uses it. A float result is formed in single precision on purpose.

// Waveform bytes: an effect command can write a number past the table; it
// sounds as silence.
Waveform knownWaveform(std::uint8_t b);

// Levels (bytes 1, 4, 27) and the pluck bytes 47 and 48: b / 255.
float unitLevel(std::uint8_t b);

// Pitch-modulation depth of bytes 2 and 7 in semitones per unit of the
// source: whole semitones below 64 and above 192, 1/64 steps in between.
float pitchDepth(std::uint8_t b);

// Byte 6 in semitones: b x 0.01; 0.5 (b = 50) is in tune.
float fineTune(std::uint8_t b);

// Envelope stage lengths (bytes 8, 26, 9, 10) in samples: (2b)^2, from 0
// to 260100.
std::int32_t stageSamples(std::uint8_t b);

// Byte 12: samples per arpeggio step, 4 rows shifted right by b modulo 32;
// 0 never steps.
std::int32_t arpeggioStep(std::uint8_t b, std::int32_t samplesPerRow);

// LFO rate of bytes 15 and 33 in cycles per sample: 2^b / 256 cycles per
// row, b taken modulo 32 (31 runs backwards).
double lfoRate(std::uint8_t b, std::int32_t samplesPerRow);

// Byte 14: octaves of cutoff per unit of the source, (b - 128) / 24.
float cutoffDepth(std::uint8_t b);

// Byte 19: the filter's damping, 1 - b / 255; 0 = undamped.
float damping(std::uint8_t b);

// Byte 20: gain in front of the drive stages, b x 0.4.
float driveGain(std::uint8_t b);

// Bytes 36 and 37: phase-shape exponent, (b / 128)^2 x 10 - 10.
float shapeOffset(std::uint8_t b);

// Bytes 39 and 43: shape modulation depth, b / 6.4 - 20.
float shapeDepth(std::uint8_t b);

// Byte 41: amplitude modulation depth, b / 128 - 1.
float ampDepth(std::uint8_t b);

// Byte 45: damping modulation depth, (b - 128) / 128.
float dampingDepth(std::uint8_t b);

// Byte 21: channel gain, (b / 128)^2.
float channelGain(std::uint8_t b);

// Byte 22: auto-pan depth, (b - 128) / 128.
float panDepth(std::uint8_t b);

// Byte 23: auto-pan rate in cycles per interleaved element, so 2^b / 256
// cycles per row like the LFO rates.
float panRate(std::uint8_t b, std::int32_t samplesPerRow);

// Byte 24: echo gain, b / 255.
float echoGain(std::uint8_t b);

// Byte 25: echo distance in interleaved elements, b half rows rounded down
// to an even element.
std::int32_t echoDistance(std::uint8_t b, std::int32_t samplesPerRow);

// Byte 30: reverb level, b / (15 x 255).
float reverbWet(std::uint8_t b);

// Byte 31: time scale of the reverb taps, (b x samplesPerRow) x 0.01.
float reverbSize(std::uint8_t b, std::int32_t samplesPerRow);

// Byte 46: frames by which note column `column` starts late, b x column x
// samplesPerRow / STRUM_DIVISOR in integers.
inline constexpr std::int32_t STRUM_DIVISOR = 510;
std::int32_t strumDelay(std::uint8_t b, std::uint32_t column, std::int32_t samplesPerRow);
