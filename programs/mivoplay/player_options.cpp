// mivoplay's command line.
#include "programs/mivoplay/player_options.h"

#include <algorithm>

#include "messages/shown_input.h"
#include "render/memory_limit.h"

// What --help prints before the header options, and what the manual page
// is made from.
const char* const PLAYER_USAGE =
    "Usage: mivoplay [SONG] [--loop] [--watch] [--memory-limit SIZE]\n"
    "                [--jam [CHANNEL]] [--midi [SOURCE]] [--midi-channels]\n"
    "                [--mute CHANNELS] [--solo CHANNELS] [--record] [header options]\n"
    "       mivoplay --midi-list\n"
    "Plays a song through the sound card while rendering it: SONG, a text song,\n"
    "a song file of mivosong build or a raw song block, checked as mivosong\n"
    "checks it; without SONG the song compiled into mivoplay, which takes\n"
    "header options as a text song does.\n"
    "Each row is mastered on its own as it is rendered, and only the channels\n"
    "that the header or the options choose are played.\n"
    "With --jam or --midi the player is an instrument: notes played on the\n"
    "computer keyboard or a MIDI keyboard sound over the song on the jam\n"
    "channel, with its instrument and effects as they stand. The song is then\n"
    "rendered just ahead of the sound device, mastered as a whole, so that a\n"
    "note is heard within milliseconds.\n"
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
    "  --jam [CHANNEL]\n"
    "                 play notes on the computer keyboard (Jam keys below) on\n"
    "                 CHANNEL, by default the first channel played\n"
    "  --midi [SOURCE]\n"
    "                 open a MIDI input port named mivoplay, through ALSA's\n"
    "                 sequencer or a JACK server, whichever runs; any source may\n"
    "                 connect to it, and with SOURCE (a number or a part of a\n"
    "                 name that --midi-list shows) it is connected to that one.\n"
    "                 Note on and off play the jam channel at their velocity;\n"
    "                 MIDI note 69 is A4 (440 Hz). SONG goes before --midi\n"
    "  --midi-channels\n"
    "                 MIDI channel N plays channel N - 1 of the song instead of\n"
    "                 the jam channel\n"
    "  --midi-list    list the MIDI sources and end\n"
    "  --mute CHANNELS\n"
    "                 start with these channels not heard, as 1,3 or 0-2,5\n"
    "  --solo CHANNELS\n"
    "                 start with only these channels heard\n"
    "  --record       write the notes played into the patterns of the channel\n"
    "                 each was played on, at the row where it was heard, and save\n"
    "                 the song on quitting as a new text song beside SONG: SONG's\n"
    "                 name with .rec1.txt (.rec2.txt, ... where that exists) for\n"
    "                 its ending\n"
    "  -h, --help     show this help\n"
    "  --version      show the version\n"
    "\n"
    "Keys:\n"
    "  q, Esc         quit (with --jam, Esc alone)\n"
    "  space          pause and resume\n"
    "  Left, Right    jump one order position back or ahead\n"
    "  Up, +          one decibel louder, up to +6 dB over the song as mastered\n"
    "  Down, -        one decibel softer, down to -40 dB\n"
    "  other keys     stop (with --jam or --midi, nothing)\n"
    "With --jam or --midi:\n"
    "  Tab, Shift-Tab  the next or the previous channel becomes the jam channel\n"
    "  ;              mute the jam channel, or hear it again, from the next row\n"
    "  '              hear the jam channel alone (solo), or end its solo, from the\n"
    "                 next row; with several soloed, those are heard\n"
    "Jam keys (--jam), laid out as trackers lay them out:\n"
    "  Z S X D C V G B H N J M  C C# D D# E F F# G G# A A# B from C4 (middle C)\n"
    "  Q 2 W 3 E R 5 T 6 Y 7 U  the same an octave higher\n"
    "  [, ]           both octaves one lower or higher (Z from C0 to C9)\n"
    "A key gives no release on a terminal: its note sounds as a song note of\n"
    "four rows; the key again starts it anew.\n"
    "When standard input is no terminal, a byte or its end stops, unless it has\n"
    "ended already when mivoplay starts. On a terminal, standard error shows\n"
    "the position heard, ten times a second, and with --jam or --midi the jam\n"
    "channel, its octave, the channels muted and soloed and the notes recorded.\n"
    "\n"
    "Exit status:\n"
    "  0              played or stopped\n"
    "  1              no sound output, no MIDI system, memory ran out, or the\n"
    "                 recorded song could not be written\n"
    "  2              a bad song or command line, or a song above the memory limit\n"
    "  128+N          signal N stopped it\n"
    "\n";

namespace {

// Compared with OptionArgument::name after splitOption has cut any "=value" off, so "--jam=3" and
// "--jam 3" reach the same branch.
constexpr const char* JAM_OPTION = "--jam";
constexpr const char* MIDI_OPTION = "--midi";
constexpr const char* MUTE_OPTION = "--mute";
constexpr const char* SOLO_OPTION = "--solo";
// A song has at most 255 channels.
constexpr std::uint64_t LAST_CHANNEL = 254;

// Sets the flag of an option that never takes a value and returns true, or returns false so that
// the caller tries the other kinds. Giving one of these twice only sets it again. "--loop=1" does
// not match here; it goes on as an option named "--loop" that takes no value, and is refused as
// unknown.
bool takesNoValue(PlayerOptions& options, const std::string& arg) {
    if (arg == "--help" || arg == "-h") options.help = true;
    else if (arg == "--version") options.version = true;
    else if (arg == "--loop") options.loop = true;
    else if (arg == "--watch") options.watch = true;
    else if (arg == "--midi-channels") options.midiChannels = true;
    else if (arg == "--midi-list") options.midiList = true;
    else if (arg == "--record") options.record = true;
    else return false;
    return true;
}

// Only the first --memory-limit is kept; a second one is refused even when both give the same
// size.
void setMemoryLimit(PlayerOptions& options, const std::string& value) {
    if (options.memoryLimit) throw CommandLineError(std::string(MEMORY_LIMIT_OPTION) + " given twice");
    options.memoryLimit = memoryLimitOption(value);
}

void refuseTwice(bool given, const std::string& option) {
    if (given) throw CommandLineError(option + " given twice");
}

// Digits only: "07" passes; "", "-1", "+2" and "1.5" do not. The value itself is read by
// wholeNumberOption.
bool isWholeNumber(const std::string& word) {
    return !word.empty() && word.find_first_not_of("0123456789") == std::string::npos;
}

// The optional value of --jam or --midi: written with '=', or the next
// argument when it is one (a channel number; anything but an option).
std::optional<std::string> optionalValue(const OptionArgument& option, const std::vector<std::string>& args,
                                         std::size_t& at) {
    if (option.value) return option.value;
    // At the last argument there is nothing to take, so the option stands without a value.
    if (at + 1 == args.size()) return std::nullopt;
    const std::string& next = args[at + 1];
    // --jam takes the next argument only when it is a whole number, so "--jam song.txt" leaves
    // song.txt to be the song. --midi takes any next argument that does not start with '-', even
    // an empty one, so "--midi song.txt" makes song.txt the MIDI source; the usage text puts SONG
    // before --midi for this reason.
    const bool taken = option.name == JAM_OPTION ? isWholeNumber(next) : next.empty() || next[0] != '-';
    if (!taken) return std::nullopt;
    // `at` is the parser's own index, so the argument taken here is not read again as the song or
    // as an option.
    ++at;
    return next;
}

// The options whose value may be left out; false for any other.
bool setOptionalValue(PlayerOptions& options, const OptionArgument& option, const std::vector<std::string>& args,
                      std::size_t& at) {
    // Unlike the options that take no value, --jam and --midi are refused when given twice, even
    // when the second one has no value.
    if (option.name == JAM_OPTION) {
        refuseTwice(options.jam, JAM_OPTION);
        options.jam = true;
        if (const auto channel = optionalValue(option, args, at)) options.jamChannel = wholeNumberOption(JAM_OPTION, *channel);
    } else if (option.name == MIDI_OPTION) {
        refuseTwice(options.midi, MIDI_OPTION);
        options.midi = true;
        options.midiSource = optionalValue(option, args, at);
        // Catches "--midi ''" and, when splitOption gives "--midi=" an empty value, that form too;
        // with no value at all, any source may connect.
        if (options.midiSource && options.midiSource->empty()) throw CommandLineError("--midi: the source's name is empty");
    } else {
        return false;
    }
    return true;
}

void setValue(PlayerOptions& options, const std::string& name, const std::string& value) {
    // Header options are matched first, so a name that is a header field never reaches the
    // branches below.
    if (const std::optional<HeaderField> field = headerOptionField(name)) {
        setHeaderOption(options.header, *field, name, value);
    } else if (name == MEMORY_LIMIT_OPTION) {
        setMemoryLimit(options, value);
    } else if (name == MUTE_OPTION || name == SOLO_OPTION) {
        std::vector<std::uint64_t>& channels = name == MUTE_OPTION ? options.muted : options.soloed;
        // A list that channelListOption returns is never empty (an empty value is refused there),
        // so a non-empty list means that the option was given already. --mute and --solo each have
        // their own list, and both may be given.
        refuseTwice(!channels.empty(), name);
        channels = channelListOption(name, value);
    } else {
        throw CommandLineError("unknown option " + shownInput(name));
    }
}

// Takes the same names as setValue's branches, so an unknown name is refused before the next
// argument is used up as its value.
bool takesValue(const std::string& name) {
    return headerOptionField(name) || name == MEMORY_LIMIT_OPTION || name == MUTE_OPTION || name == SOLO_OPTION;
}

void checkCombinations(const PlayerOptions& options) {
    // These three end the program without playing, so the options that matter only for playing are
    // not checked against each other.
    if (options.help || options.version || options.midiList) return;
    // "-" is the song taken from standard input, which has no file to watch.
    if (options.watch && (!options.song || options.song == "-")) {
        throw CommandLineError("--watch needs a song file to watch");
    }
    if (options.watch && playsLive(options)) {
        throw CommandLineError("--watch cannot be combined with --jam or --midi: a song played live is not re-read");
    }
    if (options.record && !playsLive(options)) {
        throw CommandLineError("--record needs --jam or --midi: it records the notes played live");
    }
    if (options.midiChannels && !options.midi) throw CommandLineError("--midi-channels needs --midi");
}

}  // namespace

bool playsLive(const PlayerOptions& options) {
    return options.jam || options.midi;
}

// Parses items separated by commas, each a channel or an inclusive range, in order. For "0-2,5"
// the items "0-2" and "5" give [0, 1, 2, 5]. A channel already in the list is not added again, so
// "3,1-3" gives [3, 1, 2]. The loop runs while begin <= size, so the item after the last comma is
// parsed too: "1," ends with an empty item and is refused, as is an empty value.
std::vector<std::uint64_t> channelListOption(const std::string& option, const std::string& value) {
    std::vector<std::uint64_t> channels;
    std::size_t begin = 0;
    while (begin <= value.size()) {
        // When there is no more comma, find gives npos and the item runs to the end; begin then
        // passes the size and the loop stops.
        const std::size_t end = std::min(value.find(',', begin), value.size());
        const std::string item = value.substr(begin, end - begin);
        // Split at the first dash only: "1-2-3" leaves "2-3" as the last number, and "-2" leaves
        // an empty first one, so both are refused by the check below.
        const std::size_t dash = item.find('-');
        const bool range = dash != std::string::npos;
        const std::string first = range ? item.substr(0, dash) : item;
        const std::string last = range ? item.substr(dash + 1) : item;
        if (!isWholeNumber(first) || !isWholeNumber(last)) {
            throw CommandLineError(option + ": " + quotedInput(value) +
                                   " is not a list of channels: give numbers and ranges separated by commas, "
                                   "as 1,3 or 0-2,5");
        }
        const std::uint64_t from = wholeNumberOption(option, first);
        const std::uint64_t to = wholeNumberOption(option, last);
        if (to < from) throw CommandLineError(option + ": the range " + quotedInput(item) + " runs backwards");
        // from <= to here, so this bounds both ends; with to at most 254, the loop below cannot
        // overflow.
        if (to > LAST_CHANNEL) {
            throw CommandLineError(option + ": channel " + std::to_string(to) + " is past the last a song can have, " +
                                   std::to_string(LAST_CHANNEL));
        }
        for (std::uint64_t channel = from; channel <= to; ++channel) {
            if (std::find(channels.begin(), channels.end(), channel) == channels.end()) channels.push_back(channel);
        }
        begin = end + 1;
    }
    return channels;
}

// Arguments are taken in one pass: options without a value, then --jam and --midi, then options
// with a value; the first argument that is not an option is the song.
PlayerOptions parsePlayerOptions(const std::vector<std::string>& args) {
    PlayerOptions options;
    for (std::size_t at = 0; at < args.size(); ++at) {
        const std::string& arg = args[at];
        if (takesNoValue(options, arg)) continue;
        // A lone "-" is not an option: it is taken as the song, which is then read from standard
        // input.
        if (arg.size() > 1 && arg[0] == '-') {
            const OptionArgument option = splitOption(arg);
            if (setOptionalValue(options, option, args, at)) continue;
            if (!takesValue(option.name)) throw CommandLineError("unknown option " + shownInput(option.name));
            // A value that is not written with '=' is the next argument, whatever it is: "--mute
            // --loop" takes "--loop" as the channel list, which is then refused.
            if (!option.value && at + 1 == args.size()) throw CommandLineError(option.name + " needs a value");
            setValue(options, option.name, option.value ? *option.value : args[++at]);
        } else if (!options.song) {
            options.song = arg;
        } else {
            throw CommandLineError("unexpected argument " + quotedInput(arg));
        }
    }
    // Checked after every argument is read, so the order of the options on the command line does
    // not change which combinations are refused.
    checkCombinations(options);
    return options;
}
