// mivosong's errors: every kind of bad input is reported with its file and
// place, the value found and what is allowed, exits with status 2 and
// writes no output.
#include <gtest/gtest.h>

#include "tests/unit/mivosong_fixture.h"
#include "messages/shown_input.h"
#include "song/song_file.h"

namespace {

using MivosongErrors = ScratchDirectory;

std::uint32_t lineAt(const std::string& text, std::size_t at) {
    return 1 + static_cast<std::uint32_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

// A text that lacks what is recorded as a failure, but the test goes on.
std::uint32_t lineOf(const std::string& text, const std::string& what) {
    const std::size_t at = text.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    return lineAt(text, at);
}

// Skips line − 1 newlines and returns the line without its newline. On the last line, find gives
// npos, and substr then takes the rest of the text.
std::string lineText(const std::string& text, std::uint32_t line) {
    std::size_t start = 0;
    for (std::uint32_t at = 1; at < line; ++at) start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
}

// A text song with one edit. The error lies on the line of `placeLine` (the
// edited line when empty), at the column where `pointAt` begins (1 when empty).
struct TextCase {
    const char* name;
    const char* find;
    const char* replace;
    const char* placeLine;
    const char* pointAt;
    const char* message;
};

// Every case edits the same base text, so each shows one problem alone, with its exact
// file:line:column prefix.
TEST_F(MivosongErrors, TextSongPlacesEachProblem) {
    const std::string base = songText(smallSong());
    const TextCase cases[] = {
        {"format version", "mivo-song 1", "mivo-song 2", "", "2", "unknown format version 2, allowed 1"},
        {"unknown header field", "spare-byte        0", "spare-bite        0", "", "spare-bite", "unknown header field 'spare-bite'; did you mean spare-byte?"},
        {"header value too wide", "rows              4", "rows              256", "", "256", "rows: found 256, allowed 1..255"},
        {"zero rows", "rows              4", "rows              0", "", "0", "rows: found 0, allowed 1..255"},
        {"zero samples per row", "samples-per-row   600", "samples-per-row   0", "", "0",
         "samples-per-row: found 0, allowed 1..65535"},
        {"start at end", "start-order       0", "start-order       2", "", "2",
         "start-order: found 2, allowed 0..1 (below end-order)"},
        {"end past order length", "end-order         2", "end-order         3", "", "3",
         "end-order: found 3, allowed 1..2 (the order length)"},
        {"frames past the rows", "frames            4700", "frames            4801", "", "4801",
         "frames: found 4801, allowed 0..4800 (the frames the rows cover)"},
        {"channel end past channels", "channel-end       1", "channel-end       2", "", "2",
         "channel-end: found 2, allowed 0..1 (the channel count)"},
        {"unknown instrument field", "osc1-wave         7", "osc1-wav          7", "", "osc1-wav",
         "unknown instrument field 'osc1-wav'; did you mean osc1-wave?"},
        {"value past 255", "osc1-level        255", "osc1-level        256", "", "256", "found 256, allowed 0..255"},
        {"waveform past 26", "osc1-wave         7", "osc1-wave         27", "", "27",
         "channel 0, instrument osc1-wave: found 27, allowed 0..26"},
        {"modulation source past 5", "cutoff-source     0", "cutoff-source     6", "", "6",
         "channel 0, instrument cutoff-source: found 6, allowed 0..5"},
        {"order entry past the patterns", "order   0: 1 2", "order   0: 1 3", "", "3",
         "channel 0, order position 1: found 3, allowed 0..2 (0 = no pattern)"},
        {"order position label", "order   0: 1 2", "order   1: 1 2", "", "1:", "expected the order position '0:'"},
        {"too few order entries", "order   0: 1 2", "order   0: 1", "[channel 0]", "",
         "[channel 0] has 1 order entries, the order length is 2"},
        {"malformed note", "    0  A4   00", "    0  H4   00", "", "H4", "malformed note 'H4', expected a name such as C4, F#3, Bb2 or A#-1, or ---; did you mean B4?"},
        {"note past 255", "    0  A4   00", "    0  C#14 00", "", "C#14", "note C#14 is note value 256, allowed A#-8..C14 (1..255)"},
        {"malformed velocity/length", "    0  A4   00", "    0  A4   0G", "", "0G", "malformed velocity/length '0G'"},
        {"unknown effect", "osc1-level         180", "osc1-lvl           180", "", "osc1-lvl",
         "unknown effect 'osc1-lvl', expected ---, mark or an instrument field; did you mean osc1-level?"},
        {"unknown preset", "osc1-wave         7", "preset kik", "", "kik",
         "unknown preset 'kik'; did you mean kick? (mivosong presets lists them)"},
        {"preset given twice", "osc1-wave         7", "preset pad\npreset bass", "preset bass", "preset",
         "preset given twice in [channel 0] (first on line"},
        {"value past its unit's range", "osc1-level        255", "attack 9 s", "", "9",
         "attack: 9 s is out of range, allowed 0..5.898 s (seconds)"},
        {"unit of another field", "osc1-level        255", "attack 3 hz", "", "3", "attack takes a byte or a value in s, ms"},
        {"unit on a field without units", "osc1-wave         7", "osc1-wave 3 s", "", "3",
         "osc1-wave takes a byte, 0..26, and no unit"},
        {"title given twice", "rows              4", "rows 4\ntitle A\ntitle B", "title B", "title",
         "title given twice in [song]"},
        {"title without words", "rows              4", "rows 4\ntitle", "title", "title", "expected the title after title"},
        {"unknown field far from any name", "osc1-level        255", "loudness 255", "", "loudness",
         "unknown instrument field 'loudness'\n"},
        {"note far from any name", "    0  A4   00", "    0  xyz4 00", "", "xyz4", "or ---\n"},
        {"effect writes a bad waveform", "osc1-level         180", "lfo2-wave           27", "", "27",
         "channel 0, pattern 1, row 3, effect value: found 27, allowed 0..26 for lfo2-wave"},
        {"row out of order", "    3  ---", "    2  ---", "", "2", "found row 2, allowed 3..3 (rows in rising order)"},
        {"row with a missing word", "    0  A4   00", "    0  A4", "", "0", "a row has the row number and 1 to 4 notes with their velocity/length, and after four notes an effect"},
        {"unknown section", "[channel 0 pattern 2]", "[channel 0 patern 2]", "", "[channel", "unknown section"},
        {"channel that does not exist", "[channel 0 pattern 2]", "[channel 1 pattern 2]", "", "[channel",
         "found channel 1, allowed 0..0"},
        {"duplicate section", "[channel 0 pattern 2]", "[channel 0 pattern 1]", "", "[channel",
         "section [channel 0 pattern 1] appears twice (first on line"},
        {"duplicate field", "osc1-level        255", "osc1-wave         255", "", "osc1-wave",
         "osc1-wave given twice in [channel 0] (first on line"},
        {"missing header field", "rows              4", "", "[song]", "", "[song] lacks the field rows\n"},
        {"missing row length", "samples-per-row   600", "", "[song]", "",
         "[song] lacks the field samples-per-row (or a tempo such as \"tempo 128 bpm\")"},
        {"tempo beside samples-per-row", "rows              4", "rows 4\ntempo 120 bpm", "tempo 120 bpm", "120",
         "tempo and samples-per-row (line"},
        {"malformed tempo", "samples-per-row   600", "tempo fast", "", "fast", "malformed tempo 'fast'"},
        {"rows per beat without a tempo", "rows              4", "rows 4\nrows-per-beat 3", "rows-per-beat 3", "",
         "rows-per-beat needs a tempo"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = base;
        const std::size_t at = text.find(c.find);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::string(c.find).size(), c.replace);
        // An empty placeLine means the problem sits on the edited line. Otherwise, as with "preset
        // bass", the replacement spans several lines and the problem sits on a later one.
        const std::uint32_t line = *c.placeLine ? lineOf(text, c.placeLine) : lineAt(text, at);
        // The column is 1-based, so a word at the start of its line gives 1. An empty pointAt
        // places the problem at column 1.
        const std::size_t column = *c.pointAt ? lineText(text, line).find(c.pointAt) + 1 : 1;
        const std::string song = write("song.txt", text);

        const ToolRun run = runTool({"check", song});
        EXPECT_EQ(run.status, EXIT_BAD_INPUT);
        EXPECT_EQ(run.out, "");
        const std::string place = song + ":" + std::to_string(line) + ":" + std::to_string(column) + ": ";
        // A prefix test: the first message must begin with the place; the wording is checked below
        // as a substring.
        EXPECT_EQ(run.err.rfind(place, 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

// Pattern sections may be left out (their patterns are empty); a channel's
// section may not, as its order list says what the channel plays.
TEST_F(MivosongErrors, TextSongMissingChannel) {
    std::string text = songText(smallSong());
    // Erasing from "\n[channel 0]" to the end removes every channel and pattern section. The only
    // error is then placed at the [song] heading, column 1.
    text.erase(text.find("\n[channel 0]"));
    const std::string song = write("song.txt", text);
    const ToolRun run = runTool({"check", song});
    EXPECT_EQ(run.status, EXIT_BAD_INPUT);
    EXPECT_EQ(run.err, song + ":" + std::to_string(lineOf(text, "[song]")) + ":1: missing section [channel 0]\n");
}

// Every problem of a text comes out in one run, in the order of the text:
// problems of the format and values out of range alike.
TEST_F(MivosongErrors, TextSongListsEveryProblemAtOnce) {
    const std::string text =
        "mivo-song 1\n[song]\nchannels 1\norder-length 2\npatterns 1\nrows 4\ntempo 120 bpm\n"
        "[channel 0]\nosc1-wav 5\nosc1-wave 30\natack 3\norder 0: 1 9\n"
        "[channel 0 pattern 1]\n0 H4 00\n1 E4 00 G4 zz\n";
    const std::string song = write("song.txt", text);
    const ToolRun run = runTool({"check", song});
    EXPECT_EQ(run.status, EXIT_BAD_INPUT);
    // The columns are positions of the bad word. In "osc1-wave 30", the 10-character prefix puts
    // 30 at column 11. In "order 0: 1 9", the 9 is at column 12. In "1 E4 00 G4 zz", zz is at
    // column 12.
    EXPECT_EQ(run.err, song + ":9:1: unknown instrument field 'osc1-wav'; did you mean osc1-wave?\n" +
                           song + ":10:11: channel 0, instrument osc1-wave: found 30, allowed 0..26\n" +
                           song + ":11:1: unknown instrument field 'atack'; did you mean attack?\n" +
                           song + ":12:12: channel 0, order position 1: found 9, allowed 0..1 (0 = no pattern)\n" +
                           song + ":14:3: malformed note 'H4', expected a name such as C4, F#3, Bb2 or A#-1, or ---; did you mean B4?\n" +
                           song + ":15:12: malformed velocity/length 'zz', expected two hex digits or ..\n");
}

// The small song as a raw block, with the header options that describe it.
const std::vector<std::string> SMALL_SONG_OPTIONS = {
    "--channels", "2", "--order-length", "2", "--patterns", "2", "--rows", "4", "--samples-per-row", "600",
    "--end-order", "2", "--channel-end", "2",
};

// Edits are absolute byte offsets into the raw block, and the message is everything after "FILE:
// ", with no line or column.
struct BlockCase {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> edits;  // bytes to change in the two-channel block
    const char* message;                                         // after "FILE: "
};

TEST_F(MivosongErrors, BlockPlacesEachBadByte) {
    const TestSong valid = smallSong(2);
    // Channel 1 begins one channel block in. With a 151-byte block, second + INSTRUMENT_SIZE + 1
    // is the 221 that the order-entry message names.
    const std::uint32_t second = valid.header.channelBlockSize;
    const std::uint32_t patterns = INSTRUMENT_SIZE + 2;
    // commands locates pattern 1's effect-command column. As the messages read back, commands + 4
    // + 3 is pattern 1's row-3 effect value, and commands + 40 + 2 is pattern 2's row-2 effect
    // command.
    const std::uint32_t commands = patterns + COMMAND_COLUMN * 4;
    const BlockCase cases[] = {
        {"waveform", {{LFO1_WAVE, 27}}, "byte 13 (channel 0, instrument lfo1-wave): found 27, allowed 0..26"},
        {"modulation source", {{second + DAMPING_SOURCE, 6}},
         "byte 195 (channel 1, instrument damping-source): found 6, allowed 0..5"},
        {"order entry", {{second + INSTRUMENT_SIZE + 1, 3}},
         "byte 221 (channel 1, order position 1): found 3, allowed 0..2 (0 = no pattern)"},
        {"effect command", {{commands + 40 + 2, 70}},
         "byte 145 (channel 0, pattern 2, row 2, effect command): found 70, allowed 0..69 (instrument byte + 1)"},
        {"effect that sets a source past 5", {{commands + 3, CUTOFF_SOURCE + 1}, {commands + 4 + 3, 6}},
         "byte 110 (channel 0, pattern 1, row 3, effect value): found 6, allowed 0..5 for cutoff-source"},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> data = valid.data;
        for (const auto& [offset, value] : c.edits) data[offset] = value;
        const std::string song = write("song.bin", data);
        std::vector<std::string> args = {"check", song};
        // A raw block carries no header, so the options describing the small song's layout must
        // come with it.
        args.insert(args.end(), SMALL_SONG_OPTIONS.begin(), SMALL_SONG_OPTIONS.end());
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.status, EXIT_BAD_INPUT);
        EXPECT_EQ(run.err, song + ": " + c.message + "\n");
    }
}

struct HeaderCase {
    const char* name;
    std::vector<std::string> options;
    const char* message;  // after "FILE: header value "
};

TEST_F(MivosongErrors, BlockHeaderValuesThatMakeNoSong) {
    // 30795 zero bytes match the compiled-in layout's size, so the block reads without layout
    // options and the header defaults come from that layout.
    const std::string song = write("song.bin", std::vector<std::uint8_t>(30795, 0));
    // The frames limit 10584064 is 64 orders × 32 rows × 5168 frames. 4261413375 is 255 × 255 ×
    // 65535, the frames that the largest order list, rows and row length cover.
    const HeaderCase cases[] = {
        {"zero rows", {"--rows", "0"}, "rows (option --rows): found 0, allowed 1..255"},
        {"rows past 8 bits", {"--rows=256"}, "rows (option --rows): found 256, allowed 1..255"},
        {"zero samples per row", {"--samples-per-row", "0"}, "samples-per-row (option --samples-per-row): found 0, allowed 1..65535"},
        {"start at end", {"--start-order", "64"}, "start-order (option --start-order): found 64, allowed 0..63 (below end-order)"},
        {"end past order length", {"--end-order", "65"}, "end-order (option --end-order): found 65, allowed 1..64 (the order length)"},
        {"default end past a shorter order list", {"--order-length", "10"},
         "end-order (compiled-in default): found 64, allowed 1..10 (the order length)"},
        {"frames past the rows", {"--frames", "10584065"},
         "frames (option --frames): found 10584065, allowed 0..10584064 (the frames the rows cover)"},
        {"frames past 32 bits", {"--frames", "4294967296"}, "frames (option --frames): found 4294967296, allowed 0..4294967295"},
        {"sizes past 32 bits",
         {"--order-length", "255", "--end-order", "255", "--rows", "255", "--samples-per-row", "65535"},
         "samples-per-row (option --samples-per-row): the rows cover 4261413375 frames, allowed at most 268435451 (32-bit buffer and file sizes)"},
        {"channel end past channels", {"--channel-end", "16"}, "channel-end (option --channel-end): found 16, allowed 0..15 (the channel count)"},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"check", song};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.status, EXIT_BAD_INPUT);
        EXPECT_EQ(run.err, song + ": header value " + c.message + "\n");
    }

    // Independent problems are all reported at once.
    const ToolRun run = runTool({"check", song, "--rows", "0", "--end-order", "65"});
    // The two problems are independent, so both are reported, one line each, in the order of the
    // header fields.
    EXPECT_EQ(run.err, song + ": header value rows (option --rows): found 0, allowed 1..255\n" + song +
                           ": header value end-order (option --end-order): found 65, allowed 1..64 (the order length)\n");
}

// Header options on a text song: the layout stays the text's own, and a
// problem is placed at the option that set the value or at the text's line.
TEST_F(MivosongErrors, TextSongUnderHeaderOptions) {
    const std::string text = songText(smallSong());
    const std::string song = write("song.txt", text);
    // The place of the text's start-order value: its line, and the column of the first '0' on that
    // line, which is the value because the name holds no digit.
    const std::string startOrderPlace =
        std::to_string(lineOf(text, "start-order ")) + ":" +
        std::to_string(lineText(text, lineOf(text, "start-order ")).find('0') + 1);
    const HeaderCase cases[] = {
        {"layout option", {"--rows", "4"}, "option --rows applies to raw song blocks only; this song's layout comes with its own header"},
        {"start past the text's end", {"--start-order", "2"},
         "header value start-order (option --start-order): found 2, allowed 0..1 (below end-order)"},
        {"end past the order length", {"--start-order", "1", "--end-order", "3"},
         "header value end-order (option --end-order): found 3, allowed 1..2 (the order length)"},
        {"frames past the chosen rows", {"--end-order", "1", "--frames", "2401"},
         "header value frames (option --frames): found 2401, allowed 0..2400 (the frames the rows cover)"},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"check", song};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.status, EXIT_BAD_INPUT);
        EXPECT_EQ(run.err, song + ": " + c.message + "\n");
    }
    // A value that only the text gives is placed in the text.
    const ToolRun run = runTool({"check", song, "--end-order", "0"});
    // --end-order 0 leaves no start-order allowed. start-order came only from the text, so the
    // problem is placed at its value there.
    EXPECT_EQ(run.err, song + ":" + startOrderPlace + ": start-order: found 0, allowed none: end-order is 0\n");
}

// What a file is not a song: without header options, one that is neither
// text nor song file nor the compiled-in layout's block is told what would
// make it a song; under options a block of the wrong size is told the size.
std::string notASong(const std::string& path, const std::string& found) {
    // The message lists what would make the file a song and ends with its size. found is text so
    // that a case can say "more than 30795".
    return path + ": not a song file: a text song begins with the line \"mivo-song 1\", a song file of mivosong "
                  "build with \"MIVOSONG\"; a raw song block needs the header options of its layout (--channels, "
                  "--order-length, --patterns, --rows), or has the compiled-in layout's 30795 bytes. This file has " +
           found + " bytes";
}

TEST_F(MivosongErrors, BlockSizeMustMatchTheHeader) {
    // One byte short of the compiled-in layout, so without options this block is not taken for a
    // song.
    const std::string song = write("song.bin", std::vector<std::uint8_t>(30794, 0));
    const ToolRun run = runTool({"check", song});
    EXPECT_EQ(run.status, EXIT_BAD_INPUT);
    EXPECT_EQ(run.err, notASong(song, "30794") + "\n");

    // "# my song\n" and "[song]\n" are 10 + 7 = 17 bytes; there is no "mivo-song 1" line, so the
    // file is not a text song.
    const std::string text = write("notes.txt", "# my song\n[song]\n");
    EXPECT_EQ(runTool({"check", text}).err, notASong(text, "17") + "\n");

    // Once an option is given, the file is read as a block of that layout: 15 × 2053 = 30795 bytes
    // expected, against the 30794 found.
    EXPECT_EQ(runTool({"check", song, "--rows", "32"}).err,
              song + ": size of the song block: found 30794 bytes, the header describes 30795 "
                     "(15 x 2053-byte channel blocks) with --rows 32\n");
}

// The song file that build writes reads back without options, takes the
// options that choose what plays, and is refused when cut or changed.
TEST_F(MivosongErrors, SongFilesOfBuild) {
    const TestSong small = smallSong();
    const std::string text = write("song.txt", songText(small));
    // build's output must start with the 8-byte magic, dump back to the same text, and accept a
    // choosing option such as --end-order.
    ASSERT_EQ(runTool({"build", text, "-o", path("song.bin")}).status, 0);
    const std::string file = read("song.bin");
    EXPECT_EQ(file.substr(0, 8), "MIVOSONG");
    EXPECT_EQ(runTool({"dump", path("song.bin"), "--all"}).out, songText(small));
    EXPECT_EQ(runTool({"check", path("song.bin"), "--end-order", "1"}).err, "");

    std::string otherVersion = file;
    // The byte right after the magic holds the format version.
    otherVersion[8] = 2;
    // Cut to 30 bytes, the file is shorter than the 64-byte header. Dropping the last byte leaves
    // 150 of the 151 data bytes the header describes.
    const std::pair<std::string, std::string> cases[] = {
        {file.substr(0, 30), "a song file of mivosong build, cut short: its header takes 64 bytes, the file has 30"},
        {file.substr(0, file.size() - 1),
         "a song file of mivosong build whose header describes 151 bytes of song data; it holds 150 (the file is cut "
         "short or was changed)"},
        {otherVersion, "a song file of format version 2; this mivo reads version 1"},
    };
    for (const auto& [bytes, message] : cases) {
        const std::string bad = write("bad.bin", bytes);
        EXPECT_EQ(runTool({"check", bad}).err, bad + ": " + message + "\n");
    }
    EXPECT_EQ(runTool({"check", path("song.bin"), "--rows", "4"}).err,
              path("song.bin") + ": option --rows applies to raw song blocks only; this song's layout comes with its own header\n");
}

// Inputs that no song can be: each ends at once with one line, whatever
// its size, and is not read beyond what tells that it is too large.
TEST_F(MivosongErrors, InputsLargerThanAnySong) {
    const std::string sparse = write("sparse.bin", "");
    // resize_file gives a 1 GiB file without any data written to it. The message must come from
    // its size alone.
    std::filesystem::resize_file(sparse, std::uint64_t{1} << 30);
    const std::string text = write("long.txt", "mivo-song 1\n");
    std::filesystem::resize_file(text, MAX_SONG_TEXT_SIZE + 1);
    const std::string block = write("song.bin", std::vector<std::uint8_t>(30795, 0));
    // /dev/zero never ends, so the size can only be reported as more than the largest block. The
    // last case asks for 255 × 673 = 171615 bytes.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"check", sparse}, notASong(sparse, "1073741824")},
        {{"check", "/dev/zero"}, notASong("/dev/zero", "more than 30795")},
        {{"check", text}, text + ": 67108865 bytes, more than the 67108864 bytes a text song may have"},
        {{"check", block, "--channels", "255", "--rows=9"},
         block + ": size of the song block: found 30795 bytes, the header describes 171615 (255 x 673-byte "
                 "channel blocks) with --channels 255 --rows 9"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(args[1]);
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.status, EXIT_BAD_INPUT);
        EXPECT_EQ(run.err, message + "\n");
    }
}

// dump writes no text that check would refuse to read.
TEST_F(MivosongErrors, DumpRefusesATextTooLargeToRead) {
    // 255 channels, each with 69 + 255 + 255 × 160 bytes. dump must refuse before writing, since
    // the listing afterwards holds only big.bin.
    const std::string block = write("big.bin", std::vector<std::uint8_t>(255 * (69 + 255 + 255 * 160), 0));
    const ToolRun run = runTool({"dump", block, "--channels", "255", "--order-length", "255", "--patterns", "255",
                                 "--rows", "16", "--all", "-o", path("big.txt")});
    EXPECT_EQ(run.status, EXIT_BAD_INPUT);
    EXPECT_EQ(run.err, block + ": as text this song takes 80208697 bytes, more than the 67108864 bytes a text song "
                               "may have; keep it as a raw block\n");
    EXPECT_EQ(listing(), std::vector<std::string>{"big.bin"});
}

// A few bytes of header must not make the parser set up a song of a
// hundred megabytes before it finds that the sections are not there.
TEST_F(MivosongErrors, TextSongHeaderLargerThanItsText) {
    // The header now claims 255 channels, 255 patterns and 255 rows while the sections are erased.
    // The claimed block is 255 × (69 + 2 + 255 × 255 × 10) = 165831855 bytes.
    std::string text = songText(smallSong());
    for (const auto& [field, value] : {std::pair{"channels          1", "channels 255"}, {"patterns          2", "patterns 255"},
                                       {"rows              4", "rows 255"}}) {
        text.replace(text.find(field), std::string(field).size(), value);
    }
    text.erase(text.find("\n[channel 0]"));
    const std::string song = write("song.txt", text);
    const ToolRun run = runTool({"check", song});
    EXPECT_EQ(run.status, EXIT_BAD_INPUT);
    // Column 10 is the value in "channels 255", whose 9-character prefix comes first.
    EXPECT_EQ(run.err, song + ":" + std::to_string(lineOf(text, "channels 255")) +
                           ":10: 255 channels of 255 patterns make a block of 165831855 bytes; past 16777216 bytes every "
                           "section must be written, and their headings alone take 1368330 bytes; the whole text has " +
                           std::to_string(text.size()) + "\n");
}

// Words and arguments quoted in messages come out escaped and cut short.
TEST_F(MivosongErrors, EchoedInputIsEscapedAndCut) {
    const std::string base = songText(smallSong());
    const std::string longWord(10'000'000, 'x');
    // The first word needs its explicit length 13 because it holds a NUL. Control bytes, non-ASCII
    // bytes and backslash come out as \xHH, and a long word is cut to SHOWN_INPUT_LENGTH
    // characters followed by "...".
    const std::pair<std::string, std::string> cases[] = {
        {std::string("osc1\x1b[2J\0wave", 13), "unknown instrument field 'osc1\\x1B[2J\\x00wave'"},
        {"f\xc3\xa9" "e\\", "unknown instrument field 'f\\xC3\\xA9e\\x5C'"},
        {longWord, "unknown instrument field '" + std::string(SHOWN_INPUT_LENGTH, 'x') + "...'"},
    };
    for (const auto& [word, message] : cases) {
        SCOPED_TRACE(message);
        std::string text = base;
        // 9 is the length of "osc1-wave", the first occurrence of which is replaced.
        text.replace(text.find("osc1-wave"), 9, word);
        const std::string song = write("song.txt", text);
        const ToolRun run = runTool({"check", song});
        EXPECT_EQ(run.status, EXIT_BAD_INPUT);
        EXPECT_EQ(run.err, song + ":" + std::to_string(lineOf(text, word)) + ":1: " + message + "\n");
    }
    // The command name itself is echoed escaped: ESC and BEL become \x1B and \x07.
    EXPECT_EQ(runTool({"\x1b]0;x\a"}).err, "mivosong: unknown command '\\x1B]0;x\\x07' (see mivosong --help)\n");
}

// The build reads the compiled-in song with loadTextSongFile: a text song
// or nothing, so that a raw block is not taken for one under a guessed header.
TEST_F(MivosongErrors, TheBuildReadsOnlyTextSongs) {
    const TestSong small = smallSong();
    // The text song must load to exactly the bytes the small song holds.
    EXPECT_EQ(loadTextSongFile(write("song.txt", songText(small))).data, small.data);

    const std::string block = write("song.bin", small.data);
    // Only SongFileError is caught; any other exception leaves the test as a failure.
    try {
        loadTextSongFile(block);
        ADD_FAILURE() << "a raw block was read as a text song";
    } catch (const SongFileError& error) {
        EXPECT_EQ(error.messages, std::vector<std::string>{block + ": not a text song: it must begin with the line \"mivo-song 1\""});
    }
}

TEST_F(MivosongErrors, ManyProblemsAreSummedUp) {
    std::vector<std::uint8_t> data(30795, 0);
    // Each of the 15 channel blocks of 2053 bytes gets two bad waveform bytes, 30 problems in all.
    for (std::uint32_t channel = 0; channel < 15; ++channel) data[channel * 2053 + OSC1_WAVE] = data[channel * 2053 + OSC2_WAVE] = 99;
    const std::string song = write("song.bin", data);
    const ToolRun run = runTool({"check", song});
    EXPECT_EQ(run.status, EXIT_BAD_INPUT);
    // 21 lines: 20 problems are shown and one summary line covers the other 10.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 21);
    EXPECT_NE(run.err.find(song + ": and 10 more problems\n"), std::string::npos);
}

TEST_F(MivosongErrors, FilesThatCannotBeReadOrWritten) {
    const std::string song = write("song.txt", songText(smallSong()));
    // Each case fails before creating anything, so the scratch folder still holds only song.txt.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"check", path("absent.bin")}, "mivosong: cannot read " + path("absent.bin") + ": No such file or directory\n"},
        {{"check", dir.string()}, "mivosong: cannot read " + dir.string() + ": Is a directory\n"},
        {{"dump", song, "-o", path("no/such/dir.txt")},
         "mivosong: cannot write " + path("no/such/dir.txt") + ": the folder " + path("no/such/") + " does not exist\n"},
        {{"build", song, "-o", path("no/such/dir.bin")},
         "mivosong: cannot write " + path("no/such/dir.bin") + ": the folder " + path("no/such/") + " does not exist\n"},
        {{"render", song, "-o", path("no/such/dir.wav")},
         "mivosong: cannot write " + path("no/such/dir.wav") + ": the folder " + path("no/such/") + " does not exist\n"},
        {{"render", song, "-o", dir.string()}, "mivosong: cannot write " + dir.string() + ": it is a folder\n"},
        {{"build", song, "-o", song}, "mivosong: cannot write " + song + ": it is the input file\n"},
        {{"render", song, "-o", path("out.wav"), "--stems", song},
         "mivosong: cannot create " + song + ": Not a directory\n"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(args[0] + " " + args.back());
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.status, EXIT_BAD_INPUT);
        EXPECT_EQ(run.err, message);
        EXPECT_EQ(listing(), std::vector<std::string>{"song.txt"});
    }
}

// A file name reaches the terminal escaped, and whole however long, in
// every message that names it.
TEST_F(MivosongErrors, FileNamesAreEscapedWhole) {
    // The name holds an escape sequence, BEL and byte 0xFF, then SHOWN_INPUT_LENGTH characters.
    // The expected text keeps all of them, unlike an echoed word, which would be cut.
    const std::string hostile = "\x1b]0;title\x07-\xff-" + std::string(SHOWN_INPUT_LENGTH, 'n');
    const std::string shown = "\\x1B]0;title\\x07-\\xFF-" + std::string(SHOWN_INPUT_LENGTH, 'n');
    const std::string song = write(hostile + ".txt", songText(smallSong()));
    const std::string badSong = write(hostile + "-bad.txt", "mivo-song 1\n");
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"check", path(hostile + ".bin")}, "mivosong: cannot read " + path(shown + ".bin") + ": No such file or directory\n"},
        {{"check", badSong}, path(shown + "-bad.txt") + ":1:1: missing section [song]\n"},
        {{"render", song, "-o", path(hostile + "/out.wav")},
         "mivosong: cannot write " + path(shown + "/out.wav") + ": the folder " + path(shown + "/") + " does not exist\n"},
        {{"render", song, "-o", path(hostile + ".aac")},
         "mivosong: cannot tell the format of " + path(shown + ".aac") +
             " from its extension; the formats are wav, flac, ogg, mp3 (end the name in one of them, or give --format)"
             " (see mivosong render --help)\n"},
        {{"render", song, "-o", path("out.wav"), "--stems", song},
         "mivosong: cannot create " + path(shown + ".txt") + ": Not a directory\n"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(args[0] + " " + args.back());
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.status, EXIT_BAD_INPUT);
        EXPECT_EQ(run.err, message);
    }
}

TEST_F(MivosongErrors, BadInputWritesNoOutput) {
    std::string text = songText(smallSong());
    // 19 characters cover "osc1-wave" and its padded value. 99 is past the waveform range, so
    // every command refuses the song.
    text.replace(text.find("osc1-wave         7"), 19, "osc1-wave         99");
    const std::string song = write("song.txt", text);
    write("kept.txt", "an earlier file");
    // dump -o names the existing kept.txt: bad input must leave it untouched, not truncated.
    const std::vector<std::string> commands[] = {
        {"dump", song, "-o", path("kept.txt")},
        {"build", song, "-o", path("out.bin")},
        {"render", song, "-o", path("out.wav"), "--stems", path("stems")},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0]);
        EXPECT_EQ(runTool(args).status, EXIT_BAD_INPUT);
        EXPECT_EQ(listing(), (std::vector<std::string>{"kept.txt", "song.txt"}));
        EXPECT_EQ(read("kept.txt"), "an earlier file");
    }
}

TEST_F(MivosongErrors, CommandLine) {
    const std::string song = write("song.txt", songText(smallSong()));
    // Each message is matched as a substring, so a case may pin only the start of a longer line
    // such as the usage text.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "Usage: mivosong COMMAND"},
        {{"play", song}, "mivosong: unknown command 'play' (see mivosong --help)"},
        {{"check", song, "--foo"}, "mivosong: unknown option --foo for check (see mivosong check --help)"},
        {{"check", song, "-o", "x"}, "mivosong: unknown option -o for check"},
        {{"build", song, "-o", "x", "--rows", "4"}, "mivosong: unknown option --rows for build"},
        {{"dump", song, "--stems", "x"}, "mivosong: unknown option --stems for dump"},
        {{"check"}, "mivosong: check needs a song file"},
        {{"build", song}, "mivosong: build needs -o SONG"},
        {{"dump", song, "-o"}, "mivosong: -o needs a value"},
        {{"check", song, song}, "mivosong: unexpected argument"},
        {{"check", song, "--rows", "4x"}, "mivosong: --rows: '4x' is not a whole number"},
        {{"check", song, "--rows", "-4"}, "mivosong: --rows: '-4' is not a whole number"},
        {{"check", song, "--rows", "18446744073709551616"}, "mivosong: --rows: '18446744073709551616' is too large"},
        {{"check", song, "--rows", "4", "--rows=5"}, "mivosong: --rows given twice"},
        {{"render", song, "-o", "out.aac"},
         "mivosong: cannot tell the format of out.aac from its extension; the formats are wav, flac, ogg, mp3"},
        {{"render", song, "--format", "aac"}, "mivosong: --format: unknown format 'aac'; the formats are wav, flac, ogg, mp3"},
        {{"render", song, "--stem-format", "f16"}, "mivosong: --stem-format: unknown format 'f16'; the formats are f32, f64"},
        {{"render", song, "--stems", "-"}, "mivosong: --stems needs a folder; standard output cannot hold stems"},
        {{"dump", song, "--format", "flac"}, "mivosong: unknown option --format for dump"},
        {{"help", "play"}, "mivosong: unknown command 'play'; the commands are check, dump, build, render"},
        {{"help", "check", "dump"}, "mivosong: help takes one command at most"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(message);
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.status, EXIT_BAD_INPUT);
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        // An error never writes to standard output.
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(MivosongErrors, HelpGoesToStandardOutput) {
    // Every way of asking for help exits 0 and writes usage to standard output only.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"check", "--help"}, {"dump", "-h"}, {"build", "--help"}, {"render", "--help"},
             {"help"}, {"help", "render"}, {"help", "--all"}}) {
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out.rfind("Usage: mivosong ", 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
    }
    // A command's help is the same however it is asked for.
    EXPECT_EQ(runTool({"help", "render"}).out, runTool({"render", "--help"}).out);
    // Both version flags print a line that begins with the program's name.
    for (const char* version : {"--version", "-V"}) EXPECT_EQ(runTool({version}).out.rfind("mivosong ", 0), 0u) << version;
}

}  // namespace
