// mivosong render: the same WAV as the renderer gives, and stems that
// hold each channel's own output: as float WAV files that another reader
// (sox) understands, and that summed and mastered give the render's samples.
// The other formats: FLAC that decodes to the very samples, Ogg Vorbis and
// MP3 that sound like them, whole on standard output too; and standard
// output.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "output/wav.h"
#include "render/renderer.h"
#include "song/binary_song.h"
#include "tests/unit/mivosong_fixture.h"

namespace {

using MivosongRender = ScratchDirectory;

std::uint32_t readLittleEndian(const std::string& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

// What our own walk over a stem's RIFF chunks finds.
struct StemFormat {
    std::uint32_t formatCode = 0, channels = 0, sampleRate = 0, byteRate = 0, blockAlign = 0, bits = 0;
    std::uint32_t factFrames = 0;
    std::size_t dataOffset = 0;
    std::uint32_t dataSize = 0;
};

StemFormat walkRiff(const std::string& file) {
    StemFormat format;
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    EXPECT_EQ(readLittleEndian(file, 4, 4), file.size() - 8);
    EXPECT_EQ(file.substr(8, 4), "WAVE");
    for (std::size_t at = 12; at + 8 <= file.size();) {
        const std::string id = file.substr(at, 4);
        const std::uint32_t size = readLittleEndian(file, at + 4, 4);
        const std::size_t body = at + 8;
        if (id == "fmt ") {
            format.formatCode = readLittleEndian(file, body, 2);
            format.channels = readLittleEndian(file, body + 2, 2);
            format.sampleRate = readLittleEndian(file, body + 4, 4);
            format.byteRate = readLittleEndian(file, body + 8, 4);
            format.blockAlign = readLittleEndian(file, body + 12, 2);
            format.bits = readLittleEndian(file, body + 14, 2);
        } else if (id == "fact") {
            format.factFrames = readLittleEndian(file, body, 4);
        } else if (id == "data") {
            format.dataOffset = body;
            format.dataSize = size;
        }
        at = body + size + (size & 1);
    }
    return format;
}

// One line of `sox --i` output for a file, e.g. soxInfo("-e", path).
std::string soxInfo(const char* what, const std::string& path) {
    const std::string command = std::string("sox --i ") + what + " '" + path + "' 2>&1";
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    char chunk[256];
    while (pipe && std::fgets(chunk, sizeof chunk, pipe.get())) output += chunk;
    if (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

// The renderer's own render of the song as a WAV file: what `mivo` would write for it.
std::string rendererWav(const TestSong& song) {
    const RendererHandle renderer = makeRenderer(song.header, song.data.data(), RenderSettings{});
    std::string image;
    const WavWriter wav{WavFormat::PCM16, [&image](const void* bytes, std::size_t size) {
                            image.append(static_cast<const char*>(bytes), size);
                        }};
    writeWavStart(wav, selectionFrames(*renderer));
    std::vector<std::int16_t> samples(2 * 1000);
    while (const std::uint32_t frames = renderFrames(*renderer, samples.data(), 1000)) {
        writeWavFrames(wav, samples.data(), frames);
    }
    return image;
}

// The stems summed in channel order and run through the master bus as the driver does.
std::string masteredStems(const std::vector<std::string>& stems, const SongHeader& song) {
    std::vector<double> mix(song.songSamples, 0.0);
    for (const std::string& stem : stems) {
        const StemFormat format = walkRiff(stem);
        std::vector<double> samples(song.songSamples);
        std::memcpy(samples.data(), stem.data() + format.dataOffset, samples.size() * sizeof(double));
        for (std::size_t k = 0; k < mix.size(); ++k) mix[k] += samples[k];
    }
    const std::vector<std::uint8_t> bytes = masteredInOnePass(mix, song);
    return {bytes.begin(), bytes.end()};
}

TEST_F(MivosongRender, WavAndStemsOfASmallSong) {
    for (std::uint8_t channels : {1, 2}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        const TestSong song = smallSong(channels);
        const std::string text = write("song.txt", songText(song));
        const ToolRun run = runTool({"render", text, "-o", path("out.wav"), "--stems", path("stems")});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "");
        // Two sines at full channel gain clip, and are told to.
        EXPECT_EQ(run.err.find(path("out.wav") + ": warning: "), run.err.empty() ? std::string::npos : 0u) << run.err;

        const std::string wav = read("out.wav");
        const std::uint32_t frames = song.header.songFrames;
        ASSERT_EQ(wav.size(), WAV_HEADER_SIZE + 4u * frames);
        EXPECT_EQ(wav, rendererWav(song));

        std::vector<std::string> stems;
        for (std::uint32_t channel = 0; channel < channels; ++channel) {
            const std::string name = "stems/channel-0" + std::to_string(channel) + ".wav";
            stems.push_back(read(name));
            const StemFormat format = walkRiff(stems.back());
            EXPECT_EQ(format.formatCode, 3u);
            EXPECT_EQ(format.channels, 2u);
            EXPECT_EQ(format.sampleRate, 44100u);
            EXPECT_EQ(format.byteRate, 44100u * 16);
            EXPECT_EQ(format.blockAlign, 16u);
            EXPECT_EQ(format.bits, 64u);
            EXPECT_EQ(format.factFrames, frames);
            EXPECT_EQ(format.dataSize, 16u * frames);
            EXPECT_EQ(format.dataOffset + format.dataSize, stems.back().size());

            EXPECT_EQ(soxInfo("-t", path(name)), "wav");
            EXPECT_EQ(soxInfo("-e", path(name)), "Floating Point PCM");
            EXPECT_EQ(soxInfo("-b", path(name)), "64");
            EXPECT_EQ(soxInfo("-c", path(name)), "2");
            EXPECT_EQ(soxInfo("-r", path(name)), "44100");
            EXPECT_EQ(soxInfo("-s", path(name)), std::to_string(frames));
        }
        EXPECT_EQ(masteredStems(stems, song.header), wav);
        EXPECT_NE(wav.find_first_not_of('\0', WAV_HEADER_SIZE), std::string::npos) << "the song is silent";
        std::filesystem::remove_all(path("stems"));
    }
}

TEST_F(MivosongRender, RawBlockWithHeaderOptionsRendersTheChosenChannels) {
    const TestSong song = smallSong(2);
    const std::string block = write("song.bin", song.data);
    const ToolRun run = runTool({"render", block, "-o", path("out.wav"), "--stems", path("stems"), "--channels", "2",
                                 "--order-length", "2", "--patterns", "2", "--rows", "4", "--samples-per-row", "600",
                                 "--end-order", "2", "--first-channel", "1", "--channel-end", "2"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(listing(), (std::vector<std::string>{"out.wav", "song.bin", "stems", "stems/channel-01.wav"}));
    // --frames defaults to the frames the rows cover: 2 orders x 4 rows x 600.
    EXPECT_EQ(read("out.wav").size(), WAV_HEADER_SIZE + 4u * 4800);
}

// Header options choose the same part of a text song as of its raw block,
// in render and in dump alike.
TEST_F(MivosongRender, TextSongUnderHeaderOptionsMatchesItsBlock) {
    const TestSong song = smallSong(2);
    const std::string text = write("song.txt", songText(song));
    const std::string block = write("song.bin", song.data);
    // The header that the text gives, as options for the block.
    const std::vector<std::string> textHeader = {"--channels", "2", "--order-length",    "2",   "--patterns",  "2",
                                                 "--rows",     "4", "--samples-per-row", "600", "--end-order", "2",
                                                 "--channel-end", "2"};
    const std::vector<std::vector<std::string>> selections = {
        {"--start-order", "1"},
        {"--end-order", "1", "--first-channel", "1"},
        {"--samples-per-row", "300", "--channel-end", "1"},
    };
    for (const std::vector<std::string>& selection : selections) {
        SCOPED_TRACE(selection[0] + " " + selection[1]);
        std::vector<std::string> fromText = {"render", text, "-o", path("text.wav")};
        fromText.insert(fromText.end(), selection.begin(), selection.end());
        std::vector<std::string> fromBlock = {"render", block, "-o", path("block.wav")};
        for (std::size_t at = 0; at < textHeader.size(); at += 2) {
            if (std::find(selection.begin(), selection.end(), textHeader[at]) == selection.end()) {
                fromBlock.insert(fromBlock.end(), {textHeader[at], textHeader[at + 1]});
            }
        }
        fromBlock.insert(fromBlock.end(), selection.begin(), selection.end());
        ASSERT_EQ(runTool(fromText).status, 0);
        ASSERT_EQ(runTool(fromBlock).status, 0);
        const std::string wav = read("text.wav");
        EXPECT_TRUE(wav == read("block.wav"));
        EXPECT_TRUE(wav != rendererWav(song));

        // dump writes the chosen header: its text renders the same part on its own.
        std::vector<std::string> dump = {"dump", text, "-o", path("chosen.txt")};
        dump.insert(dump.end(), selection.begin(), selection.end());
        ASSERT_EQ(runTool(dump).status, 0);
        ASSERT_EQ(runTool({"render", path("chosen.txt"), "-o", path("chosen.wav")}).status, 0);
        EXPECT_TRUE(read("chosen.wav") == wav);
    }
}

// The bar counts every row and is fitted to the terminal's width (here
// COLUMNS, as standard error is no terminal in a test): it shrinks, then
// goes, then the text is cut, and no redraw reaches the last column.
TEST_F(MivosongRender, ProgressBarCountsEveryRowAndFitsTheWidth) {
    const std::string text = write("song.txt", songText(smallSong(2)));
    struct Case {
        const char* columns;
        const char* lastLine;  // how the last redraw begins
        bool wholeText;        // it ends with the speed
    };
    const Case cases[] = {
        {"200", "[##############################] 100%  row 8/8  0:00  0:00 left  ", true},
        {"60", "[#", true},  // a shorter bar: the speed's digits decide how short
        {"20", "100%  row 8/8  0:00", false},
    };
    for (const Case& c : cases) {
        ::setenv("COLUMNS", c.columns, 1);
        std::ostringstream progress;
        const ToolRun run = runTool({"render", text, "-o", path("out.wav")}, &progress);
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::string> lines;
        std::istringstream redraws(progress.str());
        for (std::string line; std::getline(redraws, line, '\r');) {
            if (line.empty()) continue;
            lines.push_back(line.substr(0, line.find("\x1b[K")));
            EXPECT_LT(lines.back().size(), std::stoul(c.columns)) << lines.back();
        }
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind(c.lastLine, 0), 0u) << c.columns << " columns: " << lines.back();
        EXPECT_EQ(lines.back().ends_with("x real time"), c.wholeText)
            << lines.back();
    }
    ::unsetenv("COLUMNS");
}

// After the render the terminal shows the output's peak; samples that
// reached full scale are warned of, on the terminal or else on standard error.
TEST_F(MivosongRender, ReportsThePeakAndWarnsOfClipping) {
    const std::string quiet = write("quiet.txt", songText(smallSong()));
    const std::string loud = write("loud.txt",
                                   "mivo-song 1\n[song]\nchannels 1\norder-length 5\npatterns 1\nrows 4\ntempo 120\n"
                                   "[channel 0]\nosc1-wave 4\nchannel-gain 12 db\norder 0: 1 0 0 0 0\n"
                                   "[channel 0 pattern 1]\n0 C4 00 E4 00 G4 00 C5 00\n");
    std::ostringstream progress;
    ASSERT_EQ(runTool({"render", quiet, "-o", path("quiet.wav")}, &progress).status, 0);
    EXPECT_NE(progress.str().find("\npeak -"), std::string::npos) << progress.str();
    EXPECT_NE(progress.str().find(" dBFS, no sample at full scale\n"), std::string::npos) << progress.str();

    const ToolRun offTerminal = runTool({"render", loud, "-o", path("loud.wav")});
    ASSERT_EQ(offTerminal.status, 0);
    EXPECT_NE(offTerminal.err.find(" samples reached full scale and were clipped"), std::string::npos) << offTerminal.err;
    std::ostringstream shown;
    const ToolRun onTerminal = runTool({"render", loud, "-o", path("loud.wav")}, &shown);
    EXPECT_EQ(onTerminal.err, "");
    EXPECT_NE(shown.str().find("peak 0.0 dBFS, "), std::string::npos) << shown.str();
    EXPECT_NE(shown.str().find("\n" + path("loud.wav") + ": warning: "), std::string::npos) << shown.str();
}

}  // namespace

namespace {

// The 16-bit samples of a WAV file, as our own RIFF walk finds them.
std::vector<std::int16_t> wavSamples(const std::string& file) {
    const StemFormat format = walkRiff(file);
    std::vector<std::int16_t> samples(format.dataSize / sizeof(std::int16_t));
    std::memcpy(samples.data(), file.data() + format.dataOffset, samples.size() * sizeof(std::int16_t));
    return samples;
}

// Decodes a compressed file through libsndfile, whose decoders (libvorbis,
// mpg123) are not the encoders that wrote it.
std::vector<std::int16_t> decodedSamples(const std::string& path, SF_INFO& info) {
    info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return {};
    std::vector<std::int16_t> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_short(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

double correlation(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k) {
        ab += static_cast<double>(a[k]) * b[k];
        aa += static_cast<double>(a[k]) * a[k];
        bb += static_cast<double>(b[k]) * b[k];
    }
    return ab / std::sqrt(aa * bb);
}

TEST_F(MivosongRender, StandardOutputGetsTheWholeFile) {
    const TestSong song = smallSong();
    const std::string text = write("song.txt", songText(song));
    const struct {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"render", text, "-o", "-"}, rendererWav(song)},
        {{"build", text, "-o", "-", "--raw"}, std::string(song.data.begin(), song.data.end())},
        {{"build", text, "-o", "-"}, binarySongBytes(song.header, song.data.data(), {})},
        {{"dump", text, "-o", "-"}, formatSongText(song.header, song.data.data(), TextDetail::CHANGES)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const ToolRun run = runTool(c.args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.expected);
        EXPECT_EQ(listing(), std::vector<std::string>{"song.txt"});
    }
}

TEST_F(MivosongRender, FlacHoldsExactlyTheWavSamples) {
    const std::string text = write("song.txt", songText(smallSong()));
    // By extension (in any case) and by --format, whatever the name says.
    for (const std::vector<std::string>& output : {std::vector<std::string>{"-o", path("out.flac")},
                                                    {"-o", path("OUT.FLAC")},
                                                    {"-o", path("out.flac"), "--format", "flac"},
                                                    {"-o", path("out.flac.tmp"), "--format", "flac"}}) {
        SCOPED_TRACE(output[1]);
        std::vector<std::string> args{"render", text, "-o", path("out.wav")};
        ASSERT_EQ(runTool(args).status, 0);
        args.resize(2);
        args.insert(args.end(), output.begin(), output.end());
        const ToolRun run = runTool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read(output[1].substr(dir.string().size() + 1)).substr(0, 4), "fLaC");

        const std::string command = "flac -d -s -f -o '" + path("decoded.wav") + "' '" + output[1] + "' 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_EQ(wavSamples(read("decoded.wav")), wavSamples(read("out.wav")));
        std::filesystem::remove(output[1]);
    }
}

TEST_F(MivosongRender, LossyFilesSoundLikeTheSong) {
    const std::string text = write("song.txt", songText(smallSong(1, 5512)));
    ASSERT_EQ(runTool({"render", text, "-o", path("out.wav")}).status, 0);
    const std::vector<std::int16_t> wav = wavSamples(read("out.wav"));
    for (const char* name : {"out.ogg", "out.mp3"}) {
        SCOPED_TRACE(name);
        const ToolRun run = runTool({"render", text, "-o", path(name)});
        ASSERT_EQ(run.status, 0) << run.err;
        SF_INFO info;
        const std::vector<std::int16_t> decoded = decodedSamples(path(name), info);
        EXPECT_EQ(info.samplerate, 44100);
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(decoded.size(), wav.size());
        EXPECT_GT(correlation(decoded, wav), 0.95);
        EXPECT_LT(std::filesystem::file_size(path(name)), wav.size());
    }
}

// The longest MP3 frame: 320 kbit/s at 32 kHz, padded.
constexpr std::size_t MP3_LONGEST_FRAME_BYTES = 1441;

// Standard output cannot be gone back into: the encoders' headers stay as
// they were first written, and the rest is what a regular file gets.
TEST_F(MivosongRender, StreamedFormatsHoldTheWholeSong) {
    const std::string text = write("song.txt", songText(smallSong(1, 5512)));
    ASSERT_EQ(runTool({"render", text, "-o", path("out.wav")}).status, 0);
    for (const std::string format : {"flac", "ogg", "mp3"}) {
        ASSERT_EQ(runTool({"render", text, "-o", path("file." + format)}).status, 0);
        const ToolRun run = runTool({"render", text, "-o", "-", "--format", format});
        ASSERT_EQ(run.status, 0) << run.err;
        write("streamed." + format, run.out);
    }

    // FLAC: the very samples, though the stream's header does not count them.
    const std::string command = "flac -d -s -f -o '" + path("decoded.wav") + "' '" + path("streamed.flac") + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(wavSamples(read("decoded.wav")), wavSamples(read("out.wav")));
    // Ogg Vorbis: a stream is a file.
    SF_INFO info;
    const std::vector<std::int16_t> fromFile = decodedSamples(path("file.ogg"), info);
    EXPECT_FALSE(fromFile.empty());
    EXPECT_EQ(decodedSamples(path("streamed.ogg"), info), fromFile);
    // MP3: only the first frame, where the file has the encoder's tag, differs.
    const std::string file = read("file.mp3");
    const std::string streamed = read("streamed.mp3");
    EXPECT_EQ(streamed.size(), file.size());
    EXPECT_EQ(streamed.substr(MP3_LONGEST_FRAME_BYTES), file.substr(MP3_LONGEST_FRAME_BYTES));
    EXPECT_NE(streamed, file);
}

// A song's title and author go into the tags of WAV, FLAC, Ogg and MP3 files,
// and through dump and build unchanged.
TEST_F(MivosongRender, TitleAndAuthorTravelWithTheSong) {
    std::string text = songText(smallSong(1, 5512));
    text.insert(text.find("[song]\n") + 7, "title  Night   Shift\nauthor Ada \xc3\x85" "berg  # a comment\n");
    const std::string song = write("song.txt", text);
    ASSERT_EQ(runTool({"build", song, "-o", path("song.bin")}).status, 0);
    for (const std::string& source : {song, path("song.bin")}) {
        SCOPED_TRACE(source);
        const std::string dumped = runTool({"dump", source}).out;
        EXPECT_NE(dumped.find("[song]\ntitle             Night Shift\nauthor            Ada \xc3\x85" "berg"), std::string::npos)
            << dumped;
    }
    for (const char* name : {"out.wav", "out.flac", "out.ogg", "out.mp3"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(runTool({"render", path("song.bin"), "-o", path(name)}).status, 0);
        SF_INFO info{};
        SNDFILE* file = sf_open(path(name).c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        const char* title = sf_get_string(file, SF_STR_TITLE);
        const char* artist = sf_get_string(file, SF_STR_ARTIST);
        EXPECT_EQ(std::string(title ? title : ""), "Night Shift");
        EXPECT_EQ(std::string(artist ? artist : ""), "Ada \xc3\x85" "berg");
        sf_close(file);
    }
}

TEST_F(MivosongRender, Float32StemsHoldTheDoublesRounded) {
    const TestSong song = smallSong();
    const std::string text = write("song.txt", songText(song));
    ASSERT_EQ(runTool({"render", text, "-o", path("a.wav"), "--stems", path("f64")}).status, 0);
    const ToolRun run = runTool({"render", text, "-o", path("b.wav"), "--stems", path("f32"), "--stem-format", "f32"});
    ASSERT_EQ(run.status, 0) << run.err;

    const std::string wide = read("f64/channel-00.wav");
    const std::string narrow = read("f32/channel-00.wav");
    const StemFormat format = walkRiff(narrow);
    EXPECT_EQ(format.formatCode, 3u);
    EXPECT_EQ(format.bits, 32u);
    EXPECT_EQ(format.blockAlign, 8u);
    EXPECT_EQ(format.byteRate, 44100u * 8);
    EXPECT_EQ(format.factFrames, song.header.songFrames);
    EXPECT_EQ(format.dataSize, 8u * song.header.songFrames);
    EXPECT_EQ(soxInfo("-b", path("f32/channel-00.wav")), "32");
    const std::size_t samples = 2u * song.header.songFrames;
    std::vector<double> doubles(samples);
    std::vector<float> floats(samples);
    std::memcpy(doubles.data(), wide.data() + walkRiff(wide).dataOffset, samples * sizeof(double));
    std::memcpy(floats.data(), narrow.data() + format.dataOffset, samples * sizeof(float));
    for (std::size_t k = 0; k < samples; ++k) ASSERT_EQ(floats[k], static_cast<float>(doubles[k])) << k;
}

}  // namespace

namespace {

class MivosongOutputs : public ScratchDirectory {};

// Without -o, render names its output after the song, in the current
// folder, with the extension of the format asked for.
TEST_F(MivosongOutputs, RenderNamesTheOutputAfterTheSong) {
    const std::string song = write("my song.v2.txt", songText(smallSong()));
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    const ToolRun wav = runTool({"render", song});
    const ToolRun flac = runTool({"render", song, "--format", "flac"});
    const ToolRun fromInput = runTool({"render", "-"});
    std::filesystem::current_path(before);
    EXPECT_EQ(wav.status, 0) << wav.err;
    EXPECT_EQ(flac.status, 0) << flac.err;
    EXPECT_EQ(listing(), (std::vector<std::string>{"my song.v2.flac", "my song.v2.txt", "my song.v2.wav"}));
    EXPECT_EQ(fromInput.status, EXIT_BAD_INPUT);
    EXPECT_EQ(fromInput.err, "mivosong: a song from standard input needs -o OUT (see mivosong render --help)\n");
}

// With --no-clobber nothing that exists is replaced, and a refused output
// stops the command before anything is rendered or written.
TEST_F(MivosongOutputs, NoClobberKeepsEveryExistingFile) {
    const std::string song = write("song.txt", songText(smallSong()));
    struct Case {
        std::vector<std::string> args;
        const char* existing;  // the file there before, which must stay
    };
    const Case cases[] = {
        {{"render", song, "-o", path("out.wav"), "-n"}, "out.wav"},
        {{"render", song, "-o", path("new.wav"), "--stems", path("stems"), "--no-clobber"}, "stems/channel-00.wav"},
        {{"dump", song, "-o", path("out.txt"), "-n"}, "out.txt"},
        {{"build", song, "-o", path("out.bin"), "-n"}, "out.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.existing);
        std::filesystem::create_directories(dir / "stems");
        write(c.existing, "kept");
        const ToolRun run = runTool(c.args);
        EXPECT_EQ(run.status, EXIT_BAD_INPUT);
        EXPECT_EQ(run.err, "mivosong: cannot write " + path(c.existing) + ": it exists already, and is kept\n");
        EXPECT_EQ(read(c.existing), "kept");
        EXPECT_FALSE(exists("new.wav"));
        std::filesystem::remove(path(c.existing));
    }
    // A new name is written as ever.
    EXPECT_EQ(runTool({"render", song, "-o", path("fresh.wav"), "-n"}).status, 0);
    EXPECT_TRUE(exists("fresh.wav"));
}

// Sound and blocks never pour into a terminal; a text song may.
TEST_F(MivosongOutputs, TerminalGetsNoBinary) {
    const std::string song = write("song.txt", songText(smallSong()));
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{"render", song, "-o", "-"}, EXIT_BAD_INPUT},
        {{"build", song, "-o", "-"}, EXIT_BAD_INPUT},
        {{"dump", song}, 0},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(runMivosong(c.args, out, err, nullptr, true), c.status) << c.args[0];
        if (c.status == 0) continue;
        EXPECT_EQ(out.str(), "") << c.args[0];
        EXPECT_NE(err.str().find("standard output is a terminal; redirect it, or name a file with -o"), std::string::npos);
    }
}

}  // namespace
