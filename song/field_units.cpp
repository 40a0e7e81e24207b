// Units of instrument fields: one table, each unit measured through the
// engine's decoding of the byte.
#include "song/field_units.h"

#include <cmath>
#include <cstdio>
#include <iterator>

#include "engine/instrument.h"
#include "song/instrument_text.h"

namespace {

// Four significant digits come from number below; a field's range and the value given are shown
// through it.
constexpr double PERCENT = 100.0;
constexpr double MILLISECONDS_PER_SECOND = 1000.0;
constexpr double DECIBELS_PER_DECADE = 20.0;
// Scales the pan rate up, and the echo distance down, by two samples per frame, so that both count
// frames and then seconds or rows.
constexpr double INTERLEAVED_CHANNELS = 2.0;
// A value this far (relatively) past the field's range still takes its end byte.
constexpr double RANGE_TOLERANCE = 0.005;

using Measure = double (*)(std::uint8_t b, std::int32_t samplesPerRow);

// A field takes a row's unit when its decoding equals the row's. One decoding may have several
// units (seconds and milliseconds), and one unit name may serve several decodings ("%" does for
// four).
struct UnitRow {
    ByteDecoding decoding;
    FieldUnit unit;
    Measure measure;
};

// The length in samples over the sample rate. The frames per row don't matter to a stage length.
double seconds(std::uint8_t b, std::int32_t) {
    return static_cast<double>(stageSamples(b)) / SAMPLE_RATE;
}

// Row order is the order of unitsOfField's result and of the units listed in byteForUnit's
// message; no two rows share both decoding and name.
const UnitRow UNITS[] = {
    {DECODE_STAGE_LENGTH, {"s", "seconds"}, seconds},
    {DECODE_STAGE_LENGTH, {"ms", "milliseconds"},
     [](std::uint8_t b, std::int32_t) { return seconds(b, 0) * MILLISECONDS_PER_SECOND; }},
    {DECODE_LEVEL, {"%", "percent of full level"}, [](std::uint8_t b, std::int32_t) { return unitLevel(b) * PERCENT; }},
    {DECODE_ECHO_GAIN, {"%", "percent of full level"}, [](std::uint8_t b, std::int32_t) { return echoGain(b) * PERCENT; }},
    {DECODE_REVERB_WET, {"%", "percent of the greatest reverb level"},
     [](std::uint8_t b, std::int32_t) { return reverbWet(b) / reverbWet(ANY_BYTE) * PERCENT; }},
    {DECODE_PAN_DEPTH, {"%", "percent of the widest auto-pan, negative in the other direction"},
     [](std::uint8_t b, std::int32_t) { return panDepth(b) * PERCENT; }},
    {DECODE_TRANSPOSE, {"st", "semitones"}, [](std::uint8_t b, std::int32_t) { return b - double{CENTRE_BYTE}; }},
    {DECODE_CUTOFF_KEY, {"st", "semitones above the note"}, [](std::uint8_t b, std::int32_t) { return static_cast<double>(b); }},
    {DECODE_FINE_TUNE, {"cents", "cents"}, [](std::uint8_t b, std::int32_t) { return osc2FineCents(b); }},
    {DECODE_CHANNEL_GAIN, {"db", "decibels"},
     [](std::uint8_t b, std::int32_t) { return DECIBELS_PER_DECADE * std::log10(double{channelGain(b)}); }},
    {DECODE_LFO_RATE, {"hz", "cycles per second at the song's tempo"},
     [](std::uint8_t b, std::int32_t samplesPerRow) { return lfoRate(b, samplesPerRow) * SAMPLE_RATE; }},
    {DECODE_PAN_RATE, {"hz", "cycles per second at the song's tempo"},
     [](std::uint8_t b, std::int32_t samplesPerRow) {
         // The engine's pan rate per sample, times two and the sample rate, gives cycles per
         // second.
         return double{panRate(b, samplesPerRow)} * INTERLEAVED_CHANNELS * SAMPLE_RATE;
     }},
    {DECODE_ECHO_DISTANCE, {"rows", "rows"},
     [](std::uint8_t b, std::int32_t samplesPerRow) {
         // The echo distance in samples, over two samples per frame times frames per row, gives
         // rows. For example, 2 × samplesPerRow samples is one row.
         return echoDistance(b, samplesPerRow) / (INTERLEAVED_CHANNELS * samplesPerRow);
     }},
};

// "%.4g" keeps four significant digits: 0.33333 prints as 0.3333 and 12345 as 1.234e+04. Both fit
// the buffer with room to spare.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

}  // namespace

// `offset` indexes INSTRUMENT_BYTES unchecked, so it must name an instrument byte.
std::vector<FieldUnit> unitsOfField(std::uint32_t offset) {
    std::vector<FieldUnit> units;
    for (const UnitRow& row : UNITS) {
        if (row.decoding == INSTRUMENT_BYTES[offset].decoding) units.push_back(row.unit);
    }
    return units;
}

// Finds the unit among the rows of the field's decoding, then measures every byte 0..limit. The
// lowest and highest measured values give the allowed range; the byte measured closest to `amount`
// is the answer.
std::variant<std::uint8_t, std::string> byteForUnit(std::uint32_t offset, double amount, std::string_view unit,
                                                    std::uint16_t samplesPerRow) {
    const InstrumentByteInfo& field = INSTRUMENT_BYTES[offset];
    const UnitRow* found = nullptr;
    std::string known;
    for (const UnitRow& row : UNITS) {
        if (row.decoding != field.decoding) continue;
        // Builds the list for the message, e.g. "s, ms" for a stage length.
        known += (known.empty() ? "" : ", ") + std::string(row.unit.name);
        if (unit == row.unit.name) found = &row;
    }
    if (known.empty()) return std::string(field.name) + " takes a byte, 0.." + std::to_string(field.limit) + ", and no unit";
    if (!found) return std::string(field.name) + " takes a byte or a value in " + known;

    double lowest = INFINITY;
    double highest = -INFINITY;
    std::uint8_t nearest = 0;
    double nearestDistance = INFINITY;
    // A 32-bit counter lets the loop end when the limit is 255; an 8-bit one would wrap to 0 and
    // never pass it.
    for (std::uint32_t b = 0; b <= field.limit; ++b) {
        const double value = found->measure(static_cast<std::uint8_t>(b), samplesPerRow);
        // A byte whose measure is not finite, such as the decibels of a zero gain, is never chosen
        // and doesn't stretch the range to infinity.
        if (!std::isfinite(value)) continue;
        lowest = std::min(lowest, value);
        highest = std::max(highest, value);
        // Strict less-than keeps the lowest of bytes equally near.
        if (std::abs(value - amount) < nearestDistance) {
            nearestDistance = std::abs(value - amount);
            nearest = static_cast<std::uint8_t>(b);
        }
    }
    // For a range of 0..100 %, slack is 0.5: 100.4 % still gives the byte measured at 100 %, while
    // 100.6 % is refused.
    const double slack = (highest - lowest) * RANGE_TOLERANCE;
    if (amount < lowest - slack || amount > highest + slack) {
        return std::string(field.name) + ": " + number(amount) + " " + found->unit.name + " is out of range, allowed " +
               number(lowest) + ".." + number(highest) + " " + found->unit.name + " (" + found->unit.meaning + ")";
    }
    return nearest;
}
