// Presets and the song template: the library reads, its presets never
// change, each sounds without clipping, a channel starts from one and
// overrides it, and the template that `mivosong new` writes plays.
#include "song/presets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "assets/song_asset.h"
#include "render/renderer.h"
#include "song/song_text.h"
#include "tests/unit/mivosong_fixture.h"

namespace {

// FNV-1a over a preset's 69 bytes.
std::uint64_t digestOf(const InstrumentBlock& bytes) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const std::uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001b3u;
    return hash;
}

// A released preset keeps its bytes: a change to presets.txt or to the
// default instrument that moves any of them fails here. A new preset adds
// its row.
TEST(Presets, ReleasedPresetsKeepTheirBytes) {
    const std::pair<const char*, std::uint64_t> released[] = {
        {"kick", 0xa14c8fafbe1235b2u},
        {"pad", 0xe34593c4fc83433bu},
        {"hat", 0x83e0d2c278f7d916u},
        {"bass", 0x709589fcd444fb07u},
        {"snare", 0x6b3a9c831d02381cu},
        {"hook", 0xe9e58138f2db6d49u},
        {"bell", 0xbecc5507cc55c168u},
        {"stab", 0x829af1a69850ea2au},
        {"lead", 0x1bc2d24730f9ec77u},
        {"shaker", 0xa674da2512c1adeau},
        {"arp", 0xe7ac80d207521870u},
        {"pluck", 0x787a1507b0d21eceu},
        {"gated-lead", 0x142724d706beda1cu},
        {"strings", 0xe2bd8f75c4827cd4u},
        {"chord-pluck", 0x6e874360cc57647fu},
        {"sine", 0xbcec135a7effdb53u},
    };
    ASSERT_EQ(presets().size(), std::size(released));
    for (std::size_t index = 0; index < std::size(released); ++index) {
        const auto& [name, digest] = released[index];
        EXPECT_EQ(presets()[index].name, name);
        EXPECT_EQ(digestOf(presets()[index].bytes), digest) << name;
    }
}

// The first fifteen presets are the compiled-in song's instruments as its
// channels begin, and the last is the default instrument.
TEST(Presets, StartFromTheCompiledInSong) {
    const SongHeader song = compiledInSongHeader();
    for (std::uint32_t channel = 0; channel < song.channelCount; ++channel) {
        const std::uint8_t* block = SONG_ASSET + channelBlockOffset(song, channel);
        EXPECT_TRUE(std::equal(block, block + INSTRUMENT_SIZE, presets()[channel].bytes.begin())) << presets()[channel].name;
    }
    EXPECT_EQ(presetNamed("sine")->bytes, defaultInstrument());
}

TEST(Presets, MalformedLibrariesAreRefused) {
    const std::pair<const char*, const char*> cases[] = {
        {"[preset a]\n", "line 1: expected \"mivo-presets 1\""},
        {"mivo-presets 1\nattack 3\n", "line 2: expected a heading [preset NAME]"},
        {"mivo-presets 1\n[preset a]\ndescription x\n[preset a]\n", "line 4: preset a appears twice"},
        {"mivo-presets 1\n[preset a]\ndescription x\natack 3\n", "line 4: expected an instrument field and its value"},
        {"mivo-presets 1\n[preset a]\ndescription x\nosc1-wave 27\n", "line 4: malformed value for osc1-wave"},
        {"mivo-presets 1\n[preset a]\n", "preset a has no description"},
    };
    for (const auto& [text, message] : cases) {
        try {
            parsePresets(text);
            ADD_FAILURE() << text;
        } catch (const PresetLibraryError& error) {
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
    }
}

// Every preset plays a low and a high note at velocity step 4, in the
// compiled-in song's tempo: no sample of the mastered output reaches full scale.
TEST(Presets, NoPresetReachesFullScale) {
    constexpr std::uint8_t MODERATE_VELOCITY = 0x40;
    for (const Preset& preset : presets()) {
        SCOPED_TRACE(preset.name);
        TestSong song(1, 5, 8, 5168, 1);
        std::copy(preset.bytes.begin(), preset.bytes.end(), song.instrument(0));
        song.order(0, 0, 1);
        song.note(0, 1, 0, 0, 123, MODERATE_VELOCITY);
        song.note(0, 1, 4, 0, 147, MODERATE_VELOCITY);
        const RendererHandle renderer = makeRenderer(song.header, song.data.data(), RenderSettings{});
        std::vector<std::int16_t> samples(2 * 4096);
        std::int32_t peak = 0;
        while (const std::uint32_t frames = renderFrames(*renderer, samples.data(), 4096)) {
            for (std::uint32_t at = 0; at < 2 * frames; ++at) peak = std::max(peak, std::abs(std::int32_t{samples[at]}));
        }
        EXPECT_GT(peak, 0);
        EXPECT_LT(peak, 32767);
    }
}

TEST(Presets, AChannelStartsFromAPresetAndOverridesIt) {
    const std::string head = "mivo-song 1\n[song]\nchannels 1\norder-length 1\npatterns 0\nrows 1\ntempo 120\n[channel 0]\n";
    for (const std::string& lines : {std::string("preset pad\nchannel-gain 40\n"), std::string("channel-gain 40\npreset pad\n")}) {
        const TextSong song = parseSongText(head + lines + "order 0: 0\n");
        InstrumentBlock expected = presetNamed("pad")->bytes;
        expected[CHANNEL_GAIN] = 40;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), song.data.begin())) << lines;
    }
}

using SongTemplate = ScratchDirectory;

// The template checks clean, stays short, and every one of its channels sounds.
TEST_F(SongTemplate, WritesAShortSongInWhichEveryChannelSounds) {
    const ToolRun run = runTool({"new", "-o", path("song.txt")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string text = read("song.txt");
    EXPECT_LT(std::count(text.begin(), text.end(), '\n'), 60);
    EXPECT_EQ(runTool({"check", path("song.txt")}).err, "");
    EXPECT_EQ(runTool({"new"}).out, text);
    write("song.txt", "mine");
    const ToolRun again = runTool({"new", "-o", path("song.txt")});
    EXPECT_EQ(again.status, EXIT_BAD_INPUT);
    EXPECT_EQ(again.err, "mivosong: " + path("song.txt") +
                             " exists already; new writes only a new file (give another name, or remove it)\n");
    EXPECT_EQ(read("song.txt"), "mine");

    const TextSong song = parseSongText(text);
    const SongHeader header = songHeaderFrom(song.header);
    const RendererHandle renderer = makeRenderer(header, song.data.data(), RenderSettings{});
    std::vector<double> peaks(header.channelCount, 0.0);
    setChannelFramesSink(*renderer, [&peaks](std::uint8_t channel, const double* samples, std::uint32_t frames) {
        for (std::uint32_t at = 0; at < 2 * frames; ++at) peaks[channel] = std::max(peaks[channel], std::abs(samples[at]));
    });
    std::vector<std::int16_t> samples(2 * 4096);
    while (renderFrames(*renderer, samples.data(), 4096) != 0) {
    }
    for (std::uint32_t channel = 0; channel < header.channelCount; ++channel) EXPECT_GT(peaks[channel], 0.01) << channel;
}

}  // namespace
