// Render memory: the estimate covers every byte a render allocates, counted
// by this binary's own operator new, and is not far above it.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "engine/instrument.h"
#include "render/renderer.h"
#include "tests/unit/mivosong_fixture.h"

namespace {

// The bytes this process holds from operator new, and the most it held
// since the last resetAllocationPeak.
std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> peakBytes{0};

void countAllocation(void* block) {
    const auto bytes = static_cast<std::int64_t>(malloc_usable_size(block));
    const std::int64_t live = liveBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    std::int64_t peak = peakBytes.load(std::memory_order_relaxed);
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
}

void countRelease(void* block) {
    liveBytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
}

}  // namespace

// Every allocation of the binary goes through these, so that a render's
// peak can be measured; the array and nothrow forms call them.
void* operator new(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    countAllocation(block);
    return block;
}

void operator delete(void* block) noexcept {
    if (block == nullptr) return;
    countRelease(block);
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    operator delete(block);
}

namespace {

// The most bytes the render of the whole song held at once, from the
// renderer's making to its end.
std::uint64_t measuredRenderPeak(const TestSong& song, const RenderSettings& settings) {
    std::vector<std::int16_t> pcm(2 * std::size_t{song.header.samplesPerRow});
    std::vector<float> floats(pcm.size());
    const std::int64_t before = liveBytes.load();
    peakBytes.store(before);
    {
        const RendererHandle renderer = makeRenderer(song.header, song.data.data(), settings);
        if (settings.format == SampleFormat::INT16) {
            while (renderFrames(*renderer, pcm.data(), song.header.samplesPerRow) != 0) {
            }
        } else {
            while (renderFrames(*renderer, floats.data(), song.header.samplesPerRow) != 0) {
            }
        }
    }
    return static_cast<std::uint64_t>(peakBytes.load() - before);
}

// Three channels whose echo reaches 20 rows back and whose reverb is wide,
// with a note that sounds for many rows: rings far longer than the blocks.
TestSong echoingSong() {
    TestSong song = smallSong(3, 1000);
    for (std::uint8_t channel = 0; channel < 3; ++channel) {
        std::uint8_t* instrument = song.instrument(channel);
        instrument[ECHO_GAIN] = 90;
        instrument[ECHO_DISTANCE] = 40;
        instrument[REVERB_WET] = 60;
        instrument[REVERB_SIZE] = 200;
        instrument[RELEASE_LENGTH] = 120;
    }
    return song;
}

// Plucked notes, which hold a pluck buffer while they sound.
TestSong pluckedSong() {
    TestSong song = smallSong(2, 800);
    for (std::uint8_t channel = 0; channel < 2; ++channel) song.instrument(channel)[PLUCK_BLEND] = 200;
    return song;
}

// The same note on every row of four channels: the note caches record it
// and replay it, and fill their room.
TestSong repeatingSong() {
    TestSong song(4, 2, 8, 700, 1);
    for (std::uint8_t channel = 0; channel < 4; ++channel) {
        setPlainSine(song.instrument(channel));
        song.order(channel, 0, 1);
        song.order(channel, 1, 1);
        for (std::uint32_t row = 0; row < 8; ++row) song.note(channel, 1, row, 0, 140, 0x02);
    }
    return song;
}

// The channels 1 and 2 of the echoing song only.
TestSong echoingChannelsOneAndTwo() {
    TestSong song = echoingSong();
    song.header.firstChannel = 1;
    return song;
}

RenderSettings settingsOf(int workers, std::uint32_t blockRows, SampleFormat format, std::size_t noteCacheBytes) {
    RenderSettings settings;
    settings.workers = workers;
    settings.blockRows = blockRows;
    settings.format = format;
    settings.noteCacheBytes = noteCacheBytes;
    return settings;
}

constexpr std::size_t SMALL_NOTE_ROOM = 64 * 1024;

TEST(RenderMemory, EstimateCoversWhatARenderAllocates) {
    struct Case {
        const char* name;
        TestSong (*song)();
        RenderSettings settings;
    };
    const Case cases[] = {
        {"plain", [] { return smallSong(); }, settingsOf(0, BLOCK_ROWS, SampleFormat::INT16, SMALL_NOTE_ROOM)},
        {"echoing", echoingSong, settingsOf(2, BLOCK_ROWS, SampleFormat::INT16, SMALL_NOTE_ROOM)},
        {"echoing, one-row blocks, floats", echoingSong, settingsOf(0, 1, SampleFormat::FLOAT32, SMALL_NOTE_ROOM)},
        {"two of the echoing channels", echoingChannelsOneAndTwo,
         settingsOf(1, BLOCK_ROWS, SampleFormat::INT16, SMALL_NOTE_ROOM)},
        {"plucked", pluckedSong, settingsOf(2, 2, SampleFormat::INT16, SMALL_NOTE_ROOM)},
        {"repeating notes, a room they fill", repeatingSong, settingsOf(2, BLOCK_ROWS, SampleFormat::INT16, 16 * 1024)},
        {"repeating notes, the default room", repeatingSong, RenderSettings{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TestSong song = c.song();
        const std::uint64_t estimate = renderMemoryBytes(song.header, song.data.data(), c.settings);
        const std::uint64_t measured = measuredRenderPeak(song, c.settings);
        EXPECT_GE(estimate, measured);
        // The room is counted whole, whatever the notes take of it.
        EXPECT_LE(estimate - c.settings.noteCacheBytes, measured + measured / 4);
    }
}

}  // namespace
