// MIDI input through RtMidi, on ALSA's sequencer or a JACK server.
#include "programs/mivoplay/midi_input.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include <RtMidi.h>
#include <fcntl.h>
#include <unistd.h>

#include "messages/shown_input.h"
#include "song/header_options.h"

namespace {

constexpr const char* CLIENT_NAME = "mivoplay";
constexpr const char* PORT_NAME = "midi_in";
// A status byte carries the message kind in its high four bits and the MIDI channel in its low
// four; data bytes use only seven bits.
constexpr std::uint8_t STATUS_KIND_MASK = 0xF0;
constexpr std::uint8_t CHANNEL_MASK = 0x0F;
constexpr std::uint8_t NOTE_OFF_STATUS = 0x80;
constexpr std::uint8_t NOTE_ON_STATUS = 0x90;
constexpr std::size_t NOTE_MESSAGE_BYTES = 3;
constexpr std::uint8_t DATA_MASK = 0x7F;
// 0 in the sounding table means no note, as each entry holds a song channel plus one.
constexpr std::uint8_t NOT_SOUNDING = 0;

struct MidiSystem {
    RtMidi::Api api;
    const char* name;
};
// ALSA's sequencer first: where both run, it is the one every program sees.
constexpr MidiSystem MIDI_SYSTEMS[] = {{RtMidi::LINUX_ALSA, "ALSA"}, {RtMidi::UNIX_JACK, "JACK"}};

// While it lives, the libraries' own messages on stderr (ALSA's, JACK's and
// RtMidi's, which say the same as the errors collected) go nowhere.
struct QuietStderr {
    // Initialised before the constructor body runs, so the real stderr is duplicated before it is
    // redirected.
    int saved = ::dup(STDERR_FILENO);
    QuietStderr() {
        // If /dev/null cannot be opened, stderr is left as it was; O_CLOEXEC keeps the descriptor
        // from being inherited across exec.
        const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (nowhere >= 0) {
            ::dup2(nowhere, STDERR_FILENO);
            ::close(nowhere);
        }
    }
    // Points stderr back at the saved copy, then closes the copy.
    ~QuietStderr() {
        if (saved < 0) return;
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
    }
    // A copy would restore and close the same saved descriptor twice.
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;
};

// RtMidi's errors, collected instead of thrown; they may come from its own
// thread once the port is open.
struct MidiErrors {
    // Guards both fields, since collectError may run on RtMidi's thread while failed reads them on
    // the player's.
    std::mutex lock;
    std::string text;
    bool failed = false;
};

// RtMidi names its own function before a message, and may end it with a
// full stop; the player's messages go on after it.
std::string withoutFunction(const std::string& message) {
    const std::size_t cut = message.find(": ");
    std::string text = cut == std::string::npos ? message : message.substr(cut + 2);
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

// Warnings do not mark a failure, but the first message of any type is kept as the text; later
// ones are dropped.
void collectError(RtMidiError::Type type, const std::string& message, void* userData) {
    auto& errors = *static_cast<MidiErrors*>(userData);
    const std::lock_guard<std::mutex> hold(errors.lock);
    if (type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING) errors.failed = true;
    if (errors.text.empty()) errors.text = withoutFunction(message);
}

// The timestamp is ignored; any message that is not a three-byte note on or note off is dropped.
// userData is the MidiRouting given to setCallback.
void midiMessage(double, std::vector<unsigned char>* message, void* userData) {
    if (const auto note = midiNoteOf(message->data(), message->size())) {
        routeMidiNote(*static_cast<MidiRouting*>(userData), *note);
    }
}

// An RtMidi input of one system, errors collected; RtMidiError when the
// system does not run (ALSA's says so at once).
std::unique_ptr<RtMidiPort, MidiPortCloser> openSystem(const MidiSystem& system);

// Numbers from 1, as chooseMidiSource takes them: two sources give "they are 1 ", the first name
// quoted, ", 2 " and the second.
std::string sourceList(const std::vector<MidiSource>& sources) {
    std::string list;
    for (std::size_t at = 0; at < sources.size(); ++at) {
        list += (at > 0 ? ", " : "") + std::to_string(at + 1) + " " + quotedInput(sources[at].name);
    }
    return sources.empty() ? "there are none" : "they are " + list;
}

// Each char is passed as unsigned char, since std::tolower of a negative char value is undefined.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

// The errors come before the input, so that they outlive it: closing the
// input may report one.
struct RtMidiPort {
    // The error callback is set at once, so errors from every later call on the input are
    // collected rather than thrown.
    explicit RtMidiPort(RtMidi::Api api) : in(api, CLIENT_NAME) { in.setErrorCallback(collectError, &errors); }
    MidiErrors errors;
    RtMidiIn in;
};

void MidiPortCloser::operator()(RtMidiPort* port) const {
    // Closing RtMidi's input may print on stderr, so it is quieted for the delete.
    const QuietStderr quiet;
    delete port;
}

namespace {

std::unique_ptr<RtMidiPort, MidiPortCloser> openSystem(const MidiSystem& system) {
    // Making an RtMidiIn for a system that is not running may print and throw RtMidiError; the
    // throw passes out to the caller.
    const QuietStderr quiet;
    return std::unique_ptr<RtMidiPort, MidiPortCloser>(new RtMidiPort(system.api));
}

bool failed(RtMidiPort& port, std::string& reason) {
    const std::lock_guard<std::mutex> hold(port.errors.lock);
    // Any collected message counts, a warning included, so a port that only warned is still
    // reported as failed.
    if (!port.errors.failed && port.errors.text.empty()) return false;
    reason = port.errors.text;
    return true;
}

}  // namespace

// Example: bytes 0x93 0x3C 0x00 give channel 3, note 60, velocity 0 and start false, since a note
// on at velocity 0 is a release.
std::optional<MidiNote> midiNoteOf(const std::uint8_t* bytes, std::size_t size) {
    if (size != NOTE_MESSAGE_BYTES) return std::nullopt;
    const std::uint8_t kind = bytes[0] & STATUS_KIND_MASK;
    if (kind != NOTE_ON_STATUS && kind != NOTE_OFF_STATUS) return std::nullopt;
    const auto channel = static_cast<std::uint8_t>(bytes[0] & CHANNEL_MASK);
    const auto note = static_cast<std::uint8_t>(bytes[1] & DATA_MASK);
    const auto velocity = static_cast<std::uint8_t>(bytes[2] & DATA_MASK);
    return MidiNote{channel, note, velocity, kind == NOTE_ON_STATUS && velocity > 0};
}

void routeMidiNote(MidiRouting& routing, const MidiNote& note) {
    std::uint8_t& sounding = routing.sounding[note.channel][note.note];
    // MIDI note 69 becomes 69 + 75 = 144; the highest, 127, becomes 202, which still fits a byte.
    const auto songNote = static_cast<std::uint8_t>(note.note + MIDI_TO_SONG_NOTE);
    if (!note.start) {
        // A release with no start recorded, such as a second note off or one for a start left out,
        // posts nothing.
        if (sounding == NOT_SOUNDING) return;
        // The channel comes from the table rather than the current routing, so a note keeps its
        // channel when the jam channel changes before its release.
        postEvent(routing.queue, LiveNoteEvent{static_cast<std::uint8_t>(sounding - 1), songNote, 0, 0, false});
        sounding = NOT_SOUNDING;
        return;
    }
    const std::uint32_t channel =
        routing.byMidiChannel ? note.channel : routing.jamChannel.load(std::memory_order_relaxed);
    // A start outside the played channels leaves the table untouched, so its release is dropped
    // too.
    if (channel < routing.firstChannel || channel >= routing.channelEnd) return;
    // A second start of the same MIDI note overwrites the entry, so its one release goes to the
    // later channel.
    sounding = static_cast<std::uint8_t>(channel + 1);
    postEvent(routing.queue, LiveNoteEvent{static_cast<std::uint8_t>(channel), songNote, note.velocity, 0, true});
}

std::size_t midiSystemCount() {
    return std::size(MIDI_SYSTEMS);
}

std::vector<MidiSource> midiSources(std::vector<std::string>& unavailable) {
    std::vector<MidiSource> sources;
    // Each system is opened on its own; one that throws is reported and the next is still asked.
    for (const MidiSystem& system : MIDI_SYSTEMS) {
        std::string reason;
        try {
            const auto port = openSystem(system);
            const QuietStderr quiet;  // asking a system that does not run makes it speak
            const unsigned count = port->in.getPortCount();
            for (unsigned index = 0; index < count; ++index) {
                sources.push_back({system.name, index, port->in.getPortName(index)});
            }
            // A system that reported an error but still listed sources is not called unavailable.
            if (failed(*port, reason) && count == 0) unavailable.push_back(std::string(system.name) + ": " + reason);
        } catch (const RtMidiError& error) {
            unavailable.push_back(std::string(system.name) + ": " + withoutFunction(error.getMessage()));
        }
    }
    return sources;
}

const MidiSource& chooseMidiSource(const std::vector<MidiSource>& sources, const std::string& wanted) {
    // An empty `wanted` counts as a number here too.
    const bool number = wanted.find_first_not_of("0123456789") == std::string::npos;
    if (number) {
        // Over nine digits is read as 0, which the range check then rejects, so std::stoul cannot
        // overflow. With three sources, "2" picks the second; "7" goes on to the name checks.
        const std::size_t at = std::stoul(wanted.size() > 9 ? "0" : wanted);
        if (at >= 1 && at <= sources.size()) return sources[at - 1];
    }
    const auto whole = std::find_if(sources.begin(), sources.end(),
                                    [&](const MidiSource& source) { return source.name == wanted; });
    if (whole != sources.end()) return *whole;
    std::vector<const MidiSource*> matches;
    for (const MidiSource& source : sources) {
        // Case does not count: "key" is part of "USB Keyboard".
        if (lowerCase(source.name).find(lowerCase(wanted)) != std::string::npos) matches.push_back(&source);
    }
    if (matches.size() == 1) return *matches.front();
    const std::string what = matches.empty() ? "no MIDI source matches " : "several MIDI sources match ";
    throw CommandLineError("--midi: " + what + quotedInput(wanted) + "; " + sourceList(sources));
}

// With a source, it is found first (throwing when it cannot be), and only its system is tried;
// otherwise each system in order gets a virtual port, and the first that opens cleanly is kept.
bool openMidiInput(MidiInput& input, const std::optional<std::string>& source, MidiRouting& routing,
                   std::string& reason) {
    std::optional<MidiSource> chosen;
    if (source) {
        std::vector<std::string> unavailable;
        chosen = chooseMidiSource(midiSources(unavailable), *source);
    }
    for (const MidiSystem& system : MIDI_SYSTEMS) {
        if (chosen && chosen->system != system.name) continue;
        std::string problem;
        try {
            auto port = openSystem(system);
            // The callback is set before the port opens, so no note arriving at once is lost;
            // `routing` must outlive the port.
            port->in.setCallback(midiMessage, &routing);
            {
                const QuietStderr quiet;
                if (chosen) port->in.openPort(chosen->index, PORT_NAME);
                else port->in.openVirtualPort(PORT_NAME);
            }
            // On any collected message, the port goes out of scope here and is closed by
            // MidiPortCloser, and the next system is tried.
            if (!failed(*port, problem)) {
                input.port = std::move(port);
                input.system = system.name;
                return true;
            }
        } catch (const RtMidiError& error) {
            problem = withoutFunction(error.getMessage());
        }
        // Reasons gather as "ALSA: ...; JACK: ...".
        reason += (reason.empty() ? "" : "; ") + std::string(system.name) + ": " + problem;
    }
    return false;
}

void closeMidiInput(MidiInput& input) {
    // Resetting runs MidiPortCloser, which deletes the port with stderr quieted.
    input.port.reset();
}
