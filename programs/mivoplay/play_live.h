// One run of mivoplay as an instrument: the song plays live, rendered on
// the sound device's thread (live_playback.h), while notes come from the
// jam keys and a MIDI input; with --record they are written into a copy
// of the song, saved as a new text song once the player ends.
//
// The main thread waits for keys, follows them (notes into the keys'
// queue; the jam channel, octave, mute and solo into the controls), takes
// the notes the device's thread reports as heard for the recording, and
// redraws the status line.
#pragma once

#include <optional>
#include <string>

#include "programs/mivoplay/live_controls.h"
#include "programs/mivoplay/play_song.h"

struct LiveSettings {
    bool loop = false;
    bool jam = false;               // the jam keys play notes
    LiveControls controls;          // as the run starts
    bool midi = false;              // a MIDI input port is opened
    std::optional<std::string> midiSource;
    bool midiChannels = false;      // each MIDI channel plays the channel of its number less one
    bool record = false;
    std::string songFile;           // the song's file, beside which a recording is saved; "" for none
};

// Plays `song` live. The result's exit status is 1 when no sound device or
// no MIDI system could be opened, or the recording could not be saved (the
// reason is on stderr). Throws std::bad_alloc when memory runs out, and
// CommandLineError when the MIDI source asked for is not there.
PlayResult playLive(const LoadedSong& song, const LiveSettings& settings);
