// mivoplay's command line: [SONG] [--loop] [--watch] [header options],
// --help and --version.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "song/header_options.h"

struct PlayerOptions {
    std::optional<std::string> song;  // a song file; the compiled-in song when absent
    HeaderOptions header;
    bool loop = false;
    bool watch = false;
    bool help = false;
    bool version = false;
};

// Throws CommandLineError for a command line that cannot be followed.
PlayerOptions parsePlayerOptions(const std::vector<std::string>& args);

extern const char* const PLAYER_USAGE;
