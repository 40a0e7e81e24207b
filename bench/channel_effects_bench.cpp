// Channel-effects benchmark: the cost of one frame of a channel's gain,
// auto-pan, reverb and echo, in nanoseconds, processed row by row through a
// ring as the channel renderer does, with the reverb's gain sines computed
// by the channel or shared. Rows follow each other through a whole song's
// positions, so the reverb's slow modulation moves as it does there.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/channel_effects.h"
#include "engine/channel_ring.h"
#include "engine/instrument.h"
#include "engine/reverb_gain_table.h"
#include "engine/song.h"

namespace {

constexpr std::int32_t ROW = 5168;
constexpr std::uint32_t RING_ROWS = 16;    // more than the largest reverb below reaches back
constexpr std::uint16_t SONG_ROWS = 2048;  // rows are numbered from 1 up to this, then again

using Block = std::vector<std::uint8_t>;

// A full-level channel, centred, every effect off.
Block plainChannel() {
    Block block(INSTRUMENT_SIZE, 0);
    block[CHANNEL_GAIN] = 128;
    block[PAN_DEPTH] = 128;
    return block;
}

// The embedded song's widest reverb with auto-pan and a one-row echo.
Block reverbPanEcho() {
    Block block = plainChannel();
    block[REVERB_WET] = 120;
    block[REVERB_SIZE] = 16;
    block[PAN_DEPTH] = 190;
    block[PAN_RATE] = 5;
    block[ECHO_GAIN] = 60;
    block[ECHO_DISTANCE] = 2;
    return block;
}

// Puts a new mono input into the row's frames, as the voices leave it.
void fillRow(const ChannelRing& ring, std::uint32_t rowStart) {
    double* frame = ring.samples + ringElement(ring, rowStart);
    for (std::int32_t i = 0; i < ROW; ++i) {
        frame[2 * i] = 0.25 * std::sin(0.01 * i);
        frame[2 * i + 1] = 0.0;
    }
}

// Where the reverb's gain sines come from: computed by the channel itself,
// or taken from a table filled before the row, as the channels of a song's
// render share them.
enum class GainSines { Own, Shared };

void processRows(benchmark::State& state, Block (*channel)(), GainSines gainSines) {
    const Block block = channel();
    std::vector<double> samples(2 * static_cast<std::size_t>(RING_ROWS) * ROW, 0.0);
    const ChannelRing ring{samples.data(), RING_ROWS * ROW};
    ReverbGainTable sharedGains = makeReverbGainTable(ROW, 1);
    ReverbGainTable* gains = gainSines == GainSines::Shared ? &sharedGains : nullptr;
    std::uint16_t row = 1;
    for (auto _ : state) {
        const std::uint32_t rowStart = std::uint32_t{row} * ROW;
        state.PauseTiming();
        fillRow(ring, rowStart);
        if (gains != nullptr) {
            holdReverbGainRows(*gains, rowStart, 1);
            reverbGainSines(*gains, rowStart);
        }
        state.ResumeTiming();
        std::uint16_t lastActiveRow = row;
        applyChannelEffects(block.data(), row, rowStart, ROW, ring, lastActiveRow, gains);
        benchmark::DoNotOptimize(samples.data());
        row = row == SONG_ROWS ? 1 : row + 1;
    }
    // Seconds of CPU time per frame, shown with its SI prefix (ns).
    state.counters["per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * ROW,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void effectsReverbPanEcho(benchmark::State& state) {
    processRows(state, reverbPanEcho, GainSines::Own);
}

void effectsReverbPanEchoSharedSines(benchmark::State& state) {
    processRows(state, reverbPanEcho, GainSines::Shared);
}

void effectsGainOnly(benchmark::State& state) {
    processRows(state, plainChannel, GainSines::Own);
}

}  // namespace

BENCHMARK(effectsReverbPanEcho)->Unit(benchmark::kMicrosecond);
BENCHMARK(effectsReverbPanEchoSharedSines)->Unit(benchmark::kMicrosecond);
BENCHMARK(effectsGainOnly)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
