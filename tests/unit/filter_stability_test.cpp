// Filters that can go unstable: which instruments check warns about, and
// what mivosong does with such a song.
#include "song/filter_stability.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "output/wav.h"
#include "tests/unit/mivosong_fixture.h"

namespace {

// One case for WhenTheDampingCanFallBelowZero: bytes go straight into channel 0's instrument,
// effects become effect commands, and warning is text that the single expected warning must
// contain. An empty warning means the check must report nothing.
struct FilterCase {
    const char* name;
    std::vector<std::pair<InstrumentByte, std::uint8_t>> bytes;  // set in the instrument
    std::vector<std::pair<InstrumentByte, std::uint8_t>> effects;  // written by effect commands
    const char* warning;  // "" for none
};

// The small song's channel 0 with a low-pass filter and the case's bytes.
std::vector<SongWarning> warningsFor(const FilterCase& c) {
    // Each case starts from a fresh small song, so no edit from one case carries into the next.
    TestSong song = smallSong();
    std::uint8_t* instrument = song.instrument(0);
    // The low-pass mode is written before the case's bytes, so a case can still replace it. One
    // case sets FILTER_DRIVE_AFTER; another sets 0 so the filter stays off until an effect command
    // turns it on.
    instrument[FILTER_MODE] = FILTER_LOW_PASS;
    for (const auto& [byte, value] : c.bytes) instrument[byte] = value;
    std::uint32_t row = 0;
    // Effects go to channel 0, pattern 2, one per row from row 0. Each command byte is the
    // instrument byte + 1, the same encoding the block check reports as "instrument byte + 1".
    for (const auto& [byte, value] : c.effects) song.command(0, 2, row++, static_cast<std::uint8_t>(byte + 1), value);
    // Only the header and a pointer into song.data are passed. song lives until the return, so the
    // pointer stays valid for the whole call.
    return findUnstableFilters(song.header, song.data.data());
}

TEST(FilterStability, WhenTheDampingCanFallBelowZero) {
    const FilterCase cases[] = {
        {"damped", {{RESONANCE, 254}}, {}, ""},
        {"undamped: the filter rings but does not grow", {{RESONANCE, 255}}, {}, ""},
        {"depth pulls a fixed offset down", {{RESONANCE, 255}, {DAMPING_DEPTH, 0}}, {},
         "resonance 255, damping-source 0 and damping-depth 0 bring its damping down to -1"},
        {"no filter output: nothing is heard", {{RESONANCE, 255}, {DAMPING_DEPTH, 0}, {FILTER_MODE, FILTER_DRIVE_AFTER}}, {}, ""},
        {"envelope - 1 only lifts a negative depth", {{RESONANCE, 200}, {DAMPING_SOURCE, MOD_ENVELOPE_MINUS_ONE}, {DAMPING_DEPTH, 0}}, {}, ""},
        {"the envelope pulls it down", {{RESONANCE, 200}, {DAMPING_SOURCE, MOD_ENVELOPE}, {DAMPING_DEPTH, 0}}, {},
         "resonance 200, damping-source 3 and damping-depth 0 bring its damping down to -0.784"},
        {"a sine LFO reaches exactly 0", {{DAMPING_SOURCE, MOD_LFO1}, {LFO1_WAVE, WAVE_SINE}, {DAMPING_DEPTH, 0}}, {}, ""},
        {"a triangle LFO reaches -5 at negative phases", {{DAMPING_SOURCE, MOD_LFO2}, {LFO2_WAVE, WAVE_TRIANGLE}, {DAMPING_DEPTH, 0}}, {},
         "resonance 0, damping-source 4 and damping-depth 0 bring its damping down to -4"},
        {"an effect command raises the resonance", {{DAMPING_DEPTH, 0}}, {{RESONANCE, 255}},
         "resonance 255, damping-source 0 and damping-depth 0 bring its damping down to -1"},
        {"an effect command switches the LFO's waveform", {{DAMPING_SOURCE, MOD_LFO1}, {DAMPING_DEPTH, 0}}, {{LFO1_WAVE, WAVE_SAW}},
         "resonance 0, damping-source 2 and damping-depth 0 bring its damping down to -2"},
        {"an effect command turns the filter on", {{RESONANCE, 255}, {DAMPING_DEPTH, 0}, {FILTER_MODE, 0}}, {{FILTER_MODE, FILTER_BAND_PASS}},
         "resonance 255"},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<SongWarning> warnings = warningsFor(c);
        // The streamed message is evaluated only when the expectation fails, which means warnings
        // is not empty, so front() is never read from an empty vector.
        if (*c.warning == '\0') {
            EXPECT_TRUE(warnings.empty()) << warnings.front().message;
            continue;
        }
        // On a wrong count, ASSERT_EQ returns from the whole test, so later cases do not run and
        // warnings[0] below is never read out of range.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].channel, 0u);
        // A substring match: the last case pins only "resonance 255", while the others pin the
        // whole clause down to the damping value.
        EXPECT_NE(warnings[0].message.find(c.warning), std::string::npos) << warnings[0].message;
    }
}

using UnstableFilterSong = ScratchDirectory;

// The song of the report: a low-pass filter that blows up within the note.
// check warns and succeeds; render succeeds with defined samples (under the
// sanitizers, the conversion of NaN to 16 bits was undefined).
TEST_F(UnstableFilterSong, CheckWarnsAndRenderStaysDefined) {
    // Resonance 255 with depth 0 is the same pair as the static case that brings the damping down
    // to -1, so the full warning text below is known.
    TestSong blownUp = smallSong();
    std::uint8_t* instrument = blownUp.instrument(0);
    instrument[FILTER_MODE] = FILTER_LOW_PASS;
    instrument[CUTOFF_KEY] = 200;
    instrument[RESONANCE] = 255;
    instrument[DAMPING_DEPTH] = 0;
    const std::string text = songText(blownUp);
    const std::string song = write("song.txt", text);
    const std::string resonance = "resonance         255";
    // The warning points at line:column of the resonance value. The line is 1 + the newlines
    // before that field. The column is 19 because the name "resonance" plus nine spaces pads the
    // field to 18 characters.
    const std::string warning = song + ":" + std::to_string(1 + std::count(text.begin(), text.begin() + text.find(resonance), '\n')) +
                                ":19: warning: channel 0: the filter can go unstable: resonance 255, damping-source 0 and "
                                "damping-depth 0 bring its damping down to -1; below 0 it grows without bound\n";

    const ToolRun check = runTool({"check", song});
    // A warning alone does not fail check: it exits 0 with exactly this text on standard error.
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.err, warning);

    const ToolRun render = runTool({"render", song, "-o", path("out.wav"), "--stems", path("stems")});
    EXPECT_EQ(render.status, 0);
    // The lost channel's full-scale samples are warned of after it.
    EXPECT_EQ(render.err.rfind(warning, 0), 0u) << render.err;
    EXPECT_NE(render.err.find(path("out.wav") + ": warning: "), std::string::npos) << render.err;
    // The only channel's stem is the mix: where it is NaN, the WAV is silent.
    const std::string wav = read("out.wav");
    const std::string stem = read("stems/channel-00.wav");
    // The sizes fix the sample formats: 2 bytes per interleaved sample in the mix, 8 (one double)
    // per sample in the stem. songSamples is twice the frame count.
    ASSERT_EQ(wav.size(), WAV_HEADER_SIZE + blownUp.header.songSamples * 2);
    ASSERT_EQ(stem.size(), WAV_FLOAT_HEADER_SIZE + blownUp.header.songSamples * 8);
    std::uint32_t nan = 0;
    for (std::uint32_t k = 0; k < blownUp.header.songSamples; ++k) {
        double mixed = 0.0;
        // memcpy reads the double out of the string's bytes without relying on their alignment.
        std::memcpy(&mixed, stem.data() + WAV_FLOAT_HEADER_SIZE + 8 * k, 8);
        if (!std::isnan(mixed)) continue;
        ++nan;
        // The OR of the two bytes is 0 only when both are 0, that is, when the 16-bit sample is
        // silence.
        EXPECT_EQ(wav[WAV_HEADER_SIZE + 2 * k] | wav[WAV_HEADER_SIZE + 2 * k + 1], 0) << k;
    }
    // Without at least one NaN sample, the loop above would have checked nothing.
    EXPECT_GT(nan, 0u);
}

}  // namespace
