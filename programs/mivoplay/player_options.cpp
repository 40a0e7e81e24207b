// mivoplay's command line.
#include "programs/mivoplay/player_options.h"

const char* const PLAYER_USAGE =
    "usage: mivoplay [SONG] [--loop] [--watch] [header options]\n"
    "Plays a song through the sound card while rendering it: SONG, a text song,\n"
    "a song file of mivosong build or a raw song block, checked as mivosong\n"
    "checks it; without SONG the song\n"
    "compiled into mivoplay, which takes header options as a text song does.\n"
    "  --loop     play the chosen order positions again and again, until a key\n"
    "  --watch    re-read SONG whenever it changes on disk; a song that checks\n"
    "             clean takes over from the order position being heard\n"
    "  --help     show this help;  --version  show the version\n"
    "Keys on a terminal: q or Esc quits, space pauses and resumes, Left and Right\n"
    "jump one order position back or ahead; any other key stops. When standard\n"
    "input is no terminal, a byte or its end stops, unless it has ended already\n"
    "when mivoplay starts. On a terminal, standard error shows the position.\n"
    "Exit status: 0 played or stopped, 1 no sound output or no memory, 2 a bad\n"
    "song or command line.\n";

namespace {

bool takesNoValue(PlayerOptions& options, const std::string& arg) {
    if (arg == "--help" || arg == "-h") options.help = true;
    else if (arg == "--version") options.version = true;
    else if (arg == "--loop") options.loop = true;
    else if (arg == "--watch") options.watch = true;
    else return false;
    return true;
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
            if (!field) throw CommandLineError("unknown option " + option.name);
            if (option.value) setHeaderOption(options.header, *field, option.name, *option.value);
            else if (at + 1 < args.size()) setHeaderOption(options.header, *field, option.name, args[++at]);
            else throw CommandLineError(option.name + " needs a value");
        } else if (!options.song) {
            options.song = arg;
        } else {
            throw CommandLineError("unexpected argument '" + arg + "'");
        }
    }
    if (options.watch && !options.song && !options.help && !options.version) {
        throw CommandLineError("--watch needs a song file to watch");
    }
    return options;
}
