// Instrument parameter block: decoding of the voice bytes, with its single
// precision roundings, the pitch depths, the rate rule and unknown values.
#include "engine/instrument.h"

#include <gtest/gtest.h>

#include <array>

#include "engine/waveform.h"

namespace {

// Frames per row, passed to every decode. The arpeggio and LFO expectations below are worked from
// it; for example, arpeggio byte 2 gives a step of exactly 5168.
constexpr std::int32_t SONG_ROW = 5168;

using Params = std::array<std::uint8_t, 72>;

// All 72 bytes are zero except the one given, so each case shows the effect of a single byte.
VoiceParams decodeWith(std::uint32_t byte, std::uint8_t value) {
    Params params{};
    params[byte] = value;
    return decodeVoiceParams(params.data(), SONG_ROW);
}

// Expected values are the single precision results widened; where a double
// computation rounds differently, the case says so.
TEST(VoiceParamsDecoding, ScaledBytes) {
    struct Case {
        std::uint32_t byte;
        std::uint8_t value;
        double (*field)(const VoiceParams&);
        double expected;
    };
    // Captureless lambdas convert to the plain function pointers that Case::field holds.
    const auto fine = [](const VoiceParams& v) -> double { return v.osc2Fine; };
    const auto shape1 = [](const VoiceParams& v) -> double { return v.osc1ShapeOffset; };
    const auto shape2 = [](const VoiceParams& v) -> double { return v.osc2ShapeOffset; };
    const auto depth1 = [](const VoiceParams& v) -> double { return v.osc1ShapeDepth; };
    const auto depth2 = [](const VoiceParams& v) -> double { return v.osc2ShapeDepth; };
    const auto amp = [](const VoiceParams& v) -> double { return v.osc1AmpDepth; };
    const auto damping = [](const VoiceParams& v) -> double { return v.damping; };
    const auto drive = [](const VoiceParams& v) -> double { return v.drive; };
    const auto cutoff = [](const VoiceParams& v) -> double { return v.cutoffDepth; };
    // The values follow rules a reader can check. Amp depth is (b − 128) / 128, so 255 gives
    // 127/128 = 0.9921875. Shape depth is (b − 128) × 0.15625, so 50 gives −12.1875. Damping is 1
    // − b/255, so 255 gives 0.
    const Case cases[] = {
        {OSC2_FINE, 5, fine, 0.049999997019767761},  // b x 0.01 in double would give 0.050000000745
        {OSC2_FINE, 50, fine, 0.5},                  // cancels the half semitone of oscillator 2
        {OSC2_FINE, 62, fine, 0.62000000476837158},
        {OSC1_SHAPE_OFFSET, 128, shape1, 0.0},
        {OSC1_SHAPE_OFFSET, 0, shape1, -10.0},
        {OSC1_SHAPE_OFFSET, 255, shape1, 29.6881103515625},
        {OSC2_SHAPE_OFFSET, 97, shape2, -4.2572021484375},
        {OSC1_SHAPE_DEPTH, 128, depth1, 0.0},
        {OSC1_SHAPE_DEPTH, 0, depth1, -20.0},
        {OSC1_SHAPE_DEPTH, 255, depth1, 19.84375},
        {OSC2_SHAPE_DEPTH, 50, depth2, -12.1875},
        {OSC1_AMP_DEPTH, 128, amp, 0.0},
        {OSC1_AMP_DEPTH, 0, amp, -1.0},
        {OSC1_AMP_DEPTH, 255, amp, 0.9921875},
        {RESONANCE, 0, damping, 1.0},
        {RESONANCE, 65, damping, 0.74509799480438232},  // in double: 0.745098054
        {RESONANCE, 255, damping, 0.0},
        {DRIVE, 9, drive, 3.6000001430511475},          // in double: 3.599999905
        {CUTOFF_DEPTH, 97, cutoff, -1.2916666269302368},
        {CUTOFF_DEPTH, 128, cutoff, 0.0},
    };
    for (const Case& c : cases) {
        // EXPECT_EQ compares the doubles exactly, so a value computed in double instead of single
        // precision shows up as a failure.
        EXPECT_EQ(c.field(decodeWith(c.byte, c.value)), c.expected) << "byte " << c.byte << " = " << int{c.value};
    }
}

TEST(VoiceParamsDecoding, PitchDepthBoundaries) {
    struct Case {
        std::uint8_t b;
        float depth;
    };
    // The depth stays at −1 for 63 and 64 and at +1 for 192 and 193. Between them it moves 1/64
    // per step (65 gives −63/64), and it reaches −64 and 63 at the ends.
    const Case cases[] = {
        {0, -64.0f}, {63, -1.0f}, {64, -1.0f}, {65, -0.984375f}, {127, -0.015625f},
        {128, 0.0f}, {192, 1.0f}, {193, 1.0f}, {255, 63.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pitchDepth(c.b), c.depth) << int{c.b};
    }
}

// Each length byte gets a distinct value, so a mix-up of stage order shows. The results fit 4 ×
// b²; for example, 255 gives 4 × 65025 = 260100.
TEST(VoiceParamsDecoding, StageLengthsInStageOrder) {
    Params params{};
    params[ATTACK_LENGTH] = 1;
    params[DECAY_LENGTH] = 2;
    params[SUSTAIN_LENGTH] = 3;
    params[RELEASE_LENGTH] = 255;
    const VoiceParams v = decodeVoiceParams(params.data(), SONG_ROW);
    EXPECT_EQ(v.stageLength[STAGE_ATTACK], 4);
    EXPECT_EQ(v.stageLength[STAGE_DECAY], 16);
    EXPECT_EQ(v.stageLength[STAGE_SUSTAIN], 36);
    EXPECT_EQ(v.stageLength[STAGE_RELEASE], 260100);
}

TEST(VoiceParamsDecoding, ArpeggioStep) {
    struct Case {
        std::uint8_t b;
        std::int32_t step;
    };
    // The steps fit 20672 (four rows of 5168) shifted right by b: 14 leaves 1, 15 and 31 leave 0,
    // and 32 gives 20672 again because the shift is taken modulo 32.
    const Case cases[] = {{0, 20672}, {1, 10336}, {2, 5168}, {14, 1}, {15, 0}, {31, 0}, {32, 20672}};
    for (const Case& c : cases) {
        EXPECT_EQ(decodeWith(ARPEGGIO_SPEED, c.b).arpStep, c.step) << int{c.b};
    }
}

TEST(VoiceParamsDecoding, RateRule) {
    struct Case {
        std::uint8_t b;
        double rate;
    };
    const Case cases[] = {
        {0, 7.5585330705507658e-07},     // one cycle per 256 rows
        {8, 0.00019349844660609961},     // one cycle per row, in single precision
        {31, -1623.1826171875},          // q = -2^31: runs backwards
        {32, 7.5585330705507658e-07},    // the shift is taken modulo 32
    };
    // lfoRate itself and both LFOs' decoded rates must agree with the same rule.
    for (const Case& c : cases) {
        EXPECT_EQ(lfoRate(c.b, SONG_ROW), c.rate) << int{c.b};
        EXPECT_EQ(decodeWith(LFO1_RATE, c.b).lfo1Rate, c.rate) << int{c.b};
        EXPECT_EQ(decodeWith(LFO2_RATE, c.b).lfo2Rate, c.rate) << int{c.b};
    }
    Params params{};
    params[LFO1_RATE] = 8;
    params[LFO1_LIMIT] = 3;
    // The limit is the limit byte times the decoded rate: 3 × one cycle per row.
    EXPECT_EQ(decodeVoiceParams(params.data(), SONG_ROW).lfo1Limit, 3 * 0.00019349844660609961);
    EXPECT_EQ(decodeWith(LFO1_RATE, 8).lfo1Limit, 0.0);  // byte 35 = 0: runs throughout
}

// Effect commands can rewrite any byte while a song plays, so a waveform byte
// can point past the table.
TEST(VoiceParamsDecoding, UnknownWaveformsAreSilence) {
    // For each waveform byte, WAVE_ADDITIVE_26 passes unchanged, while WAVEFORM_COUNT and 255 both
    // decode to WAVE_SILENCE.
    struct Case {
        std::uint32_t byte;
        std::uint8_t (*field)(const VoiceParams&);
    };
    const Case cases[] = {
        {OSC1_WAVE, [](const VoiceParams& v) { return v.osc1Wave; }},
        {OSC2_WAVE, [](const VoiceParams& v) { return v.osc2Wave; }},
        {LFO1_WAVE, [](const VoiceParams& v) { return v.lfo1Wave; }},
        {LFO2_WAVE, [](const VoiceParams& v) { return v.lfo2Wave; }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.field(decodeWith(c.byte, WAVE_ADDITIVE_26)), WAVE_ADDITIVE_26) << c.byte;
        // The cast is needed because WAVEFORM_COUNT may be a wider type than the byte decodeWith
        // takes.
        EXPECT_EQ(c.field(decodeWith(c.byte, static_cast<std::uint8_t>(WAVEFORM_COUNT))), WAVE_SILENCE) << c.byte;
        EXPECT_EQ(c.field(decodeWith(c.byte, 255)), WAVE_SILENCE) << c.byte;
    }
}

}  // namespace
