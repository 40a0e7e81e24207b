// mivoplay's command line: [SONG] [--loop] [--watch] [--memory-limit SIZE]
// [--jam [CHANNEL]] [--midi [SOURCE]] [--midi-channels] [--midi-list]
// [--mute CHANNELS] [--solo CHANNELS] [--record] [header options], --help
// and --version.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "song/header_options.h"

struct PlayerOptions {
    std::optional<std::string> song;  // a song file; the compiled-in song when absent
    HeaderOptions header;
    std::optional<std::uint64_t> memoryLimit;  // the default limit when absent
    bool loop = false;
    bool watch = false;
    bool jam = false;                          // the computer keyboard plays notes
    std::optional<std::uint64_t> jamChannel;   // the first channel played when absent
    bool midi = false;                         // a MIDI input port is opened
    std::optional<std::string> midiSource;     // a source the port is connected to
    bool midiChannels = false;                 // each MIDI channel plays the channel of its number less one
    bool midiList = false;
    std::vector<std::uint64_t> muted;          // channels not heard from the start
    std::vector<std::uint64_t> soloed;         // channels heard alone from the start
    bool record = false;                       // the live notes are written into a copy of the song
    bool help = false;
    bool version = false;
};

// Whether notes are played live: the player then renders just ahead of the
// sound device.
bool playsLive(const PlayerOptions& options);

// Throws CommandLineError for a command line that cannot be followed.
PlayerOptions parsePlayerOptions(const std::vector<std::string>& args);

// A list of channels as --mute and --solo take it: numbers and ranges
// separated by commas, as 1,3 or 0-2,5. Throws CommandLineError naming
// `option` for anything else.
std::vector<std::uint64_t> channelListOption(const std::string& option, const std::string& value);

extern const char* const PLAYER_USAGE;
