// mivosong's commands: argument parsing, help, and the four commands.
#include "programs/mivosong/commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <system_error>

#include "assets/song_asset.h"
#include "assets/template_asset.h"
#include "output/audio_format.h"
#include "output/output_file.h"
#include "output/wav.h"
#include "programs/mivosong/output_levels.h"
#include "programs/mivosong/render_progress.h"
#include "render/renderer.h"
#include "song/header_options.h"
#include "song/shown_input.h"
#include "song/binary_song.h"
#include "song/presets.h"
#include "song/song_file.h"
#include "song/song_text.h"
#include "tools/mivo_version.h"

namespace {

constexpr const char* DEFAULT_RENDER_OUTPUT = "mivo_out.wav";
constexpr const char* ALL_FLAG = "--all";
constexpr const char* RAW_FLAG = "--raw";

enum class Command { CHECK, DUMP, BUILD, RENDER, PRESETS, NEW };

struct CommandInfo {
    Command command;
    const char* name;
    bool takesSong;
    bool takesOutput;
    bool renders;  // takes --format, --stems, --stem-format and --workers
    const char* help;
};

const CommandInfo COMMANDS[] = {
    {Command::CHECK, "check", true, false, false,
     "usage: mivosong check SONG [header options]\n"
     "Checks a song (a text song or a raw block; - reads standard input) and prints\n"
     "nothing but its problems.\n"
     "Exit status 0 when the song is valid, 2 when it is not.\n"},
    {Command::DUMP, "dump", true, true, false,
     "usage: mivosong dump SONG [-o TEXT] [--all] [header options]\n"
     "Writes a song as a text song, to TEXT or to standard output: only the\n"
     "fields, rows and patterns that differ from their defaults. A text song\n"
     "keeps its writer's comments.\n"
     "  -o, --output TEXT    the text file to write (- for standard output)\n"
     "  --all                write every field, row and pattern\n"},
    {Command::BUILD, "build", true, true, false,
     "usage: mivosong build TEXT -o SONG [--raw]\n"
     "Turns a text song into a song file: the song block with its header in\n"
     "front, which every mivo program reads without header options.\n"
     "  -o, --output SONG    the file to write (required; - for standard output)\n"
     "  --raw                write the raw song block (SongData) alone, as mivo\n"
     "                       compiles it in; reading it back takes header options\n"},
    {Command::RENDER, "render", true, true, true,
     "usage: mivosong render SONG [-o OUT] [--format F] [--stems DIR] [--stem-format f32|f64]\n"
     "                       [header options]\n"
     "Renders a song exactly as mivo does: 16-bit stereo at 44,100 Hz.\n"
     "  -o, --output OUT      the file to write (default mivo_out.wav; - for standard\n"
     "                        output); its extension picks the format\n"
     "  --format F            wav, flac (the same samples, lossless), ogg (Vorbis) or\n"
     "                        mp3 (both about 190 kbit/s), whatever the name says\n"
     "  --stems DIR           also write DIR/channel-NN.wav for every rendered channel:\n"
     "                        its own stereo output, unmastered, as float WAV\n"
     "  --stem-format f32|f64 32-bit or 64-bit floats in the stems (default f64)\n"
     "  --workers N           render with N threads, 1 to 64 (default 4); the output is\n"
     "                        the same for every N\n"
     "A progress bar is shown while standard error is a terminal, and then the\n"
     "output's peak in dBFS and how many samples reached full scale (clipped);\n"
     "clipped samples are warned of on standard error in any case.\n"},
    {Command::PRESETS, "presets", false, false, false,
     "usage: mivosong presets\n"
     "Lists the presets, the named instruments that a text song's channel can\n"
     "start from (\"preset pad\"), each with a line that describes it.\n"},
    {Command::NEW, "new", false, true, false,
     "usage: mivosong new [-o TEXT]\n"
     "Writes a short text song to start from: four channels (drums, bass,\n"
     "chords, lead) over two patterns, with comments that show where the\n"
     "notes, the instruments and the order list go. mivoplay plays it as it is.\n"
     "  -o, --output TEXT    the text file to write, which must not exist yet\n"
     "                       (default: standard output)\n"},
};

constexpr const char* GENERAL_HELP =
    "usage: mivosong COMMAND SONG [options]\n"
    "Checks, converts and renders mivo songs: text songs, song files of build, raw blocks.\n"
    "\n"
    "Commands:\n"
    "  check SONG [header options]                      report the song's problems\n"
    "  dump SONG [-o TEXT] [--all] [header options]     write the song as text\n"
    "  build TEXT -o SONG [--raw]                       write a song file (or the raw block)\n"
    "  render SONG [-o OUT] [--format F] [--stems DIR] [--stem-format f32|f64]\n"
    "         [header options]                          render to WAV, FLAC, Ogg or MP3\n"
    "  presets                                          list the instrument presets\n"
    "  new [-o TEXT]                                    write a short song to start from\n"
    "\n"
    "A song or an output named - is standard input or output.\n"
    "mivosong COMMAND --help describes a command; mivosong --version prints the\n"
    "version. Exit status: 0 done, 2 bad input or a file that cannot be read or\n"
    "written, 1 out of memory or threads or an encoder failure, 128 + N when\n"
    "signal N stopped it (no partial file is left).\n";

struct CommandLine {
    const CommandInfo* info = nullptr;
    bool help = false;
    bool all = false;  // dump: every field, row and pattern
    bool raw = false;  // build: the raw block alone
    std::optional<std::string> song;
    std::optional<std::string> output;
    std::optional<std::string> format;
    std::optional<std::string> stems;
    std::optional<std::string> stemFormat;
    std::optional<std::uint64_t> workers;
    HeaderOptions header;
    AudioFormat audioFormat = AudioFormat::WAV;            // what --format and the output's name ask for
    WavFormat stemWavFormat = WavFormat::FLOAT64;          // what --stem-format asks for
};

// The command's song; a raw block without header options is the
// compiled-in song's layout. Its warnings go to `err` at once.
SongFile loadSong(const CommandLine& line, std::ostream& err) {
    SongFile song = loadSongFile(*line.song, line.header, compiledInSongHeader());
    for (const std::string& warning : song.warnings) err << warning << '\n';
    return song;
}

const CommandInfo* findCommand(const std::string& name) {
    for (const CommandInfo& info : COMMANDS) {
        if (name == info.name) return &info;
    }
    return nullptr;
}

template <typename T>
void setOnce(std::optional<T>& slot, const std::string& option, T value) {
    if (slot) throw CommandLineError(option + " given twice");
    slot = std::move(value);
}

void setFlag(bool& flag, const std::string& option) {
    if (flag) throw CommandLineError(option + " given twice");
    flag = true;
}

bool isOutputOption(const std::string& option) {
    return option == "-o" || option == "--output";
}

bool isRenderOption(const std::string& option) {
    return option == "--format" || option == "--stems" || option == "--stem-format" || option == "--workers";
}

bool takesHeaderOptions(const CommandInfo& info) {
    return info.takesSong && info.command != Command::BUILD;
}

bool knowsOption(const CommandInfo& info, const std::string& option) {
    if (isOutputOption(option)) return info.takesOutput;
    if (isRenderOption(option)) return info.renders;
    return headerOptionField(option) && takesHeaderOptions(info);
}

void parseOption(CommandLine& line, const std::string& option, const std::string& value) {
    if (isOutputOption(option)) return setOnce(line.output, option, value);
    if (option == "--format") return setOnce(line.format, option, value);
    if (option == "--stems") return setOnce(line.stems, option, value);
    if (option == "--stem-format") return setOnce(line.stemFormat, option, value);
    if (option == "--workers") {
        const std::uint64_t workers = wholeNumberOption(option, value);
        if (workers < 1 || workers > MAX_WORKERS) {
            throw CommandLineError(option + ": " + value + " is not between 1 and " + std::to_string(MAX_WORKERS));
        }
        return setOnce(line.workers, option, workers);
    }
    setHeaderOption(line.header, *headerOptionField(option), option, value);
}

AudioFormat chosenAudioFormat(const CommandLine& line) {
    if (line.format) {
        if (const auto format = audioFormatNamed(*line.format)) return *format;
        throw CommandLineError("--format: unknown format '" + *line.format + "'; the formats are " + AUDIO_FORMAT_LIST);
    }
    const std::string output = line.output.value_or(DEFAULT_RENDER_OUTPUT);
    if (output == STANDARD_STREAM_NAME) return AudioFormat::WAV;
    if (const auto format = audioFormatOfFile(output)) return *format;
    throw CommandLineError("cannot tell the format of " + output + " from its extension; the formats are " +
                     AUDIO_FORMAT_LIST + " (end the name in one of them, or give --format)");
}

WavFormat chosenStemFormat(const CommandLine& line) {
    if (!line.stemFormat || *line.stemFormat == "f64") return WavFormat::FLOAT64;
    if (*line.stemFormat == "f32") return WavFormat::FLOAT32;
    throw CommandLineError("--stem-format: unknown format '" + *line.stemFormat + "'; the formats are f32, f64");
}

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    line.info = findCommand(args[0]);
    if (!line.info) throw CommandLineError("unknown command " + quotedInput(args[0]));
    for (std::size_t at = 1; at < args.size(); ++at) {
        const std::string& arg = args[at];
        if (arg == "--help" || arg == "-h") {
            line.help = true;
        } else if (arg == ALL_FLAG && line.info->command == Command::DUMP) {
            setFlag(line.all, arg);
        } else if (arg == RAW_FLAG && line.info->command == Command::BUILD) {
            setFlag(line.raw, arg);
        } else if (arg.size() > 1 && arg[0] == '-') {
            const OptionArgument option = splitOption(arg);
            if (!knowsOption(*line.info, option.name)) {
                throw CommandLineError("unknown option " + shownInput(option.name) + " for " + line.info->name);
            }
            if (option.value) parseOption(line, option.name, *option.value);
            else if (at + 1 < args.size()) parseOption(line, option.name, args[++at]);
            else throw CommandLineError(option.name + " needs a value");
        } else if (!line.song && line.info->takesSong) {
            line.song = arg;
        } else {
            throw CommandLineError("unexpected argument " + quotedInput(arg));
        }
    }
    if (line.help) return line;
    if (!line.song && line.info->takesSong) throw CommandLineError(std::string(line.info->name) + " needs a song file");
    if (line.info->command == Command::BUILD && !line.output) throw CommandLineError("build needs -o SONG");
    if (line.stems == STANDARD_STREAM_NAME) {
        throw CommandLineError("--stems needs a folder; standard output cannot hold stems");
    }
    if (line.info->renders) {
        line.audioFormat = chosenAudioFormat(line);
        line.stemWavFormat = chosenStemFormat(line);
    }
    return line;
}

void putStandardOutput(std::ostream& out, const void* data, std::size_t size) {
    errno = 0;
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size)) << std::flush;
    if (!out) throw OutputFileError(std::string("cannot write standard output: ") + std::strerror(errno));
}

void writeStandardOutput(std::ostream& out, const void* data, std::size_t size, const SongFile& song) {
    refuseStandardOutputAsInput(song.identity);
    putStandardOutput(out, data, size);
}

// Writes a whole output made from `song`: the named file, or standard output for "-".
void writeOutput(const std::string& name, const std::string& bytes, const SongFile& song, std::ostream& out) {
    if (name == STANDARD_STREAM_NAME) return writeStandardOutput(out, bytes.data(), bytes.size(), song);
    writeWholeFile(name, bytes.data(), bytes.size(), song.identity);
}

int dumpCommand(const CommandLine& line, std::ostream& out, std::ostream& err) {
    const SongFile song = loadSong(line, err);
    const std::string text =
        formatSongText(song.header, song.data.data(), line.all ? TextDetail::ALL : TextDetail::CHANGES, song.tags,
                       song.comments);
    // A text that mivosong would refuse to read is not written either.
    if (text.size() > MAX_SONG_TEXT_SIZE) {
        throw SongFileError({song.path + ": as text this song takes " + std::to_string(text.size()) +
                             " bytes, more than the " + std::to_string(MAX_SONG_TEXT_SIZE) +
                             " bytes a text song may have; keep it as a raw block"});
    }
    writeOutput(line.output.value_or(STANDARD_STREAM_NAME), text, song, out);
    return 0;
}

int buildCommand(const CommandLine& line, std::ostream& out, std::ostream& err) {
    const SongFile song = loadSong(line, err);
    const std::string bytes = line.raw ? std::string(song.data.begin(), song.data.end())
                                       : binarySongBytes(song.header, song.data.data(), song.tags);
    writeOutput(*line.output, bytes, song, out);
    return 0;
}

// "DIR/channel-03.wav"
std::string stemPath(const std::string& directory, std::uint32_t channel) {
    char name[32];
    std::snprintf(name, sizeof name, "channel-%02u.wav", channel);
    return directory + (directory.empty() || directory.back() == '/' ? "" : "/") + name;
}

// One output per rendered channel, opened before the render so that a
// folder that cannot take them is found before the work is done.
std::vector<std::unique_ptr<OutputFile>> openStems(const std::string& directory, const SongFile& song) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) throw OutputFileError("cannot create " + directory + ": " + error.message());
    std::vector<std::unique_ptr<OutputFile>> stems;
    for (std::uint32_t channel = song.header.firstChannel; channel < song.header.channelEnd; ++channel) {
        stems.push_back(std::make_unique<OutputFile>(stemPath(directory, channel), song.identity));
    }
    return stems;
}

// A stem is a WAV file of the channel's own frames, unmastered, as floats.
std::vector<WavWriter> stemWriters(std::vector<std::unique_ptr<OutputFile>>& stems, WavFormat format) {
    std::vector<WavWriter> writers;
    for (auto& stem : stems) {
        writers.push_back({format, [file = stem.get()](const void* bytes, std::size_t size) { file->write(bytes, size); }});
    }
    return writers;
}

// Where the render's frames go as they are made: as a WAV file straight to
// the output (a file or standard output), or, for the other formats, into
// an encoder whose file is written once complete.
class RenderOutput {
public:
    RenderOutput(const CommandLine& line, const SongFile& song, std::ostream& out) : song_(song), out_(out) {
        const std::string name = line.output.value_or(DEFAULT_RENDER_OUTPUT);
        if (name == STANDARD_STREAM_NAME) refuseStandardOutputAsInput(song.identity);
        else file_.emplace(name, song.identity);
        if (line.audioFormat != AudioFormat::WAV) encoder_.emplace(line.audioFormat, AudioTags{song.tags.title, song.tags.author});
    }

    void start(std::uint32_t frames) {
        if (!encoder_) writeWavStart(wav_, frames);
    }

    void write(const std::int16_t* samples, std::uint32_t frames) {
        if (encoder_) return encoder_->write(samples, frames);
        writeWavFrames(wav_, samples, frames);
    }

    void commit() {
        if (encoder_) {
            const std::string encoded = encoder_->finish();
            put(encoded.data(), encoded.size());
        }
        if (file_) file_->commit();
    }

private:
    void put(const void* bytes, std::size_t size) {
        if (file_) return file_->write(bytes, size);
        writeStandardOutput(out_, bytes, size, song_);
    }

    const SongFile& song_;
    std::ostream& out_;
    std::optional<OutputFile> file_;  // none: standard output
    std::optional<AudioEncoder> encoder_;
    WavWriter wav_{WavFormat::PCM16, [this](const void* bytes, std::size_t size) { put(bytes, size); }};
};

// The output's levels on a terminal; a warning for clipped samples
// reaches standard error when no terminal shows it.
void reportLevels(const OutputLevels& levels, const std::string& output, std::ostream& err, std::ostream* progress) {
    const std::string warning = fullScaleWarning(levels, output == STANDARD_STREAM_NAME ? "standard output" : output);
    if (progress) {
        *progress << levelsReport(levels) << (warning.empty() ? "" : "\n" + warning) << '\n';
    } else if (!warning.empty()) {
        err << warning << '\n';
    }
}

// Frames pulled from the renderer at a time.
constexpr std::uint32_t RENDER_PIECE_FRAMES = 65536;

int renderCommand(const CommandLine& line, std::ostream& out, std::ostream& err, std::ostream* progress) {
    SongFile song = loadSong(line, err);
    RenderOutput output(line, song, out);
    std::vector<std::unique_ptr<OutputFile>> stems;
    if (line.stems) stems = openStems(*line.stems, song);

    const SongHeader& header = song.header;
    RenderSettings settings;
    settings.workers = static_cast<int>(line.workers.value_or(WORKER_COUNT));
    const RendererHandle renderer = makeRenderer(header, song.data.data(), settings);
    const std::vector<WavWriter> stemFiles = stemWriters(stems, line.stemWavFormat);
    for (const WavWriter& stem : stemFiles) writeWavStart(stem, header.songFrames);
    if (!stemFiles.empty()) {
        setChannelFramesSink(*renderer, [&stemFiles, &header](std::uint8_t channel, const double* samples,
                                                               std::uint32_t frames) {
            writeWavFrames(stemFiles[channel - header.firstChannel], samples, frames);
        });
    }
    output.start(header.songFrames);
    OutputLevels levels;
    {
        const RenderProgress bar(*renderer, renderedRows(header), static_cast<double>(header.songFrames) / SAMPLE_RATE,
                                 progress);
        std::vector<std::int16_t> samples(2 * RENDER_PIECE_FRAMES);
        while (const std::uint32_t frames = renderFrames(*renderer, samples.data(), RENDER_PIECE_FRAMES)) {
            measureOutput(levels, samples.data(), 2 * std::size_t{frames});
            output.write(samples.data(), frames);
        }
    }
    for (auto& stem : stems) stem->commit();
    output.commit();
    reportLevels(levels, line.output.value_or(DEFAULT_RENDER_OUTPUT), err, progress);
    return 0;
}

// "kick         a sine swept down ...": one line per preset.
int presetsCommand(std::ostream& out) {
    std::size_t width = 0;
    for (const Preset& preset : presets()) width = std::max(width, preset.name.size());
    for (const Preset& preset : presets()) {
        out << preset.name << std::string(width - preset.name.size() + 2, ' ') << preset.description << '\n';
    }
    return 0;
}

int newCommand(const CommandLine& line, std::ostream& out) {
    const std::string_view text = songTemplateText();
    const std::string name = line.output.value_or(STANDARD_STREAM_NAME);
    if (name == STANDARD_STREAM_NAME) {
        putStandardOutput(out, text.data(), text.size());
        return 0;
    }
    // A song begun already is never written over with the template.
    std::error_code error;
    if (std::filesystem::exists(name, error) || error) {
        throw OutputFileError(name + " exists already; new writes only a new file (give another name, or remove it)");
    }
    writeWholeFile(name, text.data(), text.size());
    return 0;
}

int runCommand(const CommandLine& line, std::ostream& out, std::ostream& err, std::ostream* progress) {
    switch (line.info->command) {
    case Command::CHECK:
        loadSong(line, err);
        return 0;
    case Command::DUMP:
        return dumpCommand(line, out, err);
    case Command::BUILD:
        return buildCommand(line, out, err);
    case Command::RENDER:
        return renderCommand(line, out, err, progress);
    case Command::PRESETS:
        return presetsCommand(out);
    case Command::NEW:
        return newCommand(line, out);
    }
    return EXIT_SYSTEM_FAILURE;
}

}  // namespace

int runMivosong(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, std::ostream* progress) {
    if (args.empty()) {
        err << GENERAL_HELP;
        return EXIT_BAD_INPUT;
    }
    if (args[0] == "--help" || args[0] == "-h") {
        out << GENERAL_HELP;
        return 0;
    }
    if (args[0] == "--version") {
        out << "mivosong " << MIVO_VERSION << '\n';
        return 0;
    }
    try {
        const CommandLine line = parseCommandLine(args);
        if (line.help) {
            out << line.info->help << (takesHeaderOptions(*line.info) ? headerOptionsHelp() : std::string());
            return 0;
        }
        return runCommand(line, out, err, progress);
    } catch (const CommandLineError& error) {
        err << "mivosong: " << error.what() << " (see mivosong " << (findCommand(args[0]) ? args[0] + " " : "")
            << "--help)\n";
        return EXIT_BAD_INPUT;
    } catch (const SongFileError& error) {
        for (const std::string& message : error.messages) err << message << '\n';
        return EXIT_BAD_INPUT;
    } catch (const OutputFileError& error) {
        err << "mivosong: " << error.what() << '\n';
        return EXIT_BAD_INPUT;
    } catch (const AudioEncodingError& error) {
        err << "mivosong: " << error.what() << '\n';
        return EXIT_SYSTEM_FAILURE;
    } catch (const std::bad_alloc&) {
        err << "mivosong: out of memory\n";
        return EXIT_SYSTEM_FAILURE;
    } catch (const std::system_error& error) {
        err << "mivosong: cannot run the render threads: " << error.what() << '\n';
        return EXIT_SYSTEM_FAILURE;
    }
}
