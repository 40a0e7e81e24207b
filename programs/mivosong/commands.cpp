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
#include "messages/shown_input.h"
#include "mivo/mivo.h"
#include "output/audio_format.h"
#include "output/output_file.h"
#include "output/wav.h"
#include "programs/mivosong/output_levels.h"
#include "programs/mivosong/render_progress.h"
#include "render/memory_limit.h"
#include "render/renderer.h"
#include "song/header_options.h"
#include "song/binary_song.h"
#include "song/presets.h"
#include "song/song_file.h"
#include "song/song_text.h"

namespace {

// These are flags only for dump (--all) and build (--raw). For any other command they fall through
// to the general option branch of parseCommandLine.
constexpr const char* ALL_FLAG = "--all";
constexpr const char* RAW_FLAG = "--raw";

enum class Command { CHECK, DUMP, BUILD, RENDER, PRESETS, NEW };

// One command of mivosong and the words that describe it: its usage, the
// one line of the general help, the paragraph of its own help and its
// options. `mivosong COMMAND --help`, `mivosong --help` and the manual page
// (made from `mivosong help --all`) are all put together from these.
struct CommandInfo {
    Command command;
    const char* name;
    // takesSong lets the first bare argument become the song, and makes one required. takesOutput
    // admits -o and -n.
    bool takesSong;
    bool takesOutput;
    bool renders;  // takes --format, --stems, --stem-format and --workers
    const char* usage;        // after "mivosong "
    const char* summary;      // one line
    const char* description;  // whole lines
    const char* options;      // lines of options, or empty
};

// The order of these entries is the order of the general help's list, of help --all and of
// commandNames. The flags gate the command line. presets takes no song, no output and no render
// options, so every argument after it except --help is refused.
const CommandInfo COMMANDS[] = {
    {Command::CHECK, "check", true, false, false, "check SONG [--memory-limit SIZE] [header options]",
     "report the song's problems, nothing else",
     "Checks a song (a text song, a song file of build or a raw block; - reads\n"
     "standard input) and prints nothing but its problems: exit status 0 when the\n"
     "song is valid, 2 when it is not. A song whose render needs more memory than\n"
     "the limit is not valid either.\n",
     ""},
    {Command::DUMP, "dump", true, true, false, "dump SONG [-o TEXT] [--all] [header options]",
     "write the song as a text song",
     "Writes a song as a text song, to TEXT or to standard output: only the\n"
     "fields, rows and patterns that differ from their defaults. A text song\n"
     "keeps its writer's comments.\n",
     "  -o, --output TEXT     the text file to write (- for standard output)\n"
     "  --all                 write every field, row and pattern\n"
     "  -n, --no-clobber      refuse to replace an existing file\n"},
    {Command::BUILD, "build", true, true, false, "build TEXT -o SONG [--raw]", "write a song file, or the raw block",
     "Turns a text song into a song file: the song block with its header in\n"
     "front, which every mivo program reads without header options.\n",
     "  -o, --output SONG     the file to write (required; - for standard output,\n"
     "                        which must not be a terminal)\n"
     "  --raw                 write the raw song block (SongData) alone, as mivo\n"
     "                        compiles it in; reading it back takes header options\n"
     "  -n, --no-clobber      refuse to replace an existing file\n"},
    {Command::RENDER, "render", true, true, true, "render SONG [-o OUT] [render options] [header options]",
     "render to WAV, FLAC, Ogg or MP3, and stems",
     "Renders a song exactly as mivo does: 16-bit stereo at 44,100 Hz. A progress\n"
     "bar is shown while standard error is a terminal, and then the output's peak\n"
     "in dBFS and how many samples reached full scale (clipped); clipped samples\n"
     "are warned of on standard error in any case.\n",
     "  -o, --output OUT      the file to write (default: the song's name with the\n"
     "                        format's extension, in the current folder; - for\n"
     "                        standard output, which must not be a terminal); its\n"
     "                        extension picks the format\n"
     "  -n, --no-clobber      refuse to replace an existing file, the stems' included,\n"
     "                        before anything is rendered\n"
     "  --format F            wav, flac (the same samples, lossless), ogg (Vorbis) or\n"
     "                        mp3 (both about 190 kbit/s), whatever the name says\n"
     "  --stems DIR           also write DIR/channel-NN.wav for every rendered channel:\n"
     "                        its own stereo output, unmastered, as float WAV\n"
     "  --stem-format F       f32 or f64: 32-bit or 64-bit floats in the stems\n"
     "                        (default f64)\n"
     "  --workers N           render with N threads, 1 to 64 (default 4); the output is\n"
     "                        the same for every N\n"},
    {Command::PRESETS, "presets", false, false, false, "presets", "list the instrument presets",
     "Lists the presets, the named instruments that a text song's channel can\n"
     "start from (\"preset pad\"), each with a line that describes it.\n",
     ""},
    {Command::NEW, "new", false, true, false, "new [-o TEXT]", "write a short song to start from",
     "Writes a short text song to start from: four channels (drums, bass,\n"
     "chords, lead) over two patterns, with comments that show where the\n"
     "notes, the instruments and the order list go. mivoplay plays it as it is.\n",
     "  -o, --output TEXT     the text file to write, which must not exist yet\n"
     "                        (default: standard output)\n"},
};

// Where the descriptions of the help's two-column lists begin.
constexpr std::size_t HELP_TEXT_COLUMN = 24;

// generalHelp puts the list of commands between this start and GENERAL_HELP_END.
constexpr const char* GENERAL_HELP_START =
    "Usage: mivosong COMMAND SONG [options]\n"
    "Checks, converts and renders mivo songs: text songs, song files of build and\n"
    "raw song blocks. A song or an output named - is standard input or output.\n";

constexpr const char* GENERAL_HELP_END =
    "\n"
    "Options:\n"
    "  -h, --help            show this help (after a command: the command's)\n"
    "  -V, --version         show the version\n"
    "\n"
    "Exit status:\n"
    "  0                     done\n"
    "  1                     memory or threads ran out, or an encoder failed\n"
    "  2                     bad input, a file that cannot be read or written, or a\n"
    "                        wrong command line\n"
    "  128+N                 signal N stopped it; no partial file is left\n";

// The option of the commands that hold a song to the memory limit.
constexpr const char* MEMORY_LIMIT_HELP =
    "  --memory-limit SIZE   refuse a song whose render needs more memory than SIZE\n"
    "                        (as 512M or 4G; default 2G, or half the machine's\n"
    "                        memory where that is less)\n";

// parseCommandLine fills this in. An option or flag given twice is refused through setOnce or
// setFlag; -n may repeat without effect.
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
    std::optional<std::uint64_t> memoryLimit;
    bool noClobber = false;
    bool outputIsTerminal = false;                          // standard output is a terminal
    HeaderOptions header;
    // Set only for commands that render, after parsing, from --format or from the output's name.
    AudioFormat audioFormat = AudioFormat::WAV;            // what --format and the output's name ask for
    WavFormat stemWavFormat = WavFormat::FLOAT64;          // what --stem-format asks for
};

// The command's song; a raw block without header options is the
// compiled-in song's layout. Its warnings go to `err` at once.
SongFile loadSong(const CommandLine& line, std::ostream& err) {
    // compiledInSongHeader is the layout used for a raw block read without header options. The
    // command's own header options go in as line.header.
    SongFile song = loadSongFile(*line.song, line.header, compiledInSongHeader());
    // Warnings are printed and the command goes on.
    for (const std::string& warning : song.warnings) err << warning << '\n';
    return song;
}

// The command's song, refused when rendering it needs more memory than the
// limit allows.
SongFile loadRenderableSong(const CommandLine& line, std::ostream& err) {
    SongFile song = loadSong(line, err);
    // Without --memory-limit, defaultMemoryLimit applies. check and render both load through here,
    // so both refuse the same songs.
    refuseAboveMemoryLimit(song, line.memoryLimit.value_or(defaultMemoryLimit()));
    return song;
}

const CommandInfo* findCommand(const std::string& name) {
    for (const CommandInfo& info : COMMANDS) {
        // The whole name must match exactly, case included. Anything else gives nullptr, including
        // "help", which runMivosong handles before any parsing.
        if (name == info.name) return &info;
    }
    return nullptr;
}

template <typename T>
void setOnce(std::optional<T>& slot, const std::string& option, T value) {
    // The first value stands. A second one is an error even when it is the same value.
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

bool isNoClobberFlag(const std::string& arg) {
    return arg == "-n" || arg == "--no-clobber";
}

ExistingFile existingFiles(const CommandLine& line) {
    return line.noClobber ? ExistingFile::KEEP : ExistingFile::REPLACE;
}

bool isRenderOption(const std::string& option) {
    return option == "--format" || option == "--stems" || option == "--stem-format" || option == "--workers";
}

bool takesMemoryLimit(const CommandInfo& info) {
    return info.command == Command::CHECK || info.renders;
}

bool takesHeaderOptions(const CommandInfo& info) {
    return info.takesSong && info.command != Command::BUILD;
}

bool knowsOption(const CommandInfo& info, const std::string& option) {
    if (isOutputOption(option)) return info.takesOutput;
    // The memory limit is known only to check and to rendering commands, and render options only
    // where renders is set. Anything else must be a header option on a command that takes them, so
    // build takes none.
    if (option == MEMORY_LIMIT_OPTION) return takesMemoryLimit(info);
    if (isRenderOption(option)) return info.renders;
    return headerOptionField(option) && takesHeaderOptions(info);
}

void parseOption(CommandLine& line, const std::string& option, const std::string& value) {
    // Each branch returns. Only an option that knowsOption accepted as a header option reaches
    // setHeaderOption, so headerOptionField is known to be set there.
    if (isOutputOption(option)) return setOnce(line.output, option, value);
    if (option == "--format") return setOnce(line.format, option, value);
    if (option == "--stems") return setOnce(line.stems, option, value);
    if (option == "--stem-format") return setOnce(line.stemFormat, option, value);
    if (option == MEMORY_LIMIT_OPTION) return setOnce(line.memoryLimit, option, memoryLimitOption(value));
    if (option == "--workers") {
        // The range is checked before setOnce, so --workers 0 --workers 2 fails on the 0, not on
        // the repeat.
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
        // An explicit --format wins over the output's extension: -o x.ogg --format wav writes WAV
        // bytes under that name.
        if (const auto format = audioFormatNamed(*line.format)) return *format;
        throw CommandLineError("--format: unknown format " + quotedInput(*line.format) + "; the formats are " + AUDIO_FORMAT_LIST);
    }
    // Standard output, or no -o yet, has no name to judge by, so the format defaults to WAV.
    // parseCommandLine calls this before it fills in the default output name: render intro.txt
    // becomes WAV, and then intro with WAV's extension.
    if (!line.output || *line.output == STANDARD_STREAM_NAME) return AudioFormat::WAV;
    const std::string& output = *line.output;
    if (const auto format = audioFormatOfFile(output)) return *format;
    throw CommandLineError("cannot tell the format of " + shownName(output) + " from its extension; the formats are " +
                     AUDIO_FORMAT_LIST + " (end the name in one of them, or give --format)");
}

WavFormat chosenStemFormat(const CommandLine& line) {
    // No --stem-format and f64 both give 64-bit floats; any name other than f32 or f64 is refused.
    if (!line.stemFormat || *line.stemFormat == "f64") return WavFormat::FLOAT64;
    if (*line.stemFormat == "f32") return WavFormat::FLOAT32;
    throw CommandLineError("--stem-format: unknown format " + quotedInput(*line.stemFormat) + "; the formats are f32, f64");
}

// A render's output when -o names none: the song's file name with the
// format's extension in place of its own, in the current folder.
std::string outputNamedAfter(const std::string& song, AudioFormat format) {
    if (song == STANDARD_STREAM_NAME) throw CommandLineError("a song from standard input needs -o OUT");
    // Without a slash, find_last_of returns npos, and npos + 1 wraps to 0, so the whole name is
    // kept. songs/intro.txt gives the stem intro. .tune (dot at 0) stays .tune. The format's
    // extension is then added to either.
    const std::string fileName = song.substr(song.find_last_of('/') + 1);
    const std::size_t dot = fileName.find_last_of('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? fileName : fileName.substr(0, dot);
    return stem + "." + audioFormatExtension(format);
}

// Sound and song blocks are bytes no terminal can show; a text song is not.
void refuseTerminal(const CommandLine& line) {
    // Reads only the flag that runMivosong copies in. Callers check it only when their output is
    // "-".
    if (line.outputIsTerminal) {
        throw CommandLineError("standard output is a terminal; redirect it, or name a file with -o");
    }
}

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    // args is not empty here, because runMivosong answers an empty list before parsing.
    line.info = findCommand(args[0]);
    if (!line.info) throw CommandLineError("unknown command " + quotedInput(args[0]));
    for (std::size_t at = 1; at < args.size(); ++at) {
        const std::string& arg = args[at];
        // --help is only remembered, so the rest of the line is still parsed, and an error in it
        // is still reported instead of the help.
        if (arg == "--help" || arg == "-h") {
            line.help = true;
        } else if (isNoClobberFlag(arg) && line.info->takesOutput) {
            line.noClobber = true;
        } else if (arg == ALL_FLAG && line.info->command == Command::DUMP) {
            setFlag(line.all, arg);
        } else if (arg == RAW_FLAG && line.info->command == Command::BUILD) {
            setFlag(line.raw, arg);
        } else if (arg.size() > 1 && arg[0] == '-') {
            const OptionArgument option = splitOption(arg);
            if (!knowsOption(*line.info, option.name)) {
                throw CommandLineError("unknown option " + shownInput(option.name) + " for " + line.info->name);
            }
            // A value inside the argument itself is used when splitOption finds one. Otherwise the
            // next argument is consumed whatever it looks like, so "-o -" names standard output.
            if (option.value) parseOption(line, option.name, *option.value);
            else if (at + 1 < args.size()) parseOption(line, option.name, args[++at]);
            else throw CommandLineError(option.name + " needs a value");
        } else if (!line.song && line.info->takesSong) {
            line.song = arg;
        } else {
            throw CommandLineError("unexpected argument " + quotedInput(arg));
        }
    }
    // With --help nothing else is required, so render --help needs no song.
    if (line.help) return line;
    if (!line.song && line.info->takesSong) throw CommandLineError(std::string(line.info->name) + " needs a song file");
    if (line.info->command == Command::BUILD && !line.output) throw CommandLineError("build needs -o SONG");
    // This compares the optional's value, so an unset --stems never matches.
    if (line.stems == STANDARD_STREAM_NAME) {
        throw CommandLineError("--stems needs a folder; standard output cannot hold stems");
    }
    if (line.info->renders) {
        line.audioFormat = chosenAudioFormat(line);
        line.stemWavFormat = chosenStemFormat(line);
        // The format is settled first, because the default output name takes its extension from
        // it.
        if (!line.output) line.output = outputNamedAfter(*line.song, line.audioFormat);
    }
    return line;
}

void putStandardOutput(std::ostream& out, const void* data, std::size_t size) {
    // errno is cleared first so that strerror describes this write and not an earlier failure. The
    // flush makes a failed write show up here.
    errno = 0;
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size)) << std::flush;
    if (!out) throw OutputFileError(std::string("cannot write standard output: ") + std::strerror(errno));
}

void writeStandardOutput(std::ostream& out, const void* data, std::size_t size, const SongFile& song) {
    // Called before any byte is written, so a refusal leaves standard output untouched.
    refuseStandardOutputAsInput(song.identity);
    putStandardOutput(out, data, size);
}

// Writes a whole output made from `song`: the named file, or standard output for "-".
void writeOutput(const CommandLine& line, const std::string& name, const std::string& bytes, const SongFile& song,
                 std::ostream& out) {
    // A named file is written whole, with the song's identity and the choice made by -n. "-" goes
    // out in one write after the identity check.
    if (name == STANDARD_STREAM_NAME) return writeStandardOutput(out, bytes.data(), bytes.size(), song);
    writeWholeFile(name, bytes.data(), bytes.size(), song.identity, existingFiles(line));
}

int dumpCommand(const CommandLine& line, std::ostream& out, std::ostream& err) {
    const SongFile song = loadSong(line, err);
    // Without --all, only what differs from the defaults is written. The song's tags and comments
    // are carried into the text.
    const std::string text =
        formatSongText(song.header, song.data.data(), line.all ? TextDetail::ALL : TextDetail::CHANGES, song.tags,
                       song.comments);
    // A text that mivosong would refuse to read is not written either.
    if (text.size() > MAX_SONG_TEXT_SIZE) {
        throw SongFileError({song.path + ": as text this song takes " + std::to_string(text.size()) +
                             " bytes, more than the " + std::to_string(MAX_SONG_TEXT_SIZE) +
                             " bytes a text song may have; keep it as a raw block"});
    }
    writeOutput(line, line.output.value_or(STANDARD_STREAM_NAME), text, song, out);
    return 0;
}

int buildCommand(const CommandLine& line, std::ostream& out, std::ostream& err) {
    const SongFile song = loadSong(line, err);
    // Only standard output is checked against a terminal; a named file takes the bytes either way.
    if (*line.output == STANDARD_STREAM_NAME) refuseTerminal(line);
    // --raw copies the song block's bytes as they are. Otherwise binarySongBytes puts the header
    // and tags in front.
    const std::string bytes = line.raw ? std::string(song.data.begin(), song.data.end())
                                       : binarySongBytes(song.header, song.data.data(), song.tags);
    writeOutput(line, *line.output, bytes, song, out);
    return 0;
}

// "DIR/channel-03.wav"
std::string stemPath(const std::string& directory, std::uint32_t channel) {
    char name[32];
    std::snprintf(name, sizeof name, "channel-%02u.wav", channel);
    // A slash is added only where the folder lacks one. For channel 3, "out" and "out/" both give
    // out/channel-03.wav, and an empty folder gives channel-03.wav in the current folder.
    return directory + (directory.empty() || directory.back() == '/' ? "" : "/") + name;
}

// One output per rendered channel, opened before the render so that a
// folder that cannot take them is found before the work is done.
std::vector<std::unique_ptr<OutputFile>> openStems(const std::string& directory, const SongFile& song,
                                                   ExistingFile existing) {
    std::error_code error;
    // create_directories reports no error for a folder that already exists. The error_code form
    // turns a failure into an OutputFileError.
    std::filesystem::create_directories(directory, error);
    if (error) throw OutputFileError("cannot create " + shownName(directory) + ": " + error.message());
    std::vector<std::unique_ptr<OutputFile>> stems;
    // Stems are pushed in channel order from firstChannel. With firstChannel 2 and channelEnd 5
    // the vector holds channel-02, 03 and 04, which is the order the render's sink indexes.
    for (std::uint32_t channel = song.header.firstChannel; channel < song.header.channelEnd; ++channel) {
        stems.push_back(std::make_unique<OutputFile>(stemPath(directory, channel), song.identity, existing));
    }
    return stems;
}

// A stem is a WAV file of the channel's own frames, unmastered, as floats.
std::vector<WavWriter> stemWriters(std::vector<std::unique_ptr<OutputFile>>& stems, WavFormat format) {
    std::vector<WavWriter> writers;
    for (auto& stem : stems) {
        // Each writer keeps a raw pointer to its OutputFile, so the stems vector must outlive the
        // writers; renderCommand declares it first.
        writers.push_back({format, [file = stem.get()](const void* bytes, std::size_t size) { file->write(bytes, size); }});
    }
    return writers;
}

// Where the render's frames go as they are made: to the output (a file or
// standard output), as a WAV file or through an encoder.
class RenderOutput {
public:
    // When the output is "-", it is refused here, before any work, if it is a terminal or fails
    // the song identity check. Otherwise the OutputFile is made here, with the choice made by -n,
    // so a bad name fails before the render.
    RenderOutput(const CommandLine& line, const SongFile& song, std::ostream& out) : song_(song), out_(out) {
        const std::string& name = *line.output;
        if (name == STANDARD_STREAM_NAME) {
            refuseTerminal(line);
            refuseStandardOutputAsInput(song.identity);
        } else {
            file_.emplace(name, song.identity, existingFiles(line));
        }
        if (line.audioFormat != AudioFormat::WAV) {
            // The encoder is made after file_ because encodedSink asks the file whether it can be
            // written at an offset.
            encoder_.emplace(line.audioFormat, encodedSink(), AudioTags{song.tags.title, song.tags.author});
        }
    }

    void start(std::uint32_t frames) {
        // The frame count goes into the WAV header up front. An encoder writes its own headers
        // instead.
        if (!encoder_) writeWavStart(wav_, frames, texts());
    }

    void write(const std::int16_t* samples, std::uint32_t frames) {
        if (encoder_) return encoder_->write(samples, frames);
        writeWavFrames(wav_, samples, frames);
    }

    // The encoder's finish or the WAV end comes first, then the file's commit, so the last bytes
    // are written before the file is committed.
    void commit() {
        if (encoder_) encoder_->finish();
        else writeWavEnd(wav_, texts());
        if (file_) file_->commit();
    }

private:
    WavTexts texts() const { return {song_.tags.title, song_.tags.author}; }

    // An encoder may go back to its headers in a file written through a
    // temporary file; anything else is a stream.
    EncodedSink encodedSink() {
        // put sends bytes to the file when there is one, and to standard output otherwise.
        // overwrite stays null unless the file is rewritable, so standard output never gets one.
        EncodedSink sink{[this](const void* bytes, std::size_t size) { put(bytes, size); }, nullptr};
        if (file_ && file_->rewritable()) {
            sink.overwrite = [file = &*file_](std::uint64_t offset, const void* bytes, std::size_t size) {
                file->writeAt(offset, bytes, size);
            };
        }
        return sink;
    }

    void put(const void* bytes, std::size_t size) {
        if (file_) return file_->write(bytes, size);
        writeStandardOutput(out_, bytes, size, song_);
    }

    const SongFile& song_;
    std::ostream& out_;
    std::optional<OutputFile> file_;  // none: standard output
    std::optional<AudioEncoder> encoder_;
    // Made together with the object. Its bytes take the same path through put as an encoder's.
    WavWriter wav_{WavFormat::PCM16, [this](const void* bytes, std::size_t size) { put(bytes, size); }};
};

// The output's levels on a terminal; a warning for clipped samples
// reaches standard error when no terminal shows it.
void reportLevels(const OutputLevels& levels, const std::string& output, std::ostream& err, std::ostream* progress) {
    // For "-", the warning names standard output rather than the dash.
    const std::string warning = fullScaleWarning(levels, output == STANDARD_STREAM_NAME ? "standard output" : output);
    // With a progress stream, the levels and any warning go there. Without one, only a warning is
    // written, and it goes to err.
    if (progress) {
        *progress << levelsReport(levels) << (warning.empty() ? "" : "\n" + warning) << '\n';
    } else if (!warning.empty()) {
        err << warning << '\n';
    }
}

// Frames pulled from the renderer at a time.
constexpr std::uint32_t RENDER_PIECE_FRAMES = 65536;

int renderCommand(const CommandLine& line, std::ostream& out, std::ostream& err, std::ostream* progress) {
    // The memory limit is checked, and the output and stems are opened, all before the renderer is
    // made. A refused song or an output that cannot be written therefore costs no rendering.
    SongFile song = loadRenderableSong(line, err);
    RenderOutput output(line, song, out);
    std::vector<std::unique_ptr<OutputFile>> stems;
    if (line.stems) stems = openStems(*line.stems, song, existingFiles(line));

    const SongHeader& header = song.header;
    RenderSettings settings;
    // Without --workers, WORKER_COUNT threads render.
    settings.workers = static_cast<int>(line.workers.value_or(WORKER_COUNT));
    const RendererHandle renderer = makeRenderer(header, song.data.data(), settings);
    const std::vector<WavWriter> stemFiles = stemWriters(stems, line.stemWavFormat);
    // Every stem's header gets the song's frame count before any frames arrive.
    for (const WavWriter& stem : stemFiles) writeWavStart(stem, header.songFrames);
    if (!stemFiles.empty()) {
        // Channels count from firstChannel, stems from index 0: with firstChannel 2, channel 5's
        // frames go to stemFiles[3].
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
        // Each pull fills up to RENDER_PIECE_FRAMES stereo frames of 2 samples each. The loop ends
        // when renderFrames returns 0.
        while (const std::uint32_t frames = renderFrames(*renderer, samples.data(), RENDER_PIECE_FRAMES)) {
            measureOutput(levels, samples.data(), 2 * std::size_t{frames});
            output.write(samples.data(), frames);
        }
    }
    // Stems are committed before the main output.
    for (auto& stem : stems) stem->commit();
    output.commit();
    reportLevels(levels, *line.output, err, progress);
    return 0;
}

// "kick         a sine swept down ...": one line per preset.
int presetsCommand(std::ostream& out) {
    std::size_t width = 0;
    // The longest name sets the column. With the names kick and pad, kick gets 2 spaces and pad 3,
    // so every description starts two columns past the longest name.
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
    // An error while checking counts as the file existing, so a path that cannot be examined is
    // refused rather than written.
    if (std::filesystem::exists(name, error) || error) {
        throw OutputFileError(name + " exists already; new writes only a new file (give another name, or remove it)");
    }
    // No identity or -n choice is passed here; the existence check above is what keeps a file from
    // being replaced.
    writeWholeFile(name, text.data(), text.size());
    return 0;
}

int runCommand(const CommandLine& line, std::ostream& out, std::ostream& err, std::ostream* progress) {
    switch (line.info->command) {
    case Command::CHECK:
        loadRenderableSong(line, err);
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
    // Reached only for a Command value that no case covers.
    return EXIT_SYSTEM_FAILURE;
}

constexpr const char* HELP_COMMAND = "help";
constexpr const char* ALL_COMMANDS_OPTION = "--all";

// "check, dump, build, render"
std::string commandNames() {
    std::string names;
    for (const CommandInfo& info : COMMANDS) names += (names.empty() ? "" : ", ") + std::string(info.name);
    return names;
}

// One entry of a two-column list: the term, then its text from
// HELP_TEXT_COLUMN on, on a line of its own where the term is too long.
std::string listEntry(const std::string& term, const std::string& text) {
    const std::string indented = "  " + term;
    // At least two spaces must stay between the term and its text. "  presets" is 9 long, so its
    // summary starts at column 24 after 15 spaces. A term longer than 20 characters puts its text
    // on the next line, indented 24.
    if (indented.size() + 2 <= HELP_TEXT_COLUMN) {
        return indented + std::string(HELP_TEXT_COLUMN - indented.size(), ' ') + text + "\n";
    }
    return indented + "\n" + std::string(HELP_TEXT_COLUMN, ' ') + text + "\n";
}

std::string generalHelp() {
    std::string help = std::string(GENERAL_HELP_START) + "\nCommands:\n";
    for (const CommandInfo& info : COMMANDS) help += listEntry(info.usage, info.summary);
    // help's own entry comes last, after every command in COMMANDS.
    help += listEntry("help [COMMAND | --all]", "describe a command, or every command");
    return help + GENERAL_HELP_END;
}

std::string optionsSection(const CommandInfo& info) {
    // The memory limit's lines are added for check and for rendering commands. A command with
    // neither options of its own nor the limit gets no section at all.
    const std::string options = info.options + std::string(takesMemoryLimit(info) ? MEMORY_LIMIT_HELP : "");
    if (options.empty()) return "";
    return std::string("\nOptions of ") + info.name + ":\n" + options;
}

std::string headerOptionsSection(const CommandInfo& info) {
    return takesHeaderOptions(info) ? "\n" + headerOptionsHelp() : "";
}

// A command's help, with the header options where it takes them.
std::string commandHelp(const CommandInfo& info) {
    return std::string("Usage: mivosong ") + info.usage + "\n" + info.description + optionsSection(info) +
           headerOptionsSection(info);
}

// Whole lines, each moved to HELP_TEXT_COLUMN.
std::string indentedLines(const std::string& lines) {
    std::string indented;
    // Each line keeps its newline; every description in COMMANDS ends in one.
    for (std::size_t start = 0; start < lines.size();) {
        const std::size_t end = lines.find('\n', start);
        indented += std::string(HELP_TEXT_COLUMN, ' ') + lines.substr(start, end - start + 1);
        start = end + 1;
    }
    return indented;
}

// The general help, then every command in a section of its own (its usage
// as the term of a list, which the manual page keeps apart), then the
// header options once.
std::string allHelp() {
    std::string help = generalHelp();
    for (const CommandInfo& info : COMMANDS) {
        help += std::string("\nThe ") + info.name + " command:\n  mivosong " + info.usage + "\n" +
                indentedLines(info.description) + optionsSection(info);
    }
    return help + "\n" + headerOptionsHelp();
}

// `mivosong help`, `mivosong help COMMAND` and `mivosong help --all`.
int helpCommand(const std::vector<std::string>& args, std::ostream& out) {
    // args[0] is "help", so at most one more argument is allowed.
    if (args.size() > 2) throw CommandLineError("help takes one command at most");
    if (args.size() == 1) {
        out << generalHelp();
    } else if (args[1] == ALL_COMMANDS_OPTION) {
        out << allHelp();
    } else if (const CommandInfo* info = findCommand(args[1])) {
        out << commandHelp(*info);
    } else {
        throw CommandLineError("unknown command " + quotedInput(args[1]) + "; the commands are " + commandNames());
    }
    return 0;
}

}  // namespace

int runMivosong(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, std::ostream* progress,
                bool outputIsTerminal) {
    if (args.empty()) {
        err << generalHelp();
        return EXIT_BAD_INPUT;
    }
    // --help and --version count only as the first argument. Later on they go to the command's own
    // parser.
    if (args[0] == "--help" || args[0] == "-h") {
        out << generalHelp();
        return 0;
    }
    if (args[0] == "--version" || args[0] == "-V") {
        out << "mivosong " << MIVO_VERSION_STRING << '\n';
        return 0;
    }
    // Each error kind maps to an exit status. Command-line, song and output-file errors give
    // EXIT_BAD_INPUT; encoder, memory and thread failures give EXIT_SYSTEM_FAILURE.
    try {
        // help is handled before parseCommandLine, since findCommand does not know it.
        if (args[0] == HELP_COMMAND) return helpCommand(args, out);
        CommandLine line = parseCommandLine(args);
        // Set after parsing, because only the commands read it, through refuseTerminal.
        line.outputIsTerminal = outputIsTerminal;
        if (line.help) {
            out << commandHelp(*line.info);
            return 0;
        }
        return runCommand(line, out, err, progress);
    } catch (const CommandLineError& error) {
        // The hint names the command when the first argument is one. An error in "render x
        // --bogus" points to mivosong render --help; one in "mivosong foo" or in help points to
        // mivosong --help.
        err << "mivosong: " << error.what() << " (see mivosong " << (findCommand(args[0]) ? args[0] + " " : "")
            << "--help)\n";
        return EXIT_BAD_INPUT;
    } catch (const SongReadError& error) {
        err << "mivosong: " << error.what() << '\n';
        return EXIT_BAD_INPUT;
    } catch (const SongFileError& error) {
        // A SongFileError carries complete lines of its own, so they are printed without the
        // mivosong: prefix.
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
        // Any std::system_error that reaches here is reported as a failure to run the render
        // threads.
        err << "mivosong: cannot run the render threads: " << error.what() << '\n';
        return EXIT_SYSTEM_FAILURE;
    }
}
