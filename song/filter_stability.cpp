// Filters that can go unstable: the lowest damping a channel can reach.
#include "song/filter_stability.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdio>

#include "engine/instrument.h"
#include "engine/row_processor.h"
#include "engine/song.h"
#include "engine/voice.h"
#include "engine/waveform.h"

namespace {

// Every value a byte of one channel's instrument can hold while the song
// plays: its own, and each value an effect command writes to it.
using ByteValues = std::bitset<256>;

// The bytes that decide the filter's damping and whether it is heard.
constexpr std::array<InstrumentByte, 6> FILTER_BYTES = {RESONANCE, DAMPING_SOURCE, DAMPING_DEPTH,
                                                         FILTER_MODE, LFO1_WAVE, LFO2_WAVE};
// A channel none of whose reachable modes has one of these bits never hears its filter, so it gets
// no warning.
constexpr std::uint8_t FILTER_OUTPUTS = FILTER_HIGH_PASS | FILTER_LOW_PASS | FILTER_BAND_PASS;

// One set of reachable values per byte of FILTER_BYTES, in that order. `of` finds the slot by
// linear search, so it must be given a member of FILTER_BYTES.
struct FilterValues {
    std::array<ByteValues, FILTER_BYTES.size()> values;

    ByteValues& of(InstrumentByte byte) {
        return values[static_cast<std::size_t>(std::find(FILTER_BYTES.begin(), FILTER_BYTES.end(), byte) -
                                               FILTER_BYTES.begin())];
    }
};

// `block` is one channel's block, so the instrument byte at offset `byte` is its starting value.
// Every row of patterns 1..patternsPerChannel is scanned whether or not the order list plays it. A
// command of byte + 1 marks its value as reachable, e.g. RESONANCE + 1 with value 255 adds
// resonance 255.
FilterValues reachableValues(const SongHeader& song, const std::uint8_t* block) {
    FilterValues reachable;
    for (const InstrumentByte byte : FILTER_BYTES) reachable.of(byte).set(block[byte]);
    for (std::uint32_t pattern = 1; pattern <= song.patternsPerChannel; ++pattern) {
        for (std::uint32_t row = 0; row < song.rowsPerPattern; ++row) {
            const std::uint8_t command = block[patternOffset(song, pattern, COMMAND_COLUMN, row)];
            const std::uint8_t value = block[patternOffset(song, pattern, COMMAND_VALUE_COLUMN, row)];
            for (const InstrumentByte byte : FILTER_BYTES) {
                if (command == byte + 1) reachable.of(byte).set(value);
            }
        }
    }
    return reachable;
}

// 0 when no reachable wave number is below WAVEFORM_COUNT.
double largestPeak(const ByteValues& waves) {
    double peak = 0.0;
    for (std::uint32_t wave = 0; wave < WAVEFORM_COUNT; ++wave) {
        if (waves.test(wave)) peak = std::max(peak, WAVEFORMS[wave].peak);
    }
    return peak;
}

struct SourceRange {
    double low;
    double high;
};

// The least and greatest level the source can take. An LFO's range is the largest peak of any
// reachable wave, on both sides of zero.
SourceRange sourceRange(std::uint8_t source, FilterValues& reachable) {
    switch (source) {
    case MOD_ONE:
        return {1.0, 1.0};
    case MOD_ENVELOPE_MINUS_ONE:
        return {-1.0, 0.0};
    case MOD_LFO1:
        return {-largestPeak(reachable.of(LFO1_WAVE)), largestPeak(reachable.of(LFO1_WAVE))};
    case MOD_LFO2:
        return {-largestPeak(reachable.of(LFO2_WAVE)), largestPeak(reachable.of(LFO2_WAVE))};
    default:  // the envelope and the velocity gain
        return {0.0, 1.0};
    }
}

// The lowest damping and the bytes that give it.
struct WorstDamping {
    // The damping of an idle filter; lowestDamping replaces it with its starting point at once.
    double damping = 1.0;
    std::uint8_t resonance = 0;
    std::uint8_t source = 0;
    std::uint8_t depth = 0;
};

// The damping of a working copy whose damping bytes are these, as the
// voice decodes it, with the source at `level`.
double dampingAt(std::uint8_t resonance, std::uint8_t source, std::uint8_t depth, double level) {
    // Zero-filled, so only the three damping bytes take part in the decoding.
    std::array<std::uint8_t, PARAMS_WORKING_SIZE> params{};
    params[RESONANCE] = resonance;
    params[DAMPING_SOURCE] = source;
    params[DAMPING_DEPTH] = depth;
    return modulatedDamping(decodeVoiceParams(params.data(), 1), level);
}

// Takes the highest reachable resonance, then tries every reachable source and depth at both ends
// of the source's range. The starting point, source MOD_ONE at depth 128 and level 1, is recorded
// even when those values aren't reachable; only a strictly lower damping replaces it.
WorstDamping lowestDamping(FilterValues& reachable) {
    // The damping falls as the resonance rises: the highest one is the worst.
    std::uint8_t resonance = 0;
    // Counting upward, the last set value wins, so this is the highest. The instrument's own value
    // is always set, so one is found.
    for (std::uint32_t value = 0; value < 256; ++value) {
        if (reachable.of(RESONANCE).test(value)) resonance = static_cast<std::uint8_t>(value);
    }
    WorstDamping worst;
    worst.damping = dampingAt(resonance, MOD_ONE, 128, 1.0);
    worst.resonance = resonance;
    worst.depth = 128;
    for (std::uint32_t source = 0; source < MOD_SOURCE_COUNT; ++source) {
        if (!reachable.of(DAMPING_SOURCE).test(source)) continue;
        const SourceRange range = sourceRange(static_cast<std::uint8_t>(source), reachable);
        for (std::uint32_t depth = 0; depth < 256; ++depth) {
            if (!reachable.of(DAMPING_DEPTH).test(depth)) continue;
            for (const double level : {range.low, range.high}) {
                const double damping =
                    dampingAt(resonance, static_cast<std::uint8_t>(source), static_cast<std::uint8_t>(depth), level);
                if (damping < worst.damping) {
                    worst = {damping, resonance, static_cast<std::uint8_t>(source), static_cast<std::uint8_t>(depth)};
                }
            }
        }
    }
    return worst;
}

// True once any reachable mode has an output bit.
bool filterIsHeard(FilterValues& reachable) {
    for (std::uint32_t mode = 0; mode < 256; ++mode) {
        if (reachable.of(FILTER_MODE).test(mode) && (mode & FILTER_OUTPUTS) != 0) return true;
    }
    return false;
}

std::string warningText(const WorstDamping& worst) {
    // snprintf cuts the text off to fit the buffer rather than overrun it.
    char text[200];
    std::snprintf(text, sizeof text,
                  "the filter can go unstable: resonance %u, damping-source %u and damping-depth %u bring its "
                  "damping down to %.3g; below 0 it grows without bound",
                  worst.resonance, worst.source, worst.depth, worst.damping);
    return text;
}

}  // namespace

// Warnings come in channel order, at most one per channel, and only where the lowest damping falls
// strictly below 0.
std::vector<SongWarning> findUnstableFilters(const SongHeader& song, const std::uint8_t* data) {
    std::vector<SongWarning> warnings;
    for (std::uint32_t channel = 0; channel < song.channelCount; ++channel) {
        FilterValues reachable = reachableValues(song, data + channelBlockOffset(song, channel));
        if (!filterIsHeard(reachable)) continue;
        const WorstDamping worst = lowestDamping(reachable);
        if (worst.damping < 0.0) warnings.push_back({channel, warningText(worst)});
    }
    return warnings;
}
