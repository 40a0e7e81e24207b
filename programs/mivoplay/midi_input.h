// MIDI input of mivoplay, through RtMidi: an input port named mivoplay on
// ALSA's sequencer or a JACK server, whichever runs (ALSA's is tried
// first), that any MIDI source can connect to, or that is connected to one
// source. Note on and note off become live notes of the song, posted from
// RtMidi's thread into the MIDI queue.
//
// A note plays the jam channel, or, where each MIDI channel is routed on
// its own, the song channel of the MIDI channel's number less one (MIDI
// channel 1 plays channel 0; a channel the song does not play is left
// out). A note's release goes to the channel its start went to, whatever
// the jam channel has become meanwhile.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "programs/mivoplay/live_events.h"

// MIDI note 69 is A4 (440 Hz), song note 144.
inline constexpr std::uint8_t MIDI_TO_SONG_NOTE = 75;
inline constexpr std::uint8_t MIDI_CHANNELS = 16;
inline constexpr std::uint8_t MIDI_NOTES = 128;

struct MidiNote {
    std::uint8_t channel = 0;   // 0..15 (MIDI channel 1..16)
    std::uint8_t note = 0;      // 0..127
    std::uint8_t velocity = 0;  // 1..127 for a start
    bool start = true;          // false: note off, or note on at velocity 0
    bool operator==(const MidiNote&) const = default;
};

// The note of a MIDI message, if it is a note on or a note off.
std::optional<MidiNote> midiNoteOf(const std::uint8_t* bytes, std::size_t size);

struct MidiRouting {
    std::atomic<std::uint8_t> jamChannel{0};  // written by the player's thread
    bool byMidiChannel = false;
    std::uint8_t firstChannel = 0;  // the channels the song plays
    std::uint8_t channelEnd = 0;
    // The MIDI thread's own: the song channel each sounding MIDI note went
    // to, plus one; 0 for a note not sounding.
    std::array<std::array<std::uint8_t, MIDI_NOTES>, MIDI_CHANNELS> sounding{};
    LiveQueue<LiveNoteEvent> queue;
};

// Turns a MIDI note into a live note and posts it; on the MIDI thread.
void routeMidiNote(MidiRouting& routing, const MidiNote& note);

struct MidiSource {
    std::string system;  // "ALSA" or "JACK"
    unsigned index = 0;  // RtMidi's number of the source within its system
    std::string name;
};

// The MIDI systems tried.
std::size_t midiSystemCount();

// The sources of every MIDI system that runs; `unavailable` gets a line for
// each that does not.
std::vector<MidiSource> midiSources(std::vector<std::string>& unavailable);

// The source that `wanted` names: its number in the list (from 1), its
// whole name, or a part of the name that no other source's has. Throws
// CommandLineError, saying what the sources are, when none or several match.
const MidiSource& chooseMidiSource(const std::vector<MidiSource>& sources, const std::string& wanted);

struct RtMidiPort;
struct MidiPortCloser {
    void operator()(RtMidiPort* port) const;
};

struct MidiInput {
    std::unique_ptr<RtMidiPort, MidiPortCloser> port;
    std::string system;  // where the port is
};

// Opens the port, connected to `source` if given, with its notes going to
// `routing`, which must outlive it. False, with the reasons in `reason`,
// when no MIDI system runs or the port cannot be made; a source that
// cannot be found throws CommandLineError.
bool openMidiInput(MidiInput& input, const std::optional<std::string>& source, MidiRouting& routing,
                   std::string& reason);

// Closes the port; no note is posted once it returns.
void closeMidiInput(MidiInput& input);
