// Instrument values in physical units: "attack 0.33 s", "reverb-wet 40 %",
// "pan-rate 0.5 hz". Each unit belongs to a way of decoding a byte
// (ByteDecoding) and is measured through the engine's own decoding of every
// byte value, so a value in a unit becomes the byte whose sound is nearest.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A unit a field takes, and what the value then means.
struct FieldUnit {
    const char* name;     // as written after the value: "s", "%", "hz"
    const char* meaning;  // for messages and the documentation
};

// The units the field at `offset` takes; none for most fields.
std::vector<FieldUnit> unitsOfField(std::uint32_t offset);

// The byte nearest to `amount` of `unit` for the field at `offset`, in a
// song of `samplesPerRow` frames per row (rates and distances count rows);
// or a message that says what is wrong (an unknown unit, a value beyond the
// field's range) and what is allowed.
std::variant<std::uint8_t, std::string> byteForUnit(std::uint32_t offset, double amount, std::string_view unit,
                                                    std::uint16_t samplesPerRow);
