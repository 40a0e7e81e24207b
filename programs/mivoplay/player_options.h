// mivoplay's command line: [SONG] [--loop] [--watch] [--memory-limit SIZE]
// [header options], --help and --version.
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
    bool help = false;
    bool version = false;
};

// Throws CommandLineError for a command line that cannot be followed.
PlayerOptions parsePlayerOptions(const std::vector<std::string>& args);

extern const char* const PLAYER_USAGE;
