// Instrument bytes in text songs: finding a byte by its name, and saying
// what a value means.
//
// Text songs list a channel's instrument one byte per line under the names
// of INSTRUMENT_BYTES, and effect commands in patterns name the byte they
// set the same way. The descriptions ("sine", "low-pass + band-pass",
// "attack 0.36 s") become the comments that `mivosong dump` writes beside
// each value; they come from the engine's own decoding of the byte.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/instrument.h"

using InstrumentBlock = std::array<std::uint8_t, INSTRUMENT_SIZE>;

// The bytes of the instrument a text song's channel starts from, the
// values that its fields take when they are left out: a plain sine with a
// short envelope (attack 1.5 ms, decay 36 ms to level 0.63, sustain and
// release 82 ms each) at gain 0.25, and nothing else: no oscillator 2, no
// filter, drive, modulation, auto-pan, echo or reverb. Every byte not listed
// is 0.
inline constexpr std::pair<InstrumentByte, std::uint8_t> DEFAULT_INSTRUMENT_VALUES[] = {
    {OSC1_WAVE, WAVE_SINE},     {OSC1_LEVEL, 255},          {OSC1_PITCH_DEPTH, CENTRE_BYTE},
    {OSC2_COARSE, CENTRE_BYTE}, {OSC2_FINE, 50},            {OSC2_PITCH_DEPTH, CENTRE_BYTE},
    {ATTACK_LENGTH, 4},         {DECAY_LENGTH, 20},         {SUSTAIN_LEVEL, 160},
    {SUSTAIN_LENGTH, 30},       {RELEASE_LENGTH, 30},       {CUTOFF_DEPTH, CENTRE_BYTE},
    {CHANNEL_GAIN, 64},         {PAN_DEPTH, CENTRE_BYTE},   {OSC1_SHAPE_OFFSET, CENTRE_BYTE},
    {OSC2_SHAPE_OFFSET, CENTRE_BYTE}, {OSC1_SHAPE_DEPTH, CENTRE_BYTE}, {OSC1_AMP_DEPTH, CENTRE_BYTE},
    {OSC2_SHAPE_DEPTH, CENTRE_BYTE},  {DAMPING_DEPTH, CENTRE_BYTE},
};

constexpr InstrumentBlock defaultInstrument() {
    InstrumentBlock block{};
    for (const auto& [offset, value] : DEFAULT_INSTRUMENT_VALUES) block[offset] = value;
    return block;
}

std::optional<std::uint32_t> instrumentFieldByName(std::string_view name);

// Every instrument field's name, for suggestions.
std::vector<std::string_view> instrumentFieldNames();

// How far oscillator 2 is tuned by fine-tune byte `value` when its coarse
// byte is in tune (CENTRE_BYTE), in cents.
double osc2FineCents(std::uint8_t value);

// What `value` means for the byte at `offset`; empty where the number says
// it all. The song's samplesPerRow turns lengths into seconds and rows.
std::string describeInstrumentByte(std::uint32_t offset, std::uint8_t value, std::uint16_t samplesPerRow);
