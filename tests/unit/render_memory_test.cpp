// Render memory: the estimate covers every byte a render allocates, counted
// by this binary's own operator new, and is not far above it; sizes are
// read and shown in binary units; mivosong check and render refuse a song
// above the limit, before any output, unless --memory-limit raises it.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <regex>

#include "engine/instrument.h"
#include "render/memory_limit.h"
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
// peak can be measured. The nothrow and array forms are replaced as well:
// the standard library frees what it gives with the plain operator delete
// (std::stable_sort's buffer), and a sanitizer's own forms would neither
// allocate with malloc nor be counted (a pluck buffer is an array).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) countAllocation(block);
    return block;
}

void* operator new(std::size_t size) {
    void* block = operator new(size, std::nothrow);
    if (block == nullptr) throw std::bad_alloc();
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

void operator delete(void* block, const std::nothrow_t&) noexcept {
    operator delete(block);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return operator new(size, std::nothrow);
}

void* operator new[](std::size_t size) {
    return operator new(size);
}

void operator delete[](void* block) noexcept {
    operator delete(block);
}

void operator delete[](void* block, std::size_t) noexcept {
    operator delete(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept {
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

TEST(RenderMemory, SizesInBinaryUnits) {
    const std::pair<std::string, std::uint64_t> read[] = {
        {"1000", 1000},
        {"64K", std::uint64_t{64} << 10},
        {"512m", std::uint64_t{512} << 20},
        {"4G", std::uint64_t{4} << 30},
        {"2t", std::uint64_t{2} << 40},
    };
    for (const auto& [text, bytes] : read) EXPECT_EQ(memoryLimitOption(text), bytes) << text;

    const std::pair<std::string, std::string> refused[] = {
        {"", "'' is not a size"},
        {"4X", "'4X' is not a size"},
        {"4GB", "'4GB' is not a size"},
        {"G", "'G' is not a size"},
        {"1.5G", "'1.5G' is not a size"},
        {"0", "'0' leaves no memory to render with"},
        {"16777216T", "'16777216T' is too large"},
        {"18446744073709551616", "'18446744073709551616' is too large"},
    };
    for (const auto& [text, problem] : refused) {
        try {
            memoryLimitOption(text);
            ADD_FAILURE() << text << " was taken";
        } catch (const CommandLineError& error) {
            EXPECT_EQ(std::string(error.what()).rfind("--memory-limit: " + problem, 0), 0u) << error.what();
        }
    }

    const std::pair<std::uint64_t, std::string> shown[] = {
        {0, "0 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {std::uint64_t{2} << 30, "2.0 GB"},
        {std::uint64_t{37795} << 20, "36.9 GB"},
        {std::uint64_t{3} << 50, "3072.0 TB"},
    };
    for (const auto& [bytes, text] : shown) EXPECT_EQ(shownMemorySize(bytes), text) << bytes;
}

// 255 channels of 65,535 frames a row whose echo reaches far back and
// whose notes sound long: a song that checks clean and whose render would
// take gigabytes.
TestSong monsterSong() {
    TestSong song(255, 1, 64, 65535, 1);
    for (std::uint8_t channel = 0; channel < 255; ++channel) {
        std::uint8_t* instrument = song.instrument(channel);
        setPlainSine(instrument);
        instrument[ECHO_GAIN] = 100;
        instrument[ECHO_DISTANCE] = 255;
        instrument[REVERB_WET] = 100;
        instrument[REVERB_SIZE] = 255;
        instrument[RELEASE_LENGTH] = 255;
        song.order(channel, 0, 1);
        song.note(channel, 1, 0, 0, 144);
    }
    return song;
}

using MivosongMemoryLimit = ScratchDirectory;

TEST_F(MivosongMemoryLimit, SongsAboveTheLimitAreRefusedBeforeAnyOutput) {
    const std::string small = write("small.txt", songText(smallSong()));
    const std::string monster = write("monster.txt", songText(monsterSong()));
    const std::string refusal =
        ": rendering needs about [0-9.]+ GB of memory, more than the limit of [0-9.]+ [KMG]B "
        "\\(--memory-limit raises it\\)\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // a regular expression
    };
    const Case cases[] = {
        {{"check", small}, 0, ""},
        {{"check", monster}, EXIT_BAD_INPUT, monster + refusal},
        {{"check", monster, "--memory-limit", "256G"}, 0, ""},
        {{"check", small, "--memory-limit=1M"}, EXIT_BAD_INPUT,
         small + ": rendering needs about [0-9.]+ MB of memory, more than the limit of 1.0 MB "
                 "\\(--memory-limit raises it\\)\n"},
        {{"render", monster, "-o", path("monster.wav"), "--stems", path("stems")}, EXIT_BAD_INPUT, monster + refusal},
        {{"check", small, "--memory-limit", "4X"}, EXIT_BAD_INPUT,
         "mivosong: --memory-limit: '4X' is not a size: .*\\(see mivosong check --help\\)\n"},
        {{"check", small, "--memory-limit", "1G", "--memory-limit", "2G"}, EXIT_BAD_INPUT,
         "mivosong: --memory-limit given twice .*\n"},
        {{"dump", small, "--memory-limit", "1G"}, EXIT_BAD_INPUT,
         "mivosong: unknown option --memory-limit for dump .*\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const ToolRun run = runTool(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(std::regex_match(run.err, std::regex(c.err))) << run.err;
        EXPECT_EQ(listing(), (std::vector<std::string>{"monster.txt", "small.txt"}));
    }
}

}  // namespace
