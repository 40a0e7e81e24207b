// Instrument bytes in text songs: finding a byte by its name, and saying
// what a value means.
//
// Text songs list a channel's instrument one byte per line under the names
// of INSTRUMENT_BYTES, and effect commands in patterns name the byte they
// set the same way. The descriptions ("sine", "low-pass + band-pass",
// "attack 0.36 s") become the comments that `mivosong dump` writes beside
// each value; they come from the engine's own decoding of the byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/instrument.h"

std::optional<std::uint32_t> instrumentFieldByName(std::string_view name);

// What `value` means for the byte at `offset`; empty where the number says
// it all. The song's samplesPerRow turns lengths into seconds and rows.
std::string describeInstrumentByte(std::uint32_t offset, std::uint8_t value, std::uint16_t samplesPerRow);
