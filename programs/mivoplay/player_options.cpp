// mivoplay's command line.
#include "programs/mivoplay/player_options.h"

#include "messages/shown_input.h"
#include "render/memory_limit.h"

// What --help prints before the header options, and what the manual page
// is made from.
const char* const PLAYER_USAGE =
    "Usage: mivoplay [SONG] [--loop] [--watch] [--memory-limit SIZE] [header options]\n"
    "Plays a song through the sound card while rendering it: SONG, a text song,\n"
    "a song file of mivosong build or a raw song block, checked as mivosong\n"
    "checks it; without SONG the song compiled into mivoplay, which takes\n"
    "header options as a text song does.\n"
    "Each row is mastered on its own as it is rendered, and only the channels\n"
    "that the header or the options choose are played.\n"
    "\n"
    "Options:\n"
    "  --loop         play the chosen order positions again and again, until a key\n"
    "  --watch        re-read SONG whenever it changes on disk; a song that checks\n"
    "                 clean takes over from the order position being heard, one\n"
    "                 with errors leaves the old one playing and shows its error\n"
    "  --memory-limit SIZE\n"
    "                 refuse a song whose render needs more memory than SIZE (as\n"
    "                 512M or 4G; default 2G, or half the machine's memory where\n"
    "                 that is less); with --watch, a save above it is an error\n"
    "  -h, --help     show this help\n"
    "  --version      show the version\n"
    "\n"
    "Keys:\n"
    "  q, Esc         quit\n"
    "  space          pause and resume\n"
    "  Left, Right    jump one order position back or ahead\n"
    "  Up, +          one decibel louder, up to +6 dB over the song as mastered\n"
    "  Down, -        one decibel softer, down to -40 dB\n"
    "  other keys     stop\n"
    "When standard input is no terminal, a byte or its end stops, unless it has\n"
    "ended already when mivoplay starts. On a terminal, standard error shows\n"
    "the position heard, ten times a second.\n"
    "\n"
    "Exit status:\n"
    "  0              played or stopped\n"
    "  1              no sound output, or memory ran out\n"
    "  2              a bad song or command line, or a song above the memory limit\n"
    "  128+N          signal N stopped it\n"
    "\n";

namespace {

bool takesNoValue(PlayerOptions& options, const std::string& arg) {
    if (arg == "--help" || arg == "-h") options.help = true;
    else if (arg == "--version") options.version = true;
    else if (arg == "--loop") options.loop = true;
    else if (arg == "--watch") options.watch = true;
    else return false;
    return true;
}

void setMemoryLimit(PlayerOptions& options, const std::string& value) {
    if (options.memoryLimit) throw CommandLineError(std::string(MEMORY_LIMIT_OPTION) + " given twice");
    options.memoryLimit = memoryLimitOption(value);
}

}  // namespace

PlayerOptions parsePlayerOptions(const std::vector<std::string>& args) {
    PlayerOptions options;
    for (std::size_t at = 0; at < args.size(); ++at) {
        const std::string& arg = args[at];
        if (takesNoValue(options, arg)) continue;
        if (arg.size() > 1 && arg[0] == '-') {
            const OptionArgument option = splitOption(arg);
            const std::optional<HeaderField> field = headerOptionField(option.name);
            const bool memoryLimit = option.name == MEMORY_LIMIT_OPTION;
            if (!field && !memoryLimit) throw CommandLineError("unknown option " + shownInput(option.name));
            if (!option.value && at + 1 == args.size()) throw CommandLineError(option.name + " needs a value");
            const std::string& value = option.value ? *option.value : args[++at];
            if (field) setHeaderOption(options.header, *field, option.name, value);
            else setMemoryLimit(options, value);
        } else if (!options.song) {
            options.song = arg;
        } else {
            throw CommandLineError("unexpected argument " + quotedInput(arg));
        }
    }
    if (options.watch && (!options.song || options.song == "-") && !options.help && !options.version) {
        throw CommandLineError("--watch needs a song file to watch");
    }
    return options;
}
