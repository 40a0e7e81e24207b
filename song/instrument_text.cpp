// Instrument byte names and the meaning of their values, in words.
#include "song/instrument_text.h"

#include <cmath>
#include <cstdio>

#include "engine/voice.h"
#include "engine/waveform.h"

namespace {

// Indexed by a modulation-source byte; describeInstrumentByte gives an empty description for any
// byte at or above MOD_SOURCE_COUNT rather than reading past this table.
constexpr const char* MOD_SOURCE_NAMES[MOD_SOURCE_COUNT] = {
    "one (a fixed offset)", "envelope - 1", "LFO 1", "envelope", "LFO 2", "velocity",
};

// Indexed by the combine-mode byte. The count below is COMBINE_FOLD + 1, so each byte from 0 to
// COMBINE_FOLD has a name, and any higher byte reads as oscillator 2 off.
constexpr const char* COMBINE_MODE_NAMES[] = {"add", "multiply", "waveshape", "phase modulation", "fold"};
constexpr std::uint8_t COMBINE_MODE_COUNT = COMBINE_FOLD + 1;

// Parallel to FILTER_OUTPUT_BITS entry by entry; filterModeText joins the names of the set bits in
// this order.
constexpr const char* FILTER_OUTPUT_NAMES[] = {"high-pass", "low-pass", "band-pass"};
constexpr std::uint8_t FILTER_OUTPUT_BITS[] = {FILTER_HIGH_PASS, FILTER_LOW_PASS, FILTER_BAND_PASS};

constexpr double CENTS_PER_SEMITONE = 100.0;
constexpr double SLOWER_THAN_ONE_CYCLE_PER_ROW = 0.75;  // between the rates 1/2 and 1
// An arpeggio byte holds two offsets above the root, the high nibble and the low nibble, so 0x47
// reads as "0, 4, 7 semitones".
constexpr int ARPEGGIO_NIBBLE_BITS = 4;
constexpr std::uint8_t ARPEGGIO_LOW_NIBBLE = 0x0F;

// Formats one double into a 64-byte buffer; snprintf cuts longer text short and keeps it
// terminated. Every format passed here has a single numeric conversion.
std::string printed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Oscillator 2 sounds coarse + fine - OSC2_PITCH_OFFSET semitones from
// oscillator 1: each byte is described at the other's in-tune value.
std::string transposeText(std::uint8_t value) {
    // With CENTRE_BYTE in tune, a byte three above it reads "+3 semitones"; %+g always prints the
    // sign.
    return printed("%+g semitones", value - double{CENTRE_BYTE});
}

std::string fineTuneText(std::uint8_t value) {
    return printed("%+.0f cents", osc2FineCents(value));
}

// stageSamples gives the stage's length in samples, and zero means the stage is passed over.
// Otherwise seconds and rows are shown to three significant digits, so 10000 samples at 4000
// samples per row read "(2.5 rows)".
std::string stageLengthText(const char* stage, std::uint8_t value, std::uint16_t samplesPerRow) {
    const std::int32_t samples = stageSamples(value);
    if (samples == 0) return std::string(stage) + " skipped";
    return std::string(stage) + printed(" %.3g s", static_cast<double>(samples) / SAMPLE_RATE) +
           printed(" (%.3g rows)", static_cast<double>(samples) / samplesPerRow);
}

// A rate in cycles per row: a power of two from 1/256 to 2^23, give or take
// the rounding of its single-precision steps (1 can come out a hair below 1).
std::string cyclesPerRowText(double cyclesPerRow) {
    if (cyclesPerRow < 0.0) return "runs backwards (the rate's sign bit)";
    // Slower rates read as rows per cycle: 0.25 gives "1 cycle per 4 rows".
    if (cyclesPerRow < SLOWER_THAN_ONE_CYCLE_PER_ROW) return printed("1 cycle per %g rows", 1.0 / cyclesPerRow);
    return printed("%g cycles per row", cyclesPerRow);
}

// A value with the low-pass, band-pass and FILTER_DRIVE_AFTER bits reads "low-pass + band-pass,
// drive after"; the drive flags are appended even when no output bit is set.
std::string filterModeText(std::uint8_t value) {
    std::string outputs;
    for (std::size_t output = 0; output < std::size(FILTER_OUTPUT_BITS); ++output) {
        if ((value & FILTER_OUTPUT_BITS[output]) == 0) continue;
        if (!outputs.empty()) outputs += " + ";
        outputs += FILTER_OUTPUT_NAMES[output];
    }
    if (outputs.empty()) outputs = "no filter output";
    if (value & FILTER_DRIVE_BEFORE) outputs += ", drive before";
    if (value & FILTER_DRIVE_AFTER) outputs += ", drive after";
    return outputs;
}

std::string arpeggioText(std::uint8_t value) {
    if (value == 0) return "off";
    return "0, " + std::to_string(value >> ARPEGGIO_NIBBLE_BITS) + ", " + std::to_string(value & ARPEGGIO_LOW_NIBBLE) +
           " semitones";
}

std::string arpeggioSpeedText(std::uint8_t value, std::uint16_t samplesPerRow) {
    // arpeggioStep gives the samples between steps for this row length; dividing by samplesPerRow
    // turns it into rows, and a step of 0 is reported as never stepping.
    const std::int32_t step = arpeggioStep(value, samplesPerRow);
    if (step == 0) return "never steps";
    return printed("a step every %g rows", static_cast<double>(step) / samplesPerRow);
}

std::string depthText(float depth) {
    // Only an exact zero reads as no modulation; any other depth is printed signed, to three
    // significant digits.
    return depth == 0.0f ? "no modulation" : printed("depth %+.3g", depth);
}

std::string strumText(std::uint8_t value) {
    if (value == 0) return "no strum";
    // The byte counts STRUM_DIVISOR-ths of a row, so a value equal to STRUM_DIVISOR puts one row
    // between columns.
    return printed("each column %.3g rows after the previous", value / static_cast<double>(STRUM_DIVISOR));
}

}  // namespace

// Linear search of INSTRUMENT_BYTES by exact, case-sensitive name; it returns the first matching
// entry's offset, and nullopt for a name not in the table.
std::optional<std::uint32_t> instrumentFieldByName(std::string_view name) {
    for (const InstrumentByteInfo& byte : INSTRUMENT_BYTES) {
        if (name == byte.name) return byte.offset;
    }
    return std::nullopt;
}

double osc2FineCents(std::uint8_t value) {
    // Puts the coarse byte at CENTRE_BYTE in the tuning sum coarse + fine - OSC2_PITCH_OFFSET,
    // with fineTune giving the fine byte's semitones, then scales semitones by 100 to cents.
    return (CENTRE_BYTE + double{fineTune(value)} - double{OSC2_PITCH_OFFSET}) * CENTS_PER_SEMITONE;
}

std::vector<std::string_view> instrumentFieldNames() {
    std::vector<std::string_view> names;
    // The views point into the table's own names, in table order.
    for (const InstrumentByteInfo& byte : INSTRUMENT_BYTES) names.emplace_back(byte.name);
    return names;
}

std::string describeInstrumentByte(std::uint32_t offset, std::uint8_t value, std::uint16_t samplesPerRow) {
    // The offset indexes INSTRUMENT_BYTES unchecked, so callers pass an offset below
    // INSTRUMENT_SIZE. The byte's decoding kind, not its offset, chooses the description.
    const InstrumentByteInfo& byte = INSTRUMENT_BYTES[offset];
    switch (byte.decoding) {
    case DECODE_WAVEFORM:
        return WAVEFORMS[knownWaveform(value)].name;
    case DECODE_MOD_SOURCE:
        return value < MOD_SOURCE_COUNT ? MOD_SOURCE_NAMES[value] : "";
    case DECODE_LEVEL:
        return printed("level %.3f", unitLevel(value));
    case DECODE_PITCH_DEPTH:
        return printed("%+g semitones per unit of the source", pitchDepth(value));
    case DECODE_TRANSPOSE:
        return transposeText(value);
    case DECODE_FINE_TUNE:
        return fineTuneText(value);
    case DECODE_STAGE_LENGTH:
        return stageLengthText(byte.name, value, samplesPerRow);
    case DECODE_ARPEGGIO:
        return arpeggioText(value);
    case DECODE_ARPEGGIO_SPEED:
        return arpeggioSpeedText(value, samplesPerRow);
    case DECODE_CUTOFF_DEPTH:
        return printed("%+.3g octaves per unit of the source", cutoffDepth(value));
    case DECODE_LFO_RATE:
        // The rate scaled by samplesPerRow is read as cycles per row.
        return cyclesPerRowText(lfoRate(value, samplesPerRow) * samplesPerRow);
    case DECODE_PAN_RATE:
        return cyclesPerRowText(panRate(value, samplesPerRow) * 2.0 * samplesPerRow);
    case DECODE_FILTER_MODE:
        return filterModeText(value);
    case DECODE_CUTOFF_KEY:
        return "cutoff " + std::to_string(value) + " semitones above the note";
    case DECODE_RESONANCE:
        return value == 0 ? "most damped" : printed("damping %.3f", damping(value));
    case DECODE_DRIVE:
        return printed("drive gain %.4g", driveGain(value));
    case DECODE_CHANNEL_GAIN:
        return printed("gain %.3f", channelGain(value));
    case DECODE_PAN_DEPTH:
        return value == CENTRE_BYTE ? "no auto-pan" : printed("auto-pan depth %+.3f", panDepth(value));
    case DECODE_ECHO_GAIN:
        return value == 0 ? "echo off" : printed("echo gain %.3f", echoGain(value));
    case DECODE_ECHO_DISTANCE:
        // The distance is halved and divided by samplesPerRow: 16000 at 4000 samples per row
        // prints "2 rows".
        return printed("%g rows", echoDistance(value, samplesPerRow) / (2.0 * samplesPerRow));
    case DECODE_REVERB_WET:
        return value == 0 ? "reverb off" : printed("reverb level %.4f", reverbWet(value));
    case DECODE_REVERB_SIZE:
        return printed("tap time scale %.4g", reverbSize(value, samplesPerRow));
    case DECODE_COMBINE_MODE:
        return value < COMBINE_MODE_COUNT ? COMBINE_MODE_NAMES[value] : "oscillator 2 off";
    case DECODE_LFO_LIMIT:
        // A value n runs the LFO for 1/n of a cycle, so 4 reads "runs 1/4 cycle, then holds".
        return value == 0 ? "runs throughout" : "runs 1/" + std::to_string(value) + " cycle, then holds";
    case DECODE_SHAPE_OFFSET:
        return value == CENTRE_BYTE ? "plain phase" : printed("shape exponent %+.3g", shapeOffset(value));
    case DECODE_SHAPE_DEPTH:
        return depthText(shapeDepth(value));
    case DECODE_AMP_DEPTH:
        return depthText(ampDepth(value));
    case DECODE_DAMPING_DEPTH:
        return depthText(dampingDepth(value));
    case DECODE_STRUM:
        return strumText(value);
    case DECODE_PLUCK_BLEND:
        return value == 0 ? "no plucked string" : printed("pluck smoothing %.3f", unitLevel(value));
    case DECODE_FLIP_CHANCE:
        return printed("sign flip chance %.3f", unitLevel(value));
    case DECODE_NOTHING:
        return "not read";
    case DECODE_MARK_POSITION:
        // The mark position spans several bytes; only its first offset, MARK_POSITION, carries the
        // description, and the rest get an empty one.
        return offset == MARK_POSITION ? "bytes 65..68: the last mark's frame, little-endian" : "";
    }
    // Reached only for a decoding kind that no case handles.
    return "";
}
