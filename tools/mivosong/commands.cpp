// mivosong's commands: argument parsing, help, and the four commands.
#include "commands.h"

#include <bit>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <system_error>

#include "output_file.h"
#include "render_driver.h"
#include "render_progress.h"
#include "shown_input.h"
#include "song_asset.h"
#include "song_file.h"
#include "song_text.h"
#include "stem_file.h"

namespace {

// This is the WAV path that render writes when no -o is given.
constexpr const char* DEFAULT_RENDER_OUTPUT = "mivo_out.wav";

enum class Command { CHECK, DUMP, BUILD, RENDER };

// Each row describes one command. takesOutput admits -o and --output, and takesStems admits both
// --stems and --workers, which is how knowsOption reads them.
struct CommandInfo {
    Command command;
    const char* name;
    bool takesOutput;
    bool takesStems;
    const char* help;
};

// This text is shown after every command's own help except build's, since build is the one command
// that refuses header options.
constexpr const char* HEADER_OPTIONS_HELP =
    "Header options, for a raw song block (a text song carries its own header):\n"
    "  --channels N         channels in the block\n"
    "  --order-length N     entries in each order list\n"
    "  --patterns N         patterns per channel\n"
    "  --rows N             rows per pattern\n"
    "  --samples-per-row N  frames per row\n"
    "  --start-order N      first order position rendered\n"
    "  --end-order N        order position where rendering stops (exclusive)\n"
    "  --first-channel N    first channel rendered\n"
    "  --channel-end N      channels below this are rendered\n"
    "  --frames N           frames of output\n"
    "Without any of them the compiled-in song's header applies; with any of them\n"
    "the others keep the compiled-in values and --frames defaults to the frames\n"
    "the rows cover.\n";

// findCommand returns the first row whose name matches, so each name must appear only once.
const CommandInfo COMMANDS[] = {
    {Command::CHECK, "check", false, false,
     "usage: mivosong check SONG [header options]\n"
     "Checks a song (a text song or a raw block) and prints nothing but its problems.\n"
     "Exit status 0 when the song is valid, 2 when it is not.\n"},
    {Command::DUMP, "dump", true, false,
     "usage: mivosong dump SONG [-o TEXT] [header options]\n"
     "Writes a song as a text song, to TEXT or to standard output.\n"
     "  -o, --output TEXT    the text file to write\n"},
    {Command::BUILD, "build", true, false,
     "usage: mivosong build TEXT -o BLOCK\n"
     "Turns a text song into the raw song block (SongData).\n"
     "  -o, --output BLOCK   the block file to write (required)\n"},
    {Command::RENDER, "render", true, true,
     "usage: mivosong render SONG [-o OUT.wav] [--stems DIR] [header options]\n"
     "Renders a song exactly as mivo does: 16-bit stereo WAV at 44,100 Hz.\n"
     "  -o, --output OUT.wav  the WAV file to write (default mivo_out.wav)\n"
     "  --stems DIR           also write DIR/channel-NN.wav for every rendered channel:\n"
     "                        its own stereo output, unmastered, 64-bit float\n"
     "  --workers N           render with N threads, 1 to 64 (default 4); the output is\n"
     "                        the same for every N\n"
     "A progress bar is shown while standard error is a terminal.\n"},
};

constexpr const char* GENERAL_HELP =
    "usage: mivosong COMMAND SONG [options]\n"
    "Checks, converts and renders mivo songs, given as text songs or raw song blocks.\n"
    "\n"
    "Commands:\n"
    "  check SONG [header options]                      report the song's problems\n"
    "  dump SONG [-o TEXT] [header options]             write the song as text\n"
    "  build TEXT -o BLOCK                              write the raw song block\n"
    "  render SONG [-o OUT.wav] [--stems DIR] [header options]\n"
    "                                                   render to WAV (and stems)\n"
    "\n"
    "mivosong COMMAND --help describes a command. Exit status: 0 done, 2 bad input\n"
    "or a file that cannot be read or written, 1 out of memory or threads.\n";

// Thrown for a command line that cannot be followed.
struct UsageError {
    std::string message;
};

// Holds one parsed command line. Once parseCommandLine returns, info is set, and song is set
// unless help is. header keeps one optional value per header field, indexed by field number, so
// setOnce catches a field given twice.
struct CommandLine {
    const CommandInfo* info = nullptr;
    bool help = false;
    std::optional<std::string> song;
    std::optional<std::string> output;
    std::optional<std::string> stems;
    std::optional<std::uint64_t> workers;
    HeaderOptions header;
};

// This is the upper bound for --workers, checked in parseOption. The help text and the error
// message both spell it as 64.
constexpr std::uint64_t MOST_WORKERS = 64;

// The command's song; a raw block without header options is the
// compiled-in song's layout. Its warnings go to `err` at once.
SongFile loadSong(const CommandLine& line, std::ostream& err) {
    // line.song is always set here, because parseCommandLine leaves it empty only with --help, and
    // help never runs a command. Warnings are printed before the caller goes on, so they appear
    // even when a later step throws.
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

// Maps "--" plus a field name to that field's index. HEADER_SPARE_BYTE is skipped, so that field
// has no option and keeps its default.
std::optional<std::uint32_t> headerOptionField(const std::string& name) {
    for (std::uint32_t field = 0; field < HEADER_FIELD_COUNT; ++field) {
        if (field != HEADER_SPARE_BYTE && name == std::string("--") + HEADER_FIELD_NAMES[field]) return field;
    }
    return std::nullopt;
}

// from_chars into an unsigned type accepts only digits: an empty value, a sign or a leading space
// fails. The stop != end test refuses a valid prefix followed by more, so "12x" is not a whole
// number, while twenty nines are too large.
std::uint64_t optionNumber(const std::string& option, const std::string& value) {
    std::uint64_t number = 0;
    const char* end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, number);
    if (error == std::errc::result_out_of_range) throw UsageError{option + ": " + quotedInput(value) + " is too large"};
    if (error != std::errc() || stop != end) {
        throw UsageError{option + ": " + quotedInput(value) + " is not a whole number"};
    }
    return number;
}

template <typename T>
void setOnce(std::optional<T>& slot, const std::string& option, T value) {
    // Both spellings of an option share one slot, so "-o a --output b" is refused as given twice.
    if (slot) throw UsageError{option + " given twice"};
    slot = std::move(value);
}

bool isOutputOption(const std::string& option) {
    return option == "-o" || option == "--output";
}

// The decision depends on the command alone and is made before any value is read. Header options
// suit every command except build.
bool knowsOption(const CommandInfo& info, const std::string& option) {
    if (isOutputOption(option)) return info.takesOutput;
    if (option == "--stems" || option == "--workers") return info.takesStems;
    return headerOptionField(option) && info.command != Command::BUILD;
}

// This is only called after knowsOption accepted the option. So when it is none of the named
// options it must be a header option, and the dereference below always finds a field.
void parseOption(CommandLine& line, const std::string& option, const std::string& value) {
    if (isOutputOption(option)) return setOnce(line.output, option, value);
    if (option == "--stems") return setOnce(line.stems, option, value);
    if (option == "--workers") {
        const std::uint64_t workers = optionNumber(option, value);
        // The range is checked before setOnce, so an out-of-range repeat is reported as out of
        // range.
        if (workers < 1 || workers > MOST_WORKERS) throw UsageError{option + ": " + value + " is not between 1 and 64"};
        return setOnce(line.workers, option, workers);
    }
    const std::uint32_t field = *headerOptionField(option);
    setOnce(line.header[field], option, optionNumber(option, value));
}

// args[0] names the command, and runMivosong has already refused an empty list. Any later argument
// longer than one character that starts with - is an option, so a lone - is taken as the song
// path. --help or -h anywhere sets help without ending the parse, so later errors still throw.
CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    line.info = findCommand(args[0]);
    if (!line.info) throw UsageError{"unknown command " + quotedInput(args[0])};
    for (std::size_t at = 1; at < args.size(); ++at) {
        const std::string& arg = args[at];
        if (arg == "--help" || arg == "-h") {
            line.help = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // Only a long option may carry its value after =: --output=a.wav splits into --output
            // and a.wav, while -o=a stays one unknown option. rfind("--", 0) == 0 is a prefix
            // test.
            const std::size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
            const std::string option = arg.substr(0, equals);
            if (!knowsOption(*line.info, option)) throw UsageError{"unknown option " + shownInput(option) + " for " + line.info->name};
            // Otherwise the next argument is taken as the value as it stands, even when it starts
            // with -.
            if (equals != std::string::npos) parseOption(line, option, arg.substr(equals + 1));
            else if (at + 1 < args.size()) parseOption(line, option, args[++at]);
            else throw UsageError{option + " needs a value"};
        } else if (!line.song) {
            line.song = arg;
        } else {
            throw UsageError{"unexpected argument " + quotedInput(arg)};
        }
    }
    // With help, the checks for a missing song and a missing output are skipped, so "mivosong
    // build --help" succeeds.
    if (line.help) return line;
    if (!line.song) throw UsageError{std::string(line.info->name) + " needs a song file"};
    if (line.info->command == Command::BUILD && !line.output) throw UsageError{"build needs -o BLOCK"};
    return line;
}

int dumpCommand(const CommandLine& line, std::ostream& out, std::ostream& err) {
    const SongFile song = loadSong(line, err);
    const std::string text = formatSongText(song.header, song.data.data());
    // A text that mivosong would refuse to read is not written either.
    if (text.size() > MAX_SONG_TEXT_SIZE) {
        throw SongFileError({song.path + ": as text this song takes " + std::to_string(text.size()) +
                             " bytes, more than the " + std::to_string(MAX_SONG_TEXT_SIZE) +
                             " bytes a text song may have; keep it as a raw block"});
    }
    if (line.output) {
        writeFileReplacing(*line.output, text.data(), text.size());
    } else {
        // errno is cleared so that a value left over from an earlier call is not reported for this
        // write.
        errno = 0;
        out << text << std::flush;
        if (!out) throw OutputFileError(std::string("cannot write standard output: ") + std::strerror(errno));
    }
    return 0;
}

// parseCommandLine guarantees line.output for build. The file receives song.data, the raw block,
// whether the input was a text song or a block.
int buildCommand(const CommandLine& line, std::ostream& err) {
    const SongFile song = loadSong(line, err);
    writeFileReplacing(*line.output, song.data.data(), song.data.size());
    return 0;
}

// One writer per rendered channel, opened before the render so that a
// directory that cannot take them is found before the work is done.
std::vector<std::unique_ptr<ReplacingFileWriter>> openStems(const std::string& directory, const SongHeader& song) {
    // create_directories reports no error for a directory that already exists. stems[0] belongs to
    // firstChannel, with one writer per channel below channelEnd, and none when channelEnd is not
    // above firstChannel.
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) throw OutputFileError("cannot create " + directory + ": " + error.message());
    std::vector<std::unique_ptr<ReplacingFileWriter>> stems;
    for (std::uint32_t channel = song.firstChannel; channel < song.channelEnd; ++channel) {
        stems.push_back(std::make_unique<ReplacingFileWriter>(stemPath(directory, channel)));
    }
    return stems;
}

// A stem is the channel's first songFrames frames as they lie in memory:
// little-endian doubles, which is what the WAV format wants.
static_assert(std::endian::native == std::endian::little, "stems are written as the doubles lie in memory");

// Every stem gets the same header, since each one covers songFrames frames.
void writeStemHeaders(std::vector<std::unique_ptr<ReplacingFileWriter>>& stems, const SongHeader& song) {
    std::uint8_t header[STEM_HEADER_SIZE];
    writeStemHeader(header, song.songFrames);
    for (auto& stem : stems) stem->write(header, sizeof header);
}

// Frees the render context on every way out of renderCommand, exceptions included. Because run is
// declared after output and stems, it is destroyed before them, so the callbacks that refer to
// them go first.
struct RenderRun {
    RenderContext context;
    ~RenderRun() { freeRenderContext(context); }
};

// The output and stems are opened before the render, so an unwritable path fails before any work
// is done. Files are committed only after renderSong returns, stems first, so a throw anywhere
// skips every commit.
int renderCommand(const CommandLine& line, std::ostream& err, std::ostream* progress) {
    SongFile song = loadSong(line, err);
    ReplacingFileWriter output(line.output.value_or(DEFAULT_RENDER_OUTPUT));
    std::vector<std::unique_ptr<ReplacingFileWriter>> stems;
    if (line.stems) stems = openStems(*line.stems, song.header);

    SongHeader& header = song.header;
    // The render reads the song through this pointer into song.data. That vector lives until the
    // function returns and is never resized.
    header.songData = song.data.data();
    RenderRun run;
    // This is set before initRenderContext is called. Without --workers the count is WORKER_COUNT.
    run.context.workerCount = static_cast<int>(line.workers.value_or(WORKER_COUNT));
    initRenderContext(run.context, header);
    run.context.writeImage = [&output](const std::uint8_t* bytes, std::size_t size) { output.write(bytes, size); };
    if (!stems.empty()) {
        writeStemHeaders(stems, header);
        run.context.channelRendered = [&stems, &header](std::uint8_t channel, const double* samples,
                                                        std::uint32_t frames) {
            // Subtracting firstChannel turns the channel number into an index into stems.
            // std::size_t{frames} widens the value before the multiply, so the byte count cannot
            // wrap at 32 bits.
            stems[channel - header.firstChannel]->write(samples, std::size_t{frames} * CHANNEL_FRAME_BYTES);
        };
    }
    {
        // The min keeps the unsigned subtraction from wrapping when the first row lies past the
        // end row: first 40 and end 30 give 30 - 30 = 0 rows.
        const std::uint32_t totalRows = endSongRow(header) - std::min(firstSongRow(header), endSongRow(header));
        // The bar is scoped to this block, so it is destroyed as soon as renderSong returns and
        // before any file is committed. Its second argument is the song's length in seconds.
        const RenderProgress bar(run.context, totalRows, static_cast<double>(header.songFrames) / SAMPLE_RATE, progress);
        renderSong(run.context);
    }
    for (auto& stem : stems) stem->commit();
    output.commit();
    return 0;
}

int runCommand(const CommandLine& line, std::ostream& out, std::ostream& err, std::ostream* progress) {
    switch (line.info->command) {
    // check only loads the song. loadSong throws on any problem and prints the warnings, so
    // reaching the return means the song is valid.
    case Command::CHECK:
        loadSong(line, err);
        return 0;
    case Command::DUMP:
        return dumpCommand(line, out, err);
    case Command::BUILD:
        return buildCommand(line, err);
    case Command::RENDER:
        return renderCommand(line, err, progress);
    }
    // This is reached only by a Command value outside the four cases.
    return EXIT_SYSTEM_FAILURE;
}

}  // namespace

// Returns the process exit status: 0 when done, EXIT_BAD_INPUT for usage, song and file errors,
// and EXIT_SYSTEM_FAILURE for memory and threads. An empty list prints the general help to err as
// an error, while a leading --help prints it to out.
int runMivosong(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, std::ostream* progress) {
    if (args.empty()) {
        err << GENERAL_HELP;
        return EXIT_BAD_INPUT;
    }
    if (args[0] == "--help" || args[0] == "-h") {
        out << GENERAL_HELP;
        return 0;
    }
    try {
        const CommandLine line = parseCommandLine(args);
        if (line.help) {
            // Build's help leaves out the header options, which build refuses.
            out << line.info->help << (line.info->command == Command::BUILD ? "" : HEADER_OPTIONS_HELP);
            return 0;
        }
        return runCommand(line, out, err, progress);
    } catch (const UsageError& error) {
        // Points to the command's own help when args[0] names a command. "mivosong render a b"
        // ends with "(see mivosong render --help)", and an unknown command ends with "(see
        // mivosong --help)".
        err << "mivosong: " << error.message << " (see mivosong " << (findCommand(args[0]) ? args[0] + " " : "")
            << "--help)\n";
        return EXIT_BAD_INPUT;
    } catch (const SongFileError& error) {
        // Each message already carries the file's path, so none gets the mivosong prefix.
        for (const std::string& message : error.messages) err << message << '\n';
        return EXIT_BAD_INPUT;
    } catch (const OutputFileError& error) {
        err << "mivosong: " << error.what() << '\n';
        return EXIT_BAD_INPUT;
    } catch (const std::bad_alloc&) {
        err << "mivosong: out of memory\n";
        return EXIT_SYSTEM_FAILURE;
    } catch (const std::system_error& error) {
        err << "mivosong: cannot run the render threads: " << error.what() << '\n';
        return EXIT_SYSTEM_FAILURE;
    }
}
