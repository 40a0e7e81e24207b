// Note cache: random songs rendered through the cache in checking mode equal
// the same songs rendered without it, however small the budget; the call key
// leaves out only bytes the voice never reads; which notes count as random.
#include "engine/note_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "engine/channel_renderer.h"
#include "tests/unit/song_fixture.h"
#include "tests/unit/voice_fixture.h"

namespace {

constexpr std::uint16_t SAMPLES_PER_ROW = 300;
constexpr std::uint8_t CHANNELS = 3;
constexpr std::uint8_t ORDERS = 6;
constexpr std::uint8_t ROWS_PER_PATTERN = 8;
constexpr std::uint8_t PATTERNS = 3;

std::uint8_t pick(std::mt19937& random, std::uint32_t low, std::uint32_t high) {
    return static_cast<std::uint8_t>(std::uniform_int_distribution<std::uint32_t>(low, high)(random));
}

// An instrument that mostly repeats itself: a deterministic waveform, short
// envelopes, now and then LFO 2 routed, noise, a pluck or strum.
void randomInstrument(std::mt19937& random, std::uint8_t* block) {
    const InstrumentBytes neutral = neutralInstrument(WAVE_SINE);
    std::copy_n(neutral.begin(), INSTRUMENT_SIZE, block);
    writeMarkPosition(block, pick(random, 0, 255));
    block[OSC1_WAVE] = pick(random, 4, 26);
    block[OSC2_WAVE] = pick(random, 4, 26);
    block[COMBINE_MODE] = pick(random, 0, 7);
    block[FILTER_MODE] = pick(random, 0, 31);
    block[ARPEGGIO] = pick(random, 0, 255);
    block[ARPEGGIO_SPEED] = pick(random, 0, 4);
    block[LFO1_WAVE] = pick(random, 4, 9);
    block[LFO2_WAVE] = pick(random, 4, 9);
    block[LFO2_RATE] = pick(random, 0, 12);
    block[OSC1_SHAPE_SOURCE] = pick(random, 0, 5);  // LFO 2 routed one time in six
    block[OSC1_SHAPE_DEPTH] = pick(random, 100, 160);
    block[ATTACK_LENGTH] = pick(random, 0, 12);
    block[DECAY_LENGTH] = pick(random, 0, 12);
    block[SUSTAIN_LENGTH] = pick(random, 0, 30);
    block[RELEASE_LENGTH] = pick(random, 0, 12);
    block[STRUM] = pick(random, 0, 1) == 0 ? 0 : pick(random, 0, 255);
    block[REVERB_WET] = 0;
    block[ECHO_GAIN] = 0;
    if (pick(random, 0, 7) == 0) block[OSC1_WAVE] = pick(random, WAVE_RANDOM_SIGN, WAVE_WALK_TRIANGLE);
    block[PLUCK_BLEND] = pick(random, 0, 7) == 0 ? pick(random, 1, 255) : 0;
}

// A few notes and velocities, so that notes repeat; commands that change
// voice bytes, channel bytes and the mark.
TestSong randomSong(std::mt19937& random) {
    TestSong song(CHANNELS, ORDERS, ROWS_PER_PATTERN, SAMPLES_PER_ROW, PATTERNS);
    for (std::uint8_t channel = 0; channel < CHANNELS; ++channel) {
        randomInstrument(random, song.instrument(channel));
        for (std::uint32_t order = 0; order < ORDERS; ++order) song.order(channel, order, pick(random, 0, PATTERNS));
        for (std::uint8_t pattern = 1; pattern <= PATTERNS; ++pattern) {
            for (std::uint32_t row = 0; row < ROWS_PER_PATTERN; ++row) {
                if (pick(random, 0, 2) == 0) {
                    const std::uint8_t velocity = pick(random, 0, 1) == 0 ? 0x00 : 0x32;
                    song.note(channel, pattern, row, pick(random, 0, 3), pick(random, 0, 2) * 7 + 120, velocity);
                }
                const std::uint8_t command = pick(random, 0, 11);
                if (command == 0) song.command(channel, pattern, row, OSC1_LEVEL + 1, pick(random, 0, 255));
                if (command == 1) song.command(channel, pattern, row, CHANNEL_GAIN + 1, pick(random, 0, 255));
                if (command == 2) song.command(channel, pattern, row, MARK_COMMAND);
                if (command == 3) song.command(channel, pattern, row, OSC1_WAVE + 1, pick(random, 2, 9));
            }
        }
    }
    return song;
}

// Every rendered frame of the channel, row after row.
std::vector<double> renderChannel(TestSong& song, std::uint8_t channel, std::size_t budget, bool checking,
                                  NoteCacheCounts& counts) {
    NoteCacheRoom room{budget};
    ChannelRenderer renderer = makeChannelRenderer(song.header, channel, 1, &room);
    renderer.notes.checking = checking;
    std::vector<double> frames;
    for (std::uint32_t row = firstSongRow(song.header); row < endSongRow(song.header); ++row) {
        const std::uint32_t rowStart = renderer.player.rowStart;
        renderChannelRow(renderer);
        const double* samples = renderedRowSamples(renderer, rowStart);
        frames.insert(frames.end(), samples, samples + 2 * SAMPLES_PER_ROW);
    }
    // Every byte is the room's or the cache's: none is lost or taken twice.
    EXPECT_EQ(room.freeBytes.load() + renderer.notes.heldBytes, budget);
    EXPECT_LE(renderer.notes.usedBytes, renderer.notes.heldBytes);
    counts.replayedFrames += renderer.notes.counts.replayedFrames;
    counts.renderedFrames += renderer.notes.counts.renderedFrames;
    counts.uncachedFrames += renderer.notes.counts.uncachedFrames;
    return frames;
}

TEST(NoteCache, RandomSongsSoundTheSameWithAndWithoutTheCache) {
    constexpr std::size_t BUDGETS[] = {NOTE_CACHE_TOTAL_BYTES, 40 * 1024, 0};
    NoteCacheCounts counts{};
    std::mt19937 random(12);
    for (int trial = 0; trial < 12; ++trial) {
        TestSong reference = randomSong(random);
        for (std::uint8_t channel = 0; channel < CHANNELS; ++channel) {
            TestSong plainSong = reference;
            plainSong.header.songData = plainSong.data.data();
            NoteCacheCounts unused{};
            const std::vector<double> plain = renderChannel(plainSong, channel, 0, false, unused);
            for (const std::size_t budget : BUDGETS) {
                TestSong song = reference;
                song.header.songData = song.data.data();
                const std::vector<double> cached = renderChannel(song, channel, budget, true, counts);
                ASSERT_EQ(0, std::memcmp(plain.data(), cached.data(), plain.size() * sizeof(double)))
                    << "trial " << trial << ", channel " << int{channel} << ", budget " << budget;
            }
        }
    }
    // The songs exercise what they are meant to.
    EXPECT_GT(counts.replayedFrames, 0u);
    EXPECT_GT(counts.renderedFrames, 0u);
    EXPECT_GT(counts.uncachedFrames, 0u);
}

// A byte the key leaves out must not change what the voice renders.
TEST(NoteCache, KeyLeavesOutOnlyBytesTheVoiceNeverReads) {
    InstrumentBytes p = neutralInstrument(WAVE_SAW);
    setEnvelope(p, 10, 10, 10, 10);
    p[OSC1_SHAPE_SOURCE] = MOD_LFO2;
    p[COMBINE_MODE] = COMBINE_ADD;
    p[OSC2_WAVE] = WAVE_TRIANGLE;
    p[FILTER_MODE] = FILTER_LOW_PASS | FILTER_DRIVE_AFTER;
    auto render = [](const InstrumentBytes& bytes) {
        std::vector<double> out(2 * 2000, 0.0);
        VoiceState voice = startVoice(bytes, 130);
        renderVoice(out.data(), bytes.data(), voice, 2000, 77, SAMPLES_PER_ROW);
        return out;
    };
    const std::vector<double> plain = render(p);
    const NoteCallKey key = noteCallKey(p.data(), 2000);
    for (std::uint32_t byte = 0; byte < INSTRUMENT_SIZE; ++byte) {
        InstrumentBytes changed = p;
        changed[byte] = static_cast<std::uint8_t>(changed[byte] + 37);
        const NoteCallKey changedKey = noteCallKey(changed.data(), 2000);
        if (std::memcmp(key.voiceBytes, changedKey.voiceBytes, VOICE_KEY_BYTES) != 0) continue;
        EXPECT_EQ(render(changed), plain) << "byte " << byte;
    }
}

// Channels rendered together draw from one room: what one leaves, another
// may take, and together they never hold more than it had.
TEST(NoteCache, ChannelsRenderedTogetherShareOneRoom) {
    std::mt19937 random(5);
    TestSong song = randomSong(random);
    constexpr std::size_t ROOM = 200 * 1024;
    NoteCacheRoom room{ROOM};
    std::vector<ChannelRenderer> renderers;
    for (std::uint8_t channel = 0; channel < CHANNELS; ++channel) {
        renderers.push_back(makeChannelRenderer(song.header, channel, 1, &room));
    }
    for (std::uint32_t row = firstSongRow(song.header); row < endSongRow(song.header); ++row) {
        for (ChannelRenderer& renderer : renderers) renderChannelRow(renderer);
    }
    std::size_t held = 0;
    std::size_t cachingChannels = 0;
    for (const ChannelRenderer& renderer : renderers) {
        held += renderer.notes.heldBytes;
        cachingChannels += renderer.notes.notes.empty() ? 0 : 1;
    }
    EXPECT_EQ(room.freeBytes.load() + held, ROOM);
    EXPECT_GT(cachingChannels, 1u);
}

// Random numbers, and LFO 2, which follows the song time, make a note one
// that is never heard again; LFO 2 merely running unheard does not.
TEST(NoteCache, RandomWaveformsThePluckAndAHeardLfo2MakeANoteUnrepeatable) {
    struct Case {
        std::uint32_t byte;
        std::uint8_t value;
        bool again;
    };
    const Case cases[] = {
        {OSC1_WAVE, WAVE_RANDOM_SIGN, false}, {OSC2_WAVE, WAVE_NOISE, false}, {LFO1_WAVE, WAVE_WALK_TRIANGLE, false},
        {LFO2_WAVE, WAVE_NOISE, false},       {PLUCK_BLEND, 1, false},        {CUTOFF_SOURCE, MOD_LFO2, false},
        {OSC1_PITCH_SOURCE, MOD_LFO2, false}, {OSC1_WAVE, WAVE_SQUARE, true}, {LFO2_WAVE, WAVE_SILENCE, true},
        {OSC2_WAVE, 200, true},               {PLUCK_FLIP_CHANCE, 255, true}, {CUTOFF_SOURCE, MOD_LFO1, true},
    };
    for (const Case& c : cases) {
        InstrumentBytes p = neutralInstrument(WAVE_SINE);
        p[c.byte] = c.value;
        EXPECT_EQ(mayBeHeardAgain(p.data()), c.again) << "byte " << c.byte << " = " << int{c.value};
    }
}

}  // namespace
