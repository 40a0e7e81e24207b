// Text songs: note names, the exact round trip block -> text -> block over
// random valid songs, the descriptions written beside instrument values, and
// the freedoms a hand-written text has.
#include "song/song_text.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "assets/song_asset.h"
#include "tests/unit/song_fixture.h"
#include "song/instrument_text.h"
#include "song/song_check.h"

namespace {

TEST(NoteNames, ReferencePitches) {
    // Notes step by semitone, twelve to an octave. 144 is A4 and 156 is A5; 75 is C-1 and 87 is
    // C0. Octaves below zero are written with '-', from A#-8 for note 1 up to C14 for note 255.
    const std::pair<std::uint8_t, const char*> cases[] = {
        {1, "A#-8"}, {2, "B-8"}, {3, "C-7"}, {74, "B-2"}, {75, "C-1"}, {87, "C0"},   {120, "A2"},
        {135, "C4"}, {141, "F#4"}, {144, "A4"}, {145, "A#4"}, {156, "A5"}, {254, "B13"}, {255, "C14"},
    };
    for (const auto& [note, name] : cases) {
        EXPECT_EQ(noteName(note), name) << int{note};
        EXPECT_EQ(noteValueOfName(name), note) << name;
    }
}

TEST(NoteNames, EveryNoteHasOneNameThatReadsBack) {
    // All 255 nonzero values are covered. Value 0 is left out because it names no note: "A-8"
    // reads as 0 only to report a name below the range.
    for (int note = 1; note <= 255; ++note) {
        EXPECT_EQ(noteValueOfName(noteName(static_cast<std::uint8_t>(note))), note);
    }
}

// Lower case and flats read too, sharps and flats across B and C included;
// noteName keeps to one spelling.
TEST(NoteNames, OtherSpellings) {
    // A spelling may cross an octave line: Cb4 reads as B3 and B#3 as C4, so the octave noteName
    // writes follows the pitch, not the letter.
    const std::pair<const char*, const char*> cases[] = {
        {"a4", "A4"}, {"c#4", "C#4"}, {"Bb3", "A#3"}, {"bb3", "A#3"}, {"eb-1", "D#-1"},
        {"Db4", "C#4"}, {"E#4", "F4"}, {"Cb4", "B3"}, {"B#3", "C4"}, {"Fb2", "E2"},
    };
    for (const auto& [spelling, name] : cases) {
        const auto value = noteValueOfName(spelling);
        ASSERT_TRUE(value) << spelling;
        EXPECT_EQ(noteName(static_cast<std::uint8_t>(*value)), name) << spelling;
    }
}

TEST(NoteNames, MalformedAndOutOfRange) {
    // The rejected inputs include a letter with no octave, a double or mixed accidental, "C-0", a
    // leading zero, "C100", trailing text, and an accidental with no letter. All of them give
    // nullopt rather than an out-of-range value.
    for (const char* name : {"", "H4", "C", "C#", "Cbb4", "C#b4", "C-0", "C04", "C100", "C4x", "#4", "b", "C--1"}) {
        EXPECT_EQ(noteValueOfName(name), std::nullopt) << name;
    }
    // Well-formed names beyond the notes: the parser reports them with the range.
    EXPECT_EQ(noteValueOfName("A-8"), 0);
    // A-8 (one below A#-8 = 1) reads as 0, and C#14 (one above C14 = 255) reads as 256. The result
    // is wider than a byte, so values past either end are reported as they are, not wrapped.
    EXPECT_EQ(noteValueOfName("C#14"), 256);
}

// ---- Round trip ---------------------------------------------------------------

std::uint64_t pick(std::mt19937& random, std::uint64_t low, std::uint64_t high) {
    // uniform_int_distribution includes both bounds, so pick(random, 0, 3) can return 3.
    return std::uniform_int_distribution<std::uint64_t>(low, high)(random);
}

// A header that makes a song, sometimes at the edges of the field ranges.
HeaderValues randomHeader(std::mt19937& random) {
    HeaderValues values{};
    // Zero channels and zero patterns can both be drawn, so empty channel and pattern areas are
    // covered.
    values[HEADER_CHANNELS] = pick(random, 0, 3);
    values[HEADER_ORDER_LENGTH] = pick(random, 1, 12);
    values[HEADER_PATTERNS] = pick(random, 0, 4);
    values[HEADER_SPARE_BYTE] = pick(random, 0, 255);
    // One draw in ten sets rows to 255, the largest byte value; the rest lie in 1..24.
    values[HEADER_ROWS] = pick(random, 0, 9) == 0 ? 255 : pick(random, 1, 24);
    values[HEADER_SAMPLES_PER_ROW] = pick(random, 1, 65535);
    // The start lies in 0..orderLength-1 and the end in start+1..orderLength, so the selection is
    // never empty. For example, an order length of 1 forces start 0 and end 1.
    values[HEADER_START_ORDER] = pick(random, 0, values[HEADER_ORDER_LENGTH] - 1);
    values[HEADER_END_ORDER] = pick(random, values[HEADER_START_ORDER] + 1, values[HEADER_ORDER_LENGTH]);
    // firstChannel ranges over the whole byte, while channelEnd stays at most channelCount.
    values[HEADER_FIRST_CHANNEL] = pick(random, 0, 255);
    values[HEADER_CHANNEL_END] = pick(random, 0, values[HEADER_CHANNELS]);
    // frames is drawn no larger than the rows in values can cover.
    values[HEADER_FRAMES] = pick(random, 0, framesCoveredByRows(values));
    return values;
}

// Random bytes, bent into range where the song needs them in range.
std::vector<std::uint8_t> randomValidData(std::mt19937& random, const SongHeader& song) {
    std::vector<std::uint8_t> data(song.songDataSize);
    // Every byte starts random. The loops below reduce only the bytes whose values must stay in
    // range; note and velocity-length cells keep any value from 0 to 255.
    for (auto& byte : data) byte = static_cast<std::uint8_t>(pick(random, 0, 255));
    for (std::uint32_t channel = 0; channel < song.channelCount; ++channel) {
        std::uint8_t* block = data.data() + channel * song.channelBlockSize;
        // Each instrument byte is reduced modulo limit + 1, so it stays in 0..limit. For example,
        // with a limit of 5, 200 becomes 200 % 6 = 2. limit + 1 is computed in int, so a limit of
        // 255 leaves the byte unchanged.
        for (std::uint32_t offset = 0; offset < INSTRUMENT_SIZE; ++offset) block[offset] %= INSTRUMENT_BYTES[offset].limit + 1;
        for (std::uint32_t position = 0; position < song.orderLength; ++position) {
            // Order entries fall in 0..patternsPerChannel. With zero patterns, every entry becomes
            // 0.
            block[INSTRUMENT_SIZE + position] %= song.patternsPerChannel + 1;
        }
        for (std::uint32_t pattern = 1; pattern <= song.patternsPerChannel; ++pattern) {
            for (std::uint32_t row = 0; row < song.rowsPerPattern; ++row) {
                std::uint8_t& command = block[patternOffset(song, pattern, COMMAND_COLUMN, row)];
                std::uint8_t& value = block[patternOffset(song, pattern, COMMAND_VALUE_COLUMN, row)];
                // Command bytes fall in 0..HIGHEST_EFFECT_COMMAND. A command c other than the mark
                // sets instrument byte c - 1, so its value is reduced to that byte's limit.
                command %= HIGHEST_EFFECT_COMMAND + 1;
                if (command != 0 && command != MARK_COMMAND) value %= INSTRUMENT_BYTES[command - 1u].limit + 1;
            }
        }
    }
    return data;
}

void expectRoundTrip(const SongHeader& song, const std::vector<std::uint8_t>& data) {
    // The song must first pass checkSongData with no findings. ASSERT ends this call at the first
    // song that fails, before any text is made.
    ASSERT_EQ(checkSongData(song, data.data(), data.size(), 1).count, 0u);
    // The round trip is checked three ways: the header values and data bytes read back equal, and
    // formatting the parsed song reproduces the same text character for character.
    const std::string text = formatSongText(song, data.data());
    const TextSong parsed = parseSongText(text);
    EXPECT_EQ(parsed.header, headerValuesOf(song));
    EXPECT_EQ(parsed.data, data);
    EXPECT_EQ(formatSongText(songHeaderFrom(parsed.header), parsed.data.data()), text);
    // The CHANGES form leaves out what equals the defaults, yet it must still read back to the
    // same header and bytes.
    const TextSong changes = parseSongText(formatSongText(song, data.data(), TextDetail::CHANGES));
    EXPECT_EQ(changes.header, headerValuesOf(song));
    EXPECT_EQ(changes.data, data);
}

TEST(SongTextRoundTrip, RandomValidSongs) {
    // A fixed seed makes every run draw the same 200 songs, so any failure can be repeated.
    std::mt19937 random(20261211);
    for (int song = 0; song < 200; ++song) {
        const SongHeader header = songHeaderFrom(randomHeader(random));
        SCOPED_TRACE("song " + std::to_string(song));
        expectRoundTrip(header, randomValidData(random, header));
    }
}

TEST(SongTextRoundTrip, CompiledInLayoutWithRandomBytes) {
    std::mt19937 random(7);
    // This uses the asset's header layout but fills it with random bytes, not the asset's own.
    const SongHeader header = compiledInSongHeader();
    expectRoundTrip(header, randomValidData(random, header));
}

// Each waveform's name stands beside its number in the text, tells it from
// every other waveform, and the number reads back.
TEST(SongTextRoundTrip, WaveformNamesBesideTheirNumbers) {
    // The song has one channel, one order, one row of 100 frames and zero patterns, so only the
    // instrument and order bytes are written. Channel 0's block starts at data offset 0.
    TestSong song(1, 1, 1, 100, 0);
    std::set<std::string> names;
    for (std::uint32_t wave = 0; wave < WAVEFORM_COUNT; ++wave) {
        const std::string name = WAVEFORMS[wave].name;
        SCOPED_TRACE(name);
        EXPECT_TRUE(names.insert(name).second) << "a second waveform named so";
        song.instrument(0)[LFO1_WAVE] = static_cast<std::uint8_t>(wave);
        const std::string text = formatSongText(song.header, song.data.data());
        // The leading newline and the trailing space make the search match only the line that
        // starts the lfo1-wave field.
        const std::size_t line = text.find("\nlfo1-wave ");
        ASSERT_NE(line, std::string::npos);
        const std::string shown = text.substr(line + 1, text.find('\n', line + 1) - line - 1);
        // The name is what follows the first "  # " on that line.
        EXPECT_EQ(shown.substr(shown.find("  # ") + 4), name) << shown;
        // Because channel 0 starts at offset 0, LFO1_WAVE is also the byte's offset in the parsed
        // data.
        EXPECT_EQ(parseSongText(text).data[LFO1_WAVE], wave);
    }
}

// ---- Descriptions of instrument values ------------------------------------------

// The comments of `mivosong dump` say what the engine makes of a value: one
// case per way of decoding, and the cases where the engine's own rounding
// shows (integer steps, single-precision rates).
TEST(InstrumentDescriptions, FollowTheEnginesDecoding) {
    struct Case {
        std::uint32_t offset;
        std::uint8_t value;
        std::uint16_t samplesPerRow;
        const char* text;
    };
    // release 60 decodes like attack 60 in the units test below: (2 x 60)^2 = 14400 frames, and
    // 14400 / 5168 = 2.79 rows. Echo distance 1 is half a row; at 601 frames a row that is 300.5
    // frames, which becomes 300, shown as 300 / 601 = 0.499168 rows. The mark position's first
    // byte describes all four bytes, so the next byte's description is empty.
    const Case cases[] = {
        {OSC1_WAVE, 7, 5168, "sine"},
        {LFO2_WAVE, 26, 5168, "additive 26"},
        {CUTOFF_SOURCE, 3, 5168, "envelope"},
        {OSC1_LEVEL, 255, 5168, "level 1.000"},
        {OSC1_PITCH_DEPTH, 230, 5168, "+38 semitones per unit of the source"},
        {OSC2_COARSE, 116, 5168, "-12 semitones"},
        {OSC2_FINE, 51, 5168, "+1 cents"},
        {ATTACK_LENGTH, 0, 5168, "attack skipped"},
        {RELEASE_LENGTH, 60, 5168, "release 0.327 s (2.79 rows)"},
        {ARPEGGIO, 0xC7, 5168, "0, 12, 7 semitones"},
        {ARPEGGIO_SPEED, 1, 5168, "a step every 2 rows"},
        {ARPEGGIO_SPEED, 7, 5168, "a step every 0.0311533 rows"},  // 20672 >> 7 = 161 samples
        {ARPEGGIO_SPEED, 15, 5168, "never steps"},
        {CUTOFF_DEPTH, 152, 5168, "+1 octaves per unit of the source"},
        {LFO1_RATE, 0, 5168, "1 cycle per 256 rows"},
        {LFO1_RATE, 8, 5168, "1 cycles per row"},  // a hair below 1 in single precision
        {PAN_RATE, 10, 5168, "4 cycles per row"},
        {LFO2_RATE, 31, 5168, "runs backwards (the rate's sign bit)"},
        {FILTER_MODE, 17, 5168, "high-pass, drive after"},
        {RESONANCE, 51, 5168, "damping 0.800"},
        {DRIVE, 8, 5168, "drive gain 3.2"},
        {CHANNEL_GAIN, 64, 5168, "gain 0.250"},
        {PAN_DEPTH, 192, 5168, "auto-pan depth +0.500"},
        {ECHO_GAIN, 0, 5168, "echo off"},
        {ECHO_DISTANCE, 3, 5168, "1.5 rows"},
        {ECHO_DISTANCE, 1, 601, "0.499168 rows"},  // rounded down to whole frames
        {REVERB_WET, 55, 5168, "reverb level 0.0144"},
        {REVERB_SIZE, 6, 5168, "tap time scale 310.1"},
        {COMBINE_MODE, 9, 5168, "oscillator 2 off"},
        {LFO1_LIMIT, 4, 5168, "runs 1/4 cycle, then holds"},
        {OSC1_SHAPE_OFFSET, 0, 5168, "shape exponent -10"},
        {OSC1_SHAPE_DEPTH, 128, 5168, "no modulation"},
        {OSC1_AMP_DEPTH, 0, 5168, "depth -1"},
        {DAMPING_DEPTH, 192, 5168, "depth +0.5"},
        {STRUM, 51, 5168, "each column 0.1 rows after the previous"},
        {PLUCK_BLEND, 0, 5168, "no plucked string"},
        {PLUCK_FLIP_CHANCE, 51, 5168, "sign flip chance 0.200"},
        {50, 9, 5168, "not read"},
        {MARK_POSITION, 0, 5168, "bytes 65..68: the last mark's frame, little-endian"},
        {MARK_POSITION + 1, 0, 5168, ""},
    };
    for (const Case& c : cases) {
        // A failure names the byte and its value.
        EXPECT_EQ(describeInstrumentByte(c.offset, c.value, c.samplesPerRow), c.text)
            << INSTRUMENT_BYTES[c.offset].name << " " << int{c.value};
    }
}

// ---- Hand-written text ----------------------------------------------------------

std::string instrumentLines(const std::string& overrides) {
    // A field counts as given when its name followed by a space occurs anywhere in overrides.
    // Every field not given is written as "name 0" ahead of the overrides.
    std::string text;
    for (const InstrumentByteInfo& byte : INSTRUMENT_BYTES) {
        if (overrides.find(std::string(byte.name) + " ") == std::string::npos) text += std::string(byte.name) + " 0\n";
    }
    return text + overrides;
}

TEST(SongTextParse, HandWrittenFreedoms) {
    const std::string text =
        "mivo-song 1\n"
        "# fields in any order, sections after [song] too; blank lines, tabs, comments\n"
        "[song]  # the header\n"
        "frames 800\nchannels 1\norder-length 3\npatterns 1\nspare-byte 0\nrows 4\n"
        "samples-per-row 100\nstart-order 0\nend-order 2\nfirst-channel 0\nchannel-end 1\n"
        "[ channel 0 pattern 1 ]\n"
        "\t2  C#4 3a  --- ..  --- 07  A#-8 00  mark 9   # rows 0, 1 and 3 left out\n"
        "[channel 0]\n" +
        instrumentLines("osc1-wave 7\nlfo2-wave 26\ndamping-source 5\n") +
        "order 0: 1\norder 1: 0 1\n";
    const TextSong song = parseSongText(text);
    const SongHeader header = songHeaderFrom(song.header);
    // The size is 69 + 3 + 40: the instrument bytes, the 3 order entries of order-length 3, and
    // one pattern of 4 rows by 10 columns.
    ASSERT_EQ(song.data.size(), 69u + 3 + 40);
    EXPECT_EQ(song.data[OSC1_WAVE], 7);
    EXPECT_EQ(song.data[LFO2_WAVE], 26);
    EXPECT_EQ(song.data[DAMPING_SOURCE], 5);
    // "order 0: 1" and "order 1: 0 1" fill positions 0, 1 and 2. Each line names its first
    // position and lists the entries from there on.
    EXPECT_EQ((std::vector<std::uint8_t>(song.data.begin() + 69, song.data.begin() + 72)), (std::vector<std::uint8_t>{1, 0, 1}));

    // A pattern is stored column by column, with a cell at column x rowsPerPattern + row. Row 2 of
    // column c is therefore pattern[c x 4 + 2].
    const std::uint8_t* pattern = song.data.data() + 72;
    // Notes go to columns 0..3 and each note's velocity-length to 4 + its column. So C#4 3a, ---
    // .., --- 07 and A#-8 00 fill columns 0 and 4, 1 and 5, 2 and 6, 3 and 7. C#4 is 136, one
    // above C4 = 135, and a "---" note may still carry a velocity-length.
    const std::pair<std::uint32_t, std::uint8_t> row2[] = {
        {0, 136}, {1, 0}, {2, 0}, {3, 1}, {4, 0x3A}, {5, 0}, {6, 0x07}, {7, 0}, {8, MARK_COMMAND}, {9, 9},
    };
    for (const auto& [column, value] : row2) EXPECT_EQ(pattern[column * 4 + 2], value) << "column " << column;
    // Rows 0, 1 and 3 are missing from the text, so every cell in them must be zero.
    for (std::uint32_t column = 0; column < PATTERN_COLUMNS; ++column) {
        EXPECT_EQ(pattern[column * 4 + 0] | pattern[column * 4 + 1] | pattern[column * 4 + 3], 0) << "column " << column;
    }
    EXPECT_EQ(header.songDataSize, song.data.size());
    // Where each byte came from, for error messages: the note on line 16.
    EXPECT_EQ(song.dataPlaces.of(72 + 2).line, 16u);
    EXPECT_EQ(song.dataPlaces.of(72 + 2).column, 5u);
}

// Every instrument field, at the value it takes when left out unless
// `overrides` gives it.
std::string everyFieldAtDefault(const std::string& overrides) {
    // These are the values the parser gives to fields that are left out. Any field not listed here
    // defaults to 0, which is what instrumentLines writes for it.
    const char* defaults[] = {
        "osc1-wave 7", "osc1-level 255", "osc1-pitch-depth 128", "osc2-coarse 128", "osc2-fine 50",
        "osc2-pitch-depth 128", "attack 4", "decay 20", "sustain-level 160", "sustain 30", "release 30",
        "cutoff-depth 128", "channel-gain 64", "pan-depth 128", "osc1-shape-offset 128", "osc2-shape-offset 128",
        "osc1-shape-depth 128", "osc1-amp-depth 128", "osc2-shape-depth 128", "damping-depth 128",
    };
    std::string given = overrides;
    for (const std::string line : defaults) {
        // A default is dropped when overrides already names that field, matched by the name and
        // the space that follows it.
        if (overrides.find(line.substr(0, line.find(' ') + 1)) == std::string::npos) given += line + "\n";
    }
    return instrumentLines(given);
}

// Each short form reads to the same bytes as the form that writes out
// everything: defaults of the header and the instrument, left-out pattern
// sections and note columns, tempo, flats and lower case.
TEST(SongTextParse, ShortFormsReadLikeTheirFullForms) {
    // frames 41344 = 2 orders x 4 rows x 5168 frames a row, the whole selection. The other fields
    // the short header omits take the values written here.
    const std::string fullHeader =
        "mivo-song 1\n[song]\nchannels 1\norder-length 2\npatterns 2\nspare-byte 0\nrows 4\n"
        "samples-per-row 5168\nstart-order 0\nend-order 2\nfirst-channel 0\nchannel-end 1\nframes 41344\n";
    const std::string shortHeader = "mivo-song 1\n[song]\nchannels 1\norder-length 2\npatterns 2\nrows 4\n";
    const std::string defaults = everyFieldAtDefault("");
    const std::string emptyPattern2 = "[channel 0 pattern 2]\n";
    const std::string fullRow = "0 C4 00 --- .. --- .. --- .. --- 0\n";
    struct Case {
        const char* name;
        std::string full;
        std::string shortForm;
    };
    // At 128 bpm and four rows a beat, a row is 44100 x 60 / 512 = 5167.97 frames, so 5168. At
    // 170.67 bpm and three rows a beat, it is 44100 x 60 / 512.01, which is also 5168.
    const Case cases[] = {
        {"header fields that follow from the others", fullHeader + "[channel 0]\n" + defaults + "order 0: 1 2\n",
         shortHeader + "samples-per-row 5168\n[channel 0]\norder 0: 1 2\n"},
        {"tempo at four rows a beat", fullHeader + "[channel 0]\n" + defaults + "order 0: 1 2\n",
         shortHeader + "tempo 128 bpm\n[channel 0]\norder 0: 1 2\n"},
        {"tempo at three rows a beat", fullHeader + "[channel 0]\n" + defaults + "order 0: 1 2\n",
         shortHeader + "tempo 170.67 bpm\nrows-per-beat 3\n[channel 0]\norder 0: 1 2\n"},
        {"instrument fields given", fullHeader + "[channel 0]\n" + everyFieldAtDefault("osc1-wave 5\nreverb-wet 40\n") + "order 0: 1 2\n",
         shortHeader + "tempo 128 bpm\n[channel 0]\nreverb-wet 40\nosc1-wave 5\norder 0: 1 2\n"},
        {"short rows and left-out patterns",
         fullHeader + "[channel 0]\n" + defaults + "order 0: 1 2\n[channel 0 pattern 1]\n" + fullRow +
             "2 --- .. E4 0A --- .. --- .. --- 0\n" + emptyPattern2,
         shortHeader + "tempo 128 bpm\n[channel 0]\norder 0: 1 2\n[channel 0 pattern 1]\n0 C4 00\n2 --- .. E4 0A\n"},
        {"flats and lower case", fullHeader + "[channel 0]\n" + defaults + "order 0: 1 2\n[channel 0 pattern 1]\n" +
             "0 A#3 00 C#4 00 --- .. --- .. --- 0\n" + emptyPattern2,
         shortHeader + "tempo 128 bpm\n[channel 0]\norder 0: 1 2\n[channel 0 pattern 1]\n0 Bb3 00 c#4 00\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TextSong full = parseSongText(c.full);
        const TextSong shortForm = parseSongText(c.shortForm);
        EXPECT_EQ(shortForm.header, full.header);
        EXPECT_EQ(shortForm.data, full.data);
    }
}

// A value in a unit becomes the byte the engine decodes nearest to it, at
// the song's tempo (5168 frames a row) where rates and distances count rows.
TEST(SongTextParse, UnitsRoundToTheNearestByte) {
    struct Case {
        const char* line;
        std::uint32_t offset;
        std::uint8_t byte;
    };
    // The percentages scale 255: 0.6 x 255 = 153 and 0.4 x 255 = 102. Signed values count from a
    // middle byte: pan-depth -50% is 128 - 64 = 64, osc2-coarse -12 st is 128 - 12 = 116, and
    // osc2-fine 8 cents is 50 + 8 = 58.
    const Case cases[] = {
        {"attack 0.33 s", ATTACK_LENGTH, 60},         // (2 x 60)^2 = 14400 samples, 0.327 s
        {"release 100 ms", RELEASE_LENGTH, 33},       // 4356 samples, 98.8 ms
        {"decay 5.9 s", DECAY_LENGTH, 255},           // the longest, 5.898 s
        {"sustain-level 60%", SUSTAIN_LEVEL, 153},
        {"reverb-wet 40 %", REVERB_WET, 102},         // of the greatest level, 255
        {"echo-gain 0 %", ECHO_GAIN, 0},
        {"pan-depth -50 %", PAN_DEPTH, 64},
        {"cutoff-key 12 st", CUTOFF_KEY, 12},
        {"osc2-coarse -12 st", OSC2_COARSE, 116},
        {"osc2-fine 8 cents", OSC2_FINE, 58},
        {"channel-gain -6 db", CHANNEL_GAIN, 91},     // (91 / 128)^2 = -5.96 dB
        {"pan-rate 0.5 hz", PAN_RATE, 4},             // 1/16 cycle a row, 0.533 Hz
        {"lfo1-rate 2 hz", LFO1_RATE, 6},             // 1/4 cycle a row, 2.13 Hz
        {"echo-distance 1.5 rows", ECHO_DISTANCE, 3},
    };
    for (const Case& c : cases) {
        // Each line goes into a one-channel song with no patterns at 128 bpm, so row-based units
        // count 5168 frames a row. Only the byte at the case's offset is checked.
        const TextSong song = parseSongText(
            "mivo-song 1\n[song]\nchannels 1\norder-length 1\npatterns 0\nrows 4\ntempo 128 bpm\n[channel 0]\n" +
            std::string(c.line) + "\norder 0: 0\n");
        EXPECT_EQ(song.data[c.offset], c.byte) << c.line;
    }
}

// The writer's comments come back from dump: above the line they stood
// above (or where it would stand when dump leaves it out), beside headings,
// rows and values that dump does not describe; dump's own are not doubled.
TEST(SongTextComments, SurviveADump) {
    const std::string text =
        "mivo-song 1\n"
        "# My song\n"
        "[song]\nchannels 1  # one is enough\norder-length 1\npatterns 1\nrows 4\n"
        "# a slow one\ntempo 60 bpm\n"
        "[channel 0]  # the only voice\n"
        "# left at its default\nosc1-wave 7\n"
        "attack 9  # my own words\n"
        "order 0: 1\n"
        "[channel 0 pattern 1]\n"
        "# the tune\n2 C4 00  # middle C\n"
        "# the end\n";
    const TextSong song = parseSongText(text);
    // Passing the parse's tags and comments back lets the formatter put the writer's comments
    // where they stood.
    const std::string dumped =
        formatSongText(songHeaderFrom(song.header), song.data.data(), TextDetail::CHANGES, song.tags, song.comments);
    // osc1-wave 7 equals its default, so CHANGES leaves the line out, yet the comment above it
    // stays. tempo 60 bpm is written as samples-per-row 11025. attack 9 gets dump's own
    // description, (2 x 9)^2 = 324 frames = 0.0294 rows, in place of "my own words".
    const std::string expected =
        "mivo-song 1\n"
        "# A song for mivo (see docs/song-format.md); text from a '#' that begins a word is a comment.\n"
        "# Notes: C4 is middle C, A4 = 440 Hz (note value 144); vl = velocity step (0 loudest .. F silent)\n"
        "# and length index (0 = envelope, 1..F = 1 2 3 4 6 8 10 12 16 20 24 28 32 40 48 rows), in hex.\n"
        "# Fields, rows and patterns left out take their defaults (mivosong dump --all writes them all).\n"
        "\n"
        "# My song\n"
        "[song]\n"
        "channels          1  # one is enough\n"
        "order-length      1\n"
        "patterns          1           # patterns per channel\n"
        "rows              4           # rows per pattern\n"
        "# a slow one\n"
        "samples-per-row   11025       # frames per row, 250.0 ms\n"
        "\n"
        "[channel 0]  # the only voice\n"
        "# left at its default\n"
        "attack            9           # attack 0.00735 s (0.0294 rows)\n"
        "order   0: 1\n"
        "\n"
        "[channel 0 pattern 1]\n"
        "# row  note vl   note vl   note vl   note vl   effect             value\n"
        "# the tune\n"
        "    2  C4   00  # middle C\n"
        "# the end\n";
    EXPECT_EQ(dumped, expected);
    // Parsing the dump and dumping it again must reproduce the dump exactly. The opening lines and
    // descriptions dump adds must not come back twice.
    const TextSong again = parseSongText(dumped);
    EXPECT_EQ(formatSongText(songHeaderFrom(again.header), again.data.data(), TextDetail::CHANGES, again.tags,
                             again.comments),
              dumped);
}

}  // namespace
